#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# package_date.sh SOURCE_DIR WORK_DIR VERSION
# The date of the changelog's top entry (and of every file in the package):
# SOURCE_DATE_EPOCH when set, else the date of the commit built, else the
# release date, and configure says which.  Configures only, without tests.
set -euo pipefail
src=$1 work=$2 version=$3
source "$(dirname "$0")/common.sh"

rm -rf "$work"
mkdir -p "$work"
commit_epoch=$(git -C "$src" log -1 --format=%ct 2>/dev/null || true)

# configured_date LABEL ENV...: configures a tree with ENV and prints the
# changelog's top entry date; the configure output is in $work/LABEL.log.
configured_date() {
  local label=$1
  shift
  env "$@" cmake -S "$src" -B "$work/$label" -DBUILD_TESTING=OFF >"$work/$label.log" 2>&1 || {
    echo "configure ($label) failed:" >&2
    tail -n 20 "$work/$label.log" >&2
    return 1
  }
  awk '/^ -- / { sub(/.*>  /, ""); print; exit }' "$work/$label/packaging/changelog.Debian"
}
# rfc_date EPOCH: the date as the changelog writes it.
rfc_date() { LC_ALL=C date -u -d "@$1" '+%a, %d %b %Y %H:%M:%S +0000'; }

# check_date LABEL EPOCH SAID ENV...: configured with ENV (and without the
# caller's SOURCE_DATE_EPOCH), the top entry is dated EPOCH, and configure
# says "Package date DATE, SAID".
check_date() {
  local label=$1 epoch=$2 said=$3 date
  shift 3
  date=$(configured_date "$label" -u SOURCE_DATE_EPOCH "$@") || { fail=1; return; }
  if [ "$date" != "$(rfc_date "$epoch")" ]; then
    echo "$label: the changelog's top entry is dated $date, not $(rfc_date "$epoch")" >&2
    fail=1
  fi
  expect_in "$label: configure names the date's source" "$(cat "$work/$label.log")" \
    "Package date $(rfc_date "$epoch"), $said"
  expect_in "$label: top entry" "$(head -n 1 "$work/$label/packaging/changelog.Debian")" "($version-1)"
}
check_date epoch 1798000000 "from SOURCE_DATE_EPOCH" SOURCE_DATE_EPOCH=1798000000
check_date no-git 1798200000 "from neither SOURCE_DATE_EPOCH nor a git commit" GIT_DIR="$work/no-repository"
if [ -n "$commit_epoch" ]; then
  check_date commit "$commit_epoch" "from the date of commit"
fi
# Configure says so while the Maintainer is the placeholder address, and not
# once it is set; the changelog names whoever it is.
placeholder="The packages' Maintainer is the placeholder"
expect_in "configure with the placeholder Maintainer" "$(cat "$work/epoch.log")" "$placeholder"
maintainer="Lab Admin <admin@lab.example>"
if cmake -S "$src" -B "$work/maintainer" -DBUILD_TESTING=OFF -DCRLINK_PACKAGE_MAINTAINER="$maintainer" \
     >"$work/maintainer.log" 2>&1; then
  if grep -qF "$placeholder" "$work/maintainer.log"; then
    echo "configure calls the Maintainer $maintainer a placeholder" >&2
    fail=1
  fi
  expect_in "changelog with a Maintainer set" "$(cat "$work/maintainer/packaging/changelog.Debian")" \
    " -- $maintainer  "
else
  echo "configure with a Maintainer failed:" >&2
  tail -n 20 "$work/maintainer.log" >&2
  fail=1
fi
[ $fail -eq 0 ] && echo "the package date comes from SOURCE_DATE_EPOCH, the commit or the release"
exit $fail
