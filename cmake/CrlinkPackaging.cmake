# SPDX-License-Identifier: MIT
# The Debian packages (cpack -G DEB), one per install component, and the
# files they need beside the programs: copyright, changelog, control files,
# lintian overrides.  A description holds no semicolon and no double quote:
# CMake would take it for a list.
#
# A default build makes three packages, four with the Python module:
#   crlink-tools-emulated    the tools on the emulation (component tools);
#   libcrlink-emu1           the emulation as libcrlink-emu.so.1 (library);
#   libcrlink-emu-dev        its header, link, pkg-config and CMake files (dev);
#   python3-crlink-emulated  the module crlink on the emulation (python).
# A CRLINK_LIBRARY build makes crlink-tools, the tools on the maker's
# library and their man pages, and python3-crlink, the module on the maker's
# library.  The two tools packages conflict, and so do the two Python
# packages; the library packages install beside either.
set(crlink_maintainer_placeholder "The crlink tools authors <crlink-tools@example.org>")
set(CRLINK_PACKAGE_MAINTAINER "${crlink_maintainer_placeholder}" CACHE STRING
    "Maintainer field of the Debian package: name <address> of whoever builds and hands it out")
if(CRLINK_PACKAGE_MAINTAINER STREQUAL crlink_maintainer_placeholder)
  message(STATUS "The packages' Maintainer is the placeholder ${crlink_maintainer_placeholder}: "
                 "set -DCRLINK_PACKAGE_MAINTAINER=\"Name <address>\" before handing packages out")
endif()
# crlink_wrap(VAR TEXT): TEXT's words in lines of at most 79 columns, as a
# package description has them (a longer word stays whole on its line).
function(crlink_wrap var text)
  string(REGEX REPLACE "[ \n]+" ";" words "${text}")
  set(out "")
  set(line "")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(line STREQUAL "")
      set(line "${word}")
    elseif(length GREATER 79)
      string(APPEND out "${line}\n")
      set(line "${word}")
    else()
      string(APPEND line " ${word}")
    endif()
  endforeach()
  set(${var} "${out}${line}" PARENT_SCOPE)
endfunction()

# The first version whose packages split the emulation's library from the tools.
set(crlink_split_version 1.2.0)
# What the Python module offers, in both builds' descriptions.
set(python_what "It offers discovery, CAMAC commands, a batch call whose results are numpy arrays, \
reads into a buffer in place, the flash tools' firmware upgrade, and acquisition runs of a KORVEN's \
readout stack into numpy and HDF5 run files, with the command crlink-daq.")

