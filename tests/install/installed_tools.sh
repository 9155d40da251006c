#!/usr/bin/env bash
# installed_tools.sh BUILD_DIR PREFIX
set -euo pipefail
build=$1 prefix=$2

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

fail=0
check_file() {
  if [ ! -e "$prefix/$1" ]; then
    echo "not installed: $1" >&2
    fail=1
  fi
}
check_file include/libcrlink.h
for tool in korven_demo korven_daq_2249 taslin_flash korven_flash taslin_reset; do
  check_file "bin/$tool"
  check_file "share/man/man1/$tool.1"
done
if ! ls "$prefix"/lib*/libcrlink.* >/dev/null 2>&1; then
  echo "not installed: the emulation library" >&2
  fail=1
fi

# run_tool NAME EXPECTED [ARGS...]: runs the installed tool in an empty
# directory, with no controller attached, and compares its output.
run_tool() {
  local name=$1 expected=$2
  shift 2
  local dir
  dir=$(mktemp -d)
  local actual
  actual=$(cd "$dir" && env -u CRLINK_EMULATE -u CRLINK_FAULTS -u CRLINK_TRACE \
             "$prefix/bin/$name" "$@" </dev/null; printf .)
  rm -rf "$dir"
  if [ "${actual%.}" != "$expected" ]; then
    echo "$name: unexpected output $(printf %q "${actual%.}")" >&2
    fail=1
  fi
}

banner_rule=$'\n*************************************************************************\n'
run_tool korven_demo $'\n\nFailedto Open KORVEN \n\n'
run_tool korven_daq_2249 $'\n\nFailedto Open KORVEN \n\n'
run_tool taslin_reset $'\n\nFailed to Open TASLIN \n\n'
run_tool taslin_flash $'\n\n Must provide a firmware file name as an argument\n\n'
run_tool korven_flash $'\n\n Must provide a firmware file name as an argument\n\n'
run_tool korven_flash "$banner_rule"$'\n                   ORTHEN KORVEN Firmware upgrade\n\nUnable to open a KORVEN device\n' image.bin
exit $fail
