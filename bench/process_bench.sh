#!/usr/bin/env bash
# Calls per second of IsProcessRunning under Wine, alone and with 50 extra
# product stand-ins running, in one run of process_bench.exe.
#   bench/process_bench.sh [BUILD_DIR] [EXTRA] [SECONDS]
# Not part of ctest; run on demand after a build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
extra=${2:-50}
seconds=${3:-5}
exe=$build/win32/process_bench.exe
standin=$build/win32/productstandin.exe
[ -f "$exe" ] && [ -f "$standin" ] || { echo "missing $exe or $standin (build first)" >&2; exit 1; }

tmp=$build/bench-tmp/process
state=$build/wine-bench
wine_env=$root/tests/harness/wine_env.sh
rm -rf "$tmp"
mkdir -p "$tmp"
cleanup() {
  "$wine_env" stop "$state" >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
"$wine_env" start "$state" >/dev/null
win() { echo "Z:${1//\//\\}"; }
"$wine_env" run "$state" 600 "$exe" "$(win "$standin")" "$(win "$tmp")" "$extra" "$seconds" | tr -d '\r'
