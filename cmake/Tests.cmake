# Unit tests: every directory under tests/ holding *_test.cpp files becomes one GoogleTest executable.
#   *_threaded_test.cpp  exercise threads: also built and run under TSan (label "threaded")
#   *_host_test.cpp      need host programs or servers: not built for the cross target
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# Options for the test executables alone, after the build type's (CI builds its optimised stage's
# tests with -O1: the library under test stays optimised, the tests build in far less time).
set(QEL_TEST_COMPILE_OPTIONS "" CACHE STRING "extra compile options of the unit-test executables")
# zlib only for tests that read .gz vectors; a target without it skips those comparisons.
find_package(ZLIB QUIET)

file(GLOB_RECURSE qel_test_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_test.cpp)
if(QEL_SANITIZE STREQUAL "thread")
  list(FILTER qel_test_files INCLUDE REGEX "_threaded_test\\.cpp$")
endif()
if(CMAKE_CROSSCOMPILING)
  list(FILTER qel_test_files EXCLUDE REGEX "_host_test\\.cpp$")
endif()

# The session tests' helpers (scripted server, fakes, PDU builders) serve every session folder and
# the channel tests, which drive whole connections: built once, linked into each.
file(GLOB qel_session_test_helpers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/Session/*_helpers.cpp)
add_library(qel_session_test_support OBJECT ${qel_session_test_helpers})
target_link_libraries(qel_session_test_support PUBLIC qel_engine GTest::gmock GTest::gtest)
target_compile_definitions(qel_session_test_support PUBLIC
  QEL_SHARED_DATA_DIR="${QEL_SHARED_DATA_DIR}" QEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_include_directories(qel_session_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_compile_options(qel_session_test_support PRIVATE ${QEL_TEST_COMPILE_OPTIONS})
if(ZLIB_FOUND)
  target_link_libraries(qel_session_test_support PUBLIC ZLIB::ZLIB)
  target_compile_definitions(qel_session_test_support PUBLIC QEL_HAVE_ZLIB=1)
endif()

set(qel_test_dirs "")
foreach(f IN LISTS qel_test_files)
  get_filename_component(d ${f} DIRECTORY)
  list(APPEND qel_test_dirs ${d})
endforeach()
list(REMOVE_DUPLICATES qel_test_dirs)

foreach(d IN LISTS qel_test_dirs)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${d})
  string(REPLACE "/" "_" name "test_${rel}")
  set(srcs "")
  set(threaded OFF)
  foreach(f IN LISTS qel_test_files)
    get_filename_component(fd ${f} DIRECTORY)
    if(fd STREQUAL d)
      list(APPEND srcs ${f})
      if(f MATCHES "_threaded_test\\.cpp$")
        set(threaded ON)
      endif()
    endif()
  endforeach()
  set(helpers "")
  if(NOT rel STREQUAL "Session")
    file(GLOB helpers CONFIGURE_DEPENDS ${d}/*_helpers.cpp)
  endif()
  add_executable(${name} ${srcs} ${helpers})
  if(rel MATCHES "^(Session|VChannel)(/|$)")
    target_link_libraries(${name} PRIVATE qel_session_test_support)
  endif()
  target_link_libraries(${name} PRIVATE qel_engine GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QEL_SHARED_DATA_DIR="${QEL_SHARED_DATA_DIR}" QEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${QEL_TEST_COMPILE_OPTIONS})
  if(ZLIB_FOUND)
    target_link_libraries(${name} PRIVATE ZLIB::ZLIB)
    target_compile_definitions(${name} PRIVATE QEL_HAVE_ZLIB=1)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  if(threaded)
    set_tests_properties(${name} PROPERTIES LABELS threaded)
  endif()
endforeach()

# Tests that need the real JVM or inspect the shared library: host builds without sanitizers only.
if(NOT CMAKE_CROSSCOMPILING AND NOT QEL_SANITIZE AND NOT QEL_FUZZ)
  add_test(NAME exports_no_libc
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-exports.sh $<TARGET_FILE:qelrdp> ${CMAKE_SOURCE_DIR}/tests/jni/java)
  # Our connection PDUs against real servers on loopback; scripts/peers/install.sh provides them.
  if(TARGET test_Session)
    add_test(NAME peer_probe COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/peers/probe.sh $<TARGET_FILE:test_Session>)
    set_tests_properties(peer_probe PROPERTIES TIMEOUT 120)
  endif()
  if(EXISTS ${CMAKE_SOURCE_DIR}/tests/jni/CMakeLists.txt)
    add_subdirectory(tests/jni)
  endif()
elseif(NOT CMAKE_CROSSCOMPILING AND QEL_SANITIZE STREQUAL "thread")
  # The JVM tests whose Java threads race the natives, in a JVM the sanitizer watches.
  add_subdirectory(tests/jni)
endif()
# The binding on its target: the export check and the JVM tests that need no RDP server, in
# Debian's mipsel JVM under qemu-mipsel (tests/jni/CMakeLists.txt).
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "mips" AND NOT QEL_SANITIZE)
  add_test(NAME exports_no_libc COMMAND ${CMAKE_COMMAND} -E env NM=${CMAKE_NM}
    ${CMAKE_SOURCE_DIR}/scripts/check-exports.sh $<TARGET_FILE:qelrdp> ${CMAKE_SOURCE_DIR}/tests/jni/java)
  add_subdirectory(tests/jni)
endif()

include(cmake/FuzzCorpus.cmake)
