#!/usr/bin/env bash
# Installs what is missing, builds both halves and runs every test with one
# ctest call (native suites, Windows suites and end-to-end runs under Wine).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
build=${BUILD_DIR:-$root/build}
start=$(date +%s)
ctest --test-dir "$build" --output-on-failure -j2 "$@"
echo "test time: $(( $(date +%s) - start )) s"
