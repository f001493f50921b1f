# The patch maker: trelvan-make and its library (the tests link the library).
find_library(DIVSUFSORT_LIBRARY divsufsort REQUIRED)
find_path(DIVSUFSORT_INCLUDE_DIR divsufsort.h REQUIRED)

file(GLOB MAKER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/maker/*.cc)
list(FILTER MAKER_SOURCES EXCLUDE REGEX "(_test|_fuzz|_bench|/maker_main)\\.cc$")

add_library(trelvan_maker_core STATIC ${MAKER_SOURCES})
target_include_directories(trelvan_maker_core PUBLIC ${CMAKE_SOURCE_DIR} ${DIVSUFSORT_INCLUDE_DIR})
target_link_libraries(trelvan_maker_core PUBLIC trelvan_core ${DIVSUFSORT_LIBRARY})

add_executable(trelvan-make ${CMAKE_SOURCE_DIR}/maker/maker_main.cc)
target_link_libraries(trelvan-make PRIVATE trelvan_maker_core)
target_compile_definitions(trelvan-make PRIVATE TRELVAN_VERSION="${TRELVAN_VERSION}")
