# Hardened binaries. The Linux builds take the flags Debian builds its own
# packages with (dpkg-buildflags with every hardening feature: stack
# protector, _FORTIFY_SOURCE, relro and immediate binding), and position
# independent executables; without dpkg-buildflags, the same flags by hand.
# The sanitizer and fuzz builds keep their own: _FORTIFY_SOURCE and ASan
# each replace the same functions. The Windows builds ask the linker for
# ASLR (with high-entropy addresses in 64 bits) and a stack and heap that do
# not execute.
if(ZORV_WINDOWS)
  add_link_options(-Wl,--dynamicbase -Wl,--nxcompat)
  if(ZORV_WIN32_BITS EQUAL 64)
    add_link_options(-Wl,--high-entropy-va)
  endif()
  return()
endif()
if(ZORV_SANITIZE OR ZORV_FUZZ)
  return()
endif()

include(CheckPIESupported)
check_pie_supported()

find_program(ZORV_DPKG_BUILDFLAGS dpkg-buildflags)
if(ZORV_DPKG_BUILDFLAGS)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${ZORV_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    # The build type sets the optimisation and the debug information; a
    # folder's own path in the flags would keep ccache from sharing objects
    # between clones.
    list(FILTER flags EXCLUDE REGEX "^(-g|-O[0-9s]?|-ffile-prefix-map=.*|-fdebug-prefix-map=.*)$")
    set(ZORV_HARDENING_${kind} ${flags})
  endforeach()
else()
  set(ZORV_HARDENING_CPPFLAGS -D_FORTIFY_SOURCE=2)
  set(ZORV_HARDENING_CXXFLAGS -fstack-protector-strong -Wformat -Werror=format-security)
  set(ZORV_HARDENING_LDFLAGS -Wl,-z,relro -Wl,-z,now)
endif()
message(STATUS "Hardening: ${ZORV_HARDENING_CPPFLAGS} ${ZORV_HARDENING_CXXFLAGS} ${ZORV_HARDENING_LDFLAGS}")
add_compile_options(${ZORV_HARDENING_CPPFLAGS} ${ZORV_HARDENING_CXXFLAGS})
add_link_options(${ZORV_HARDENING_LDFLAGS})
