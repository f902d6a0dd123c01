# Every fuzz target's seed corpus (fuzz/corpus/<name>/) and the inputs that once crashed or hung it
# (fuzz/regressions/<name>/) run as an ordinary test in every build that has tests, the cross build
# under qemu included. The target's source is built once as an object library: the libFuzzer build
# links the same objects. *_threaded_fuzz.cpp targets start threads and also run under TSan.
file(GLOB qel_fuzz_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
if(QEL_SANITIZE STREQUAL "thread")
  list(FILTER qel_fuzz_files INCLUDE REGEX "_threaded_fuzz\\.cpp$")
endif()
foreach(f IN LISTS qel_fuzz_files)
  get_filename_component(name ${f} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" corpus ${name})
  add_library(${name}_obj OBJECT ${f})
  target_link_libraries(${name}_obj PRIVATE qel_engine)
  add_executable(${name}_replay ${CMAKE_SOURCE_DIR}/fuzz/replay/replay_main.cpp $<TARGET_OBJECTS:${name}_obj>)
  target_link_libraries(${name}_replay PRIVATE qel_engine)
  # 32-bit readdir fails with EOVERFLOW on large inode numbers without it
  set_source_files_properties(${CMAKE_SOURCE_DIR}/fuzz/replay/replay_main.cpp PROPERTIES COMPILE_DEFINITIONS _FILE_OFFSET_BITS=64)
  add_test(NAME fuzz_corpus_${corpus} COMMAND ${name}_replay
    ${CMAKE_SOURCE_DIR}/fuzz/corpus/${corpus} ${CMAKE_SOURCE_DIR}/fuzz/regressions/${corpus})
  set_tests_properties(fuzz_corpus_${corpus} PROPERTIES TIMEOUT 600 LABELS fuzz_corpus)
  if(name MATCHES "_threaded_fuzz$")
    set_tests_properties(fuzz_corpus_${corpus} PROPERTIES LABELS "fuzz_corpus;threaded")
  endif()
endforeach()
