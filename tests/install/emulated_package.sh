#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# emulated_package.sh BUILD_DIR WORK_DIR VERSION FUNCTIONS PYTHON
# FUNCTIONS: the names of libcrlink.h, separated by ";" or blanks; PYTHON: ON
# when the build has the Python module.
# Builds the packages of a build on the emulation, crlink-tools-emulated,
# libcrlink-emu1, libcrlink-emu-dev and python3-crlink-emulated, checks them
# (contents, control fields and files, lintian), builds them again under
# another umask, unpacks them into a temporary folder and runs the tools, a
# program built against the library and the Python module there.
set -euo pipefail
build=$1 work=$2 version=$3 functions=$4 python=$5
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/package_checks.sh"

rm -rf "$work"
mkdir -p "$work"
(cd "$work" && umask 022 && cpack -G DEB --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log" >&2
  exit 1
}
arch=$(dpkg --print-architecture)
tools_deb=$work/crlink-tools-emulated_${version}-1_$arch.deb
library_deb=$work/libcrlink-emu1_${version}-1_$arch.deb
dev_deb=$work/libcrlink-emu-dev_${version}-1_$arch.deb
python_deb=$work/python3-crlink-emulated_${version}-1_$arch.deb
debs=("$tools_deb" "$library_deb" "$dev_deb")
[ "$python" != ON ] || debs+=("$python_deb")
for deb in "${debs[@]}"; do
  if [ ! -f "$deb" ]; then
    echo "cpack made no $(basename "$deb"):" >&2
    ls "$work" >&2
    exit 1
  fi
  check_deb "$deb"
done
check_maintainer_scripts "$tools_deb"
echo "lintian -I -E --pedantic --show-overrides on the ${#debs[@]} packages:"
printf '%s' "${lintian_reports:-(nothing to report)}"$'\n'
# The same build packed again, later and under umask 002, gives the same
# bytes: every time stamp is the changelog's date, every mode is set.
sleep 1
mkdir -p "$work/again"
(cd "$work/again" && umask 002 && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null)
for deb in "${debs[@]}"; do
  if ! cmp -s "$deb" "$work/again/$(basename "$deb")"; then
    echo "$(basename "$deb"): cpack under umask 022 and, later, under 002 gives different packages" >&2
    diff <(dpkg-deb -c "$deb") <(dpkg-deb -c "$work/again/$(basename "$deb")") >&2 || true
    fail=1
  fi
done

# paths_of DEB: the package's files, without its folders.
paths_of() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sort; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=./usr/lib/$multiarch
# Each package holds its part and nothing of the others'.
expect_paths() {
  local deb=$1 actual
  shift
  actual=$(paths_of "$deb" | grep -v '^\./usr/share/doc/')
  if [ "$actual" != "$(printf '%s\n' "$@" | sort)" ]; then
    echo "$(basename "$deb") holds other files than expected:" >&2
    diff <(printf '%s\n' "$@" | sort) <(echo "$actual") >&2 || true
    fail=1
  fi
}
expect_paths "$library_deb" "$lib/libcrlink-emu.so.1" "$lib/libcrlink-emu.so.$version"
expect_paths "$dev_deb" "$lib/libcrlink-emu.so" ./usr/include/crlink-emu/libcrlink.h \
  "$lib/pkgconfig/crlink-emu.pc" "$lib/cmake/crlink-emu/crlink-emu-config.cmake" \
  "$lib/cmake/crlink-emu/crlink-emu-config-version.cmake" "$lib/cmake/crlink-emu/crlink-emu-targets.cmake" \
  "$lib/cmake/crlink-emu/crlink-emu-targets-relwithdebinfo.cmake"
tools_paths=$(paths_of "$tools_deb")
if grep -E '^\./usr/(lib|include)/' <<<"$tools_paths" >&2; then
  echo "crlink-tools-emulated holds the library's files (above)" >&2
  fail=1
fi
grep -qxF ./usr/share/man/man7/crlink-emu.7.gz <<<"$tools_paths" || { echo "no crlink-emu(7)" >&2; fail=1; }
# The README is compressed (policy: documents over 4 kB).
grep -qxF ./usr/share/doc/crlink-tools-emulated/README.md.gz <<<"$tools_paths" ||
  { echo "crlink-tools-emulated lacks its README.md.gz" >&2; fail=1; }

# Control fields: the library packages take their files over from the
# crlink-tools-emulated that held them; -dev depends on the library and on
# libusb-dev (usb.h); the tools package keeps the library for the programs
# that depended on it for the library.
expect_in "description" "$(dpkg-deb -f "$tools_deb" Description)" "These tools do not talk to hardware."
for deb in "$library_deb" "$dev_deb"; do
  for field in Breaks Replaces; do
    if [ "$(dpkg-deb -f "$deb" "$field")" != "crlink-tools-emulated (<< $version~)" ]; then
      echo "$(basename "$deb"): $field is $(dpkg-deb -f "$deb" "$field")" >&2
      fail=1
    fi
  done
  [ -z "$(dpkg-deb -f "$deb" Conflicts)" ] || { echo "$(basename "$deb") conflicts with a package" >&2; fail=1; }
