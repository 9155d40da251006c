#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# build_switches.sh SOURCE_DIR WORK_DIR
# Configures and builds, all targets, each combination of build switches the
# README documents beyond the default and sanitize presets that CI builds
# anyway: BUILD_TESTING=OFF, the fuzz preset's settings, CRLINK_INCLUDE_DIR
# on the emulation, and CRLINK_LIBRARY alone (against a stub library; the
# install test covers it with CRLINK_INCLUDE_DIR).  The builds run side by
# side; a failing one shows the end of its log.
set -euo pipefail
src=$1 work=$2

rm -rf "$work"
mkdir -p "$work/stub/include" "$work/stub/lib"
cp "$src/include/libcrlink.h" "$work/stub/include/"
"${CC:-cc}" -shared -fPIC -I"$work/stub/include" -I"$src/contract" -o "$work/stub/lib/libcrlink.so" \
  "$src/tests/install/stub_libcrlink.c"

declare -A switches=(
  [no-tests]="-DBUILD_TESTING=OFF"
  [fuzz]="-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCRLINK_FUZZ=ON -DBUILD_TESTING=OFF"
  [include-dir]="-DCRLINK_INCLUDE_DIR=$work/stub/include -DBUILD_TESTING=OFF"
  [library]="-DCRLINK_LIBRARY=$work/stub/lib/libcrlink.so"
)
declare -A pids
for name in "${!switches[@]}"; do
  (
    # shellcheck disable=SC2086
    cmake -S "$src" -B "$work/$name" ${switches[$name]} &&
      cmake --build "$work/$name" -j 3
  ) >"$work/$name.log" 2>&1 &
  pids[$name]=$!
done
fail=0
for name in "${!pids[@]}"; do
  if wait "${pids[$name]}"; then
    echo "builds: ${switches[$name]}"
  else
    echo "does not build: ${switches[$name]}" >&2
    tail -n 30 "$work/$name.log" >&2
    fail=1
  fi
done
exit $fail