if(CRLINK_LIBRARY)
  set(CRLINK_PACKAGE_NAME crlink-tools)
  set(other_package crlink-tools-emulated)
  # dpkg-shlibdeps looks for the maker's library in its own folder.  A library
  # that no Debian package holds has no dependency information; CPack runs
  # dpkg-shlibdeps with --ignore-missing-info, so the package then depends on
  # nothing for it.  A library that a package holds makes crlink-tools depend
  # on that package.
  get_filename_component(maker_library_file "${CRLINK_LIBRARY}" REALPATH)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CRLINK_LIBRARY_DIR}")
  set(maker_package "")
  foreach(path IN ITEMS "${CRLINK_LIBRARY}" "${maker_library_file}")
    execute_process(COMMAND dpkg-query -S "${path}" RESULT_VARIABLE status
                    OUTPUT_VARIABLE owner ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0 AND owner MATCHES "^([a-z0-9][a-z0-9.+-]*)[:,]" AND NOT maker_package)
      set(maker_package ${CMAKE_MATCH_1})
    endif()
  endforeach()
  get_filename_component(maker_library_name "${CRLINK_LIBRARY}" NAME)
  # A folder's name goes into the description if it fits on a line.
  string(LENGTH "${CRLINK_LIBRARY_DIR}," dir_length)
  if(dir_length LESS 80)
    set(folder "${CRLINK_LIBRARY_DIR}")
  else()
    set(folder "the folder")
  endif()
  if(maker_package)
    message(STATUS "The lab packages depend on ${maker_package}, which holds ${CRLINK_LIBRARY}")
    set(tools_depends ${maker_package})
    set(owner "It comes from the package ${maker_package}, which this one depends on.")
  else()
    message(STATUS "${CRLINK_LIBRARY} comes from no Debian package: "
                   "the lab packages need it installed there")
    set(tools_depends "")
    set(owner "No package holds it, so this one cannot depend on it.")
  endif()
  # Where the tools, and the Python module's extension, find the library.
  if(CRLINK_TOOLS_RUNPATH)
    set(where "${owner} The tools look for ${maker_library_name} in ${folder}, where it was when "
              "they were built (their RUNPATH), then where the dynamic linker looks.")
    set(module_where "${owner} Its extension looks for ${maker_library_name} in ${folder}, where it "
                     "was when it was built (its RUNPATH), then where the dynamic linker looks.")
  else()
    set(where "${owner} The tools find ${maker_library_name} where the dynamic linker looks, as "
              "in ${folder} (run ldconfig after copying it there).")
    set(module_where "${owner} Its extension finds ${maker_library_name} where the dynamic linker "
                     "looks, as in ${folder} (run ldconfig after copying it there).")
  endif()
  string(JOIN "" where ${where})
  string(JOIN "" module_where ${module_where})
  crlink_wrap(where "${where}")
  string(CONCAT tools_description
      "KORVEN and TASLIN crate controller tools for the maker's library\n"
      "These tools talk to real hardware: KORVEN (CAMAC) and TASLIN (VME) USB\n"
      "crate controllers, reached through the maker's controller library\n"
      "libcrlink, which is not part of this package.\n"
      "${where}\n"
      "The option --version of each tool names it. korven_demo tests a CAMAC\n"
      "dataway and offers a console for CAMAC commands, korven_daq_2249 sets a\n"
      "KORVEN up for a 2249 ADC, taslin_flash and korven_flash program\n"
      "controller firmware, and taslin_reset empties the USB FIFO of a TASLIN.\n"
      "With CRLINK_EMULATE or CRLINK_REPLAY set, a tool acts on no crate: it\n"
      "drives the emulated controllers that the tools carry, or answers from\n"
      "a recorded trace.")
  set(python_package python3-crlink)
  set(other_python_package python3-crlink-emulated)
  string(CONCAT python_description
      "The module crlink (import crlink) talks to real hardware: its calls reach KORVEN (CAMAC) and "
      "TASLIN (VME) USB crate controllers through the front layer of the crlink tools and the "
      "maker's controller library libcrlink, which is not part of this package. ${module_where} "
      "${python_what} With CRLINK_EMULATE or CRLINK_REPLAY set, a script acts on no crate: it "
      "drives the emulated controllers that the module carries, or answers from a recorded trace. "
      "It replaces python3-crlink-emulated, the module of a build on the emulation.")
  crlink_wrap(python_description "${python_description}")
  string(PREPEND python_description "Python module crlink for KORVEN and TASLIN crate controllers\n")
  set(CRLINK_CHANGELOG_FIRST "Tools 1.0.0 built against the maker's controller library.")
  string(CONCAT CRLINK_CHANGELOG_ENTRY
      "  * New upstream version ${PROJECT_VERSION}.\n"
      "  * Built against a maker's library in a folder that the dynamic linker\n"
      "    does not search, the tools record that folder as their RUNPATH, so\n"
      "    that they start once installed.\n"
      "  * Every file and folder of the package has the same mode whatever the\n"
      "    umask of the build, and the build folder's name does not change the\n"
      "    binaries.")
  string(CONCAT CRLINK_CHANGELOG_1_1_0
      "  * New upstream version 1.1.0.\n"
      "  * Upgrading from 1.0.0 keeps the maker's libcrlink.so, libcrlink.a and\n"
      "    libcrlink.h that a user copied over the files that 1.0.0 shipped.\n"
      "  * The man pages describe this build: the maker's library, and\n"
      "    CRLINK_EMULATE and CRLINK_REPLAY as the ways to try a tool without\n"
      "    acting on a crate. crlink-emu(7) now ships with this package too.\n"
      "  * Built with the hardening flags of dpkg-buildflags, and stripped.")
