#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The front layer of a lab build, against a logging stand-in for the maker's
# library (logging_maker/: a shared library that logs every call it receives,
# built against a libcrlink.h made here from ours, whose SerialString is
# longer and whose CRLINK_MAX_DEVICES is 128).
#
#   lab_front_layer.sh build SOURCE_DIR WORK SANITIZE CC CXX
#       builds the stand-in and a lab build of the five tools against it.
#   lab_front_layer.sh tool WORK TOOL DEFAULT_TOOL FUNCTIONS_DIR
#       runs TOOL of that lab build beside DEFAULT_TOOL (the default build's):
#       - under CRLINK_EMULATE, CRLINK_REPLAY (of the default build's
#         recording), the mistaken CRLINK_FAULTS alone and misspelt CRLINK_
#         names (for taslin_reset also typos in the prefix and a name with
#         no '='), no call reaches the stand-in, and standard output and exit
#         status are the default build's (which only warns of a misspelt
#         name); a recording that cannot be read is reported alone;
#       - a replayed discovery of 128 controllers fills the lab build's table
#         of 128 and the default build's first 100, which says so;
#       - with nothing set, the calls reach the stand-in, and the trace's
#         lines are those calls, one for one; --list and the trace's SERIALS
#         give the stand-in's whole serials.  The functions it called go
#         to FUNCTIONS_DIR/TOOL.functions, outside WORK, which the build
#         step empties.
#   lab_front_layer.sh python WORK PYTHON
#       the Python module of that lab build (staged from it), run by PYTHON:
#       under CRLINK_EMULATE, CRLINK_REPLAY and CRLINK_FAULTS alone no call
#       reaches the stand-in; with nothing set every call does; and the
#       pytest cases of lab_python/, in which each Controller keeps its
#       backend across configure().  No call reaches the stand-in on a
#       handle it did not hand out.
#   lab_front_layer.sh checks SOURCE_DIR WORK FUNCTIONS
#       a static CRLINK_LIBRARY is refused at configure, so is a header whose
#       CRLINK_MAX_DEVICES is above the trace's 1024 entries, and the lab tools'
#       nm check (FUNCTIONS: the header's functions, comma-separated) fails
#       for a program that defines a name of libcrlink.h, and a maker's
#       header that declares a function or the device table otherwise stops
#       the front layer's compilation with a message naming it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mode=$1
shift

# build_stand_in SOURCE_DIR WORK CC: WORK/maker/include/libcrlink.h, the
# maker's header: include/libcrlink.h with a longer SerialString and a larger
# CRLINK_MAX_DEVICES (128), so that a lab build against it shows that the
# front layer and the tools use the header's own layout and limit (a header
# without the limit is beside_maker_library.sh's); and
# WORK/maker/lib/libcrlink.so, the logging stand-in built against it (and
# against the one list of the functions, contract/crlink_functions.h).
build_stand_in() {
  local src=$1 work=$2 cc=$3 header=$2/maker/include/libcrlink.h
  mkdir -p "$work/maker/include" "$work/maker/lib"
  sed -e 's/#define CRLINK_MAX_DEVICES 100$/#define CRLINK_MAX_DEVICES 128/' \
      -e 's|char SerialString\[8\]; .*|char SerialString[16];     /* serial number, up to 15 characters, NUL-terminated */|' \
      "$src/include/libcrlink.h" >"$header"
  if ! grep -qF 'char SerialString[16];' "$header" || ! grep -qxF '#define CRLINK_MAX_DEVICES 128' "$header"; then
    echo "the maker's header made from $src/include/libcrlink.h keeps its SerialString or CRLINK_MAX_DEVICES" >&2
    exit 1
  fi
  "$cc" -shared -fPIC -Wall -Wextra -Werror -I"$work/maker/include" -I"$src/contract" \
    -o "$work/maker/lib/libcrlink.so" \
    "$here/logging_maker/logging_maker.c"
}

