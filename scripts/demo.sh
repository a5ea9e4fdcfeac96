#!/usr/bin/env bash
# Builds and stages the system, then runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
JOBS=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --parallel "$JOBS"

echo
echo "Staged tree: build/stage/"
find build/stage -maxdepth 5 | sed 's/^/  /'
echo
echo "The host stand-in is not built yet: the demo stops after building and staging."
