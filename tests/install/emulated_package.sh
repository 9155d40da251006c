#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# emulated_package.sh BUILD_DIR WORK_DIR VERSION FUNCTIONS
# FUNCTIONS: the names of libcrlink.h, separated by ";" or blanks.
# Builds the package of a build on the emulation, crlink-tools-emulated,
# checks it (contents, control fields, lintian), unpacks it into a temporary
# folder and runs its tools and a program built against its library there.
set -euo pipefail
build=$1 work=$2 version=$3 functions=$4
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/package_checks.sh"

rm -rf "$work"
mkdir -p "$work"
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null)
deb=$work/crlink-tools-emulated_${version}-1_$(dpkg --print-architecture).deb
if [ ! -f "$deb" ]; then
  echo "cpack made no $(basename "$deb"):" >&2
  ls "$work" >&2
  exit 1
fi
check_deb "$deb"
# The same build packed again, later, gives the same bytes: every time stamp
# in the package is the changelog's date.
sleep 1
mkdir -p "$work/again"
(cd "$work/again" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null)
if ! cmp -s "$deb" "$work/again/$(basename "$deb")"; then
  echo "two cpack runs of one build give different packages" >&2
  fail=1
fi
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
paths=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
for want in ./usr/lib/$multiarch/libcrlink-emu.so.1 ./usr/include/crlink-emu/libcrlink.h \
            ./usr/lib/$multiarch/pkgconfig/crlink-emu.pc \
            ./usr/lib/$multiarch/cmake/crlink-emu/crlink-emu-config.cmake \
            ./usr/share/man/man7/crlink-emu.7.gz; do
  grep -qxF "$want" <<<"$paths" || { echo "crlink-tools-emulated lacks $want" >&2; fail=1; }
done
expect_in "description" "$(dpkg-deb -f "$deb" Description)" "These tools do not talk to hardware."
control=$work/control
dpkg-deb -e "$deb" "$control"
expect_in "triggers" "$(cat "$control/triggers")" "activate-noawait ldconfig"
expect_in "shlibs" "$(cat "$control/shlibs")" "libcrlink-emu 1 crlink-tools-emulated"

root=$work/root
extract_deb "$deb" "$root"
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
check_consumer "$root/usr" "$work/consumer" ""
[ $fail -eq 0 ] && echo "$(basename "$deb") is lintian-clean and works unpacked"
exit $fail