if [ "$mode" = build ]; then
  src=$1 work=$2 sanitize=$3 cc=$4 cxx=$5
  rm -rf "$work"
  build_stand_in "$src" "$work" "$cc"
  "$cc" -Wall -Wextra -Werror -o "$work/with_entries" "$here/with_entries.c"
  cmake -S "$src" -B "$work/build" -DBUILD_TESTING=OFF -DCRLINK_SANITIZE="$sanitize" \
        -DCRLINK_LIBRARY="$work/maker/lib/libcrlink.so" -DCRLINK_INCLUDE_DIR="$work/maker/include" \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
  cmake --build "$work/build" -j 4 >/dev/null
  echo "lab build against the logging stand-in: built and checked"
  exit 0
fi

# CMake wraps a long message across lines, where a long path moves the break:
# the text searched for is looked for in the message as one line.
one_line() {
  tr '\n' ' ' <<<"$1" | tr -s ' '
}

if [ "$mode" = checks ]; then
  src=$1 work=$2 lab_functions=$3
  rm -rf "$work"
  mkdir -p "$work"
  status=0
  # A static library: refused at configure, with a message that says why.
  printf 'int CAMAC_Z(void* udev) { return udev ? 0 : -1; }\n' >"$work/camac_z.c"
  cc -c -o "$work/camac_z.o" "$work/camac_z.c"
  ar rcs "$work/libcrlink.a" "$work/camac_z.o"
  if out=$(cmake -S "$src" -B "$work/static" -DBUILD_TESTING=OFF \
                 -DCRLINK_LIBRARY="$work/libcrlink.a" 2>&1); then
    echo "a static CRLINK_LIBRARY was accepted" >&2
    status=1
  elif ! grep -F "is a static library" <<<"$(one_line "$out")" >/dev/null; then
    echo "a static CRLINK_LIBRARY was refused without saying why:" >&2
    printf '%s\n' "$out" | tail -n 5 >&2
    status=1
  fi
  # A header whose limit the trace cannot hold: refused at configure.
  build_stand_in "$src" "$work" cc
  mkdir -p "$work/too-large"
  sed 's/#define CRLINK_MAX_DEVICES 128$/#define CRLINK_MAX_DEVICES 1025/' \
    "$work/maker/include/libcrlink.h" >"$work/too-large/libcrlink.h"
  if out=$(cmake -S "$src" -B "$work/too-large/build" -DBUILD_TESTING=OFF \
                 -DCRLINK_LIBRARY="$work/maker/lib/libcrlink.so" \
                 -DCRLINK_INCLUDE_DIR="$work/too-large" 2>&1); then
    echo "a header with CRLINK_MAX_DEVICES 1025 was accepted" >&2
    status=1
  elif ! grep -F "defines CRLINK_MAX_DEVICES 1025: the tools' device table follows the header, and the call trace records at most 1024 entries" \
         <<<"$(one_line "$out")" >/dev/null; then
    echo "a header with CRLINK_MAX_DEVICES 1025 was refused without saying why:" >&2
    printf '%s\n' "$out" | tail -n 5 >&2
    status=1
  fi
  # The nm check: a program that defines CAMAC_Z fails it, naming the name;
  # one that only calls the functions passes.
  printf 'int CAMAC_Z(void* udev) { return udev ? 0 : -1; }\nint main(void) { return CAMAC_Z(0); }\n' \
    >"$work/defines.c"
  cc -o "$work/defines" "$work/defines.c"
  if out=$(cmake -DNM=nm -DTOOL="$work/defines" -DLIBRARY="$work/maker/lib/libcrlink.so" \
                 -DFUNCTIONS="$lab_functions" -P "$src/cmake/check_lab_tool.cmake" 2>&1); then
    echo "the nm check passed a program that defines CAMAC_Z" >&2
    status=1
  elif ! grep -F "defines CAMAC_Z, a function of libcrlink.h" <<<"$(one_line "$out")" >/dev/null; then
    echo "the nm check failed without naming CAMAC_Z:" >&2
    printf '%s\n' "$out" >&2
    status=1
  fi
  printf '#include <libcrlink.h>\nint main(void) { return CAMAC_Z(0); }\n' >"$work/calls.c"
  cc -I"$work/maker/include" -o "$work/calls" "$work/calls.c" -L"$work/maker/lib" -lcrlink
  if ! out=$(cmake -DNM=nm -DTOOL="$work/calls" -DLIBRARY="$work/maker/lib/libcrlink.so" \
                   -DFUNCTIONS="$lab_functions" -P "$src/cmake/check_lab_tool.cmake" 2>&1); then
    echo "the nm check failed a program that only calls the library:" >&2
    printf '%s\n' "$out" >&2
    status=1
  fi
  # A maker's header that declares a function or the device table otherwise
  # than the layer expects stops the layer's compilation, naming what differs.
  mkdir -p "$work/differs"
  while IFS='|' read -r edit expected; do
    sed "$edit" "$work/maker/include/libcrlink.h" >"$work/differs/libcrlink.h"
    if cmp -s "$work/differs/libcrlink.h" "$work/maker/include/libcrlink.h"; then
      echo "the header edit $edit changed nothing" >&2
      status=1
    elif out=$(c++ -std=c++20 -fsyntax-only -DCRLINK_LAYER_WRAPS -I"$work/differs" -I"$src/front" \
                   -I"$src/lib" -I"$src/trace" -I"$src/contract" "$src/front/layer.cpp" 2>&1); then
      echo "the layer compiled against a header edited with $edit" >&2
      status=1
    elif ! grep -F "$expected" <<<"$out" >/dev/null; then
      echo "a header edited with $edit stopped the build without naming the difference:" >&2
      grep error <<<"$out" | head -n 3 >&2
      status=1
    fi
  done <<'EDITS'
