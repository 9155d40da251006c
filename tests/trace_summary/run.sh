#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs scripts/trace-summary on a KORVEN start-up trace with responses (the
# 100001 burst writes made here) followed by console commands, and compares
# its output with the expected summary.
# Usage: run.sh SCRIPT FIXTURE_DIR WORK_DIR
set -eu
script="$1"
fixtures="$2"
work="$3"
mkdir -p "$work"
{
  cat "$fixtures/startup_before_burst.trace"
  awk 'BEGIN { for (d = 0; d <= 100000; d++) print "CAMAC_write 1 0 16 " d " -> 0 Q=1 X=1" }'
  cat "$fixtures/startup_after_burst.trace"
} >"$work/startup.trace"
"$script" "$work/startup.trace" >"$work/summary.txt"
diff -u "$fixtures/startup.summary" "$work/summary.txt"
# Standard input gives the same summary.
"$script" <"$work/startup.trace" | diff -u "$fixtures/startup.summary" -
