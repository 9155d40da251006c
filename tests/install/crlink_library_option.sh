#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# crlink_library_option.sh BUILD_DIR LIBRARY
# BUILD_DIR: the tools built against LIBRARY by lab_emulation_build.sh.
set -euo pipefail
build=$1 library=$2

tool="$build/examples/korven/korven_demo"
# The tool must take the library named by the option, not the emulation it was built beside.
# (ldd's output is captured first: grep -q would stop reading early, and
# ldd's SIGPIPE would then fail the pipeline at random under pipefail.)
loaded=$(ldd "$tool")
if ! grep -qF "$(basename "$library") => $(readlink -f "$library")" <<<"$loaded"; then
  if ! grep -qF "$(dirname "$(readlink -f "$library")")" <<<"$loaded"; then
    echo "korven_demo does not load $library:" >&2
    echo "$loaded" >&2
    exit 1
  fi
fi

expected=$'\n\nFailedto Open KORVEN \n\n'
actual=$(env -u CRLINK_EMULATE "$tool" </dev/null; printf .)
if [ "${actual%.}" != "$expected" ]; then
  echo "unexpected output without a controller: $(printf %q "${actual%.}")" >&2
  exit 1
fi

actual=$(CRLINK_EMULATE=korven "$tool" <<<"1,0,16 11184810 1,0,0 x"; printf .)
case "${actual%.}" in
  *"D = aaaaaa"*) ;;
  *) echo "console on the emulated KORVEN did not read back aaaaaa:" >&2
     printf '%s\n' "${actual%.}" >&2
     exit 1 ;;
esac
echo "korven_demo built against $library works"
