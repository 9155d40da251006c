#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# upgrade_keeps_maker_files.sh WORK_DIR EMULATED_DIR LAB_DIR VERSION PYTHON
# EMULATED_DIR and LAB_DIR hold the packages that emulated_package.sh and
# beside_maker_library.sh made.
# In scratch dpkg roots (dpkg --root, scripts run chrootless), never in the
# running system's dpkg database:
# - a stand-in crlink-tools 1.0.0 that ships the three files under the
#   maker's names, two of which a lab user then overwrote with the maker's
#   own.  Upgrading to the lab package, directly or through 1.1.0, or
#   installing the emulated packages in its place, keeps the two with their
#   bytes, inode, mode and mtime, and drops the unchanged one;
# - a stand-in crlink-tools-emulated 1.1.0, which held the emulation's
#   library and development files: upgrading to the three packages of this
#   version, or switching to crlink-tools and the library packages, leaves
#   every file installed and owned by the package that ships it now;
# - the library packages install beside crlink-tools.
# A fresh install and a removal of each package touch nothing of the maker's.
# With PYTHON=ON (both builds made the Python packages): python3-crlink and
# python3-crlink-emulated conflict, so one installed removes the other.
set -euo pipefail
work=$1 emulated_dir=$2 lab_dir=$3 version=$4 python=$5
source "$(dirname "$0")/common.sh"

rm -rf "$work"
mkdir -p "$work"
arch=$(dpkg --print-architecture)
emulated_deb=$emulated_dir/crlink-tools-emulated_${version}-1_$arch.deb
library_deb=$emulated_dir/libcrlink-emu1_${version}-1_$arch.deb
dev_deb=$emulated_dir/libcrlink-emu-dev_${version}-1_$arch.deb
lab_deb=$lab_dir/crlink-tools_${version}-1_$arch.deb
for deb in "$emulated_deb" "$library_deb" "$dev_deb" "$lab_deb"; do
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

# rebuild DIR DEB: DIR (a package unpacked with dpkg-deb -R) as DEB, with
# new md5sums.
rebuild() {
  local dir=$1
  (cd "$dir" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 -r md5sum \
     >DEBIAN/md5sums)
  dpkg-deb --root-owner-group --build "$dir" "$2" >/dev/null
}
# The stand-in for crlink-tools 1.1.0: this version's lab package, so the
# same files and maintainer scripts, as version 1.1.0-1.
old_lab=$work/crlink-tools-1.1.0
dpkg-deb -R "$lab_deb" "$old_lab"
sed -i 's/^Version: .*/Version: 1.1.0-1/' "$old_lab/DEBIAN/control"
old_lab_deb=$work/crlink-tools_1.1.0-1_$arch.deb
rebuild "$old_lab" "$old_lab_deb"
# The stand-in for crlink-tools-emulated 1.1.0: one package with the files
# of this version's three (the library as libcrlink-emu.so.1.1.0), but only
# its own doc folder, and the tools package's control fields and scripts.
old_emulated=$work/crlink-tools-emulated-1.1.0
dpkg-deb -R "$emulated_deb" "$old_emulated"
for deb in "$library_deb" "$dev_deb"; do
  dpkg-deb -x "$deb" "$old_emulated"
done
rm -rf "$old_emulated"/usr/share/doc/libcrlink-emu*
multiarch_lib=$(dirname "$(find "$old_emulated/usr/lib" -name 'libcrlink-emu.so.1')")
mv "$multiarch_lib/libcrlink-emu.so.$version" "$multiarch_lib/libcrlink-emu.so.1.1.0"
ln -sfn libcrlink-emu.so.1.1.0 "$multiarch_lib/libcrlink-emu.so.1"
sed -i -e 's/^Version: .*/Version: 1.1.0-1/' -e '/^Depends:/s/libcrlink-emu1 ([^)]*), //' \
  "$old_emulated/DEBIAN/control"
