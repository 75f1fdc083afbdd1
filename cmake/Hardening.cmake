# Compiler hardening for every program and library of the build: the flags Debian builds its
# packages with (dpkg-buildflags with hardening=+all), taken from dpkg-buildflags itself so that
# they follow the distribution:
#   -fstack-protector-strong, -D_FORTIFY_SOURCE, -Wformat -Werror=format-security,
#   -Wl,-z,relro -Wl,-z,now (full RELRO), and position-independent executables.
# Optimisation, debug-information and path-mapping flags stay the build type's own.
# In the sanitizer builds the fortified calls are left out: the sanitizers intercept the plain
# calls and report what fortify would only abort on. _FORTIFY_SOURCE needs optimisation, so a
# Debug build leaves it out too.
option(QV_HARDENING "Build with the hardening flags of dpkg-buildflags (hardening=+all)" ON)
if(NOT QV_HARDENING)
  return()
endif()

find_program(QV_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT QV_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "dpkg-buildflags not found: install dpkg-dev (scripts/deps.sh build), "
                      "or configure with -DQV_HARDENING=OFF")
endif()

function(qv_buildflags kind out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${QV_DPKG_BUILDFLAGS} --get ${kind}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

qv_buildflags(CPPFLAGS qv_cppflags)
qv_buildflags(CXXFLAGS qv_cxxflags)
qv_buildflags(LDFLAGS qv_ldflags)

foreach(flag IN LISTS qv_cppflags qv_cxxflags)
  if(flag MATCHES "^-D_FORTIFY_SOURCE")
    if(NOT QV_SANITIZE AND NOT QV_TSAN)
      add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${flag}>")
    endif()
  elseif(flag MATCHES "^-fstack-protector|^-fstack-clash-protection|^-fcf-protection|^-Wformat|^-Werror=format")
    add_compile_options(${flag})
  endif()
endforeach()
foreach(flag IN LISTS qv_ldflags)
  if(flag MATCHES "^-Wl,-z,")
    add_link_options(${flag})
  endif()
endforeach()

include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
