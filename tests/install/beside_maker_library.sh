#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# beside_maker_library.sh SOURCE_DIR WORK_DIR VERSION CFLAGS PACKAGE PYTHON
# A lab PC in miniature: a prefix that holds a "maker's library" (a stub
# libcrlink.so built here, with a copy of the header), the tools configured
# with CRLINK_LIBRARY and CRLINK_INCLUDE_DIR pointing there, built and
# installed into the same prefix.  The maker's files must come out
# byte-identical, nothing may be added under their names, and the installed
# tools must reach the stub from a clean environment (env -i): the folder of
# the stub is not one the dynamic linker searches, so the tools carry it as
# their RUNPATH.  With PACKAGE=ON also builds the crlink-tools package,
# checks it and runs its tools unpacked in a scratch root; with PYTHON=ON
# (the build has the Python module) also the python3-crlink package, whose
# module runs from the scratch root against the stub from a clean
# environment too.
set -euo pipefail
src=$1 work=$2 version=$3 cflags=$4 package=$5 python=$6
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/package_checks.sh"

rm -rf "$work"
maker=$work/maker
mkdir -p "$maker/lib" "$maker/include"
# The maker's header: ours with a line of its own, so that an overwrite shows,
# and without CRLINK_MAX_DEVICES, which the maker's header need not define.
{ grep -v 'define CRLINK_MAX_DEVICES' "$src/include/libcrlink.h"; echo "/* the maker's copy */"; } \
  >"$maker/include/libcrlink.h"
# shellcheck disable=SC2086
"${CC:-cc}" $cflags -shared -fPIC -Wall -Wextra -Werror -I"$maker/include" -I"$src/contract" -Wl,-soname,libcrlink.so \
   -o "$maker/lib/libcrlink.so" "$src/tests/install/stub_libcrlink.c"
before=$(cd "$maker" && find . -type f -exec sha256sum {} + | sort)
files_before=$(cd "$maker" && find . | sort)

build=$work/build
cmake -S "$src" -B "$build" -DCRLINK_LIBRARY="$maker/lib/libcrlink.so" \
      -DCRLINK_INCLUDE_DIR="$maker/include" -DCMAKE_INSTALL_PREFIX="$maker" \
      -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$cflags" \
      -DCMAKE_SHARED_LINKER_FLAGS="$cflags" >"$work/configure.log"
cmake --build "$build" -j 4 >"$work/build.log"

# The tools compile against the maker's header, not ours.
for source in korven_demo.cpp korven_daq_2249.cpp taslin_flash.cpp korven_flash.cpp taslin_reset.cpp \
              controller_choice.cpp; do
  entry=$(awk -v s="/$source\"" 'index($0, "\"command\"") { c = $0 } index($0, s) { print c }' \
            "$build/compile_commands.json")
  expect_in "compile command of $source" "$entry" "-I$maker/include"
  if grep -qF -- "-I$src/include " <<<"$entry"; then
    echo "$source compiles against $src/include as well as the maker's header" >&2
    fail=1
  fi
done

cmake --install "$build" >"$work/install.log"
after=$(cd "$maker" && find . -type f ! -path './bin/*' ! -path './share/*' \
           ! -path './lib/python3/dist-packages/crlink/*' -exec sha256sum {} + | sort)
if [ "$before" != "$after" ]; then
  echo "the maker's files changed:" >&2
  diff <(echo "$before") <(echo "$after") >&2 || true
  fail=1
