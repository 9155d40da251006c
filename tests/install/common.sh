# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Shell functions shared by the install and package tests (sourced).
# A command whose output is searched is captured first, never piped into
# grep -q: that stops reading early, and the SIGPIPE would fail the check
# at random under pipefail.
# Each check prints what is wrong on standard error and sets fail=1.
fail=0
install_tests_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# no_maker_names LABEL < PATHS: PATHS is one path per line (an install
# manifest, the paths of dpkg-deb -c).  None may carry a name of the maker's
# library: libcrlink.so*, libcrlink.a, or libcrlink.h directly in an include
# folder.
no_maker_names() {
  local label=$1 bad
  bad=$(awk '{ n = split($0, part, "/"); name = part[n]; dir = n > 1 ? part[n - 1] : ""
               if (name ~ /^libcrlink\.(so(\.[0-9]+)*|a)$/ || (name == "libcrlink.h" && dir == "include"))
                 print }')
  if [ -n "$bad" ]; then
    echo "$label installs under the maker's names:" >&2
    echo "$bad" >&2
    fail=1
  fi
}

# expect_output LABEL EXPECTED COMMAND...: standard output must be EXPECTED
# byte for byte; standard error is kept in $last_stderr.
last_stderr=
expect_output() {
  local label=$1 expected=$2 actual errfile
  shift 2
  errfile=$(mktemp)
  actual=$("$@" </dev/null 2>"$errfile"; printf .)
  last_stderr=$(cat "$errfile")
  rm -f "$errfile"
  if [ "${actual%.}" != "$expected" ]; then
    echo "$label: unexpected output $(printf %q "${actual%.}")" >&2
    fail=1
  fi
}

# expect_in LABEL TEXT NEEDLE: TEXT must contain NEEDLE.
expect_in() {
  case "$2" in
    *"$3"*) ;;
    *) echo "$1: $(printf %q "$3") not in:" >&2
       printf '%s\n' "$2" >&2
       fail=1 ;;
  esac
}

# check_man_pages VERSION DIR...: every man page under DIR renders without a
# warning from man (the check lintian makes) or from groff -ww, and carries
# the version.
check_man_pages() {
  local version=$1 page warnings
  shift
  while IFS= read -r page; do
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
               man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    warnings+=$(zcat "$page" | groff -ww -t -man -z 2>&1)
    if [ -n "$warnings" ]; then
      echo "$page: $warnings" >&2
      fail=1
    fi
    if ! grep -q "^\.TH .*crlink tools $version" <<<"$(zcat "$page")"; then
      echo "$page: no version $version on its .TH line" >&2
      fail=1
    fi
  done < <(find "$@" -name '*.[0-9].gz')
}

# check_consumer SYSROOT PREFIX WORK CFLAGS: builds tests/install/consumer
# against the emulation installed for PREFIX under SYSROOT (empty for an
# install into PREFIX itself, the root of unpacked packages for /usr), with
# pkg-config and with find_package, and runs both on an emulated KORVEN.
check_consumer() {
  local sysroot=$1 prefix=$2 work=$3 cflags=$4 here=$install_tests_dir libdir pc_dir flags include_dir
  local loaded static_libs pc=(env)
  pc_dir=$(dirname "$(find "$sysroot$prefix" -name crlink-emu.pc | head -n 1)")
  libdir=$(dirname "$pc_dir")
  mkdir -p "$work"
  pc+=(PKG_CONFIG_PATH="$pc_dir" PKG_CONFIG_SYSROOT_DIR="$sysroot" pkg-config)
  # pkg-config: the .pc file names its own prefix (the install prefix), and
  # names no folder that the compiler searches anyway (usb.h, which
  # libcrlink.h includes, is in /usr/include).
  if ! flags=$("${pc[@]}" --cflags --libs crlink-emu); then
    echo "pkg-config does not know crlink-emu in $pc_dir" >&2
    fail=1
    return
  fi
  expect_in "crlink-emu.pc" "$(cat "$pc_dir/crlink-emu.pc")" $'\nprefix='"$prefix"$'\n'
  if [[ " $flags " == *" -I/usr/include "* ]]; then
    echo "pkg-config --cflags crlink-emu names /usr/include: $flags" >&2
    fail=1
  fi
  # No code of the emulation calls libusb: not even a static link needs -lusb.
  static_libs=$("${pc[@]}" --libs --static crlink-emu)
  if [[ " $static_libs " == *" -lusb "* ]]; then
    echo "pkg-config --libs --static crlink-emu adds -lusb: $static_libs" >&2
    fail=1
  fi
  include_dir=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --variable=includedir crlink-emu)
  if [ "$include_dir" != "$prefix/include" ]; then
    echo "pkg-config crlink-emu: includedir $include_dir is not $prefix/include" >&2
    fail=1
  fi
  # shellcheck disable=SC2086
  if ! "${CC:-cc}" $cflags -o "$work/consumer-pc" "$here/consumer/consumer.c" $flags; then
    echo "the consumer does not build with pkg-config" >&2
    fail=1
    return
  fi
  expect_output "consumer (pkg-config)" $'found 1 CC0001, read 0: D=abcdef Q=1 X=1\n' \
    env CRLINK_EMULATE=korven LD_LIBRARY_PATH="$libdir" "$work/consumer-pc"
  # find_package(crlink-emu): the imported target carries the include folder
  # and the library.
  if ! cmake -S "$here/consumer" -B "$work/consumer-cmake" -DCMAKE_PREFIX_PATH="$sysroot$prefix" \
         -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$cflags" >/dev/null ||
     ! cmake --build "$work/consumer-cmake" >/dev/null; then
    echo "the consumer does not build with find_package(crlink-emu)" >&2
    fail=1
    return
  fi
  expect_output "consumer (find_package)" $'found 1 CC0001, read 0: D=abcdef Q=1 X=1\n' \
    env CRLINK_EMULATE=korven "$work/consumer-cmake/consumer"
  loaded=$(ldd "$work/consumer-cmake/consumer")
  if ! grep -qF "libcrlink-emu.so.1 => $libdir/" <<<"$loaded"; then
    echo "the find_package consumer does not load $libdir/libcrlink-emu.so.1:" >&2
    echo "$loaded" >&2
    fail=1
  fi
}