else()
  set(CRLINK_PACKAGE_NAME crlink-tools-emulated)
  set(other_package crlink-tools)
  string(CONCAT tools_description
      "KORVEN and TASLIN crate controller tools on emulated controllers\n"
      "These tools do not talk to hardware. They drive a software emulation of\n"
      "the KORVEN (CAMAC) and TASLIN (VME) USB crate controllers, whose\n"
      "controllers are chosen with the environment variable CRLINK_EMULATE,\n"
      "and they never reach a real controller. They are for trying the tools,\n"
      "for teaching and for testing on a PC without controllers. On a lab PC\n"
      "with the maker's library, build the package crlink-tools instead, which\n"
      "replaces this one. The emulation itself, for building and testing other\n"
      "programs against it, is in the packages libcrlink-emu1 and\n"
      "libcrlink-emu-dev.")
  set(python_package python3-crlink-emulated)
  set(other_python_package python3-crlink)
  string(CONCAT python_description
      "The module crlink (import crlink) never talks to hardware. Its calls reach a software "
      "emulation of the KORVEN (CAMAC) and TASLIN (VME) USB crate controllers, whose controllers "
      "are chosen with the environment variable CRLINK_EMULATE, or a recorded trace "
      "(CRLINK_REPLAY), and never a real controller. ${python_what} It is for scripts and test "
      "benches on a PC without controllers. On a lab PC with the maker's library, build the "
      "package python3-crlink instead, which replaces this one.")
  crlink_wrap(python_description "${python_description}")
  string(PREPEND python_description "Python module crlink on emulated KORVEN and TASLIN crate controllers\n")
  set(CRLINK_CHANGELOG_FIRST "Tools 1.0.0 and the emulated controllers libcrlink-emu.so.1.")
  string(CONCAT CRLINK_CHANGELOG_ENTRY
      "  * New upstream version ${PROJECT_VERSION}.\n"
      "  * The emulation moves to packages of its own, libcrlink-emu1 (the\n"
      "    library, its symbols, shlibs and ldconfig trigger) and\n"
      "    libcrlink-emu-dev (header, link, pkg-config and CMake files), which\n"
      "    install beside crlink-tools as well as beside this package.\n"
      "  * The pkg-config file names its prefix, /usr, and no folder that the\n"
      "    compiler searches anyway. The README is compressed.\n"
      "  * Every file and folder of the packages has the same mode whatever the\n"
      "    umask of the build, and the build folder's name does not change the\n"
      "    binaries.")
  string(CONCAT CRLINK_CHANGELOG_1_1_0
      "  * New upstream version 1.1.0.\n"
      "  * Installing this package in place of crlink-tools 1.0.0 keeps the\n"
      "    libcrlink.so, libcrlink.a and libcrlink.h that a user copied over\n"
      "    the files that crlink-tools 1.0.0 shipped.\n"
      "  * The man pages say that these tools never reach a real controller.\n"
      "    crlink-emu(7) is the user's page of the variables, the trace,\n"
      "    replay and faults.\n"
      "  * Built with the hardening flags of dpkg-buildflags, and stripped.\n"
      "    libcrlink-emu.so.1 exports the sixteen functions of libcrlink.h\n"
      "    alone, and the package has a symbols file for it.\n"
      "  * The ldconfig trigger registers the library, and the pkg-config\n"
      "    file no longer adds -lusb.")
endif()

if(CRLINK_PYTHON_MODULE)
  string(APPEND CRLINK_CHANGELOG_ENTRY "\n"
      "  * The Python module crlink, linked as the tools are, in the package\n"
      "    ${python_package}.")
endif()

