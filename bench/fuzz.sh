#!/usr/bin/env bash
# Fuzzes every parser of untrusted input with libFuzzer, one target at a
# time (nice 10: the machine is shared), and prints per target the
# executions, the coverage (cov/ft of libFuzzer's last line) and what was
# found (crash, leak, timeout, out-of-memory inputs).
#   bench/fuzz.sh [LIMIT...]         LIMIT: seconds per target (default 60),
#                                    and/or executions with an "x" (10000000x);
#                                    with both, a target stops at the first
#   bench/fuzz.sh --merge            minimise the working corpus into
#                                    tests/fuzz/corpus (then commit it)
#   FUZZ_TARGETS="unpack sub" bench/fuzz.sh 300   only these targets
# Needs clang; builds in build-fuzz (or $FUZZ_BUILD_DIR) with -DFUZZ=ON.
# The working corpus and the inputs found live in $FUZZ_BUILD_DIR/fuzz-work/<target>/.
# Not part of ctest: the test run replays tests/fuzz/corpus instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
corpus_root=$root/tests/fuzz/corpus
work_root=$build/fuzz-work
merge=0
budget=()
for a in "$@"; do
  case $a in
    --merge) merge=1 ;;
    [0-9]*x) budget+=(-runs="${a%x}") ;;
    [0-9]*) budget+=(-max_total_time="$a") ;;
    *) echo "usage: $0 [SECONDS] [EXECSx] | --merge" >&2; exit 2 ;;
  esac
done
[ ${#budget[@]} -gt 0 ] || budget=(-max_total_time=60)

targets=${FUZZ_TARGETS:-}
if [ -z "$targets" ]; then
  for f in "$root"/tests/fuzz/*_fuzz.cpp; do
    targets+="$(basename "$f" _fuzz.cpp) "
  done
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWITH_WIN32=OFF -DFUZZ=ON >/dev/null
bins=(pack)
for t in $targets; do bins+=("${t}_fuzz"); done
nice -n 10 cmake --build "$build" -j2 --target "${bins[@]}" >/dev/null

# Seeds from the builder, made once per work folder.
seeds=$work_root/seeds
if [ ! -d "$seeds" ]; then
  "$root/tests/fuzz/make_seeds.sh" "$build/tools/pack/pack" "$seeds" >/dev/null
fi

# UBSan stops at its first report, so that libFuzzer records the input.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0

if [ $merge = 1 ]; then
  for t in $targets; do
    mkdir -p "$work_root/$t/corpus" "$corpus_root/$t"
    new=$(mktemp -d)
    nice -n 10 "$build/${t}_fuzz" -merge=1 -rss_limit_mb=2048 -timeout=10 "$new" \
      "$corpus_root/$t" "$work_root/$t/corpus" "$seeds/$t" >"$work_root/$t/merge.log" 2>&1
    rm -f "$corpus_root/$t"/*
    cp "$new"/* "$corpus_root/$t/"
    rm -rf "$new"
    echo "$t: $(ls "$corpus_root/$t" | wc -l) files, $(du -sk "$corpus_root/$t" | cut -f1) KiB"
  done
  exit 0
fi

printf '%-12s %12s %8s %8s %8s %s\n' target execs exec/s cov ft found
status=0
for t in $targets; do
  dir=$work_root/$t
  mkdir -p "$dir/corpus" "$dir/artifacts" "$corpus_root/$t"
  dict=()
  [ -f "$root/tests/fuzz/$t.dict" ] && dict=(-dict="$root/tests/fuzz/$t.dict")
  # Packages and disk sets need room; texts are found faster when short.
  case $t in
    unpack | pack_reader) max_len=16384 ;;
    *) max_len=4096 ;;
  esac
  log=$dir/run.log
  start=$(date +%s)
  # The first folder takes new inputs; the checked-in corpus and the seeds
  # are only read. Every allocation above 256 MiB counts as a fault: no
  # input of a few KiB may make the code ask for that much.
  set +e
  nice -n 10 "$build/${t}_fuzz" "${budget[@]}" -rss_limit_mb=2048 -malloc_limit_mb=256 \
    -timeout=10 -max_len=$max_len -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "${dict[@]}" \
    "$dir/corpus" "$corpus_root/$t" "$seeds/$t" >"$log" 2>&1
  rc=$?
  set -e
  secs=$(( $(date +%s) - start ))
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  found=$(ls "$dir/artifacts" | sed 's/-.*//' | sort | uniq -c |
    awk '{printf "%s%s=%s", sep, $2, $1; sep=","}' || true)
  [ $rc = 0 ] || status=1
  printf '%-12s %12s %8s %8s %8s %s (%ss, rc %s)\n' "$t" "${execs:-?}" "${rate:-?}" "${cov:-?}" \
    "${ft:-?}" "${found:-none}" "$secs" "$rc"
done
exit $status
