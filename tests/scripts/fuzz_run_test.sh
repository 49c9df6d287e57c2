#!/usr/bin/env bash
# fuzz/run.sh builds the pairs it names: for `run.sh a b` the targets
# fuzz_a replay_a fuzz_b replay_b, its default list is fuzz/targets.cmake's,
# and an unknown name is refused before anything is built.  A stand-in
# cmake on PATH records the build command and fails it, so nothing is
# compiled and the script stops right after the build step.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/report_errors.sh"
root=$(cd "$(dirname "$0")/../.." && pwd) || exit 1
fake=$(mktemp -d) || exit 1
trap 'report_exit_status $? "$BASH_COMMAND"; rm -rf "$fake"' EXIT
cat >"$fake/cmake" <<STUB
#!/bin/sh
case "\$*" in *--build*) echo "\$*" >>"$fake/builds"; exit 1 ;; esac
STUB
printf '#!/bin/sh\n' >"$fake/clang++"
chmod +x "$fake/cmake" "$fake/clang++"
failures=0

# Runs fuzz/run.sh with ARGS; WANT is the --target list of its build
# command ("" for none) and CODE its exit code.
check() {
  local want=$1 code=$2; shift 2
  rm -f "$fake/builds"
  PATH="$fake:$PATH" FUZZ_BUILD_DIR="$fake/build" timeout 60 bash "$root/fuzz/run.sh" "$@" >/dev/null 2>&1
  local rc=$?
  local got=""
  [ -f "$fake/builds" ] && got=$(sed -n 's/.*--target //p' "$fake/builds")
  if [ "$rc" != "$code" ] || [ "$got" != "$want" ]; then
    echo "FAIL: run.sh $*: exit $rc (want $code), built '$got' (want '$want')"
    failures=$((failures + 1))
  fi
}

# The list as CMake itself reads fuzz/targets.cmake on Linux.
printf 'include(%s/fuzz/targets.cmake)\nmessage("${BRELL_FUZZ_TARGETS}")\n' "$root" >"$fake/list.cmake"
all=$(cmake -DBRELL_ROOT="$root" -DCMAKE_SYSTEM_NAME=Linux -P "$fake/list.cmake" 2>&1 | tr ';' ' ')
[ -n "$all" ] || { echo "FAIL: no target list in fuzz/targets.cmake"; exit 1; }
all_pairs=$(for t in $all; do printf 'fuzz_%s replay_%s ' "$t" "$t"; done)

check "fuzz_plugin replay_plugin fuzz_bmp_stream replay_bmp_stream" 1 plugin bmp_stream
check "fuzz_decoder replay_decoder" 1 --seconds 5 decoder
check "${all_pairs% }" 1
check "" 2 decoder no_such_target
[ "$failures" -eq 0 ] && echo "fuzz/run.sh: all cases pass"
exit $((failures > 0))
