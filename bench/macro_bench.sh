#!/usr/bin/env bash
# Macro expansion on long texts (2,000 to 64,000 list items, every kind of
# macro) against a plain multi-pass search of the same text, both natively
# in one run. A flat ratio column means expansion time grows linearly.
#   bench/macro_bench.sh [BUILD_DIR]
# Not part of ctest; run on demand.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=$build/bench-tmp/macro_bench
mkdir -p "$(dirname "$out")"
g++ -std=c++17 -O2 -I"$root/src" -o "$out" "$root/bench/macro_bench.cpp" \
  "$root/src/env/macros.cpp" "$root/src/env/shell_dir.cpp" "$root/src/sys/files.cpp" \
  "$root/src/ui/sub.cpp"
"$out"
