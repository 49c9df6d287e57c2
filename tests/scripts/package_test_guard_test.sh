#!/usr/bin/env bash
# scripts/package_test.sh removes and makes a work folder below its build
# folder, so it must stop at once, with its reason, when the build folder is
# empty, the root folder, or cannot be made: before anything is removed or
# built.  A stand-in cmake on PATH records whether the script went on.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/report_errors.sh"
root=$(cd "$(dirname "$0")/../.." && pwd) || exit 1
fake=$(mktemp -d) || exit 1
trap 'report_exit_status $? "$BASH_COMMAND"; rm -rf "$fake"' EXIT
printf '#!/bin/sh\necho "$*" >>%s/ran\nexit 1\n' "$fake" >"$fake/cmake"
chmod +x "$fake/cmake"
: >"$fake/a-file"
# A root-like path turns into /package-test; that must never appear.
[ -e /package-test ] && had_root_work=1 || had_root_work=0
failures=0

# BUILD_DIR, then the text its refusal must hold.
check() {
  local dir=$1 want=$2
  rm -f "$fake/ran"
  local err
  err=$(PATH="$fake:$PATH" timeout 60 bash "$root/scripts/package_test.sh" "$dir" 2>&1 >/dev/null)
  local rc=$?
  if [ "$rc" != 1 ] || [[ "$err" != *"$want"* ]] || [ -e "$fake/ran" ]; then
    echo "FAIL: package_test.sh '$dir': exit $rc (want 1), said '$err' (want '$want'), cmake ran: $([ -e "$fake/ran" ] && echo yes || echo no)"
    failures=$((failures + 1))
  fi
}

check "" "usage: package_test.sh BUILD_DIR"
check "/" "refusing the root folder"
check "///" "refusing the root folder"
check "/." "it is the root folder"
check "/tmp/.." "it is the root folder"
check "$fake/a-file/build" "cannot make the build folder $fake/a-file/build"
check "$fake/a-file" "cannot make the build folder $fake/a-file"

if [ "$had_root_work" = 0 ] && [ -e /package-test ]; then
  echo "FAIL: /package-test was made"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo "package_test.sh: every bad build folder refused"
exit $((failures > 0))
