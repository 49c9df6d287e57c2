#!/usr/bin/env bash
# The fuzz lane: builds the libFuzzer targets with clang (ASan + UBSan) in
# build/fuzz, makes the seed corpus from real tools, replays the kept
# regression inputs, then runs each target for a bounded time.
#
#   fuzz/run.sh                  every target, 60 s each (CI)
#   fuzz/run.sh --seconds 3600   longer; FUZZ_SECONDS=3600 does the same
#   fuzz/run.sh decoder          named targets only (those of fuzz/targets.cmake)
#
# The targets run side by side, as many at once as the machine has cores
# (FUZZ_JOBS sets another number); their lines come in the list's order.
#
# The build folder is build/fuzz (FUZZ_BUILD_DIR sets another).  New inputs
# found go to build/fuzz/corpus/<target> and are kept for the next
# run.  A crash or broken invariant leaves its input in build/fuzz/artifacts/;
# fix the fault, then copy the input to fuzz/regress/<target>/ so that ctest
# replays it from then on.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/report_errors.sh"
cd "$(dirname "$0")/.." || exit 1
seconds=${FUZZ_SECONDS:-60}
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=${2:?--seconds wants a number}; shift 2 ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
# The target list is fuzz/targets.cmake's (its set() and, for the Linux-only
# ones, list(APPEND) lines), so a new target needs no edit here.
known=($(sed -n 's/^set(BRELL_FUZZ_TARGETS \(.*\))$/\1/p; s/^ *list(APPEND BRELL_FUZZ_TARGETS \(.*\))$/\1/p' fuzz/targets.cmake))
[ ${#known[@]} -gt 0 ] || { echo "fuzz: no BRELL_FUZZ_TARGETS line in fuzz/targets.cmake" >&2; exit 1; }
[ ${#targets[@]} -eq 0 ] && targets=("${known[@]}")
build_targets=()
for t in "${targets[@]}"; do
  [[ " ${known[*]} " == *" $t "* ]] || { echo "fuzz: no target $t (there are: ${known[*]})" >&2; exit 2; }
  build_targets+=("fuzz_$t" "replay_$t")
done
build=${FUZZ_BUILD_DIR:-build/fuzz}

command -v clang++ >/dev/null || { echo "fuzz: clang++ missing (scripts/install-deps.sh --fuzz)" >&2; exit 1; }
cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
  cmake --build "$build" -j2 --target "${build_targets[@]}" >"$build.log" 2>&1 ||
  { cat "$build.log" >&2; echo "fuzz: build failed" >&2; exit 1; }

rm -rf "$build/seeds"
fuzz/make_corpus.sh "$build/seeds" || { echo "fuzz: making the seed corpus failed" >&2; exit 1; }
mkdir -p "$build/artifacts" "$build/logs"

# A smaller quarantine and shorter allocation stacks than ASan's defaults:
# each input frees all it took, so 16 MB still holds far more than one
# input's freed memory for use-after-free checks, and the default 256 MB
# made every allocation touch fresh pages.  No alternate signal stack:
# ASan maps and unmaps one for every thread, and the LCDd target's module
# starts a thread for each input (a stack overflow is still caught, as a
# plain crash).
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:quarantine_size_mb=16:malloc_context_size=10:use_sigaltstack=0
export UBSAN_OPTIONS=print_stacktrace=1
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
# One target: its kept inputs replayed, then the fuzzer for the time given.
# Its lines go to standard output and error; the status says whether it failed.
run_target() {
  local t=$1 regress=fuzz/regress/$1 rc execs cov corpus
  mkdir -p "$build/corpus/$t"
  if [ -d "$regress" ] && ! timeout 300 "$build/replay_$t" "$regress" >"$build/logs/$t.replay" 2>&1; then
    tail -30 "$build/logs/$t.replay" >&2
    echo "fuzz: $t: a kept regression input fails again" >&2
    return 1
  fi
  local dirs=("$build/corpus/$t" "$build/seeds/$t")
  [ -d "$regress" ] && dirs+=("$regress")
  # -timeout: one input running that long is a hang; the outer timeout
  # guards against libFuzzer itself never ending.  The picture target's
  # inputs are small files: one that takes seconds or half a gigabyte (a
  # chunk that declares more than the file holds) is a fault of its own.
  # A large allocation alone is not: libvips sets aside a picture's memory
  # untouched before it finds the data missing.
  local limits=(-timeout=10 -rss_limit_mb=2560)
  [ "$t" = picture ] && limits=(-timeout=5 -rss_limit_mb=512 -malloc_limit_mb=4096)
  timeout $((seconds + 120)) "$build/fuzz_$t" -max_total_time="$seconds" "${limits[@]}" \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" "${dirs[@]}" >"$build/logs/$t.log" 2>&1
  rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$t.log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$build/logs/$t.log" | tail -1)
  corpus=$(ls "$build/corpus/$t" | wc -l)
  echo "fuzz: $t: ${execs:-?} executions in ${seconds} s, ${cov:-no coverage line}, corpus $corpus inputs"
  if [ $rc -ne 0 ]; then
    grep -E 'invariant broken|ERROR:|SUMMARY:|runtime error|Test unit written' "$build/logs/$t.log" | head -20 >&2
    echo "fuzz: $t FAILED (exit $rc); log $build/logs/$t.log" >&2
    return 1
  fi
}

jobs_max=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 1)}
declare -A pids
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n; done
  run_target "$t" >"$build/logs/$t.out" 2>"$build/logs/$t.err" &
  pids[$t]=$!
done
failed=()
for t in "${targets[@]}"; do
  wait "${pids[$t]}" || failed+=("$t")
  cat "$build/logs/$t.out"
  cat "$build/logs/$t.err" >&2
done
[ ${#failed[@]} -eq 0 ] || { echo "fuzz: failed: ${failed[*]}" >&2; exit 1; }
