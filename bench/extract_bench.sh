#!/usr/bin/env bash
# Extraction speed and memory of the extraction core (with the real Win32
# file sink) against a plain read-inflate-write loop over the same entries,
# both run by extract_bench.exe under Wine in fresh processes.
#   bench/extract_bench.sh [BUILD_DIR] [ROUNDS]
# Payloads: "mixed" (~200 MiB: 100 MiB incompressible, 80 MiB compressible
# text, 2,000 small files) and "big" (one 1 GiB file). Prints per run the
# time, peak working set and peak private bytes; then the core/plain ratio.
# Not part of ctest; run on demand after a build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-2}
exe=$build/win32/extract_bench.exe
[ -f "$exe" ] || { echo "missing $exe (build first)" >&2; exit 1; }

tmp=$build/bench-tmp/extract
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
run() { "$wine_env" run "$state" 1800 "$exe" "$@" | tr -d '\r'; }

for kind in mixed big; do
  echo "making the $kind package"
  run make "$kind" "$(win "$tmp/$kind.pkg")"
  echo "  $(du -m "$tmp/$kind.pkg" | cut -f1) MiB packed"
  for r in $(seq "$rounds"); do
    for mode in plain core; do
      rm -rf "$tmp/out"
      sync
      line=$(run "$mode" "$(win "$tmp/$kind.pkg")" "$(win "$tmp/out")")
      echo "  $kind round $r: $line"
      echo "$kind $mode $line" >>"$tmp/results"
    done
  done
  rm -rf "$tmp/out" "$tmp/$kind.pkg"
done

awk '
  { for (i = 3; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
    key = $1 " " $2; n[key]++; ms[key] += v["ms"]
    if (v["peak_ws"] > ws[key]) ws[key] = v["peak_ws"]
    if (v["peak_private"] > pv[key]) pv[key] = v["peak_private"] }
  END {
    for (k in ms) printf "%-12s mean %8.0f ms  peak working set %6.1f MiB  peak private %6.1f MiB\n",
      k, ms[k] / n[k], ws[k] / 1048576, pv[k] / 1048576
    split("mixed big", kinds)
    for (i = 1; i <= 2; i++) {
      c = kinds[i] " core"; p = kinds[i] " plain"
      if (n[c] && n[p]) printf "%-12s core / plain time ratio %.2f\n", kinds[i], (ms[c] / n[c]) / (ms[p] / n[p])
    }
  }' "$tmp/results" | sort