# The date of the changelog's top entry, which is also the time stamp of
# every file in the package: SOURCE_DATE_EPOCH if set, else the date of the
# commit that is built, else the release date below.  So two builds of one
# commit give the same package.
set(release_epoch 1798200000) # Fri, 25 Dec 2026 12:00:00 +0000
set(git_log_head "")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(CRLINK_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT CRLINK_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH=${CRLINK_SOURCE_DATE_EPOCH} is not a number of seconds")
  endif()
  set(date_source "SOURCE_DATE_EPOCH")
else()
  find_package(Git QUIET)
  set(commit_epoch "")
  if(GIT_EXECUTABLE)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" log -1 --format=%ct%n%h
                    RESULT_VARIABLE status OUTPUT_VARIABLE commit ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0 AND commit MATCHES "^([0-9]+)\n([0-9a-f]+)$")
      set(commit_epoch ${CMAKE_MATCH_1})
      set(commit_id ${CMAKE_MATCH_2})
      # A new commit (or a checkout) configures again, for its own date.
      execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" rev-parse --absolute-git-dir
                      OUTPUT_VARIABLE git_dir ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(EXISTS "${git_dir}/logs/HEAD")
        set(git_log_head "${git_dir}/logs/HEAD")
      endif()
    endif()
  endif()
  if(commit_epoch)
    set(CRLINK_SOURCE_DATE_EPOCH ${commit_epoch})
    set(date_source "the date of commit ${commit_id}")
  else()
    set(CRLINK_SOURCE_DATE_EPOCH ${release_epoch})
    set(date_source "neither SOURCE_DATE_EPOCH nor a git commit: the release date of ${PROJECT_VERSION}")
  endif()
endif()
if(git_log_head)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_log_head}")
endif()
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${CRLINK_SOURCE_DATE_EPOCH})
string(TIMESTAMP CRLINK_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
if(date_source STREQUAL "SOURCE_DATE_EPOCH")
  set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
else()
  unset(ENV{SOURCE_DATE_EPOCH})
endif()
message(STATUS "Package date ${CRLINK_CHANGELOG_DATE}, from ${date_source}")
# cpack stamps every file of the package with it (packaging/stage.cmake).
# It reads it from this file, not from its own configuration: cpack loads
# that before it builds the tree, which configures again after a commit.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/packaging/source-date-epoch CONTENT "${CRLINK_SOURCE_DATE_EPOCH}\n")
set(CPACK_CRLINK_SOURCE_DATE_EPOCH_FILE ${PROJECT_BINARY_DIR}/packaging/source-date-epoch)

# The maintainer scripts of the tools packages: an upgrade from, or the
# replacement of, crlink-tools 1.0.0 keeps the maker's files that a user
# copied over the ones it shipped (packaging/maker-files.sh says how).  Each
# script gets the shared part of maker-files.sh and the one function it
# calls, with the helper that function uses.
file(READ ${PROJECT_SOURCE_DIR}/packaging/maker-files.sh maker_files_text)
string(REGEX REPLACE "^# SPDX-License-Identifier: MIT\n# shellcheck shell=sh\n" "" maker_files_text
       "${maker_files_text}") # each script has its own
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/maker-files.sh)
# crlink_shell_function(VAR NAME): the function NAME of maker-files.sh with
# the comment above it, which starts "# NAME".
function(crlink_shell_function var name)
  string(FIND "${maker_files_text}" "\n# ${name}" start)
  string(FIND "${maker_files_text}" "\n${name}() {\n" body)
  if(start LESS 0 OR body LESS start)
    message(FATAL_ERROR "packaging/maker-files.sh: no function ${name} under a comment \"# ${name}\"")
  endif()
  string(SUBSTRING "${maker_files_text}" ${body} -1 rest)
  string(FIND "${rest}" "\n}\n" end)
  math(EXPR length "${body} + ${end} + 2 - ${start}")
  string(SUBSTRING "${maker_files_text}" ${start} ${length} text)
  string(STRIP "${text}" text)
  set(${var} "${text}" PARENT_SCOPE)