fi
# Exactly the tools, their man pages, crlink-emu(7) and the package's doc
# files were added, and with PYTHON=ON the module crlink and its package's
# doc files (in lib/python3/dist-packages: the build's Python looks in no
# folder under this prefix).
added=$(comm -13 <(echo "$files_before") <(cd "$maker" && find . | sort) | grep -v '/$' || true)
expected_added=$(sort <<EOT
./bin
./bin/crlink-trace-summary
./bin/korven_daq_2249
./bin/korven_demo
./bin/korven_flash
./bin/taslin_flash
./bin/taslin_reset
./share
./share/doc
./share/doc/crlink-tools
./share/doc/crlink-tools/changelog.Debian.gz
./share/doc/crlink-tools/copyright
./share/man
./share/man/man1
./share/man/man1/crlink-trace-summary.1.gz
./share/man/man1/korven_daq_2249.1.gz
./share/man/man1/korven_demo.1.gz
./share/man/man1/korven_flash.1.gz
./share/man/man1/taslin_flash.1.gz
./share/man/man1/taslin_reset.1.gz
./share/man/man7
./share/man/man7/crlink-emu.7.gz
EOT
)
# The module is installed whenever this build made it, also where the
# package test is left out (a sanitizer's flags: the extension is built but
# cannot load into Debian's Python).
if grep -q '^-- Python module crlink: built' "$work/configure.log"; then
  suffix=$("$debian_python" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
  expected_added=$(sort <<EOT
$expected_added
./lib/python3
./lib/python3/dist-packages
./lib/python3/dist-packages/crlink
./lib/python3/dist-packages/crlink/__init__.py
./lib/python3/dist-packages/crlink/_build.py
./lib/python3/dist-packages/crlink/_crlink$suffix
./lib/python3/dist-packages/crlink/_crlink.pyi
./lib/python3/dist-packages/crlink/py.typed
./lib/python3/dist-packages/crlink/acquisition.py
./lib/python3/dist-packages/crlink/presets.py
./lib/python3/dist-packages/crlink/runfile.py
./lib/python3/dist-packages/crlink/daq.py
./lib/python3/dist-packages/crlink/_version.py
./bin/crlink-daq
./share/man/man1/crlink-daq.1.gz
./share/doc/python3-crlink
./share/doc/python3-crlink/changelog.Debian.gz
./share/doc/python3-crlink/copyright
EOT
)
fi
if [ "$added" != "$expected_added" ]; then
  echo "cmake --install added other files than the tools, their pages and the module:" >&2
  diff <(echo "$expected_added") <(echo "$added") >&2 || true
  fail=1
fi
no_maker_names "cmake --install of a CRLINK_LIBRARY build" < <(sed "s|^$maker/||" "$build/install_manifest.txt")
check_man_pages "$version" "$maker/share/man"
check_build_pages "$maker/share/man" lab

# run_on_stub LABEL EXPECTED PROGRAM [ARGS]: the program, run with an empty
# environment, must print EXPECTED and must have called the stub, not the
# emulation.
run_on_stub() {
  local label=$1 expected=$2
  shift 2
  expect_output "$label" "$expected" env -i "$@"
  expect_in "$label reaches the stub" "$last_stderr" "stub libcrlink: crlink_devices_find"
  local loaded
  loaded=$(env -i "$(command -v ldd)" "$1")
  if ! grep -qF "libcrlink.so => $maker/lib/libcrlink.so" <<<"$loaded"; then
    echo "$label does not load $maker/lib/libcrlink.so:" >&2
    echo "$loaded" >&2
    fail=1
  fi
}
# run_tools BIN_DIR: each tool once, with the stub finding no controller.
run_tools() {
  local bin=$1 tool runpath
  cd "$work"
  # The tools that call the maker's library carry its folder as their
  # RUNPATH; crlink-trace-summary calls no library of the maker's.
  for tool in korven_demo korven_daq_2249 taslin_flash korven_flash taslin_reset crlink-trace-summary; do
    runpath=$(readelf -d "$bin/$tool" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\1 \2/p')
    if [ "$tool" = crlink-trace-summary ]; then
      [ -z "$runpath" ] || { echo "$bin/$tool has a $runpath" >&2; fail=1; }
    elif [ "$runpath" != "RUNPATH $maker/lib" ]; then
      echo "$bin/$tool: ${runpath:-no RUNPATH}, not RUNPATH $maker/lib" >&2
      fail=1
    fi
  done
  run_on_stub "$bin/korven_demo" $'\n\nFailedto Open KORVEN \n\n' "$bin/korven_demo"
  run_on_stub "$bin/korven_daq_2249" $'\n\nFailedto Open KORVEN \n\n' "$bin/korven_daq_2249"
  run_on_stub "$bin/taslin_reset" $'\n\nFailed to Open TASLIN \n\n' "$bin/taslin_reset"
  # --version names the maker's library and calls none of it; --list runs
  # discovery only.
  expect_output "$bin/korven_demo --version" \
    "korven_demo $version"$'\n'"controller library: $maker/lib/libcrlink.so (CRLINK_EMULATE selects the emulation)"$'\n' \
    env -i "$bin/korven_demo" --version
  if [ -n "$last_stderr" ]; then
    echo "korven_demo --version called the library: $last_stderr" >&2
    fail=1
  fi
  expect_output "$bin/korven_demo --list" $'No controller attached\n' env -i "$bin/korven_demo" --list
  if [ "$last_stderr" != "stub libcrlink: crlink_devices_find" ]; then
    echo "korven_demo --list made other calls than discovery: $last_stderr" >&2
    fail=1
  fi
  run_on_stub "$bin/korven_flash" \
    $'\n*************************************************************************\n\n                   ORTHEN KORVEN Firmware upgrade\n\nUnable to open a KORVEN device\n' \
    "$bin/korven_flash" image.bin
}
run_tools "$maker/bin"

if [ "$package" = ON ]; then
  (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1) || {
    cat "$work/cpack.log" >&2
    exit 1
  }
  deb=$work/crlink-tools_${version}-1_$(dpkg --print-architecture).deb
  check_deb "$deb"
  extra=$(dpkg-deb -c "$deb" | awk '{ print $6 }' |
          grep -vE '^\./usr/(bin/|share/man/man[17]/|share/doc/crlink-tools/|share/lintian/overrides/)' |
          grep -vE '^\./usr/((bin|share|share/man|share/man/man[17]|share/doc|share/doc/crlink-tools|share/lintian|share/lintian/overrides)/)?$' || true)
  if [ -n "$extra" ]; then
    echo "crlink-tools holds more than the tools and the man pages:" >&2
    echo "$extra" >&2
    fail=1
  fi
  description=$(dpkg-deb -f "$deb" Description)
  expect_in "description" "$description" "These tools talk to real hardware"
  expect_in "description" "$description" "No package holds it"
  expect_in "description" "$(tr '\n' ' ' <<<"$description" | tr -s ' ')" \
    "The tools look for libcrlink.so in $maker/lib, where it was when they were built (their RUNPATH)"
  # The one override: the RUNPATH, with its reason.
  overrides=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/lintian/overrides/crlink-tools)
  expect_in "lintian overrides" "$overrides" "crlink-tools: custom-library-search-path"
  expect_in "lintian overrides" "$overrides" "# The maker's controller library comes from no Debian package"
  check_maintainer_scripts "$deb"
  echo "lintian -I -E --pedantic --show-overrides on crlink-tools:"
  printf '%s\n' "$lintian_reports"
  if grep -q crlink <<<"$(dpkg-deb -f "$deb" Depends)"; then
    echo "crlink-tools depends on a package for the stub, which no package holds" >&2
    fail=1
  fi
  # The package unpacked into a scratch root, the maker's library where it
  # was at build time: the tools start from a clean environment.
  extract_deb "$deb" "$work/root"
  check_man_pages "$version" "$work/root/usr/share/man"
  check_build_pages "$work/root/usr/share/man" lab
  run_tools "$work/root/usr/bin"
  echo "from the scratch root, with env -i:"
  env -i "$work/root/usr/bin/korven_demo" --version
  env -i "$work/root/usr/bin/korven_demo" --list

  if [ "$python" = ON ]; then
    python_deb=$work/python3-crlink_${version}-1_$(dpkg --print-architecture).deb
    lintian_reports=
    check_deb "$python_deb"
    echo "lintian -I -E --pedantic --show-overrides on python3-crlink:"
    printf '%s\n' "$lintian_reports"
    description=$(tr '\n' ' ' <<<"$(dpkg-deb -f "$python_deb" Description)" | tr -s ' ')
    expect_in "python3-crlink description" "$description" "The module crlink (import crlink) talks to real hardware"
    expect_in "python3-crlink description" "$description" "through the front layer of the crlink tools and the maker's controller library"
    expect_in "python3-crlink description" "$description" \
      "Its extension looks for libcrlink.so in $maker/lib, where it was when it was built (its RUNPATH)"
    overrides=$(dpkg-deb --fsys-tarfile "$python_deb" | tar -xO ./usr/share/lintian/overrides/python3-crlink)
    expect_in "python3-crlink lintian overrides" "$overrides" "python3-crlink: custom-library-search-path"
    expect_in "python3-crlink lintian overrides" "$overrides" "the extension crlink._crlink carries that folder"
    if grep -q crlink <<<"$(dpkg-deb -f "$python_deb" Depends)"; then
      echo "python3-crlink depends on a package for the stub, which no package holds" >&2
      fail=1
    fi
    # Unpacked beside the tools, the extension keeps its RUNPATH and, run by
    # Debian's Python from a clean environment, reaches the stub.
    extract_deb "$python_deb" "$work/python-root"
    dist=$work/python-root/usr/lib/python3/dist-packages
    extension=$(echo "$dist"/crlink/_crlink*.so)
    runpath=$(readelf -d "$extension" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\1 \2/p')
    [ "$runpath" = "RUNPATH $maker/lib" ] ||
      { echo "$extension: ${runpath:-no RUNPATH}, not RUNPATH $maker/lib" >&2; fail=1; }
    loaded=$(env -i "$(command -v ldd)" "$extension")
    grep -qF "libcrlink.so => $maker/lib/libcrlink.so" <<<"$loaded" ||
      { echo "$extension does not load $maker/lib/libcrlink.so: $loaded" >&2; fail=1; }
    expect_output "import crlink from python3-crlink" "$dist/crlink/__init__.py"$'\n[]\n' \
      env -C "$work" -i PYTHONPATH="$dist" "$debian_python" -P -c \
      'import crlink; print(crlink.__file__); print(crlink.controllers())'
    expect_in "import crlink from python3-crlink reaches the stub" "$last_stderr" \
      "stub libcrlink: crlink_devices_find"
    echo "from the scratch root, with env -i: $(env -C "$work" -i PYTHONPATH="$dist" "$debian_python" -P \
      -c 'import crlink; print(crlink.controllers())' 2>&1 | tr '\n' ' ')"
  fi
fi
[ $fail -eq 0 ] && echo "the tools install beside the maker's library and reach it"
exit $fail
