#!/usr/bin/env bash
# The real stub's extraction, as a user's setup run does it, against the limit
# (a plain read-inflate-write loop, extract_bench.exe plain) and against an
# NSIS installer (zlib, silent) of the same files, all under Wine in one run.
#   bench/extract_bench_stub.sh [BUILD_DIR] [ROUNDS] [--no-big] [--start-only]
#   (--start-only: only the whole run of a 1 MiB setup, default against
#   --quick-start, and the empty NSIS installer)
#
# Payloads (bench/extract_bench_stub_payload.py): "mixed" (~200 MiB: random,
# text, 2,000 small files) and "big" (one 1 GiB file, memory mostly).
#
# Figures per run:
#   stub      the stub's own "UnCompressTime: N MS" debug line (received by
#             debugview.exe): ExtractPackage from start to end, as the user
#             waits for it; the setup run's fixed pauses are not in it
#   core      extract_bench.exe core: the extraction core with the Win32 sink
#   plain     extract_bench.exe plain: the limit (no checks, no pumping)
#   nsis      wall time of "installer /S" minus the wall time of an empty
#             NSIS installer (Wine start-up taken out); nsis-nocrc without
#             NSIS's whole-file CRC check (CRCCheck off)
#   memory    peak resident set (VmHWM) of the Linux process that runs the
#             Windows program, read from /proc while it runs, and the largest
#             anonymous resident set (RssAnon) seen; the same Wine process
#             with a 1 KiB payload gives the baseline
# The summary takes the best of the rounds for times (other work on the
# machine only ever slows a run down) and shows the mean beside it.
# Not part of ctest; needs nsis (apt-get install -y nsis) and a build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
rounds=2
big=1
start_only=0
for a in "$@"; do
  case "$a" in
    --no-big) big=0 ;;
    --start-only) start_only=1 ;;
    [0-9]*) rounds=$a ;;
    *) build=$(cd "$a" && pwd) ;;
  esac
done; true
win=$build/win32
pack=$build/tools/pack/pack
for f in "$win/stub.exe" "$win/testengine.exe" "$win/debugview.exe" "$win/debugsend.exe" \
         "$win/extract_bench.exe" "$pack"; do
  [ -e "$f" ] || { echo "missing $f (build first)" >&2; exit 1; }
done; true
command -v makensis >/dev/null || { echo "makensis missing: apt-get install -y nsis" >&2; exit 1; }

