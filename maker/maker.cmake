# The patch maker: trelvan-make and its library (the tests link the library).
# Linux links Debian's libdivsufsort; the Windows build compiles the same
# release from third_party/ into trelvan-make.exe.
if(WIN32)
  enable_language(C)
  set(DIVSUFSORT_DIR ${CMAKE_SOURCE_DIR}/third_party/libdivsufsort)
  add_library(divsufsort STATIC ${DIVSUFSORT_DIR}/divsufsort.c ${DIVSUFSORT_DIR}/sssort.c
              ${DIVSUFSORT_DIR}/trsort.c ${DIVSUFSORT_DIR}/utils.c)
  target_compile_definitions(divsufsort PRIVATE HAVE_CONFIG_H=1)
  # Kept as it is released: its warnings are not this project's.
  target_compile_options(divsufsort PRIVATE -w -O3)
  target_include_directories(divsufsort PUBLIC ${DIVSUFSORT_DIR})
  set(DIVSUFSORT_LIBRARY divsufsort)
  set(DIVSUFSORT_INCLUDE_DIR ${DIVSUFSORT_DIR})
  set(MAKER_HOST windows)
else()
  find_library(DIVSUFSORT_LIBRARY divsufsort REQUIRED)
  find_path(DIVSUFSORT_INCLUDE_DIR divsufsort.h REQUIRED)
  set(MAKER_HOST posix)
endif()

file(GLOB MAKER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/maker/*.cc)
list(FILTER MAKER_SOURCES EXCLUDE REGEX "(_test|_fuzz|_bench|/maker_main|/maker_host_[a-z]+)\\.cc$")
list(APPEND MAKER_SOURCES ${CMAKE_SOURCE_DIR}/maker/maker_host_${MAKER_HOST}.cc)

add_library(trelvan_maker_core STATIC ${MAKER_SOURCES})
target_include_directories(trelvan_maker_core PUBLIC ${CMAKE_SOURCE_DIR} ${DIVSUFSORT_INCLUDE_DIR})
target_link_libraries(trelvan_maker_core PUBLIC trelvan_core ${DIVSUFSORT_LIBRARY})

add_executable(trelvan-make ${CMAKE_SOURCE_DIR}/maker/maker_main.cc)
target_link_libraries(trelvan-make PRIVATE trelvan_maker_core)
target_compile_definitions(trelvan-make PRIVATE TRELVAN_VERSION="${TRELVAN_VERSION}")
if(WIN32)
  # Shipped beside trelvan.exe, without its debugging information.
  target_link_options(trelvan-make PRIVATE -s)
  install(TARGETS trelvan-make RUNTIME DESTINATION .)
endif()
