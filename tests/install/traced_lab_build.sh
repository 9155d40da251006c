#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# traced_lab_build.sh BUILD_DIR LIBRARY KORVEN_DEMO KORVEN_DAQ_2249 TASLIN_RESET
#
# BUILD_DIR holds the tools built as a lab PC builds them (lab_emulation_build.sh),
# against a library named by CRLINK_LIBRARY (here the emulation's own shared
# library), which links them through the front layer's lab form.  With CRLINK_EMULATE set the emulation linked into
# the tools answers, and each call is traced once, by the layer: the traces
# of the same sessions must be identical, line for line, to those of the
# default build's tools (the last three arguments), but for the lab build's
# one line that says the maker's library is not used.
set -euo pipefail
build=$1 library=$2
declare -A default_tool=([korven_demo]=$3 [korven_daq_2249]=$4 [taslin_reset]=$5)
declare -A lab_tool=([korven_demo]=$build/examples/korven/korven_demo
                     [korven_daq_2249]=$build/examples/KORVEN_DAQ_2249/korven_daq_2249
                     [taslin_reset]=$build/examples/taslin_reset/taslin_reset)
declare -A controller=([korven_demo]=korven [korven_daq_2249]=korven [taslin_reset]=taslin)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '1,0,16\n0x123456\n1,0,0\np\n1,0,9\n3,0,8\n25,1,16\n-5\n25,1,0\n7,0,0\nx\n' >"$work/session"

status=0
for tool in korven_demo korven_daq_2249 taslin_reset; do
  # grep reads all of nm's output: with -q, nm could die of SIGPIPE and fail the pipe.
  if ! nm "${lab_tool[$tool]}" | grep "__wrap_crlink_devices_find" >/dev/null; then
    echo "$tool of the lab build is not linked through the front layer" >&2
    status=1
  fi
  for build_kind in default lab; do
    if [ "$build_kind" = default ]; then exe=${default_tool[$tool]}; else exe=${lab_tool[$tool]}; fi
    dir="$work/$tool.$build_kind"
    mkdir "$dir"
    # The trace goes into a pipe: two layers writing the same file would each
    # keep their own offset and overwrite each other's lines unseen.
    (cd "$dir" && CRLINK_EMULATE=${controller[$tool]} CRLINK_TRACE=/dev/stderr \
       "$exe" <"$work/session" >"$dir.out") 2>&1 | cat >"$dir.trace"
  done
  notice="crlink: CRLINK_EMULATE is set: emulated controllers answer; no call goes to $library"
  if [ "$(grep -cxF "$notice" "$work/$tool.lab.trace")" != 1 ]; then
    echo "$tool: the lab build does not say once that the emulation answers" >&2
    status=1
  fi
  grep -vxF "$notice" "$work/$tool.lab.trace" >"$work/$tool.lab.calls" || true
  mv "$work/$tool.lab.calls" "$work/$tool.lab.trace"
  if ! cmp -s "$work/$tool.default.out" "$work/$tool.lab.out"; then
    echo "$tool: the two builds print different output" >&2
    status=1
  fi
  # The header names each build's library; the calls must be the same.
  for build_kind in default lab; do
    if ! head -n 1 "$work/$tool.$build_kind.trace" | grep -q '^# crlink trace 1 '; then
      echo "$tool: the $build_kind build's trace has no header" >&2
      status=1
    fi
    tail -n +2 "$work/$tool.$build_kind.trace" >"$work/$tool.$build_kind.calls"
  done
  if ! cmp -s "$work/$tool.default.calls" "$work/$tool.lab.calls"; then
    echo "$tool: the traces differ (default build, then lab build):" >&2
    diff "$work/$tool.default.calls" "$work/$tool.lab.calls" | head -n 10 >&2 || true
    status=1
  fi
  if [ ! -s "$work/$tool.lab.trace" ]; then
    echo "$tool: the lab build wrote no trace" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "the lab build's traces are the emulation's, line for line"
exit $status
