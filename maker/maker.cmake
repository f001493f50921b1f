# The patch maker: trelvan-make and its library (the tests link the library).
if(WIN32)
  set(MAKER_HOST windows)
else()
  set(MAKER_HOST posix)
endif()

file(GLOB MAKER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/maker/*.cc)
list(FILTER MAKER_SOURCES EXCLUDE REGEX "(_test|_fuzz|_bench|/maker_main|/maker_host_[a-z]+)\\.cc$")
list(APPEND MAKER_SOURCES ${CMAKE_SOURCE_DIR}/maker/maker_host_${MAKER_HOST}.cc)

add_library(trelvan_maker_core STATIC ${MAKER_SOURCES})
target_include_directories(trelvan_maker_core PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(trelvan_maker_core PUBLIC trelvan_core)

add_executable(trelvan-make ${CMAKE_SOURCE_DIR}/maker/maker_main.cc)
target_link_libraries(trelvan-make PRIVATE trelvan_maker_core)
target_compile_definitions(trelvan-make PRIVATE TRELVAN_VERSION="${TRELVAN_VERSION}")
if(WIN32)
  # Shipped beside trelvan.exe in the release zip (cmake/windows_release.cmake),
  # without its debugging information.
  target_link_options(trelvan-make PRIVATE -s)
endif()
