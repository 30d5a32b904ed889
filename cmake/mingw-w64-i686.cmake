# Cross build for 32-bit Windows hosts; tests run under Wine's 32-bit loader
# (i386 packages) through scripts/wine32.sh: the loader itself where the
# kernel runs 32-bit code, under qemu-i386 in a private binfmt_misc where it
# does not.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
find_program(ZORV_WINE32_LOADER NAMES wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT ZORV_WINE32_LOADER)
  message(WARNING "wine (i386) not found: the Windows tests cannot run (scripts/install_deps.sh installs it)")
endif()
get_filename_component(ZORV_WINE32 "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine32.sh" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZORV_WINE32})
