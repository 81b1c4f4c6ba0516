# What the platform offers, found by feature checks rather than guessed from
# the operating system's name. Each result becomes a ZR_HAVE_* macro in the
# generated header "zr_config.h" (included by base and every package above it).
#
# ZR_PORTABLE=ON pretends none of the Linux- or glibc-only calls exist: the
# build then takes exactly the POSIX paths a macOS build takes, so those paths
# are compiled and tested on Linux too.
include(CheckSymbolExists)
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)

option(ZR_PORTABLE "Build only the POSIX paths (the ones macOS takes)" OFF)

# zr_check_extension(<var> <symbol> <headers...>): a Linux/glibc extension,
# always off in the portable configuration.
macro(zr_check_extension var symbol)
  if(ZR_PORTABLE)
    set(${var} OFF)
  else()
    cmake_push_check_state(RESET)
    set(CMAKE_REQUIRED_DEFINITIONS -D_GNU_SOURCE)
    check_symbol_exists(${symbol} "${ARGN}" ${var})
    cmake_pop_check_state()
  endif()
endmacro()

zr_check_extension(ZR_HAVE_PIPE2 pipe2 "fcntl.h;unistd.h")
zr_check_extension(ZR_HAVE_SIGTIMEDWAIT sigtimedwait "signal.h")
zr_check_extension(ZR_HAVE_MADV_HUGEPAGE MADV_HUGEPAGE "sys/mman.h")
zr_check_extension(ZR_HAVE_SPAWN_TCSETPGRP posix_spawn_file_actions_addtcsetpgrp_np "spawn.h")
zr_check_extension(ZR_HAVE_PIDFD_OPEN SYS_pidfd_open "sys/syscall.h;unistd.h")
zr_check_extension(ZR_HAVE_PROC_SELF_EXE __linux__ "stddef.h")

# GNU strerror_r returns char*; the XSI (POSIX) one returns int. C++
# compilers define _GNU_SOURCE on glibc, which then declares only the GNU
# form: the XSI one is reached there under its glibc name, __xpg_strerror_r.
if(ZR_PORTABLE)
  set(ZR_HAVE_GNU_STRERROR_R OFF)
else()
  check_cxx_source_compiles([=[
    #include <string.h>
    int main() { char b[8]; char* p = strerror_r(1, b, sizeof b); return p == nullptr; }
  ]=] ZR_HAVE_GNU_STRERROR_R)
endif()
check_cxx_source_compiles([=[
  #include <string.h>
  int main() { char b[8]; int r = strerror_r(1, b, sizeof b); return r; }
]=] ZR_HAVE_XSI_STRERROR_R)
if(NOT ZR_HAVE_XSI_STRERROR_R)
  check_cxx_source_compiles([=[
    #include <stddef.h>
    extern "C" int __xpg_strerror_r(int, char*, size_t);
    int main() { char b[8]; return __xpg_strerror_r(1, b, sizeof b); }
  ]=] ZR_HAVE_XPG_STRERROR_R)
  if(NOT ZR_HAVE_XPG_STRERROR_R AND NOT ZR_HAVE_GNU_STRERROR_R)
    message(FATAL_ERROR "no XSI strerror_r on this platform")
  endif()
endif()

# Genuinely platform-specific (macOS/BSD), never pretended: the portable
# configuration runs on Linux, which has none of them.
check_symbol_exists(F_FULLFSYNC "fcntl.h" ZR_HAVE_F_FULLFSYNC)
check_symbol_exists(kqueue "sys/types.h;sys/event.h;sys/time.h" ZR_HAVE_KQUEUE)

# Shared libraries loaded at run time are macOS dylibs from Homebrew, or
# Linux sonames from Debian packages (the table in src/base/dynlib.cpp).
if(APPLE)
  set(ZR_HOMEBREW_LIBRARIES ON)
else()
  set(ZR_HOMEBREW_LIBRARIES OFF)
endif()

# The nanosecond modification time: st_mtim (POSIX 2008, Linux) or
# st_mtimespec (macOS).
include(CheckStructHasMember)
check_struct_has_member("struct stat" st_mtim "sys/stat.h" ZR_HAVE_ST_MTIM)
check_struct_has_member("struct stat" st_mtimespec "sys/stat.h" ZR_HAVE_ST_MTIMESPEC)

# iconv: part of the C library on glibc, libiconv on macOS.
find_package(Iconv REQUIRED)

# GNU toolchain link flags, each only where the linker takes it: Apple's
# linker and clang's libc++ driver reject them.
include(CheckLinkerFlag)
set(ZR_EXE_LINK_OPTIONS "")
foreach(_flag -static-libstdc++ -static-libgcc "LINKER:--as-needed" "LINKER:-z,pack-relative-relocs")
  string(MAKE_C_IDENTIFIER "ZR_LINKER_TAKES${_flag}" _var)
  check_linker_flag(CXX "${_flag}" ${_var})
  if(${_var})
    list(APPEND ZR_EXE_LINK_OPTIONS "${_flag}")
  endif()
endforeach()

configure_file("${PROJECT_SOURCE_DIR}/cmake/zr_config.h.in"
               "${PROJECT_BINARY_DIR}/generated/zr_config.h")
set(ZR_CONFIG_INCLUDE_DIR "${PROJECT_BINARY_DIR}/generated")