old_emulated_deb=$work/crlink-tools-emulated_1.1.0-1_$arch.deb
rebuild "$old_emulated" "$old_emulated_deb"
emulated_debs=("$emulated_deb" "$library_deb" "$dev_deb")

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
            --force-unsafe-io --auto-deconfigure "$@" >>"$work/dpkg.log" 2>&1; then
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

# Upgrade to the lab package, directly and through 1.1.0, and replacement by
# the emulated packages.
for path_taken in "$lab_deb" "$old_lab_deb $lab_deb" "${emulated_debs[*]}"; do
  read -r -a steps <<<"$path_taken"
  new_deb=${steps[-1]}
  [ "$new_deb" != "$dev_deb" ] || new_deb=$emulated_deb
  name=$(dpkg-deb -f "$new_deb" Package)
  root=$(new_root "over-1.0.0-$name-${#steps[@]}")
  in_root "$root" -i "$old_deb"
  put_maker_file "$root" usr/lib/libcrlink.so
  put_maker_file "$root" usr/include/libcrlink.h
  want=$(maker_state "$root" | grep -v libcrlink.a)
  if [ "$name" = crlink-tools ]; then
    for step in "${steps[@]}"; do
      in_root "$root" -i "$step"
    done
  else
    in_root "$root" -i "${steps[@]}"
  fi
  actual=$(maker_state "$root")
  if [ "$actual" != "$want" ]; then
    echo "installing $path_taken over crlink-tools 1.0.0 did not keep the maker's two files, and only them:" >&2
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

# From crlink-tools-emulated 1.1.0, which held the library: to this
# version's three packages, and to crlink-tools beside the library packages
# (a lab PC that keeps a program built against the emulation).  Every file
# of the new packages is there, owned by the package that ships it, and the
# library's link leads to the new library.
# installed_as_shipped ROOT DEB...: each file of each DEB exists in ROOT and
# dpkg says it belongs to that package.
installed_as_shipped() {
  local root=$1 deb name path owners
  shift
  for deb in "$@"; do
    name=$(dpkg-deb -f "$deb" Package)
    while read -r path; do
      if [ ! -e "$root/$path" ] && [ ! -L "$root/$path" ]; then
        echo "$name: /$path is missing after the upgrade" >&2
        fail=1
        continue
      fi
      owners=$(dpkg-query --root="$root" -S "/$path" 2>/dev/null | sed 's/: .*//')
      if [ "$owners" != "$name" ]; then
        echo "/$path belongs to ${owners:-no package}, not to $name" >&2
        fail=1
      fi
    done < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }')
  done
}
# On the upgrade, the library packages come first, so that they take the
# files over from the installed crlink-tools-emulated 1.1.0 (Replaces)
# rather than after its upgrade has dropped them, and dpkg deconfigures what
# they break, as apt has it.  On the switch, crlink-tools first removes the
# package it conflicts with, as apt orders it.
for path_taken in "$library_deb $dev_deb $emulated_deb" "$lab_deb $library_deb $dev_deb"; do
  read -r -a steps <<<"$path_taken"
  name=$(dpkg-deb -f "${steps[-1]}" Package)
  root=$(new_root "over-emulated-1.1.0-${#steps[@]}-$name")
  in_root "$root" -i "$old_emulated_deb"
  in_root "$root" -i "${steps[@]}"
  installed_as_shipped "$root" "${steps[@]}"
  status=$(dpkg-query --root="$root" -W -f '${Package} ${Version} ${db:Status-Status}\n' 2>/dev/null || true)
  for deb in "${steps[@]}"; do
    expect_in "over crlink-tools-emulated 1.1.0" "$status" \
      "$(dpkg-deb -f "$deb" Package) $version-1 installed"
  done
  if grep -q "1.1.0-1 installed" <<<"$status"; then
    echo "crlink-tools-emulated 1.1.0 is still there after $path_taken: $status" >&2
    fail=1
  fi
  library=$(find "$root/usr/lib" -name libcrlink-emu.so.1 2>/dev/null || true)
  if [ -z "$library" ]; then
    echo "no libcrlink-emu.so.1 after $path_taken" >&2
    fail=1
  elif [ "$(readlink -f "$library")" != "$(dirname "$library")/libcrlink-emu.so.$version" ]; then
    echo "libcrlink-emu.so.1 leads to $(readlink -f "$library") after $path_taken" >&2
    fail=1
  fi
  if [ -n "$(find "$root/usr/lib" -name 'libcrlink-emu.so.1.1.0' 2>/dev/null || true)" ]; then
    echo "the library of 1.1.0 stays after $path_taken" >&2
    fail=1
  fi
