#!/usr/bin/env bash
# debian_package.sh BUILD_DIR OUT_DIR: builds the .deb and checks its contents.
set -euo pipefail
build=$1 out=$2

rm -rf "$out"
mkdir -p "$out"
(cd "$out" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null)
deb=$(ls "$out"/*.deb)
listing=$(dpkg -c "$deb")
fail=0
for want in include/libcrlink.h lib/libcrlink \
            bin/korven_demo bin/korven_daq_2249 bin/taslin_flash bin/korven_flash bin/taslin_reset \
            man1/korven_demo.1 man1/korven_daq_2249.1 man1/taslin_flash.1 man1/korven_flash.1 \
            man1/taslin_reset.1; do
  if ! grep -q "$want" <<<"$listing"; then
    echo "$(basename "$deb") lacks $want" >&2
    fail=1
  fi
done
[ $fail -eq 0 ] && echo "$(basename "$deb") holds the tools, header, library and man pages"
exit $fail