tmp=$build/bench-tmp/stub
state=$build/wine-bench-stub
wine_env=$root/tests/harness/wine_env.sh
rm -rf "$tmp"
mkdir -p "$tmp"
viewer=""
cleanup() {
  if [ -n "$viewer" ]; then
    "$wine_env" run "$state" 30 "$win/debugsend.exe" --close-viewer >/dev/null 2>&1 || true
    wait "$viewer" 2>/dev/null || true
  fi
  "$wine_env" stop "$state" >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
"$wine_env" start "$state" >/dev/null
winp() { local p=$1; echo "Z:${p//\//\\}"; }
# Every program writes where the stub does: into the user's temporary folder
# on C: (the same Linux file system, but through Wine's C: drive).
user=$(ls "$state/prefix/drive_c/users" | grep -v '^Public$' | head -1)
temp_lin=$state/prefix/drive_c/users/$user/Temp
temp_win="C:\\users\\$user\\Temp"
results=$tmp/results

# The debug viewer collects the stubs' lines for the whole run.
dvfile=$tmp/debug.txt
"$wine_env" run "$state" 7200 "$win/debugview.exe" --out "$(winp "$dvfile")" >/dev/null 2>&1 &
viewer=$!
for _ in $(seq 100); do [ -e "$dvfile" ] && break; sleep 0.1; done
sleep 1

# sampled NAME EXE ARGS...: runs the program, appends "NAME wall_ms=.. hwm_kib=..
# anon_kib=.. rc=.." to $tmp/sample; the program's output goes to $tmp/last.out.
sampled() {
  local name=$1 exe=$2; shift 2
  local t0 t1 pid="" hwm=0 anon=0 h a rc
  t0=$(date +%s%N)
  "$wine_env" run "$state" 3600 "$exe" "$@" >"$tmp/last.out" 2>&1 &
  local rpid=$!
  while kill -0 "$rpid" 2>/dev/null; do
    if [ -z "$pid" ] || [ ! -d "/proc/$pid" ]; then
      # Wine shows the program under its Linux path; the launcher lines
      # start with "timeout" or "wine".
      pid=$(pgrep -f -- "^$exe" | head -1 || true)
    fi
    if [ -n "$pid" ] && [ -r "/proc/$pid/status" ]; then
      read -r h a < <(awk '/^VmHWM:/{h=$2} /^RssAnon:/{a=$2} END{print h+0, a+0}' \
                        "/proc/$pid/status" 2>/dev/null || echo "0 0")
      [ "${h:-0}" -gt "$hwm" ] && hwm=$h
      [ "${a:-0}" -gt "$anon" ] && anon=$a
    fi
    sleep 0.02
  done
  set +e
  wait "$rpid"
  rc=$?
  set -e
  t1=$(date +%s%N)
  echo "$name wall_ms=$(( (t1 - t0) / 1000000 )) hwm_kib=$hwm anon_kib=$anon rc=$rc"
}

uncompress_ms() {  # the newest "UnCompressTime: N MS" line
  tr -d '\r' <"$dvfile" | sed -n 's/.*UnCompressTime: \([0-9]*\) MS.*/\1/p' | tail -1
}

# stub KIND: one setup run of $tmp/KIND/setup.exe
run_stub() {
  local kind=$1 before line ms
  before=$(grep -c 'UnCompressTime' "$dvfile" || true)
  line=$(sampled stub "$tmp/$kind/setup.exe")
  for _ in $(seq 50); do
    [ "$(grep -c 'UnCompressTime' "$dvfile" || true)" -gt "$before" ] && break
    sleep 0.1
  done
  ms=$(uncompress_ms)
  [ "$(grep -c 'UnCompressTime' "$dvfile" || true)" -gt "$before" ] || ms=NA
  echo "$kind $line ms=$ms" | tee -a "$results"
}

run_bench() {  # plain|core KIND
  local mode=$1 kind=$2 line ms
  rm -rf "$temp_lin/bench_out"
  line=$(sampled "$mode" "$win/extract_bench.exe" "$mode" "$(winp "$tmp/$kind/plain.pkg")" "$temp_win\\bench_out")
  ms=$(tr -d '\r' <"$tmp/last.out" | sed -n 's/.* ms=\([0-9]*\) .*/\1/p')
  grep -q 'rc=0' "$tmp/last.out" || { echo "extract_bench $mode failed:"; cat "$tmp/last.out"; } >&2
  rm -rf "$temp_lin/bench_out"
  echo "$kind $line ms=$ms" | tee -a "$results"
}

run_nsis() {  # nsis|nsis-nocrc|nsis-empty KIND
  local variant=$1 kind=$2 line
  rm -rf "$temp_lin/nsis_out"
  line=$(sampled "$variant" "$tmp/$kind/$variant.exe" /S "/D=$temp_win\\nsis_out")
  if [ "$variant" != nsis-empty ] && [ ! -d "$temp_lin/nsis_out" ]; then
    echo "the NSIS installer wrote nothing" >&2
  fi
  rm -rf "$temp_lin/nsis_out"
  echo "$kind $line" | tee -a "$results"
}

prepare() {  # KIND: payload, setup.exe, plain.pkg (no engine), NSIS installers
  local kind=$1
  echo "== $kind: making the payload and the packages"
  python3 "$root/bench/extract_bench_stub_payload.py" "$kind" "$tmp/$kind/payload"
  echo "   payload $(du -sm "$tmp/$kind/payload" | cut -f1) MiB in $(ls "$tmp/$kind/payload" | wc -l) files"
  "$pack" build --quiet -o "$tmp/$kind/setup.exe" --stub "$win/stub.exe" \
    --add-as "$win/testengine.exe" "engine.exe*" "$tmp/$kind/payload"
  # The limit reads the same entries; it cannot name a file "engine.exe*".
  "$pack" build --quiet --no-stub -o "$tmp/$kind/plain.pkg" "$tmp/$kind/payload"
  echo "   setup.exe $(du -m "$tmp/$kind/setup.exe" | cut -f1) MiB"
  if [ "$kind" != big ]; then
    makensis -V1 -DOUTFILE="$tmp/$kind/nsis.exe" -DPAYLOAD="$tmp/$kind/payload" "$root/bench/nsis/bench.nsi"
    makensis -V1 -DOUTFILE="$tmp/$kind/nsis-nocrc.exe" -DPAYLOAD="$tmp/$kind/payload" -DNOCRC \
      "$root/bench/nsis/bench.nsi"
    echo "   nsis.exe $(du -m "$tmp/$kind/nsis.exe" | cut -f1) MiB"
  fi
}

drop() { rm -rf "$tmp/$1"; }

# Baselines: Wine start-up of an empty NSIS installer, memory of a stub
# whose package holds 1 KiB.
prepare tiny
makensis -V1 -DOUTFILE="$tmp/tiny/nsis-empty.exe" -DEMPTY "$root/bench/nsis/bench.nsi"
for r in $(seq "$rounds"); do
  run_stub tiny
  run_nsis nsis-empty tiny
done; true
drop tiny

# A setup of 1 MiB from start to end (the whole run as its user waits for
# it, pauses included), built with the default pauses and with
# --quick-start, beside the empty NSIS installer above.
for kind in start quick; do
  mkdir -p "$tmp/$kind/payload"
  head -c 1048576 /dev/urandom >"$tmp/$kind/payload/data.bin"
  opt=()
  [ "$kind" = quick ] && opt=(--quick-start)
  "$pack" build --quiet -o "$tmp/$kind/setup.exe" --stub "$win/stub.exe" "${opt[@]}" \
    --add-as "$win/testengine.exe" "engine.exe* /TE_ATOM" "$tmp/$kind/payload"
done
for r in $(seq "$rounds"); do
  run_stub start
  run_stub quick
done; true
drop start
drop quick
[ "$start_only" = 1 ] && big=0

[ "$start_only" = 1 ] || prepare mixed
for r in $(seq "$rounds"); do
  [ "$start_only" = 1 ] && break
  run_stub mixed
  run_bench plain mixed
  run_bench core mixed
  run_nsis nsis mixed
  run_nsis nsis-nocrc mixed
done; true
drop mixed

if [ "$big" = 1 ]; then
  prepare big
  # As many rounds as the mixed payload: one pair of 1 GiB writes is at the
  # mercy of the disk's write-back.
  for r in $(seq "$rounds"); do
    echo "== big round $r of $rounds"
    run_stub big
    run_bench plain big
  done
  drop big
fi

echo
echo "== summary: best of $rounds rounds (the machine is shared; the best run is the one least"
echo "   disturbed), mean in brackets; memory: the largest seen"
awk '
  function lo(a, k, x) { if (!(k in a) || x < a[k]) a[k] = x }
  { kind = $1; name = $2; key = kind " " name
    for (i = 3; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
    n[key]++; wall[key] += v["wall_ms"]; lo(bwall, key, v["wall_ms"] + 0)
    if (v["ms"] != "" && v["ms"] != "NA") { ms[key] += v["ms"]; nms[key]++; lo(bms, key, v["ms"] + 0) }
    if (v["hwm_kib"] > hwm[key]) hwm[key] = v["hwm_kib"]
    if (v["anon_kib"] > anon[key]) anon[key] = v["anon_kib"]
    delete v }
  END {
    for (k in n) {
      m = nms[k] ? sprintf("%6.0f ms (%6.0f)", bms[k], ms[k] / nms[k]) : "       -           "
      printf "A\t%-18s %s   wall %6.0f ms (%6.0f)   peak RSS %5.1f MiB   peak anon %5.1f MiB\n",
        k, m, bwall[k], wall[k] / n[k], hwm[k] / 1024, anon[k] / 1024
    }
    e = bwall["tiny nsis-empty"]
    printf "B%02d\t1 MiB setup, whole run: default pauses %.0f ms, --quick-start %.0f ms, empty NSIS installer %.0f ms (goal with --quick-start < 1500 ms)\n", 8, bwall["start stub"], bwall["quick stub"], e
    if (!n["mixed stub"]) exit
    s = bms["mixed stub"]; p = bms["mixed plain"]; c = bms["mixed core"]
    ns = bwall["mixed nsis"] - e; nn = bwall["mixed nsis-nocrc"] - e
    printf "B%02d\tmixed: stub %.0f ms, core %.0f ms, plain (limit) %.0f ms, NSIS %.0f ms (CRC off: %.0f ms; empty installer %.0f ms taken off)\n", 1, s, c, p, ns, nn, e
    printf "B%02d\tstub / plain = %.2f   (goal <= 1.10)\n", 2, s / p
    printf "B%02d\tstub / NSIS  = %.2f   (goal < 1; CRC off: %.2f)\n", 3, s / ns, s / nn
    printf "B%02d\tcore / plain = %.2f   (goal <= 1.05)\n", 4, c / p
    if (n["big stub"]) printf "B%02d\tbig (1 GiB): stub %.0f ms, plain %.0f ms, stub / plain = %.2f   (goal <= 1.03)\n", 5, bms["big stub"], bms["big plain"], bms["big stub"] / bms["big plain"]
    printf "B%02d\tstub peak RSS: tiny %.1f MiB, mixed %.1f MiB, big %.1f MiB (goal < 32 MiB)\n", 6, hwm["tiny stub"] / 1024, hwm["mixed stub"] / 1024, hwm["big stub"] / 1024
    printf "B%02d\tstub peak anon: tiny %.1f MiB, mixed %.1f MiB, big %.1f MiB\n", 7, anon["tiny stub"] / 1024, anon["mixed stub"] / 1024, anon["big stub"] / 1024
  }' "$results" | sort | cut -f2-
echo
stub_size=$(stat -c %s "$win/stub.exe")
for s in zlib-x86-unicode zlib-x86-ansi; do
  f=/usr/share/nsis/Stubs/$s
  [ -f "$f" ] && echo "stub.exe $stub_size bytes; NSIS exehead $s $(stat -c %s "$f") bytes; ratio $(awk -v a="$stub_size" -v b="$(stat -c %s "$f")" 'BEGIN{printf "%.2f", a/b}')"
done; true