done
expect_in "libcrlink-emu-dev Depends" "$(dpkg-deb -f "$dev_deb" Depends)" "libcrlink-emu1 (= $version-1)"
expect_in "libcrlink-emu-dev Depends" "$(dpkg-deb -f "$dev_deb" Depends)" "libusb-dev"
expect_in "crlink-tools-emulated Depends" "$(dpkg-deb -f "$tools_deb" Depends)" "libcrlink-emu1 (= $version-1)"

# libcrlink-emu1's control files: the ldconfig trigger and no maintainer
# script; shlibs and symbols name the package and agree on the version;
# symbols names the -dev package for Build-Depends.
control=$work/control
dpkg-deb -e "$library_deb" "$control"
for script in preinst postinst prerm postrm; do
  [ ! -e "$control/$script" ] || { echo "libcrlink-emu1 has a $script" >&2; fail=1; }
done
expect_in "triggers" "$(cat "$control/triggers")" "activate-noawait ldconfig"
shlibs=$(cat "$control/shlibs")
if [[ ! $shlibs =~ ^libcrlink-emu\ 1\ libcrlink-emu1\ \(\>=\ ([0-9.]+)\)$ ]]; then
  echo "shlibs: $shlibs" >&2
  fail=1
fi
shlibs_version=${BASH_REMATCH[1]:-none}
expect_in "symbols" "$(head -n 2 "$control/symbols")" \
  $'libcrlink-emu.so.1 libcrlink-emu1 #MINVER#\n* Build-Depends-Package: libcrlink-emu-dev'
other_versions=$(awk -v v="$shlibs_version" '/^ / && $2 != v' "$control/symbols")
if [ -n "$other_versions" ]; then
  echo "symbols and shlibs (>= $shlibs_version) disagree on the version:" >&2
  echo "$other_versions" >&2
  fail=1
fi

root=$work/root
for deb in "${debs[@]}"; do
  extract_deb "$deb" "$work/unpacked"
  cp -a "$work/unpacked/." "$root/"
done
# libcrlink-emu.so.1 exports the sixteen functions of libcrlink.h, nothing
# else, and the symbols file lists exactly those.
want_exports=$(tr ' ;' '\n\n' <<<"$functions" | sort)
exports=$(nm -D --defined-only "$root/usr/lib/$multiarch/libcrlink-emu.so.1" | awk '{ print $3 }' | sort)
if [ "$exports" != "$want_exports" ]; then
  echo "libcrlink-emu.so.1 exports other symbols than the functions of libcrlink.h:" >&2
  diff <(echo "$want_exports") <(echo "$exports") >&2 || true
  fail=1
fi
symbols=$(awk '/^ / { sub(/@Base$/, "", $1); print $1 }' "$control/symbols" | sort)
if [ "$symbols" != "$want_exports" ]; then
  echo "the symbols file lists other symbols than the functions of libcrlink.h:" >&2
  diff <(echo "$want_exports") <(echo "$symbols") >&2 || true
  fail=1
fi
check_man_pages "$version" "$root/usr/share/man"
check_build_pages "$root/usr/share/man" emulated
actual=$(cd "$work" && CRLINK_EMULATE=korven "$root/usr/bin/korven_demo" <<<"1,0,16 0xaaaaaa 1,0,0 x" 2>&1)
expect_in "korven_demo from the package" "$actual" "X = 1, Q = 1, D = aaaaaa"
expect_output "taslin_reset from the package" $'TASLIN Device open\n\n TASLIN Device closed \n\n' \
  env CRLINK_EMULATE=taslin "$root/usr/bin/taslin_reset"
expect_output "korven_demo --version from the package" \
  "korven_demo $version"$'\ncontroller library: the emulation\n' "$root/usr/bin/korven_demo" --version
check_consumer "$root" /usr "$work/consumer" ""

# The module from the unpacked package, run by Debian's Python alone (-P, a
# clean environment but for its path and the emulation): it is the one
# imported, and finds the emulated KORVEN; its extension needs no RUNPATH.
if [ "$python" = ON ]; then
  expect_in "python3-crlink-emulated description" "$(dpkg-deb -f "$python_deb" Description)" \
    "The module crlink (import crlink) never talks to hardware."
  dist=$root/usr/lib/python3/dist-packages
  expect_output "import crlink from python3-crlink-emulated" \
    "$dist/crlink/__init__.py"$'\n'"[(0, 'CC0001')]"$'\n' \
    env -C "$work" -i CRLINK_EMULATE=korven PYTHONPATH="$dist" "$debian_python" -P -c \
    'import crlink; print(crlink.__file__); print(crlink.controllers())'
  [ -z "$last_stderr" ] || { echo "import crlink: $last_stderr" >&2; fail=1; }
  if readelf -d "$dist"/crlink/_crlink*.so | grep -E '\((RUNPATH|RPATH)\)' >&2; then
    echo "the emulated extension carries a search path (above)" >&2
    fail=1
  fi
fi
[ $fail -eq 0 ] && echo "the ${#debs[@]} packages are lintian-clean, the same under another umask, and work unpacked"
exit $fail
