#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# installed_emulation.sh BUILD_DIR WORK_DIR VERSION CFLAGS [PYTHON]
# Installs a build on the emulation into a temporary prefix and checks what
# came out: our files under our own names only, the man pages, the tools
# running from there, and a program of a user's own built against the
# installed emulation with pkg-config and with find_package.  PYTHON: the
# interpreter the build's module crlink is for, when it has one; the module
# is installed too, and under /usr/local (in a DESTDIR) into the folder
# where that Python looks.
set -euo pipefail
build=$1 work=$2 version=$3 cflags=$4 python=${5:-}
source "$(dirname "$0")/common.sh"

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

no_maker_names "cmake --install" < <(sed "s|^$prefix/||" "$build/install_manifest.txt")
no_maker_names "the prefix" < <(cd "$prefix" && find .)
for want in bin/korven_demo bin/korven_daq_2249 bin/taslin_flash bin/korven_flash bin/taslin_reset \
            share/man/man1/korven_demo.1.gz share/man/man1/korven_daq_2249.1.gz \
            share/man/man1/taslin_flash.1.gz share/man/man1/korven_flash.1.gz \
            share/man/man1/taslin_reset.1.gz share/man/man7/crlink-emu.7.gz \
            bin/crlink-trace-summary share/man/man1/crlink-trace-summary.1.gz \
            include/crlink-emu/libcrlink.h share/doc/crlink-tools-emulated/copyright \
            share/doc/crlink-tools-emulated/changelog.Debian.gz; do
  if [ ! -e "$prefix/$want" ]; then
    echo "not installed: $want" >&2
    fail=1
  fi
done
# lintian overrides belong to the package, not to a prefix.
if [ -e "$prefix/share/lintian" ]; then
  echo "cmake --install installed share/lintian" >&2
  fail=1
fi
library=$(find "$prefix" -name 'libcrlink-emu.so.1' -type l)
if [ -z "$library" ]; then
  echo "not installed: libcrlink-emu.so.1" >&2
  fail=1
elif ! grep -q 'SONAME.*\[libcrlink-emu\.so\.1\]' <<<"$(readelf -d "$library")"; then
  echo "$library lacks the SONAME libcrlink-emu.so.1" >&2
  fail=1
fi
check_man_pages "$version" "$prefix/share/man"
check_build_pages "$prefix/share/man" emulated

# The installed tools, in an empty directory, with no controller attached.
dir=$work/cwd
mkdir -p "$dir"
cd "$dir"
clean=(env -u CRLINK_EMULATE -u CRLINK_FAULTS -u CRLINK_TRACE -u CRLINK_REPLAY)
banner_rule=$'\n*************************************************************************\n'
expect_output korven_demo $'\n\nFailedto Open KORVEN \n\n' "${clean[@]}" "$prefix/bin/korven_demo"
expect_output korven_daq_2249 $'\n\nFailedto Open KORVEN \n\n' "${clean[@]}" "$prefix/bin/korven_daq_2249"
expect_output taslin_reset $'\n\nFailed to Open TASLIN \n\n' "${clean[@]}" "$prefix/bin/taslin_reset"
expect_output taslin_flash $'\n\n Must provide a firmware file name as an argument\n\n' \
  "${clean[@]}" "$prefix/bin/taslin_flash"
expect_output korven_flash \
  "$banner_rule"$'\n                   ORTHEN KORVEN Firmware upgrade\n\nUnable to open a KORVEN device\n' \
  "${clean[@]}" "$prefix/bin/korven_flash" image.bin
# ... and on an emulated TASLIN.
expect_output "taslin_reset on an emulated TASLIN" $'TASLIN Device open\n\n TASLIN Device closed \n\n' \
  "${clean[@]}" CRLINK_EMULATE=taslin "$prefix/bin/taslin_reset"

check_consumer "" "$prefix" "$work/consumer" "$cflags"

# The module crlink: under a prefix where the Python looks in no folder, in
# lib/python3/dist-packages; under /usr/local in the folder where it looks
# there, so that it imports with no PYTHONPATH (checked against its search
# path, the files being under a DESTDIR).
if [ -n "$python" ]; then
  session='import crlink; print(crlink.controllers())'
  expect_output "import crlink from $prefix" $'[(0, \'CC0001\')]\n' \
    env -C "$dir" -i CRLINK_EMULATE=korven PYTHONPATH="$prefix/lib/python3/dist-packages" \
    "$python" -P -c "$session"
  root=$work/root
  DESTDIR=$root cmake --install "$build" --prefix /usr/local >/dev/null
  init=$(cd "$root" && find usr/local -path '*/crlink/__init__.py')
  folder=/${init%/crlink/__init__.py}
  if [ "$init" = "" ] || ! "$python" -I -c 'import sys; sys.exit(sys.argv[1] not in sys.path)' "$folder"; then
    echo "cmake --install --prefix /usr/local put crlink into \"$folder\", where $python does not look" >&2
    fail=1
  fi
  expect_output "import crlink from $folder" $'[(0, \'CC0001\')]\n' \
    env -C "$dir" -i CRLINK_EMULATE=korven PYTHONPATH="$root$folder" "$python" -P -c "$session"
fi
[ $fail -eq 0 ] && echo "the emulation installs under its own names and works from $prefix"
exit $fail
