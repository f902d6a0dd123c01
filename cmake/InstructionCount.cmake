# The instruction-count program: plain C++ (no benchmark library), so that it cross-builds for the
# target; scripts/icount.sh runs it under qemu with the counting plugin and prints the table.
# The RemoteFX test encoder and message writer code the recorded tiles again as RLGR1.
add_executable(qel_icount ${CMAKE_SOURCE_DIR}/bench/icount/icount_main.cpp
  ${CMAKE_SOURCE_DIR}/tests/Codecs/RlgrTestEncoder_helpers.cpp ${CMAKE_SOURCE_DIR}/tests/Codecs/RfxMessageBuilder_helpers.cpp)
target_include_directories(qel_icount PRIVATE ${CMAKE_SOURCE_DIR}/tests)
# the 64-bit allocation counter needs libatomic on 32-bit MIPS
target_link_libraries(qel_icount PRIVATE qel_engine $<$<BOOL:${CMAKE_CROSSCOMPILING}>:atomic>)
target_compile_definitions(qel_icount PRIVATE QEL_SHARED_DATA_DIR="${QEL_SHARED_DATA_DIR}"
  QEL_BENCH_STREAMS_DIR="${CMAKE_SOURCE_DIR}/bench/streams")

# The CPU sweep (scripts/cpusweep.sh): the most work one received byte causes, message kind by kind.
add_executable(qel_cpusweep ${CMAKE_SOURCE_DIR}/bench/cpusweep/cpusweep_main.cpp
  ${CMAKE_SOURCE_DIR}/bench/cpusweep/SweepSession.cpp ${CMAKE_SOURCE_DIR}/bench/cpusweep/sweep_graphics.cpp
  ${CMAKE_SOURCE_DIR}/bench/cpusweep/sweep_shapes.cpp ${CMAKE_SOURCE_DIR}/bench/cpusweep/sweep_codecs.cpp
  ${CMAKE_SOURCE_DIR}/bench/cpusweep/sweep_channels.cpp ${CMAKE_SOURCE_DIR}/bench/cpusweep/sweep_connection.cpp
  ${CMAKE_SOURCE_DIR}/bench/cpusweep/sweep_answers.cpp
  ${CMAKE_SOURCE_DIR}/tests/Codecs/RlgrTestEncoder_helpers.cpp ${CMAKE_SOURCE_DIR}/tests/Codecs/RfxMessageBuilder_helpers.cpp)
target_include_directories(qel_cpusweep PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR})
target_link_libraries(qel_cpusweep PRIVATE qel_engine)
