# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Checks of a built .deb (sourced after common.sh).

# check_deb DEB: what every package of the project must pass: nothing under
# the maker's names, the five tools and their gzipped man pages, the
# copyright and changelog, stripped programs, Conflicts/Replaces on the
# other package, and a clean lintian run.
check_deb() {
  local deb=$1 name other listing paths report tool
  name=$(dpkg-deb -f "$deb" Package)
  if [ "$name" = crlink-tools ]; then other=crlink-tools-emulated; else other=crlink-tools; fi
  listing=$(dpkg-deb -c "$deb")
  paths=$(awk '{ print $6 }' <<<"$listing")
  no_maker_names "$(basename "$deb")" <<<"$paths"
  for want in ./usr/share/doc/$name/copyright ./usr/share/doc/$name/changelog.Debian.gz; do
    grep -qxF "$want" <<<"$paths" || { echo "$name lacks $want" >&2; fail=1; }
  done
  for tool in korven_demo korven_daq_2249 taslin_flash korven_flash taslin_reset; do
    for want in ./usr/bin/$tool ./usr/share/man/man1/$tool.1.gz; do
      grep -qxF "$want" <<<"$paths" || { echo "$name lacks $want" >&2; fail=1; }
    done
  done
  for field in Conflicts Replaces; do
    if [ "$(dpkg-deb -f "$deb" "$field")" != "$other" ]; then
      echo "$name: $field is not $other" >&2
      fail=1
    fi
  done
  expect_in "$name Section" "$(dpkg-deb -f "$deb" Section)" science
  expect_in "$name Depends (from dpkg-shlibdeps)" "$(dpkg-deb -f "$deb" Depends)" libc6
  # lintian, pedantic and with the informational tags: no error and no
  # warning, none of the tags below (not even overridden), and no override
  # that is not used; overrides only from the package's own file, where each
  # gives its reason.
  report=$(lintian -I --pedantic --show-overrides --fail-on none "$deb" 2>&1 |
           grep -v 'running with root privileges' || true)
  local banned='hardening-no-bindnow|hardening-no-fortify-functions|hardening-no-relro|hardening-no-pie'
  banned+='|binary-has-unneeded-section|unstripped-binary-or-object|no-symbols-control-file'
  banned+='|maintscript-calls-ldconfig|unused-override|mismatched-override|odd-mark-in-description'
  if grep -qE "^[EW]: |^[A-Z]: $name: ($banned)( |\$)" <<<"$report"; then
    echo "lintian on $(basename "$deb"):" >&2
    echo "$report" >&2
    fail=1
  fi
}

# extract_deb DEB ROOT: unpacks the package into ROOT, never into the running
# system, and checks that its programs and libraries are stripped.
extract_deb() {
  local deb=$1 root=$2 program
  rm -rf "$root"
  dpkg-deb -x "$deb" "$root"
  for program in "$root"/usr/bin/* "$root"/usr/lib/*/*.so.*; do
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
