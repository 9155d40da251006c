# SPDX-License-Identifier: MIT
# The hardening flags of a Debian package build: what dpkg-buildflags gives
# under DEB_BUILD_MAINT_OPTIONS=hardening=+all (fortified functions, stack
# protector, format checks, relro and immediate binding; PIE is the
# compiler's default), for every target of the build, so that the packaged
# binaries carry them.  The build type keeps its own optimisation and debug
# flags (-O and -g are left out).  A sanitizer or fuzz build keeps its own
# flags: _FORTIFY_SOURCE and AddressSanitizer clash.  Without optimisation
# (Debug), _FORTIFY_SOURCE does nothing but warn, so it is left out there.
option(CRLINK_HARDENING "Build with the hardening flags of dpkg-buildflags (hardening=+all)" ON)
if(NOT CRLINK_HARDENING OR CRLINK_SANITIZE OR CRLINK_FUZZ)
  return()
endif()
find_program(CRLINK_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT CRLINK_DPKG_BUILDFLAGS)
  message(STATUS "No dpkg-buildflags (Debian package dpkg-dev): built without its hardening flags")
  return()
endif()

# crlink_buildflags(VAR KIND): the flags of KIND (CFLAGS, LDFLAGS...) as a
# list, without -O and -g.  Run from the source folder, so that its
# -ffile-prefix-map maps the sources to "." as a package build does.
function(crlink_buildflags var kind)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${CRLINK_DPKG_BUILDFLAGS} --get ${kind}
                  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(O.*|g)$")
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    list(FILTER flags EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
  endif()
  set(${var} "${flags}" PARENT_SCOPE)
endfunction()

crlink_buildflags(hardening_cppflags CPPFLAGS)
crlink_buildflags(hardening_cflags CFLAGS)
crlink_buildflags(hardening_cxxflags CXXFLAGS)
crlink_buildflags(hardening_ldflags LDFLAGS)
foreach(flag IN LISTS hardening_cppflags hardening_cflags)
  add_compile_options($<$<COMPILE_LANGUAGE:C>:${flag}>)
endforeach()
foreach(flag IN LISTS hardening_cppflags hardening_cxxflags)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:${flag}>)
endforeach()
add_link_options(${hardening_ldflags})
# dpkg-buildflags maps the source folder; the build folder, whose name the
# debug information records (the compilers' working folders, generated
# files), is mapped too, to one name whatever it is called and wherever it
# is: otherwise two builds of one commit in folders of other names differ in
# every Build ID.  GCC and clang apply the last matching map, so this one
# wins for a build folder inside the source folder.
if(hardening_cflags MATCHES "-ffile-prefix-map=")
  add_compile_options("-ffile-prefix-map=${PROJECT_BINARY_DIR}=./build")
  list(APPEND hardening_cxxflags "-ffile-prefix-map=${PROJECT_BINARY_DIR}=./build")
endif()
list(JOIN hardening_cppflags " " shown_cppflags)
list(JOIN hardening_cxxflags " " shown_cxxflags)
list(JOIN hardening_ldflags " " shown_ldflags)
message(STATUS "Hardening flags (dpkg-buildflags, hardening=+all): ${shown_cppflags} ${shown_cxxflags}; "
               "linker: ${shown_ldflags}")
