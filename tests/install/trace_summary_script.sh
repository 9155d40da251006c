#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# trace_summary_script.sh SOURCE_DIR WORK_DIR KORVEN_DEMO TRACE_SUMMARY
# scripts/trace-summary in a copy of the repository's layout whose only
# build tree is build-demo/ without crlink-trace-summary, as scripts/demo
# leaves it: the script builds it there and sums the trace up as the
# summary of this build does; with no build tree it runs the one on PATH.
set -euo pipefail
src=$1 work=$2 korven_demo=$3 trace_summary=$4
source "$(dirname "$0")/common.sh"

rm -rf "$work"
top=$work/top
mkdir -p "$top/scripts"
cp "$src/scripts/trace-summary" "$top/scripts/"
(cd "$work" && CRLINK_EMULATE=korven CRLINK_TRACE="$work/trace.txt" "$korven_demo" --list >/dev/null)
want=$("$trace_summary" "$work/trace.txt")
# same_summary LABEL COMMAND...: COMMAND prints the summary of this build.
same_summary() {
  local label=$1 actual
  shift
  actual=$("$@" 2>"$work/stderr") || true
  if [ "$actual" != "$want" ]; then
    echo "$label: not the summary of the trace:" >&2
    diff <(echo "$want") <(echo "$actual") >&2 || true
    cat "$work/stderr" >&2
    fail=1
  fi
}

# No tree: the one on PATH, or the shell's message.
mkdir -p "$work/path"
ln -s "$trace_summary" "$work/path/crlink-trace-summary"
same_summary "with crlink-trace-summary on PATH" \
  env PATH="$work/path:/usr/bin:/bin" "$top/scripts/trace-summary" "$work/trace.txt"

cmake -S "$src" -B "$top/build-demo" -DBUILD_TESTING=OFF >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; exit 1; }
[ ! -e "$top/build-demo/trace/summary/crlink-trace-summary" ] || { echo "configure built it" >&2; exit 1; }
same_summary "after scripts/demo's configure" "$top/scripts/trace-summary" "$work/trace.txt"
[ -x "$top/build-demo/trace/summary/crlink-trace-summary" ] ||
  { echo "scripts/trace-summary did not build crlink-trace-summary in build-demo/" >&2; fail=1; }
# Standard input, when no file is named.
same_summary "standard input" sh -c '"$0" <"$1"' "$top/scripts/trace-summary" "$work/trace.txt"
[ $fail -eq 0 ] && echo "scripts/trace-summary works after scripts/demo, building what it needs"
exit $fail