done

# A fresh install and a removal of each tools package (the emulated one
# with the library packages, the lab one with and without them), beside the
# maker's files.
root=$(new_root fresh)
for path in "${maker_paths[@]}"; do
  put_maker_file "$root" "$path"
done
want=$(maker_state "$root")
for packages in "${emulated_debs[*]}" "$lab_deb" "$lab_deb $library_deb $dev_deb"; do
  read -r -a debs <<<"$packages"
  names=()
  for deb in "${debs[@]}"; do
    names+=("$(dpkg-deb -f "$deb" Package)")
  done
  in_root "$root" -i "${debs[@]}"
  [ "$(maker_state "$root")" = "$want" ] || { echo "installing ${names[*]} changed the maker's files" >&2; fail=1; }
  in_root "$root" --purge "${names[@]}"
  [ "$(maker_state "$root")" = "$want" ] || { echo "purging ${names[*]} changed the maker's files" >&2; fail=1; }
done

# The Python packages, either installed over the other: dpkg removes the one
# installed (they conflict, and the new one replaces it), and the module's
# files are the new package's.  Given both at once, dpkg installs one only.
if [ "$python" = ON ]; then
  python_debs=("$emulated_dir/python3-crlink-emulated_${version}-1_$arch.deb"
               "$lab_dir/python3-crlink_${version}-1_$arch.deb")
  module=/usr/lib/python3/dist-packages/crlink/__init__.py
  for order in "0 1" "1 0"; do
    read -r first second <<<"$order"
    first_name=$(dpkg-deb -f "${python_debs[$first]}" Package)
    second_name=$(dpkg-deb -f "${python_debs[$second]}" Package)
    root=$(new_root "python-$second_name-over-$first_name")
    in_root "$root" -i "${python_debs[$first]}"
    in_root "$root" -i "${python_debs[$second]}"
    status=$(dpkg-query --root="$root" -W -f '${Package} ${db:Status-Status}\n' 2>/dev/null | sort)
    if [ "$status" != "$second_name installed" ] && [ "$status" != "$(printf '%s\n' "$first_name not-installed" \
         "$second_name installed" | sort)" ]; then
      echo "$second_name over $first_name: both are there: $status" >&2
      fail=1
    fi
    expect_in "owner of $module after $second_name over $first_name" \
      "$(dpkg-query --root="$root" -S "$module" 2>&1)" "$second_name: $module"
  done
  root=$(new_root python-both)
  dpkg --root="$root" --log=/dev/null --force-script-chrootless --force-not-root --force-depends \
    --force-unsafe-io -i "${python_debs[@]}" >>"$work/dpkg.log" 2>&1 || true
  installed=$(dpkg-query --root="$root" -W -f '${db:Status-Status} ${Package}\n' 2>/dev/null |
              grep -c '^installed ' || true)
  [ "$installed" = 1 ] || { echo "dpkg -i of both Python packages left $installed installed" >&2; fail=1; }
fi

[ $fail -eq 0 ] &&
  echo "the packages keep the maker's files over crlink-tools 1.0.0 and 1.1.0 and beside them, and take" \
       "crlink-tools-emulated 1.1.0's files over"
exit $fail
