#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# reproducible_packages.sh SOURCE_DIR WORK_DIR PYTHON
# Two builds of this source on the emulation, without tests, give the same
# packages byte for byte although everything about their folders differs: one
# in WORK_DIR/bld-one under umask 022, one in a folder of another name
# outside the source tree (under TMPDIR) under umask 002, the default of a
# user with a private group.  PYTHON=ON: the builds have the Python module,
# and python3-crlink-emulated is one of the packages.
set -euo pipefail
src=$1 work=$2 python=$3
source "$(dirname "$0")/common.sh"

rm -rf "$work"
mkdir -p "$work"
outside=$(mktemp -d "${TMPDIR:-/tmp}/crlink-reproducible.XXXXXX")
trap 'rm -rf "$outside"' EXIT
case "$outside/" in
  "$(realpath "$src")"/*) echo "$outside is inside the source tree" >&2; exit 1 ;;
esac

# build_and_pack UMASK BUILD_DIR PACKAGE_DIR: configures, builds and packs
# under UMASK, the output in BUILD_DIR.log.
build_and_pack() {
  local mask=$1 build=$2 packages=$3
  if ! (umask "$mask"
        cmake -S "$src" -B "$build" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
        cmake --build "$build" -j 4 &&
        mkdir -p "$packages" && cd "$packages" && cpack -G DEB --config "$build/CPackConfig.cmake") \
       >"$build.log" 2>&1; then
    echo "the build in $build (umask $mask) failed:" >&2
    tail -n 30 "$build.log" >&2
    exit 1
  fi
}
build_and_pack 022 "$work/bld-one" "$work/packages-one"
build_and_pack 002 "$outside/other-name" "$work/packages-other"

arch=$(dpkg --print-architecture)
expected="crlink-tools-emulated libcrlink-emu-dev libcrlink-emu1"
[ "$python" != ON ] || expected+=" python3-crlink-emulated"
made=$(cd "$work/packages-one" && ls -- *_"$arch".deb | sed 's/_.*//' | LC_ALL=C sort | tr '\n' ' ')
[ "$made" = "$expected " ] || { echo "expected the packages $expected, the first build made $made" >&2; fail=1; }
count=0
for deb in "$work"/packages-one/*_"$arch".deb; do
  name=$(basename "$deb")
  count=$((count + 1))
  other=$work/packages-other/$name
  if [ ! -f "$other" ]; then
    echo "the second build made no $name" >&2
    fail=1
  elif ! cmp -s "$deb" "$other"; then
    echo "$name differs between $work/bld-one (umask 022) and $outside/other-name (umask 002):" >&2
    diff <(dpkg-deb -c "$deb") <(dpkg-deb -c "$other") >&2 || true
    diff <(dpkg-deb -I "$deb") <(dpkg-deb -I "$other") >&2 || true
    fail=1
  fi
done
[ $fail -eq 0 ] && echo "two builds in folders of other names, under umask 022 and 002, give the same $count packages"
exit $fail
