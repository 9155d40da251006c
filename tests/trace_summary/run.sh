#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs crlink-trace-summary on a KORVEN start-up trace with responses (the
# 100001 burst writes made here) followed by console commands, and compares
# its output with the expected summary: from a file, from standard input and
# with CRLF line ends.  A header and comment lines count for nothing; a bad
# line is listed and gives exit status 1.
# Usage: run.sh PROGRAM FIXTURE_DIR WORK_DIR
set -eu
program="$1"
fixtures="$2"
work="$3"
mkdir -p "$work"
{
  cat "$fixtures/startup_before_burst.trace"
  awk 'BEGIN { for (d = 0; d <= 100000; d++) print "CAMAC_write 1 0 16 " d " -> 0 Q=1 X=1" }'
  cat "$fixtures/startup_after_burst.trace"
} >"$work/startup.trace"
"$program" "$work/startup.trace" >"$work/summary.txt"
diff -u "$fixtures/startup.summary" "$work/summary.txt"
# Standard input gives the same summary.
"$program" <"$work/startup.trace" | diff -u "$fixtures/startup.summary" -
# So do CRLF line ends: the failed calls are counted all the same.
sed 's/$/\r/' "$work/startup.trace" >"$work/crlf.trace"
"$program" "$work/crlf.trace" | diff -u "$fixtures/startup.summary" -

# With a header and a comment, the calls are the same; only line numbers move.
{
  echo "# crlink trace 1 korven_demo 1.0.0 the emulation"
  cat "$work/startup.trace"
  echo "# the end"
} >"$work/header.trace"
"$program" "$work/header.trace" >"$work/header.txt"
grep -qx "Trace of 100028 lines" "$work/header.txt"
grep -qx "  line 100028: crlink_bulk_read 8192 100 -> -1" "$work/header.txt"

# A bad line is left out and listed; the status says so.
{ cat "$work/startup.trace"; echo "CAMAC_read 1 0 0 -> 0 Q=4294967297 X=1"; } >"$work/bad.trace"
status=0
"$program" "$work/bad.trace" >"$work/bad.txt" || status=$?
[ "$status" -eq 1 ]
grep -qx "Trace of 100028 lines" "$work/bad.txt"
tail -n 2 "$work/bad.txt" >"$work/bad.tail"
printf '%s\n' "Lines that are not trace lines, left out above:" \
  "  line 100029: Q 4294967297 is out of range (-2147483648 to 2147483647)" |
  diff -u - "$work/bad.tail"
echo "crlink-trace-summary: golden output, CRLF, comments and bad lines as expected"
