#!/usr/bin/env bash
# Peak memory of `pack build` against the size of the file it packs, in one
# run: a folder with one large file (random bytes, which zlib cannot shrink,
# so the file is deflated and then stored as it is; and text, which it can)
# beside the baseline of the same build of a 1 MiB file.
#   bench/pack_memory_bench.sh [BUILD_DIR] [SIZE_MIB]   (default build, 1024)
# Uses the pack that scripts/package.sh builds without sanitizers
# ($BUILD_DIR/package/tools/pack/pack; built when missing), because the
# test build's address sanitizer keeps memory of its own. Peak memory is
# the maximum resident set size GNU time reports. Not part of ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
size=${2:-1024}
pack=$build/package/tools/pack/pack
stub=$build/win32/stub.exe
if [ ! -x "$pack" ]; then
  BUILD_DIR=$build "$root/scripts/package.sh" "$build/package-out" >/dev/null
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/pack_memory.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/base" "$tmp/random" "$tmp/text"
head -c $((1 << 20)) /dev/urandom >"$tmp/base/small.bin"
head -c $((size << 20)) /dev/urandom >"$tmp/random/big.bin"
yes "a line of an installer's log file that repeats itself, $size MiB of it" |
  head -c $((size << 20)) >"$tmp/text/big.log" || true

# run NAME FOLDER: prints "NAME peak-KiB seconds setup-bytes"
run() {
  local name=$1 dir=$2
  /usr/bin/time -f '%M %e' -o "$tmp/time" "$pack" build -q -o "$tmp/$name.exe" --stub "$stub" "$dir"
  read -r kib secs <"$tmp/time"
  echo "$name $kib $secs $(stat -c %s "$tmp/$name.exe")"
  rm -f "$tmp/$name.exe"
}
base=$(run baseline "$tmp/base")
rand=$(run random "$tmp/random")
text=$(run text "$tmp/text")
base_kib=$(awk '{print $2}' <<<"$base")
printf '%-10s %10s %8s %10s %8s\n' case "peak MiB" "x base" "setup MiB" seconds
printf '%s\n' "$base" "$rand" "$text" | awk -v b="$base_kib" \
  '{ printf "%-10s %10.1f %8.2f %10.1f %8.1f\n", $1, $2 / 1024, $2 / b, $4 / 1048576, $3 }'
echo "inputs: baseline 1 MiB of random bytes; random and text $size MiB each; goal: peak under 64 MiB"