endfunction()
string(FIND "${maker_files_text}" "\n# kept_name" shared_end)
string(SUBSTRING "${maker_files_text}" 0 ${shared_end} maker_files_shared)
string(STRIP "${maker_files_shared}" maker_files_shared)
crlink_shell_function(kept_name_function kept_name)
set(tools_control "")
foreach(script_and_function IN ITEMS preinst:keep_maker_files postinst:restore_maker_files
                                     postrm:restore_maker_files)
  string(REPLACE ":" ";" script_and_function "${script_and_function}")
  list(GET script_and_function 0 script)
  list(GET script_and_function 1 function)
  crlink_shell_function(called "${function}")
  string(CONFIGURE "${maker_files_shared}\n${kept_name_function}\n${called}" CRLINK_MAKER_FILES @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/${script}.in ${PROJECT_BINARY_DIR}/packaging/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  list(APPEND tools_control ${PROJECT_BINARY_DIR}/packaging/${script})
endforeach()

# The changelog, one for all the packages of a build (as one Debian source
# package has), and the copyright.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.Debian.in
               ${PROJECT_BINARY_DIR}/packaging/changelog.Debian @ONLY)
set(doc_gz_files ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
  COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/packaging/changelog.Debian
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.Debian)
# The README, over 4 kB, compressed as Debian has it for such documents.
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/README.md.gz
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/README.md > ${PROJECT_BINARY_DIR}/packaging/README.md.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
add_custom_target(debian_doc_files ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
                                               ${PROJECT_BINARY_DIR}/packaging/README.md.gz)

# crlink_deb_package(COMPONENT NAME DESCRIPTION [SECTION] [ARCHITECTURE]
#                    [DEPENDS] [RECOMMENDS] [SUGGESTS] [CONFLICTS] [BREAKS_REPLACES] [CONTROL...]
#                    [DOCS...]):
# the install component COMPONENT as the Debian package NAME.  DESCRIPTION's
# first line is the synopsis.  BREAKS_REPLACES goes into both fields (files
# taken over from an older package), CONFLICTS into Conflicts and Replaces.
# CONTROL: extra control files (maintainer scripts, shlibs, symbols,
# triggers); DOCS: files for /usr/share/doc/NAME beside the copyright and the
# changelog.  packaging/NAME.lintian-overrides, if there, is staged by cpack
# only (packaging/stage.cmake), so that "cmake --install" installs none.
set(crlink_deb_components "")
function(crlink_deb_package)
  cmake_parse_arguments(PARSE_ARGV 0 arg ""
    "COMPONENT;NAME;DESCRIPTION;SECTION;ARCHITECTURE;DEPENDS;RECOMMENDS;SUGGESTS;CONFLICTS;BREAKS_REPLACES"
    "CONTROL;DOCS")
  string(TOUPPER "${arg_COMPONENT}" comp)
  set(prefix CPACK_DEBIAN_${comp})
  set(${prefix}_PACKAGE_NAME ${arg_NAME} PARENT_SCOPE)
  set(${prefix}_DESCRIPTION "${arg_DESCRIPTION}" PARENT_SCOPE)
  if(NOT arg_SECTION)
    set(arg_SECTION science)
  endif()
  set(${prefix}_PACKAGE_SECTION ${arg_SECTION} PARENT_SCOPE)
  if(arg_ARCHITECTURE)
    set(${prefix}_PACKAGE_ARCHITECTURE ${arg_ARCHITECTURE} PARENT_SCOPE)
  endif()
  set(${prefix}_PACKAGE_DEPENDS "${arg_DEPENDS}" PARENT_SCOPE)
  set(${prefix}_PACKAGE_RECOMMENDS "${arg_RECOMMENDS}" PARENT_SCOPE)
  set(${prefix}_PACKAGE_SUGGESTS "${arg_SUGGESTS}" PARENT_SCOPE)
  set(${prefix}_PACKAGE_CONFLICTS "${arg_CONFLICTS}" PARENT_SCOPE)
  set(replaces "${arg_CONFLICTS}")
  if(arg_BREAKS_REPLACES)
    set(${prefix}_PACKAGE_BREAKS "${arg_BREAKS_REPLACES}" PARENT_SCOPE)
    if(replaces)
      string(APPEND replaces ", ")
    endif()
    string(APPEND replaces "${arg_BREAKS_REPLACES}")
  endif()
  set(${prefix}_PACKAGE_REPLACES "${replaces}" PARENT_SCOPE)
  set(${prefix}_PACKAGE_CONTROL_EXTRA "${arg_CONTROL}" PARENT_SCOPE)
  set(overrides ${PROJECT_SOURCE_DIR}/packaging/${arg_NAME}.lintian-overrides)
  if(EXISTS "${overrides}")
    set(CPACK_CRLINK_${comp}_LINTIAN_OVERRIDES "${overrides}" PARENT_SCOPE)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
                ${arg_DOCS}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${arg_NAME} COMPONENT ${arg_COMPONENT})
  set(crlink_deb_components ${crlink_deb_components} ${arg_COMPONENT} PARENT_SCOPE)
