# One Google Benchmark program per bench/*_bench.cpp.
find_package(benchmark REQUIRED)
file(GLOB qel_bench_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*_bench.cpp)
add_custom_target(benchmarks)
foreach(f IN LISTS qel_bench_files)
  get_filename_component(name ${f} NAME_WE)
  add_executable(${name} ${f})
  target_link_libraries(${name} PRIVATE qel_engine benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE QEL_SHARED_DATA_DIR="${QEL_SHARED_DATA_DIR}"
    QEL_BENCH_STREAMS_DIR="${CMAKE_SOURCE_DIR}/bench/streams")
  add_dependencies(benchmarks ${name})
endforeach()
