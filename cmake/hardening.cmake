# Hardening, as Debian builds its packages, on every host whose toolchain
# has it: a stack protector, fortified C library calls where the code is
# optimised, and on Linux a position-independent program with full RELRO
# (the relocations done at start-up, then made read-only); on Windows a
# program that may be loaded anywhere (64-bit address space layout
# randomisation) with data that cannot run. Flags the compiler or linker
# lacks are left out.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)

# Windows probes every large stack frame itself, and its compilers do not
# take the stack clash or branch protection of x86 Linux.
set(compile_flags -fstack-protector-strong)
if(NOT WIN32)
  list(APPEND compile_flags -fstack-clash-protection -fcf-protection)
endif()
foreach(flag ${compile_flags})
  string(MAKE_C_IDENTIFIER "TRELVAN_HAS${flag}" has_flag)
  check_cxx_compiler_flag(${flag} ${has_flag})
  if(${has_flag})
    add_compile_options(${flag})
  endif()
endforeach()
# MinGW keeps the stack protector's and the fortified calls' support in
# libssp, which the compiler driver links (statically, as everything else)
# when the flag is given at link time too.
if(WIN32 AND TRELVAN_HAS_fstack_protector_strong)
  add_link_options(-fstack-protector-strong)
endif()

# The C library's fortified calls need an optimised build; the sanitizers
# check memory themselves and do not go with them.
if(NOT TRELVAN_SANITIZE AND NOT TRELVAN_FUZZ AND NOT CMAKE_BUILD_TYPE STREQUAL Debug)
  set(TRELVAN_FORTIFIED ON)
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3)
else()
  set(TRELVAN_FORTIFIED OFF)
endif()

if(WIN32)
  set(link_flags -Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va)
else()
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  set(link_flags -Wl,-z,relro -Wl,-z,now)
endif()
foreach(flag ${link_flags})
  string(MAKE_C_IDENTIFIER "TRELVAN_LINKS${flag}" has_flag)
  check_linker_flag(CXX ${flag} ${has_flag})
  if(${has_flag})
    add_link_options(${flag})
  endif()
endforeach()
