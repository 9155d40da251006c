# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Checks of a built .deb (sourced after common.sh).

# check_deb DEB: what every package of the project must pass: nothing under
# the maker's names, the copyright and changelog, files and folders with
# Debian's modes, the Installed-Size that dpkg-gencontrol would write, and a
# clean lintian run; a tools package also has the five tools and their
# gzipped man pages, and Conflicts/Replaces on the other tools package; a
# Python package has the module crlink for /usr/bin/python3 in Debian's
# dist-packages, depends on that Python's version and on numpy, and has
# Conflicts/Replaces on the other Python package.
check_deb() {
  local deb=$1 name other kind listing paths report tool
  name=$(dpkg-deb -f "$deb" Package)
  listing=$(dpkg-deb -c "$deb")
  paths=$(awk '{ print $6 }' <<<"$listing")
  no_maker_names "$(basename "$deb")" <<<"$paths"
  for want in ./usr/share/doc/$name/copyright ./usr/share/doc/$name/changelog.Debian.gz; do
    grep -qxF "$want" <<<"$paths" || { echo "$name lacks $want" >&2; fail=1; }
  done
  case $name in
    crlink-tools) other=crlink-tools-emulated kind=tools ;;
    crlink-tools-emulated) other=crlink-tools kind=tools ;;
    python3-crlink) other=python3-crlink-emulated kind=python ;;
    python3-crlink-emulated) other=python3-crlink kind=python ;;
    *) other='' kind='' ;;
  esac
  if [ -n "$other" ]; then
    for field in Conflicts Replaces; do
      if [ "$(dpkg-deb -f "$deb" "$field")" != "$other" ]; then
        echo "$name: $field is not $other" >&2
        fail=1
      fi
    done
    expect_in "$name Depends (from dpkg-shlibdeps)" "$(dpkg-deb -f "$deb" Depends)" libc6
  fi
  if [ "$kind" = tools ]; then
    for tool in korven_demo korven_daq_2249 taslin_flash korven_flash taslin_reset; do
      for want in ./usr/bin/$tool ./usr/share/man/man1/$tool.1.gz; do
        grep -qxF "$want" <<<"$paths" || { echo "$name lacks $want" >&2; fail=1; }
      done
    done
    expect_in "$name Section" "$(dpkg-deb -f "$deb" Section)" science
  elif [ "$kind" = python ]; then
    check_python_deb "$deb" "$name" "$paths"
  fi
  # Folders 0755, programs 0755, every other file 0644, owned by root.
  local bad_modes
  bad_modes=$(awk '$1 !~ /^(d|-)/ { next }
                   { ok = ($1 ~ /^d/) ? ($1 == "drwxr-xr-x") \
                        : ($6 ~ /^\.\/usr\/s?bin\//) ? ($1 == "-rwxr-xr-x") : ($1 == "-rw-r--r--") }
                   !ok || $2 != "root/root"' <<<"$listing")
  if [ -n "$bad_modes" ]; then
    echo "$name: files or folders with other modes or owners than Debian's:" >&2
    echo "$bad_modes" >&2
    fail=1
  fi
  # Installed-Size as dpkg-gencontrol counts a package's build folder: its
  # files (and the control files beside control and md5sums) by their size
  # in KiB rounded up, every folder (the build folder and DEBIAN/ too) and
  # link as 1.
  local counted control_size
  counted=$(awk '{ if ($1 ~ /^-/) s += int(($3 + 1023) / 1024); else if ($1 !~ /^h/) s += 1 }
                 END { print s + 2 }' <<<"$listing")
  control_size=$(dpkg-deb --ctrl-tarfile "$deb" | tar -tv |
                 awk '$1 ~ /^-/ && $6 !~ /^\.\/(control|md5sums)$/ { s += int(($3 + 1023) / 1024) } END { print s + 0 }')
  counted=$((counted + control_size))
  if [ "$(dpkg-deb -f "$deb" Installed-Size)" != "$counted" ]; then
    echo "$name: Installed-Size $(dpkg-deb -f "$deb" Installed-Size), dpkg-gencontrol would write $counted" >&2
    fail=1
  fi
  # lintian, pedantic, with the informational and experimental tags: no
  # error and no warning, none of the tags below (not even overridden), no
  # override that is not used, and no override but the RUNPATH of a lab
  # build (custom-library-search-path), which packaging/ explains.
  report=$(lintian -I -E --pedantic --show-overrides --fail-on none "$deb" 2>&1 |
           grep -v 'running with root privileges' || true)
  lintian_reports+="$report"$'\n'
  local banned='hardening-no-bindnow|hardening-no-fortify-functions|hardening-no-relro|hardening-no-pie'
  banned+='|binary-has-unneeded-section|unstripped-binary-or-object|no-symbols-control-file'
  banned+='|maintscript-calls-ldconfig|unused-override|mismatched-override|odd-mark-in-description'
  banned+='|package-name-doesnt-match-sonames|link-to-shared-library-in-wrong-package|non-standard-dir-perm'
  if grep -qE "^[EW]: |^[A-Z]: $name: ($banned)( |\$)" <<<"$report"; then
    echo "lintian on $(basename "$deb"):" >&2
    echo "$report" >&2
    fail=1
  fi
  local overridden
  overridden=$(grep -E '^O: ' <<<"$report" |
               grep -vE "^O: (crlink-tools|python3-crlink): custom-library-search-path " || true)
  if [ -n "$overridden" ]; then
    echo "$name: lintian tags overridden beyond a lab build's RUNPATH:" >&2
    echo "$overridden" >&2
    fail=1
  fi
}
# Every lintian report of check_deb, for the test's log.
lintian_reports=

# The Python the packages are built for, and the name Debian gives an
# extension for it (_crlink.cpython-311-x86_64-linux-gnu.so).
debian_python=/usr/bin/python3
python_dist=./usr/lib/python3/dist-packages
# check_python_deb DEB NAME PATHS: the module's files, its doc files and
# nothing else (but a lintian override), Section python, and Depends on the Python version
# whose ABI the extension has (as Debian's own extensions depend on it) and
# on numpy.
check_python_deb() {
  local deb=$1 name=$2 paths=$3 version next suffix depends actual want
  read -r version next suffix < <("$debian_python" -c 'import sys, sysconfig
print(f"{sys.version_info[0]}.{sys.version_info[1]}", f"{sys.version_info[0]}.{sys.version_info[1] + 1}",
      sysconfig.get_config_var("EXT_SUFFIX"))')
  want=$(printf '%s\n' "$python_dist/crlink/__init__.py" "$python_dist/crlink/py.typed" \
           "$python_dist/crlink/_crlink.pyi" "$python_dist/crlink/_crlink$suffix" \
           "$python_dist/crlink/acquisition.py" "$python_dist/crlink/presets.py" \
           "$python_dist/crlink/_build.py" \
           "./usr/share/doc/$name/changelog.Debian.gz" "./usr/share/doc/$name/copyright" | sort)
  # A lab build's lintian override, when there is one, is checked by its test.
  actual=$(grep -v '/$' <<<"$paths" | grep -vxF "./usr/share/lintian/overrides/$name" | sort)
  if [ "$actual" != "$want" ]; then
    echo "$name holds other files than the module crlink for $debian_python:" >&2
    diff <(echo "$want") <(echo "$actual") >&2 || true
    fail=1
  fi
  expect_in "$name Section" "$(dpkg-deb -f "$deb" Section)" python
  depends=$(dpkg-deb -f "$deb" Depends)
  expect_in "$name Depends" "$depends" "python3 (>= $version~), python3 (<< $next), python3-numpy"
}

# check_maintainer_scripts DEB: the package's maintainer scripts are clean
# under shellcheck as sh scripts, SC2317 included (code never reached, such
# as a function never called).
check_maintainer_scripts() {
  local deb=$1 dir script
  dir=$(mktemp -d)
  dpkg-deb -e "$deb" "$dir"
  for script in preinst postinst prerm postrm; do
    [ -f "$dir/$script" ] || continue
    if ! shellcheck -s sh "$dir/$script" >&2; then
      echo "shellcheck fails on the $script of $(basename "$deb")" >&2
      fail=1
    fi
  done
  rm -rf "$dir"
}

# extract_deb DEB ROOT: unpacks the package into ROOT, never into the running
# system, and checks that its programs and libraries are stripped.
extract_deb() {
  local deb=$1 root=$2 program
  rm -rf "$root"
  dpkg-deb -x "$deb" "$root"
  for program in "$root"/usr/bin/* "$root"/usr/lib/*/*.so.* "$root"/usr/lib/python3/dist-packages/*/*.so; do
    if [ -L "$program" ] || [ ! -e "$program" ]; then continue; fi
    if ! grep -q ', stripped' <<<"$(file "$program")"; then
      echo "$program is not stripped" >&2
      fail=1
    fi
    if grep -qE ' \.(comment|debug_info) ' <<<"$(readelf -S -W "$program")"; then
      echo "$program keeps its .comment or debug sections" >&2
      fail=1
    fi
  done
}
