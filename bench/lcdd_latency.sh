#!/usr/bin/env bash
# How long LCDd keeps a client waiting while the panel's line is busy, held
# or gone: a client sends noop every 20 ms and times each reply, while
#   1. screens of 30 text lines switch every 0.6 s at the real line rate
#      (panelsim --baud 1000000: about 22 KB, 0.22 s of line each),
#   2. the board holds the line (CTS off) for SECONDS (default 10),
#   3. the adapter is pulled for 2 s and comes back;
# then the panel must show the last screen exactly.  Worst, median and 99th
# percentile per phase.  Goal: worst under 150 ms, about one of LCDd's frames.
#
#   bench/lcdd_latency.sh [BUILD_DIR] [SECONDS]   (default build/linux, 10)
#
# It runs the end-to-end test that checks the same with a generous bound,
# with the long hold.  Needs LCDd (package lcdproc).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/report_errors.sh"
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/linux}" && pwd)
BRELL_LCDD_STALL_S=${2:-10} timeout 300 "$build/tests/test_lcdd_e2e" \
  --gtest_filter='LcddAtLineRate.*' 2>&1 | grep -E '^noop replies|FAILED|Failure' || true
