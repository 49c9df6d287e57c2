#!/usr/bin/env bash
# Installs playwright-core from the npm registry into build/linux/node (or $1: <build>/node), as
# tests/live/package-lock.json pins it: npm ci checks every package against
# the lock's sha512 before it is unpacked.  Only when missing or changed.
# The browser is Debian's chromium (install-deps.sh --live), not one that
# Playwright downloads.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/report_errors.sh"
cd "$(dirname "$0")/.."
dir=${1:-build/linux/node}
mkdir -p "$dir"
if [ -d "$dir/node_modules/playwright-core" ] && cmp -s tests/live/package-lock.json "$dir/package-lock.json"; then
  exit 0
fi
cp tests/live/package.json tests/live/package-lock.json "$dir/"
echo "install-playwright.sh: installing playwright-core into $dir"
(cd "$dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 timeout 600 npm ci --no-audit --no-fund --ignore-scripts --loglevel=error)
