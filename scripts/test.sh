#!/usr/bin/env bash
# The whole test suite on a fresh machine: installs what is missing, builds
# the Linux targets and both Windows cross builds, and runs every lane.
#
#   scripts/test.sh                 all lanes (what CI runs)
#   scripts/test.sh native asan     only the named lanes
#
# Lanes: native   Linux build + ctest (unit, pty and end-to-end tests,
#                 checks of the Windows binaries' export tables)
#        windows  32- and 64-bit mingw-w64 builds, warnings as errors
#        asan     Linux build under AddressSanitizer + UBSan, ctest
#        python   the Python package brell (pybind11, Debian's /usr/bin/python3)
#                 and its pytest tests through ctest: luma.core against its
#                 dummy device on the virtual panel, bytes, bad input, examples
#        live     the virtual panel's live view in Debian's chromium, headless,
#                 driven by playwright-core from npm (tests/live)
#        wine     the 64-bit Windows programs run under Wine against a pty
#        win32    the 32-bit Windows programs under 32-bit Wine (emulated by
#                 qemu where this machine cannot run 32-bit code)
#        win32-emulated  (not in the default list) the win32 lane's tests
#                 with i386 programs forced through qemu, in a user and mount
#                 namespace with a binfmt_misc instance of its own: the
#                 emulated path on a machine that runs 32-bit code natively
#        fuzz     libFuzzer targets for a bounded time each
#        package  libbrell.so.1 against its interface baseline (abidiff),
#                 Release build with default options, install tree, consumer
#                 project, .deb (lintian, unpacked and run) and Windows ZIP
#        load     (not in the default list) the default lanes, or the others
#                 named with it, with as many busy loops beside them as this
#                 machine has cores, started and ended here: every verdict
#                 must hold on a busy machine (on two cores: taskset -c 0,1
#                 bash scripts/test.sh)
#        soak     (not in the default list) LCDd with the module, a brellshow
#                 stream and a Python program with two panels, for
#                 SOAK_MINUTES (default 30) each, under the sanitizers and
#                 without, while their virtual panels hold, lose and reset
#                 the line; memory, descriptors, threads and the last
#                 pictures checked (tests/soak/soak.py)
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/report_errors.sh"
cd "$(dirname "$0")/.."
root=$(pwd)

# Every lane, in the order they run; those in on_demand only when named.
all_lanes=(windows native asan python live wine win32 win32-emulated fuzz package soak)
on_demand=(win32-emulated soak)
lanes=() under_load=0
for lane in "$@"; do
  if [ "$lane" = load ]; then under_load=1; else lanes+=("$lane"); fi
done
if [ ${#lanes[@]} -eq 0 ]; then
  for lane in "${all_lanes[@]}"; do
    case " ${on_demand[*]} " in *" $lane "*) ;; *) lanes+=("$lane") ;; esac
  done
fi
for lane in "${lanes[@]}"; do
  case " ${all_lanes[*]} " in *" $lane "*) ;; *) echo "test.sh: no lane $lane (lanes: ${all_lanes[*]} load)" >&2; exit 2 ;; esac
done
has_lane() { local l; for l in "${lanes[@]}"; do [ "$l" = "$1" ] && return 0; done; return 1; }

deps=()
has_lane wine && deps+=(--wine)
has_lane fuzz && deps+=(--fuzz)
has_lane package && deps+=(--package)
has_lane python && deps+=(--python)
has_lane live && deps+=(--live)
has_lane soak && deps+=(--python --lcdd)
bash scripts/install-deps.sh "${deps[@]}" || { echo "test.sh: installing dependencies failed" >&2; exit 1; }

jobs=$(nproc 2>/dev/null || echo 2)
passed=0; failed=0; failed_lanes=()
# Each lane's output also goes to build/lanes/NAME.log; a failed lane's last
# lines are shown again at the end, where they are not lost among the others.
mkdir -p build/lanes
# A test that skips what this command installed fails instead, naming it.
export BRELL_REQUIRE_TOOLS=1
# The skips in a lane's log ("NNN - NAME (Skipped)" in ctest's summary):
# those tests/allowed_skips.tsv lists for the lane are named with their
# reason; any other fails the lane.
check_skips() {
  local name=$1 log=$2 test reason bad=0
  while IFS= read -r test; do
    reason=$(awk -F'\t' -v lane="$name" -v t="$test" '
      !/^#/ && $1 == lane { pattern = $2; gsub(/\./, "\\.", pattern); gsub(/\*/, ".*", pattern)
                            if (t ~ "^" pattern "$") { print $3; exit } }' tests/allowed_skips.tsv)
    if [ -n "$reason" ]; then
      echo "  skipped: $test: $reason"
    else
      echo "  skipped, and not on tests/allowed_skips.tsv for lane $name: $test" >&2
      bad=1
    fi
  done < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log" | sort -u)
  return $bad
}
run_lane() {
  local name=$1; shift
  echo "=== lane $name"
  local start=$SECONDS
  if "$@" 2>&1 | tee "build/lanes/$name.log" && check_skips "$name" "build/lanes/$name.log"; then
    passed=$((passed + 1)); echo "=== lane $name passed ($((SECONDS - start)) s)"
  else
    failed=$((failed + 1)); failed_lanes+=("$name"); echo "=== lane $name FAILED ($((SECONDS - start)) s)"
  fi
}

# Every build is a preset of CMakePresets.json, the one statement of its
# options: win32, win64, linux, asan (and package, abi, demo elsewhere).
preset_build() {
  local preset=$1
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j"$jobs"
}
cross_build() { preset_build "$1"; }
lane_windows() { cross_build win32 && cross_build win64; }

