#!/usr/bin/env bash
# A component the test command installs, hidden on a machine that has it,
# fails its tests by name under BRELL_REQUIRE_TOOLS=1 instead of skipping
# them: ImageMagick's convert for brellshow's tests, LCDd for the module's
# end-to-end tests (the only test of the blank panel at LCDd's exit among
# them).  Each is hidden in a private mount namespace, by a file that is
# not a program bound over it; the machine's own stays as it is.
#
#   required_tools_test.sh BUILD_DIR
set -uo pipefail
build=$1
fail() { echo "required_tools_test: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root for its mount namespace"
for tool in /usr/bin/convert /usr/sbin/LCDd; do
  [ -x "$tool" ] || fail "$tool is not here, and the test command installs it"
done
hidden=$(mktemp)
trap 'rm -f "$hidden"' EXIT
# One test that needs the tool, with the tool hidden: it must fail, and say what is missing.
check() {
  local tool=$1 binary=$2 filter=$3 out
  out=$(timeout 300 unshare -m bash -c 'mount --bind "$1" "$2" && BRELL_REQUIRE_TOOLS=1 "$3" --gtest_filter="$4"' \
        _ "$hidden" "$tool" "$build/tests/$binary" "$filter" 2>&1)
  local rc=$?
  [ $rc -ne 0 ] || fail "$filter passed with $tool hidden: $out"
  grep -q "is missing, and the test command installs it" <<<"$out" ||
    fail "$filter did not name what was missing: $out"
  grep -q "$(basename "$tool")" <<<"$out" || fail "$filter did not name $tool: $out"
  # Without the variable, by hand: a skip that says where to get it.
  out=$(timeout 300 unshare -m bash -c 'mount --bind "$1" "$2" && env -u BRELL_REQUIRE_TOOLS "$3" --gtest_filter="$4"' \
        _ "$hidden" "$tool" "$build/tests/$binary" "$filter" 2>&1)
  grep -q "SKIPPED" <<<"$out" || fail "$filter, run by hand with $tool hidden, did not skip: $out"
  echo "hidden $tool: $filter fails, naming it"
}
check /usr/bin/convert test_show Brellshow.TwoColourPicturesArrivePixelExact
check /usr/sbin/LCDd test_lcdd_e2e LcddReverse.EndingLeavesThePanelBlank