# check_build_pages MAN_DIR KIND: the pages under MAN_DIR (share/man of an
# install or a package) are those of a build on the emulation (KIND
# emulated) or against the maker's library (KIND lab), and say so:
# - every tool's page and crlink-emu(7) are there, and SEE ALSO names only
#   pages that are there too;
# - crlink-emu(7) is a user's page: no source file, source folder or build
#   target;
# - emulated: the page of each tool that acts on a controller says that it
#   never reaches a real controller;
# - lab: each tool's page names the maker's library and shows CRLINK_EMULATE
#   and CRLINK_REPLAY, and no example runs a flash tool on a file without
#   CRLINK_EMULATE, CRLINK_REPLAY or the --serial or --device of a chosen
#   controller.
check_build_pages() {
  local man=$1 kind=$2 page text name see_also ref section example
  for page in man1/korven_demo.1.gz man1/korven_daq_2249.1.gz man1/taslin_flash.1.gz \
              man1/korven_flash.1.gz man1/taslin_reset.1.gz man7/crlink-emu.7.gz; do
    [ -f "$man/$page" ] || { echo "$man/$page is missing" >&2; fail=1; }
  done
  for page in "$man"/man?/*.gz; do
    text=$(LC_ALL=C MANWIDTH=200 man -l "$page" 2>/dev/null | col -b)
    name=$(basename "$page" .gz)
    see_also=$(awk '/^SEE ALSO/ { on = 1; next } /^[A-Z]/ { on = 0 } on' <<<"$text")
    for ref in $(grep -oE '[a-z_-]+\([0-9]\)' <<<"$see_also"); do
      section=${ref#*(}
      section=${section%)}
      if [ ! -f "$man/man$section/${ref%(*}.$section.gz" ]; then
        echo "$name: SEE ALSO names $ref, which is not installed beside it" >&2
        fail=1
      fi
    done
    if [ "$name" = crlink-emu.7 ]; then
      # A source folder is named as such (lib/, front/), not as the end of
      # an installed path (/usr/lib/).
      if grep -nE '[A-Za-z_]+\.(cpp|cmake)\b|CMakeLists|crlink_(emu_)?(shared|static)\b|(^|[^/[:alnum:]_.-])(lib|trace|front|examples|utilities|tests|doc)/' \
           <<<"$text" >&2; then
        echo "crlink-emu(7) names source files or build targets (above)" >&2
        fail=1
      fi
      continue
    fi
    case $name in
      korven_demo.1 | korven_daq_2249.1 | taslin_flash.1 | korven_flash.1 | taslin_reset.1) ;;
      *) continue ;; # a page that acts on no controller, such as crlink-trace-summary(1)
    esac
    case $kind in
      emulated)
        expect_in "$name (emulated)" "$text" "never reaches a real controller" ;;
      lab)
        expect_in "$name (lab)" "$text" "the maker's library"
        expect_in "$name (lab)" "$text" "CRLINK_EMULATE"
        expect_in "$name (lab)" "$text" "CRLINK_REPLAY"
        if [[ $text == *"never reaches a real controller"* ]]; then
          echo "$name (lab) says that it never reaches a real controller" >&2
          fail=1
        fi ;;
    esac
    while IFS= read -r example; do
      case $example in
        *CRLINK_EMULATE=* | *CRLINK_REPLAY=* | *--serial* | *--device*) ;;
        *)
          if [ "$kind" = lab ]; then
            echo "$name (lab): this example programs whatever controller is attached: $example" >&2
            fail=1
          fi ;;
      esac
    done < <(grep -E '^[[:space:]]*\$ .*\b(taslin|korven)_flash +[^-]' <<<"$text" || true)
  done
}