endfunction()

# The packages of this build.
if(CRLINK_LIBRARY)
  if(CRLINK_TOOLS_RUNPATH)
    # The override says why the RUNPATH is there; it is made for this build
    # alone, since a build without a RUNPATH would leave it unused.  The
    # tools and the Python module's extension carry the same RUNPATH.
    foreach(component_and_carrier IN ITEMS "tools:crlink-tools:the tools carry that folder as their RUNPATH, without which none of them would start."
        "python:python3-crlink:the extension crlink._crlink carries that folder as its RUNPATH, without which import crlink fails.")
      string(REPLACE ":" ";" component_and_carrier "${component_and_carrier}")
      list(GET component_and_carrier 0 component)
      list(GET component_and_carrier 1 CRLINK_RUNPATH_PACKAGE)
      list(GET component_and_carrier 2 CRLINK_RUNPATH_CARRIER)
      string(TOUPPER "${component}" comp)
      configure_file(${PROJECT_SOURCE_DIR}/packaging/lab-runpath.lintian-overrides.in
                     ${PROJECT_BINARY_DIR}/packaging/${CRLINK_RUNPATH_PACKAGE}.lintian-overrides @ONLY)
      set(CPACK_CRLINK_${comp}_LINTIAN_OVERRIDES
          ${PROJECT_BINARY_DIR}/packaging/${CRLINK_RUNPATH_PACKAGE}.lintian-overrides)
    endforeach()
  endif()
  crlink_deb_package(COMPONENT tools NAME crlink-tools DESCRIPTION "${tools_description}"
    DEPENDS "${tools_depends}" CONFLICTS ${other_package} CONTROL ${tools_control})