s/^short CAMAC_read(/int CAMAC_read(/|libcrlink.h declares CAMAC_read otherwise than short CAMAC_read(
s/int crlink_usbfifo_read(usb_dev_handle\* udev, int\* buffer/int crlink_usbfifo_read(usb_dev_handle* udev, short* buffer/|libcrlink.h declares crlink_usbfifo_read otherwise than
s/char SerialString\[16\]/unsigned char SerialString[16]/|crlink_device_type's SerialString is not an array of char
EDITS
  [ $status -eq 0 ] && echo "static library and too large a limit refused; nm check catches a defined header name; a header that differs stops the build"
  exit $status
fi

if [ "$mode" = python ]; then
  work=$1 python=$2
  if ! ls "$work"/build/python/crlink/_crlink*.so >/dev/null 2>&1; then
    echo "the lab build made no Python module (pybind11-dev and python3-dev missing?)" >&2
    exit 1
  fi
  stage=$work/python-stage runs=$work/runs/python
  rm -rf "$stage" "$runs"
  mkdir -p "$runs"
  cmake --install "$work/build" --component python --prefix "$stage" >/dev/null
  session='import crlink
print(crlink.controllers())
with crlink.open() as c:
    print(c.z(), tuple(c.read(1, 0, 0)), c.execute([(1, 0, 0), (1, 0, 16, 5)]).result.tolist())
'
  status=0
  # py NAME [VAR=VALUE...]: the session with only the variables given.
  py() {
    local name=$1
    shift
    (cd "$runs" && env -u CRLINK_EMULATE -u CRLINK_REPLAY -u CRLINK_FAULTS -u CRLINK_TRACE \
       CRTEST_MAKER_LOG="$runs/$name.log" LD_LIBRARY_PATH="$work/maker/lib" \
       PYTHONPATH="$stage/lib/python3/dist-packages" "$@" "$python" -P -c "$session" \
       >"$runs/$name.out" 2>"$runs/$name.err") || true
    touch "$runs/$name.log"
  }
  py emulate CRLINK_EMULATE=korven CRLINK_TRACE="$runs/recording.trace"
  py replay CRLINK_REPLAY="$runs/recording.trace"
  py faults CRLINK_FAULTS=open
  # configure() given a trace alone keeps the diversion the user exported.
  session="import crlink
crlink.configure(trace='configured.trace')
${session#import crlink
}" py configured CRLINK_EMULATE=korven
  for name in emulate replay faults configured; do
    if [ -s "$runs/$name.log" ]; then
      echo "python $name: calls reached the maker's library: $(head -n 3 "$runs/$name.log")" >&2
      status=1
    fi
  done
  for name in emulate replay configured; do
    if [ "$(head -n 1 "$runs/$name.out")" != "[(0, 'CC0001')]" ]; then
      echo "python $name: $(cat "$runs/$name.out" "$runs/$name.err")" >&2
      status=1
    fi
  done
  if [ "$(head -n 1 "$runs/configured.trace" 2>/dev/null)" = "" ] ||
     ! grep -qx "crlink_devices_find -> 1 SERIALS=CC0001" "$runs/configured.trace"; then
    echo "python configured: no trace of the emulation in configured.trace" >&2
    status=1
  fi
  if ! cmp -s "$runs/emulate.out" "$runs/replay.out"; then
    echo "python replay: answers differ from the recording's run" >&2
    status=1
  fi
  py maker
  expected='crlink_devices_find
crlink_devices_find
crlink_device_open
CAMAC_Z
CAMAC_read
CAMAC_read
CAMAC_write
crlink_device_close'
  if [ "$(sed 's/ .*//' "$runs/maker.log")" != "$expected" ]; then
    echo "python maker: the stand-in received: $(cat "$runs/maker.log") $(cat "$runs/maker.err")" >&2
    status=1
  fi
  if [ "$(head -n 1 "$runs/maker.out")" != "[(0, 'LAB-CAMAC-0001'), (1, 'LAB-CAMAC-0002')]" ]; then
    echo "python maker: $(cat "$runs/maker.out" "$runs/maker.err")" >&2
    status=1
  fi
  if grep '^FOREIGN' "$runs/maker.log" >/dev/null; then
    echo "python maker: a call on a handle the stand-in did not hand out: $(cat "$runs/maker.log")" >&2
    status=1
  fi
  if ! (cd "$runs" && env -u CRLINK_EMULATE -u CRLINK_REPLAY -u CRLINK_FAULTS -u CRLINK_TRACE \
          LD_LIBRARY_PATH="$work/maker/lib" CRTEST_MAKER_LIBRARY="$work/maker/lib/libcrlink.so" \
          PYTHONPATH="$stage/lib/python3/dist-packages" \
          "$python" -P -m pytest -q -p no:cacheprovider "$here/lab_python" >"$runs/pytest.out" 2>&1); then
    echo "python: the lab build's pytest cases failed:" >&2
    cat "$runs/pytest.out" >&2
    status=1
  else
    echo "the lab build's pytest cases: $(tail -n 1 "$runs/pytest.out")"
  fi
  [ $status -eq 0 ] && echo "the lab build's Python module keeps every diversion from the maker's library"
  exit $status
fi

# mode tool
work=$1 tool=$2 default_exe=$3 functions_dir=$4 preload=${5:-}
declare -A place=([korven_demo]=examples/korven [korven_daq_2249]=examples/KORVEN_DAQ_2249
                  [taslin_reset]=examples/taslin_reset
                  [taslin_flash]=utilities/TASLIN_firmware_upgrade
                  [korven_flash]=utilities/KORVEN_firmware_upgrade)
declare -A kind=([korven_demo]=korven [korven_daq_2249]=korven [taslin_reset]=taslin
                 [taslin_flash]=taslin [korven_flash]=korven)
lab_exe=$work/build/${place[$tool]}/$tool
library=$work/maker/lib/libcrlink.so
runs=$work/runs/$tool
rm -rf "$runs"
mkdir -p "$runs"
printf '1,0,16\n0x123456\n1,0,0\np\n1,0,9\n3,0,8\n25,1,16\n-5\n25,1,0\n7,0,0\nx\n' >"$runs/session"
head -c 212480 /dev/urandom >"$runs/firmware.bin"
args=()
case $tool in *_flash) args=(firmware.bin) ;; esac
# A fast clock for the flash tools' pauses (the default build's tool and the
# lab build's alike).  A sanitizer build's tools would refuse a library
# loaded before the sanitizer's runtime, without the order check turned off.
preloaded=()
if [ -n "$preload" ]; then
  preloaded=(LD_PRELOAD="$preload" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
fi

# run NAME EXE [VAR=VALUE...]: runs EXE in a folder of its own with the
# session on standard input and the variables set (and every other crlink
# variable unset), through the command "${through[@]}" when it is set;
# leaves NAME.out, NAME.err, NAME.status and NAME.log (the stand-in's log)
# in $runs.
through=()
run() {
  local name=$1 exe=$2 dir=$runs/$1
  shift 2
  mkdir "$dir"
  cp "$runs/firmware.bin" "$dir/"
  local status=0
  (cd "$dir" && env -u CRLINK_EMULATE -u CRLINK_REPLAY -u CRLINK_FAULTS -u CRLINK_TRACE \
     -u CRLINK_LIBRARY -u CRLINK_INCLUDE_DIR "${preloaded[@]}" \
     CRTEST_MAKER_LOG="$runs/$name.log" LD_LIBRARY_PATH="$work/maker/lib" "$@" \
     "${through[@]}" "$exe" "${args[@]}" <"$runs/session" >"$runs/$name.out" 2>"$runs/$name.err") ||
     status=$?
  echo "$status" >"$runs/$name.status"
  touch "$runs/$name.log"
}

status=0
complain() {
  echo "$tool: $*" >&2
  status=1
}

# same NAME REFERENCE: the lab run NAME called nothing of the stand-in, and
# printed and ended as the default build's run REFERENCE.
same() {
  if [ -s "$runs/$1.log" ]; then
    complain "$1: calls reached the maker's library: $(head -n 3 "$runs/$1.log")"
  fi
  if ! cmp -s "$runs/$1.out" "$runs/$2.out"; then
    complain "$1: standard output differs from the default build's:"
    diff "$runs/$2.out" "$runs/$1.out" | head -n 10 >&2 || true
  fi
  if ! cmp -s "$runs/$1.status" "$runs/$2.status"; then
    complain "$1: exit status $(cat "$runs/$1.status"), the default build's $(cat "$runs/$2.status")"
  fi
}

# said_once NAME TEXT: standard error of run NAME holds TEXT on exactly one line.
said_once() {
  if [ "$(grep -cF "$2" "$runs/$1.err" || true)" != 1 ]; then
    complain "$1: standard error does not say once \"$2\":"
    head -n 5 "$runs/$1.err" >&2
  fi
}

run default "$default_exe" CRLINK_EMULATE="${kind[$tool]}" CRLINK_TRACE="$runs/recording.trace"
run emulate "$lab_exe" CRLINK_EMULATE="${kind[$tool]}"
same emulate default
said_once emulate "crlink: CRLINK_EMULATE is set: emulated controllers answer; no call goes to $library"

run replay "$lab_exe" CRLINK_REPLAY="$runs/recording.trace"
same replay default
said_once replay "crlink: CRLINK_REPLAY is set: the recording answers; no call goes to $library"

run default_faults "$default_exe" CRLINK_FAULTS=open
run faults "$lab_exe" CRLINK_FAULTS=open
same faults default_faults
said_once faults "crlink: CRLINK_FAULTS is set without CRLINK_EMULATE or CRLINK_REPLAY"
if [ "$(grep -c '^crlink:' "$runs/faults.err" || true)" != 1 ]; then
  complain "faults: more than one crlink: line on standard error"
fi

# A recording that cannot be read: said alone, without "the recording answers".
run missing "$lab_exe" CRLINK_REPLAY="$runs/missing.trace"
same missing faults
said_once missing "crlink: CRLINK_REPLAY: cannot read \"$runs/missing.trace\": No such file or directory; no controller attached"
if [ "$(grep -c '^crlink:' "$runs/missing.err" || true)" != 1 ]; then
  complain "missing: more than one crlink: line on standard error: $(grep '^crlink:' "$runs/missing.err")"
fi

# Misspelt names (any letter case): a mistake on the lab build, even beside
# CRLINK_EMULATE; a warning on the default build, which runs on.
while IFS='|' read -r name typed nearest; do
  run "misspelt_$name" "$lab_exe" CRLINK_EMULATE="${kind[$tool]}" "$typed=${kind[$tool]}"
  same "misspelt_$name" default_faults
  said_once "misspelt_$name" "crlink: ${typed} (did you mean $nearest?) is not a crlink variable: a misspelt name is a mistake, and no call goes to $library; no controller attached"
  if [ "$(grep -c '^crlink:' "$runs/misspelt_$name.err" || true)" != 1 ]; then
    complain "misspelt_$name: more than one crlink: line on standard error"
  fi
  run "default_misspelt_$name" "$default_exe" CRLINK_EMULATE="${kind[$tool]}" "$typed=${kind[$tool]}"
  if ! cmp -s "$runs/default_misspelt_$name.out" "$runs/default.out"; then
    complain "default_misspelt_$name: standard output differs from the run without the name"
  fi
  said_once "default_misspelt_$name" "crlink: warning: ${typed} (did you mean $nearest?) is not a crlink variable; it is ignored"
done <<'NAMES'
fault|CRLINK_FAULT|CRLINK_FAULTS
emulated|CRLINK_EMULATED|CRLINK_EMULATE
lower_case|crlink_emulate|CRLINK_EMULATE
trailing|CRLINK_FAULTS_|CRLINK_FAULTS
replays|CRLINK_REPLAYS|CRLINK_REPLAY
NAMES

# A typo in the prefix, a leading blank, or the name alone with no '=' and
# so no value: with nothing else set, the lab build would take it for no
# variable at all and drive the maker's controller.  Each is a misspelt
# name: no call reaches the stand-in.
if [ "$tool" = taslin_reset ]; then
  while IFS='|' read -r name entry said; do
    through=("$work/with_entries" "$entry" --)
    run "typed_$name" "$lab_exe"
    through=()
    same "typed_$name" default_faults
    said_once "typed_$name" "crlink: $said is not a crlink variable: a misspelt name is a mistake, and no call goes to $library; no controller attached"
    if [ "$(grep -c '^crlink:' "$runs/typed_$name.err" || true)" != 1 ]; then
      complain "typed_$name: more than one crlink: line on standard error"
    fi
  done <<'TYPED'
letter_dropped|CRLNK_EMULATE=taslin|CRLNK_EMULATE (did you mean CRLINK_EMULATE?)
no_underscore|CRLINKEMULATE=taslin|CRLINKEMULATE (did you mean CRLINK_EMULATE?)
underscore_added|CR_LINK_EMULATE=taslin|CR_LINK_EMULATE (did you mean CRLINK_EMULATE?)
leading_blank| CRLINK_EMULATE=taslin|" CRLINK_EMULATE" (did you mean CRLINK_EMULATE?)
no_value|CRLINK_EMULATE|CRLINK_EMULATE (an environment entry with no "=")
TYPED
fi

# A replayed discovery of 128 controllers: the lab build's table (its
# header's CRLINK_MAX_DEVICES) takes them all, the default build's 100.
{
  printf 'crlink_devices_find -> 128 SERIALS='
  for i in $(seq 0 127); do printf '%sS%d' "$([ "$i" = 0 ] || echo ,)" "$i"; done
  printf '\n'
} >"$runs/many.trace"
for build in lab default; do
  exe=$lab_exe
  [ $build = default ] && exe=$default_exe
  err=$(env -u CRLINK_EMULATE -u CRLINK_FAULTS CRLINK_REPLAY="$runs/many.trace" \
          LD_LIBRARY_PATH="$work/maker/lib" "$exe" --list 2>&1 >"$runs/many_$build.out" </dev/null) || true
  count=$([ $build = lab ] && echo 128 || echo 100)
  if [ "$(wc -l <"$runs/many_$build.out")" != "$count" ] ||
     [ "$(tail -n 1 "$runs/many_$build.out")" != "$((count - 1))  S$((count - 1))" ]; then
    complain "many_$build: --list of 128 replayed controllers does not list the first $count: $(tail -n 2 "$runs/many_$build.out")"
  fi
  cut_said="crlink: replay: the recording lists 128 controllers, more than the 100 entries of this build's device table; only the first 100 are listed"
  if [ $build = default ] && [ "$(grep -cxF "$cut_said" <<<"$err" || true)" != 1 ]; then
    complain "many_default: the cut table is not said once: $err"
  elif [ $build = lab ] && grep -F 'device table' <<<"$err" >/dev/null; then
    complain "many_lab: a table of 128 entries was said to be cut: $err"
  fi
done

# Nothing set: every call reaches the stand-in, and the trace is those calls.
# The build settings CRLINK_LIBRARY, CRLINK_INCLUDE_DIR and
# CRLINK_SETUP_LOCK_WAIT are known names, ignored at run time.
run maker "$lab_exe" CRLINK_TRACE="$runs/maker.trace" CRLINK_LIBRARY=/nowhere/libcrlink.so \
  CRLINK_INCLUDE_DIR=/nowhere CRLINK_SETUP_LOCK_WAIT=600
if [ ! -s "$runs/maker.log" ]; then
  complain "maker: no call reached the maker's library"
fi
if grep '^crlink:' "$runs/maker.err" >/dev/null; then
  complain "maker: the layer spoke although nothing diverts it: $(grep '^crlink:' "$runs/maker.err")"
fi
grep -v '^#' "$runs/maker.trace" | sed 's/ -> .*//' >"$runs/maker.calls" || true
if ! cmp -s "$runs/maker.log" "$runs/maker.calls"; then
  complain "maker: the trace's calls are not the calls the library received (received, then traced):"
  diff "$runs/maker.log" "$runs/maker.calls" | head -n 10 >&2 || true
fi
if ! grep -x 'crlink_devices_find -> 2 SERIALS=LAB-CAMAC-0001,LAB-CAMAC-0002' "$runs/maker.trace" >/dev/null; then
  complain "maker: the trace does not record the stand-in's two whole serials: $(grep -m1 crlink_devices_find "$runs/maker.trace")"
fi
list=$(env -u CRLINK_EMULATE -u CRLINK_REPLAY -u CRLINK_FAULTS LD_LIBRARY_PATH="$work/maker/lib" \
         "$lab_exe" --list </dev/null)
if [ "$list" != $'0  LAB-CAMAC-0001\n1  LAB-CAMAC-0002' ]; then
  complain "--list on the stand-in: $(printf %q "$list")"
fi
# A serial of the maker's library with control characters is printed with
# them written \xHH, by --list and by a --serial that names no controller.
list=$(env -u CRLINK_EMULATE -u CRLINK_REPLAY -u CRLINK_FAULTS LD_LIBRARY_PATH="$work/maker/lib" \
         CRTEST_MAKER_SERIALS=$'LAB\e[2J\n' "$lab_exe" --list </dev/null)
if [ "$list" != '0  LAB\x1b[2J\x0a' ]; then
  complain "--list of a serial with control characters: $(printf %q "$list")"
fi
unknown=$(env -u CRLINK_EMULATE -u CRLINK_REPLAY -u CRLINK_FAULTS LD_LIBRARY_PATH="$work/maker/lib" \
            CRTEST_MAKER_SERIALS=$'LAB\e[2J' "$lab_exe" --serial $'X\e[31m' "${args[@]}" \
            </dev/null | grep '^No controller with serial' || true)
if [ "$unknown" != 'No controller with serial X\x1b[31m (attached: LAB\x1b[2J)' ]; then
  complain "--serial with control characters: $(printf %q "$unknown")"
fi

# The functions this tool called, for the test that all sixteen are traced.
mkdir -p "$functions_dir"
sed 's/ .*//' "$runs/maker.log" | sort -u >"$functions_dir/$tool.functions"
[ $status -eq 0 ] && echo "$tool: the lab build's front layer keeps every diversion from the maker's library"
exit $status
