# The Windows build: trelvan.exe alone, linked statically, and one test
# program for Wine with the tests that need no POSIX host and the tests of
# the Windows host layer. GoogleTest is built from Debian's sources.
target_link_libraries(trelvan_core PUBLIC shell32 ntdll)
# trelvan.exe is the front of every self-applying patch: it ships without
# its debugging information (300 KB instead of 4 MB).
target_link_options(trelvan PRIVATE -s)

set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

add_library(trelvan_testing STATIC
  testing/container_writer.cc testing/file_checks.cc testing/in_process.cc
  testing/scratch_directory.cc testing/step_encoder.cc)
target_link_libraries(trelvan_testing PUBLIC trelvan_core gtest)
target_compile_options(trelvan_testing PUBLIC -Wno-missing-field-initializers)

# The rest of the suite needs the pseudo-terminal harness, the patch maker
# or POSIX calls, and runs on Linux only.
file(GLOB WINDOWS_TESTS CONFIGURE_DEPENDS
  console/*_test.cc platform/*_test.cc platform/windows/*_test.cc)
add_executable(trelvan_tests ${WINDOWS_TESTS}
  container/container_test.cc container/entry_test.cc container/format_test.cc
  delta/control_number_test.cc testing/container_writer_test.cc)
target_link_libraries(trelvan_tests PRIVATE trelvan_testing trelvan_core gtest gtest_main)
target_compile_definitions(trelvan_tests PRIVATE
  TRELVAN_DOWNLOAD_SITE="${TRELVAN_DOWNLOAD_SITE}")

# Holds a file open the way a running program does, for the end-to-end test
# of a target in use.
add_executable(trelvan_hold_open testing/windows/hold_open.cc)
target_link_options(trelvan_hold_open PRIVATE -municode)

# trelvan-make.exe, linked statically like trelvan.exe.
include(${CMAKE_SOURCE_DIR}/maker/maker.cmake)
# The maker's inputs are mapped through its host layer: tested here too.
target_sources(trelvan_tests PRIVATE maker/input_file_test.cc)
target_link_libraries(trelvan_tests PRIVATE trelvan_maker_core)

include(cmake/windows_release.cmake)