else()
  set(library_package libcrlink-emu1)
  set(takes_over "${CRLINK_PACKAGE_NAME} (<< ${crlink_split_version}~)")
  # Programs built against 1.0.0 and 1.1.0, whose package held the library,
  # depend on crlink-tools-emulated for it: the tools package depends on the
  # library package, so that an upgrade keeps the library for them.
  crlink_deb_package(COMPONENT tools NAME ${CRLINK_PACKAGE_NAME} DESCRIPTION "${tools_description}"
    DEPENDS "${library_package} (= ${PROJECT_VERSION}-1)" CONFLICTS ${other_package}
    CONTROL ${tools_control} DOCS ${PROJECT_BINARY_DIR}/packaging/README.md.gz)

  # The symbols file of libcrlink-emu.so.1, made from the one list of the
  # sixteen functions: each has been there since 1.0.0, and the shlibs file
  # asks for the same version.  Programs that build against it build-depend
  # on the -dev package.  ldconfig runs through the trigger.
  set(abi_version 1.0.0)
  set(symbols "libcrlink-emu.so.1 ${library_package} #MINVER#\n")
  string(APPEND symbols "* Build-Depends-Package: libcrlink-emu-dev\n")
  set(sorted_functions ${CRLINK_FUNCTIONS})
  list(SORT sorted_functions)
  foreach(name IN LISTS sorted_functions)
    string(APPEND symbols " ${name}@Base ${abi_version}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/packaging/symbols CONTENT "${symbols}" @ONLY)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/packaging/shlibs
       CONTENT "libcrlink-emu 1 ${library_package} (>= ${abi_version})\n" @ONLY)
  crlink_deb_package(COMPONENT library NAME ${library_package} SECTION libs
    DESCRIPTION "emulated KORVEN and TASLIN crate controllers (shared library)
libcrlink-emu.so.1 is a software emulation of the KORVEN (CAMAC) and
TASLIN (VME) USB crate controllers behind the C interface of their maker's
controller library libcrlink, with a call trace and the replay of a
recorded trace. Programs linked against it run and are tested on a PC
without controllers, and never reach a real one. This package holds the
shared library. It installs beside crlink-tools as well as beside
crlink-tools-emulated."
    BREAKS_REPLACES "${takes_over}"
    CONTROL ${PROJECT_SOURCE_DIR}/packaging/triggers ${PROJECT_BINARY_DIR}/packaging/symbols
            ${PROJECT_BINARY_DIR}/packaging/shlibs)
  # The header includes libusb-0.1's usb.h.
  crlink_deb_package(COMPONENT dev NAME libcrlink-emu-dev SECTION libdevel
    DESCRIPTION "emulated KORVEN and TASLIN crate controllers (development files)
libcrlink-emu.so.1 is a software emulation of the KORVEN (CAMAC) and
TASLIN (VME) USB crate controllers behind the C interface of their maker's
controller library libcrlink. This package holds what a program needs to
build against it: the header libcrlink.h in a folder of its own (so that
it never takes the place of the maker's), the link for the linker, and
the files for pkg-config (crlink-emu) and for CMake's find_package."
    DEPENDS "${library_package} (= ${PROJECT_VERSION}-1), libusb-dev" SUGGESTS pkgconf
    BREAKS_REPLACES "${takes_over}")
endif()

# The Python module, for the Python it was built for (Debian's by default):
# the extension's ABI is that version's alone, as Debian's python3 packages
# depend on it for an extension; execute() returns numpy arrays.
if(CRLINK_PYTHON_MODULE)
  if(NOT CRLINK_PYTHON STREQUAL "/usr/bin/python3")
    message(STATUS "The package ${python_package} holds a module for ${CRLINK_PYTHON}, not for Debian's "
                   "/usr/bin/python3, in the folder where that Python looks under /usr, or else in "
                   "/usr/${CRLINK_PYTHON_DIR}")
  endif()
  string(REPLACE "." ";" python_major_minor "${CRLINK_PYTHON_VERSION}")
  list(GET python_major_minor 0 python_major)
  list(GET python_major_minor 1 python_minor)
  math(EXPR python_next_minor "${python_minor} + 1")
  set(python_depends "python3 (>= ${CRLINK_PYTHON_VERSION}~), python3 (<< ${python_major}.${python_next_minor}), python3-numpy")
  if(tools_depends)
    string(APPEND python_depends ", ${tools_depends}")
  endif()
  # crlink-daq's run files, pictures and terminal bar; the command names the
  # one missing when it needs it.
  crlink_deb_package(COMPONENT python NAME ${python_package} SECTION python
    DESCRIPTION "${python_description}" DEPENDS "${python_depends}"
    RECOMMENDS "python3-h5py, python3-matplotlib, python3-tqdm" CONFLICTS ${other_python_package})
endif()

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_COMPONENTS_ALL ${crlink_deb_components})
set(CPACK_PACKAGE_NAME ${CRLINK_PACKAGE_NAME})
# Each package's synopsis is the first line of its own description.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_DEBIAN_PACKAGE_SOURCE ${CRLINK_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "The crlink tools authors")
set(CPACK_PACKAGE_CONTACT "${CRLINK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CRLINK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# packaging/stage.cmake strips the staged files the way dh_strip does and
# gives every file and folder its mode; packaging/finish.cmake writes the
# Installed-Size that dpkg-gencontrol would.
set(CPACK_STRIP_FILES OFF)
if(NOT CMAKE_STRIP)
  message(FATAL_ERROR "No strip program (CMAKE_STRIP): the package needs one (Debian package binutils)")
endif()
set(CPACK_CRLINK_STRIP "${CMAKE_STRIP}")
set(CPACK_CRLINK_AR "${CMAKE_AR}")
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/stage.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/finish.cmake)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