native_build() { preset_build "$1"; }
lane_native() {
  native_build linux &&
  (cd build/linux && ctest --output-on-failure --no-tests=error -j"$jobs" --timeout 300 -LE "wine|win32|python|live")
}
lane_asan() {
  native_build asan &&
  (cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
     ctest --output-on-failure --no-tests=error -j"$jobs" --timeout 600 -LE "wine|win32|bench|live")
}
# The same tree as the native lane; no tests labelled python is a failure
# (pybind11 or the interpreter's headers not found at configure).
lane_python() {
  native_build linux &&
  (cd build/linux && ctest --output-on-failure --no-tests=error --timeout 300 -L python) || return 1
  # The figures of display() beside luma's dummy device, printed, never checked.
  timeout 300 /usr/bin/python3 bench/python_display.py build/linux
}
# The browser tests alone, so that a hundred live views do not share the
# machine with the rest of the suite.
lane_live() {
  bash scripts/install-playwright.sh build/linux/node || return 1
  native_build linux &&
  (cd build/linux && ctest --output-on-failure --no-tests=error --timeout 900 -L live)
}
lane_wine() {
  [ -d build/linux ] || native_build linux || return 1
  (cd build/linux && ctest --output-on-failure --no-tests=error --timeout 600 -L wine)
}
# Its set-up runs inside the lane: a machine that cannot run 32-bit code
# fails this lane with install-deps.sh's one line, and the others still run.
win32_ctest() {
  local dir=$root/build/linux
  (cd "$dir" && ctest --output-on-failure --no-tests=error --timeout 1200 -L win32) || return 1
  # A case that cannot be seen here (the line speed under emulation) is
  # skipped with its reason, which check_skips names at the lane's end.
  return 0
}
lane_win32() {
  # --qemu: the set-up test plays a machine without 32-bit support anywhere.
  bash scripts/install-deps.sh --win32 --qemu || return 1
  # Configured again so that it finds the 32-bit Wine installed just now.
  cross_build win32 && native_build linux || return 1
  win32_ctest
}
lane_win32-emulated() {
  bash scripts/install-deps.sh --win32 --qemu || return 1
  cross_build win32 && native_build linux || return 1
  local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  export -f win32_ctest; export root
  timeout 1800 unshare --user --map-root-user --mount bash -c '
    b=/proc/sys/fs/binfmt_misc
    mount -t binfmt_misc binfmt_misc $b || { echo "no private binfmt_misc instance here (Linux 6.7 or later)"; exit 1; }
    printf "%s" ":qemu-i386:M::$1:$2:/usr/bin/qemu-i386:F" > $b/register || exit 1
    echo "i386 programs through $(head -1 $b/qemu-i386) /usr/bin/qemu-i386 in this namespace"
    win32_ctest' _ "$magic" "$mask"
}
# Both trees, then the soak itself, bounded: the minutes asked for plus
# room for starting, the end's checks and the stops.
lane_soak() {
  local minutes=${SOAK_MINUTES:-30}
  native_build linux && native_build asan || return 1
  timeout $(( $(printf '%.0f' "$minutes") * 60 + 1200 )) \
    /usr/bin/python3 tests/soak/soak.py --minutes "$minutes" --asan-dir build/asan --build-dir build/linux
}
lane_fuzz() {
  if [ -x fuzz/run.sh ]; then fuzz/run.sh; else echo "no fuzz targets yet"; fi
}
# The ZIP needs both cross builds (the windows lane, before this one).
lane_package() {
  local win=()
  if [ -d build/win32 ] && [ -d build/win64 ]; then win=("$root/build/win32" "$root/build/win64")
  else echo "no Windows builds: no ZIP (run the windows lane first)"; fi
  # The library's binary interface against its baseline, then the packages.
  timeout 1800 bash scripts/abi_check.sh build/abi || return 1
  timeout 5400 bash scripts/package_test.sh build/package "${win[@]}"
}

# The load: one busy loop a core this process may run on, for as long as
# the lanes run; they end with this script, and by themselves should it be
# killed outright.
busy_loops=()
stop_load() { [ ${#busy_loops[@]} -eq 0 ] || kill "${busy_loops[@]}" 2>/dev/null; busy_loops=(); }
if [ $under_load -eq 1 ]; then
  trap 'report_exit_status $? "$BASH_COMMAND"; stop_load' EXIT
  for _ in $(seq "$jobs"); do
    bash -c "while kill -0 $$ 2>/dev/null; do :; done" &
    busy_loops+=($!)
  done
  echo "=== under load: ${#busy_loops[@]} busy loops beside the lanes"
fi

for lane in "${all_lanes[@]}"; do
  has_lane "$lane" && run_lane "$lane" "lane_$lane"
done
stop_load

# Each failed test's own output (ctest prints it after the ***Failed line,
# up to the next test's line), then the lane's last lines.
failed_tests_output() {
  awk '/\*\*\*(Failed|Timeout|Exception|Not Run)/ { show = 1; n = 0 }
       show && /^ *[0-9]+\/[0-9]+ Test +#|^ +Start +[0-9]+:/ && !/\*\*\*/ { show = 0 }
       show && n++ < 80 { print }' "$1"
}
for lane in "${failed_lanes[@]}"; do
  echo "=== what the failed tests of lane $lane printed:"
  failed_tests_output "build/lanes/$lane.log"
  echo "=== the last lines of lane $lane (build/lanes/$lane.log):"
  tail -n 30 "build/lanes/$lane.log"
done
echo "lanes: $passed passed, $failed failed"
[ $failed -eq 0 ] || { echo "failed lanes: ${failed_lanes[*]}" >&2; exit 1; }
