#!/usr/bin/env bash
# The main job.  For now it builds every Linux target; the virtual panel that
# shows what the tool sends arrives with its own change.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/linux -j"$(nproc)"
echo "built: build/linux (no virtual panel yet)"
