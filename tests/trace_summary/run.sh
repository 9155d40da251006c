#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs crlink-trace-summary on a KORVEN start-up trace with responses (the
# 100001 burst writes made here) followed by console commands, and compares
# its output with the expected summary: from a file, from standard input and
# with CRLF line ends.  A header and comment lines count for nothing; a bad
# line is listed and gives exit status 1.  Input that is no trace (a NUL, a
# line longer than a trace line) is refused as it comes, in bounded memory;
# endless bad lines and calls that never repeat are summarised in bounded
# memory too.
# Usage: run.sh PROGRAM FIXTURE_DIR WORK_DIR [ADDRESS_SPACE_KIB]
set -eu
program="$1"
fixtures="$2"
work="$3"
limit="${4:-262144}" # KiB of address space for unbounded input, far less than the input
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
# Each bad line says what is wrong with it; a read with a negative length
# that returns 0 is a good line, and so is one whose data the trace could
# not hold (DATA=unrecorded), but only where DATA is carried.
{
  echo "crlink_stack_write 2 3 1 2 -> 0"
  echo "crlink_bulk_read -4 100 -> 0"
  echo "crlink_bulk_read -4 100 -> 3 DATA=000102"
  echo "crlink_bulk_read 8 100 -> 8 DATA=unrecorded"
  echo "crlink_bulk_read 8 100 -> 0 DATA=unrecorded"
} >"$work/messages.trace"
status=0
"$program" "$work/messages.trace" >"$work/messages.txt" || status=$?
[ "$status" -eq 1 ]
grep -qx "Trace of 2 lines" "$work/messages.txt"
grep -qx "              4  crlink_bulk_read 8 100 -> 8 DATA=unrecorded" "$work/messages.txt"
tail -n 4 "$work/messages.txt" >"$work/messages.tail"
printf '%s\n' "Lines that are not trace lines, left out above:" \
  "  line 1: the stack's first word counts 3 words, the line has 2 after it" \
  "  line 3: result 3 for the length -4 that the call asks for, which reads no bytes" \
  "  line 5: field DATA with result 0" |
  diff -u - "$work/messages.tail"

# Input that is no trace is refused as it comes, in bounded memory: a NUL
# ends the reading (/dev/zero, the hole of a sparse file); a line longer than
# a trace line is skipped to its line feed without being held.
expect_bad() { # FILE LINE...: the run on FILE as standard input ends with status 1 and these bad lines
  input="$1"
  shift
  status=0
  (ulimit -v "$limit" && exec "$program" <"$input") >"$work/bounded.txt" || status=$?
  [ "$status" -eq 1 ]
  printf '%s\n' "Lines that are not trace lines, left out above:" "$@" >"$work/bounded.expected"
  sed -n '/^Lines that are not trace lines/,$p' "$work/bounded.txt" |
    diff -u "$work/bounded.expected" -
}
expect_bad /dev/zero "  line 1: control character \\x00 in the line; the rest of the trace is not read"
{ echo "CAMAC_Z -> 0"; } >"$work/sparse.trace"
truncate -s 2G "$work/sparse.trace"
expect_bad "$work/sparse.trace" \
  "  line 2: control character \\x00 in the line; the rest of the trace is not read"
grep -qx "Trace of 1 lines" "$work/bounded.txt"
rm -f "$work/sparse.trace"
{
  head -c 3000000 /dev/zero | tr '\0' A
  echo
  echo "CAMAC_Z -> 0"
} >"$work/long.trace"
expect_bad "$work/long.trace" \
  "  line 1: the line is longer than 1048576 bytes, the most a trace line holds besides its DATA"
grep -qx "Trace of 1 lines" "$work/bounded.txt"
rm -f "$work/long.trace"
# Memory stays bounded by the listings, whatever the input: the first bad
# lines are listed and the rest counted; the calls in order keep their first
# and last runs, the N,A,F table its first rows, and each says what it left out.
status=0
yes 'this is not a trace line' | head -c 100000000 |
  (ulimit -v "$limit" && exec "$program") >"$work/many_bad.txt" || status=$?
[ "$status" -eq 1 ]
tail -n 2 "$work/many_bad.txt" >"$work/many_bad.tail"
printf '%s\n' "  line 100: no \" -> \" between the call and its result" \
  "  ... and 3999900 more lines" | diff -u - "$work/many_bad.tail"
awk 'BEGIN { for (i = 0; i < 1600000; i++) printf "CAMAC_write %d 0 16 %d -> 0 Q=0 X=1\n", i, i }' |
  (ulimit -v "$limit" && exec "$program") >"$work/unique.txt"
grep -qx "Trace of 1600000 lines" "$work/unique.txt"
grep -qx "  ... 1599500 calls of further N,A,F left out: only the first 500 are listed" \
  "$work/unique.txt"
sed -n '/^Calls in order/,$p' "$work/unique.txt" | sed -n '201,203p' >"$work/unique.gap"
printf '%s\n' "            200  CAMAC_write 199 0 16 199 -> 0 Q=0 X=1" \
  "  ... 1599600 runs left out here" \
  "        1599801  CAMAC_write 1599800 0 16 1599800 -> 0 Q=0 X=1" | diff -u - "$work/unique.gap"
[ "$(sed -n '/^Calls in order/,$p' "$work/unique.txt" | wc -l)" -eq 402 ]
rm -f "$work/many_bad.txt" "$work/unique.txt"
echo "crlink-trace-summary: golden output, CRLF, comments, bad and unbounded input as expected"
