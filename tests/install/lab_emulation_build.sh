#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# lab_emulation_build.sh SOURCE_DIR BUILD_DIR LIBRARY SANITIZE CC CXX
#
# Builds the three tools that crlink_library_option and traced_lab_build run
# as a lab PC builds them, against a library named by CRLINK_LIBRARY (here
# the emulation's own shared library): one configuration, shared by both.
set -euo pipefail
src=$1 build=$2 library=$3 sanitize=$4 cc=$5 cxx=$6

rm -rf "$build"
cmake -S "$src" -B "$build" -DBUILD_TESTING=OFF -DCRLINK_LIBRARY="$library" \
      -DCRLINK_SANITIZE="$sanitize" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$build" --target korven_demo korven_daq_2249 taslin_reset -j 4 >/dev/null
echo "korven_demo, korven_daq_2249 and taslin_reset built against $library in $build"
