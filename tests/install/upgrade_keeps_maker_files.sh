#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# upgrade_keeps_maker_files.sh WORK_DIR EMULATED_DIR LAB_DIR VERSION
# EMULATED_DIR and LAB_DIR hold the packages that emulated_package.sh and
# beside_maker_library.sh made.
# In scratch dpkg roots (dpkg --root, scripts run chrootless), never in the
# running system's dpkg database: a stand-in crlink-tools 1.0.0 that ships
# the three files under the maker's names, two of which a lab user then
# overwrote with the maker's own.  Upgrading to the lab package, or
# installing the emulated package in its place, keeps the two with their
# bytes, inode, mode and mtime, and drops the unchanged one.  A fresh
# install and a removal of either package touch nothing of the maker's.
set -euo pipefail
work=$1 emulated_dir=$2 lab_dir=$3 version=$4
source "$(dirname "$0")/common.sh"

rm -rf "$work"
mkdir -p "$work"
arch=$(dpkg --print-architecture)
emulated_deb=$emulated_dir/crlink-tools-emulated_${version}-1_$arch.deb
lab_deb=$lab_dir/crlink-tools_${version}-1_$arch.deb
for deb in "$emulated_deb" "$lab_deb"; do
  [ -f "$deb" ] || { echo "no package $deb: its test has not made it" >&2; exit 1; }
done
maker_paths=(usr/lib/libcrlink.so usr/lib/libcrlink.a usr/include/libcrlink.h)

# The stand-in for the first crlink-tools, with its md5sums.
old=$work/crlink-tools-1.0.0
mkdir -p "$old/DEBIAN" "$old/usr/lib" "$old/usr/include"
for path in "${maker_paths[@]}"; do
  echo "crlink-tools 1.0.0: $path" >"$old/$path"
done
cat >"$old/DEBIAN/control" <<EOT
Package: crlink-tools
Version: 1.0.0-1
Architecture: $arch
Maintainer: The crlink tools authors <crlink-tools@example.org>
Description: stand-in for the first crlink-tools package
 It shipped the three files under the names of the maker's library.
EOT
(cd "$old" && md5sum "${maker_paths[@]}" >DEBIAN/md5sums)
dpkg-deb --root-owner-group --build "$old" "$work/crlink-tools_1.0.0-1_$arch.deb" >/dev/null
old_deb=$work/crlink-tools_1.0.0-1_$arch.deb

# new_root NAME: an empty dpkg root.
new_root() {
  local root=$work/$1
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers" \
           "$root/usr/lib" "$root/usr/include"
  touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
  echo "$root"
}
# in_root ROOT DPKG_ARGS...: dpkg on ROOT alone; the output goes to
# $work/dpkg.log, and is shown if dpkg fails.
in_root() {
  local root=$1
  shift
  if ! dpkg --root="$root" --log=/dev/null --force-script-chrootless --force-not-root --force-depends \
            --force-unsafe-io "$@" >>"$work/dpkg.log" 2>&1; then
    echo "dpkg --root=$root $* failed:" >&2
    tail -n 20 "$work/dpkg.log" >&2
    fail=1
  fi
}
# maker_state ROOT: bytes, inode, mode and mtime of each file under the
# maker's names that exists, and any file kept aside.
maker_state() {
  local root=$1 path
  for path in "${maker_paths[@]}"; do
    if [ -e "$root/$path" ]; then
      echo "$path $(stat -c '%i %a %Y' "$root/$path") $(md5sum <"$root/$path")"
    fi
  done
  find "$root/usr" -name '*crlink-tools-kept*'
}
# put_maker_file ROOT PATH: the maker's own file copied over PATH, with a
# mode and an mtime of its own.
put_maker_file() {
  echo "the maker's $2" >"$1/$2"
  chmod 0640 "$1/$2"
  touch -d '2020-01-02 03:04:05' "$1/$2"
}

# Upgrade to the lab package, and replacement by the emulated package.
for new_deb in "$lab_deb" "$emulated_deb"; do
  name=$(dpkg-deb -f "$new_deb" Package)
  root=$(new_root "over-1.0.0-$name")
  in_root "$root" -i "$old_deb"
  put_maker_file "$root" usr/lib/libcrlink.so
  put_maker_file "$root" usr/include/libcrlink.h
  want=$(maker_state "$root" | grep -v libcrlink.a)
  in_root "$root" -i "$new_deb"
  actual=$(maker_state "$root")
  if [ "$actual" != "$want" ]; then
    echo "installing $name over crlink-tools 1.0.0 did not keep the maker's two files, and only them:" >&2
    diff <(echo "$want") <(echo "$actual") >&2 || true
    fail=1
  fi
  status=$(dpkg-query --root="$root" -W -f '${Package} ${Version} ${db:Status-Status}\n' 2>/dev/null || true)
  expect_in "$name installed over crlink-tools 1.0.0" "$status" \
    "$name $(dpkg-deb -f "$new_deb" Version) installed"
  if [ "$name" != crlink-tools ] && grep -q '^crlink-tools .* installed' <<<"$status"; then
    echo "$name did not replace crlink-tools 1.0.0: $status" >&2
    fail=1
  fi
done

# An upgrade that dpkg abandons after preinst (a file of the new package
# belongs to another package): the maker's files are where they were, with
# no link left aside, and crlink-tools 1.0.0 stays installed.
other=$work/other
mkdir -p "$other/DEBIAN" "$other/usr/bin"
echo "another package's korven_demo" >"$other/usr/bin/korven_demo"
printf 'Package: other\nVersion: 1\nArchitecture: all\nMaintainer: x <x@example.org>\nDescription: x\n x\n' \
  >"$other/DEBIAN/control"
dpkg-deb --root-owner-group --build "$other" "$work/other.deb" >/dev/null
root=$(new_root aborted)
in_root "$root" -i "$old_deb" "$work/other.deb"
put_maker_file "$root" usr/lib/libcrlink.so
want=$(maker_state "$root")
if dpkg --root="$root" --log=/dev/null --force-script-chrootless --force-not-root --force-depends \
        -i "$lab_deb" >>"$work/dpkg.log" 2>&1; then
  echo "dpkg installed crlink-tools over another package's file" >&2
  fail=1
fi
if [ "$(maker_state "$root")" != "$want" ]; then
  echo "an abandoned upgrade changed the files under the maker's names:" >&2
  diff <(echo "$want") <(maker_state "$root") >&2 || true
  fail=1
fi
expect_in "crlink-tools after the abandoned upgrade" \
  "$(dpkg-query --root="$root" -W -f '${Version} ${db:Status-Status}' crlink-tools 2>&1)" "1.0.0-1 installed"

# A fresh install and a removal of each package, beside the maker's files.
root=$(new_root fresh)
for path in "${maker_paths[@]}"; do
  put_maker_file "$root" "$path"
done
want=$(maker_state "$root")
for new_deb in "$emulated_deb" "$lab_deb"; do
  name=$(dpkg-deb -f "$new_deb" Package)
  in_root "$root" -i "$new_deb"
  [ "$(maker_state "$root")" = "$want" ] || { echo "installing $name changed the maker's files" >&2; fail=1; }
  in_root "$root" --purge "$name"
  [ "$(maker_state "$root")" = "$want" ] || { echo "purging $name changed the maker's files" >&2; fail=1; }
done
[ $fail -eq 0 ] && echo "both packages keep the maker's files over crlink-tools 1.0.0 and beside it"
exit $fail
