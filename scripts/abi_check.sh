#!/usr/bin/env bash
# libbrell.so.1's binary interface against the baseline checked in beside
# the library (panel/abi/libbrell.so.1.abi, an abidw dump): any change of a
# public function or type fails.  A change made on purpose updates the
# baseline in the same commit (--update), and bumps the SONAME where it
# breaks callers.  The library is built here with its debug information
# (RelWithDebInfo), which abidw reads the types from.
#
#   scripts/abi_check.sh BUILD_DIR [--update]
set -uo pipefail
cd "$(dirname "$0")/.."
build=$1 update=${2:-}
mkdir -p "$(dirname "$build")"
baseline=panel/abi/libbrell.so.1.abi
fail() { echo "abi_check: $*" >&2; exit 1; }
command -v abidw >/dev/null && command -v abidiff >/dev/null ||
  fail "abidw and abidiff missing (scripts/install-deps.sh --package installs abigail-tools)"
timeout 600 cmake --preset abi -B "$build" >"$build.log" 2>&1 ||
  fail "configure failed: $(tail -5 "$build.log")"
timeout 1200 cmake --build "$build" --target panel_shared -j"$(nproc)" >>"$build.log" 2>&1 ||
  fail "build failed: $(grep -m5 -A3 error "$build.log")"
library=$(ls "$build"/panel/libbrell.so.1.* | head -1)
[ -n "$library" ] || fail "no libbrell.so.1 built in $build/panel"
now=$(mktemp)
trap 'rm -f "$now"' EXIT
# Only what the installed headers declare; no paths of this machine.
abidw --headers-dir panel/include/brell --no-corpus-path --no-comp-dir-path --no-show-locs --drop-private-types \
      "$library" | sed "s|path='$(pwd)/|path='|" >"$now" || fail "abidw failed on $library"
if [ "$update" = --update ]; then
  cp "$now" "$baseline"
  echo "abi_check: $baseline written ($(grep -c '<elf-symbol ' "$baseline") symbols)"
  exit 0
fi
[ -f "$baseline" ] || fail "no baseline $baseline (scripts/abi_check.sh BUILD_DIR --update writes it)"
# The dumps hold the public headers' types alone (abidw --headers-dir);
# --harmless: a struct that grows at its end is a change too.
if ! report=$(abidiff --harmless "$baseline" "$now"); then
  echo "$report" >&2
  fail "libbrell.so.1 differs from $baseline: a change on purpose updates it (--update), and bumps the SONAME if it breaks callers"
fi
echo "abi_check: libbrell.so.1 is its baseline ($(grep -c '<elf-symbol ' "$baseline") symbols)"
