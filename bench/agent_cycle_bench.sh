#!/usr/bin/env bash
# A full silent update cycle of the real agent under Wine against a loopback
# nginx, and the same work done alone in the same run.
#   bench/agent_cycle_bench.sh BUILD_DIR [SIZE_MIB]
# Cycle: the agent's probe (its request for the ".INFO" file, as nginx logs
# it) to the start of the update's engine (testengine's log file appears);
# in between the decision with its size query, the 50 MiB download, the
# token check, the extraction and the engine start.
# Alone: httpget.exe (the same HTTP client) fetching the same setup, then the
# same setup run directly (hidden) to its engine's start; curl for reference.
# Prints each leg, the sums and the ratio cycle / alone. Not part of ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?BUILD_DIR}" && pwd)
size_mib=${2:-50}
win=$build/win32
for f in stub.exe testengine.exe httpget.exe uidriver.exe; do
  [ -f "$win/$f" ] || { echo "missing $win/$f (build first)" >&2; exit 1; }
done
pack=$build/tools/pack/pack
[ -x "$pack" ] || { echo "missing $pack (build first)" >&2; exit 1; }

. "$root/bench/lib.sh"
bench_begin agent-cycle
mkdir -p "$tmp/product" "$tmp/alone" "$tmp/setup"
winpath() { local p; p=$(cd "$(dirname "$1")" && pwd)/$(basename "$1"); echo "Z:${p//\//\\}"; }
now() { date +%s.%N; }
mtime() { stat -c %.9Y "$1"; }
# Polls until a file exists (deadline in seconds).
wait_file() {
  local f=$1 limit=$2 i
  for ((i = 0; i < limit * 10; i++)); do [ -s "$f" ] && return 0; sleep 0.1; done
  echo "timed out waiting for $f" >&2
  return 1
}

token="bench token"
port=$(bench_free_port)
base=http://127.0.0.1:$port/u

echo "making a $size_mib MiB update setup"
head -c $((size_mib * 1048576)) /dev/urandom >"$tmp/setup/payload.bin"
cp "$win/testengine.exe" "$tmp/setup/"
engine_log=$tmp/logs/engine.log
"$pack" build --quiet -o "$tmp/www/update.exe" --stub "$win/stub.exe" --level 1 \
  --update-token "$token" --run testengine.exe \
  --run-args "/TE_LOG=$(winpath "$engine_log") /TE_ATOM" "$tmp/setup"
setup_size=$(stat -c %s "$tmp/www/update.exe")

# The agent's product folder.
agent=benchagent
"$pack" build --quiet -o "$tmp/product/$agent.exe" --stub "$win/stub.exe" --agent --trace \
  --update-url "$base" --info-file "$agent.INFO" --agent-file "$agent.exe" \
  --update-token "$token"
printf '[OriginalSetup]\r\nProbeSecondsInterval=3600\r\nProbeSecondsLast=0\r\nVersionOriginal=100\r\nStamp=1\r\n' \
  >"$tmp/product/$agent.original"
printf '[NewSetup]\r\nDownloadURL_UPDATE=%s\r\nNameOfUpdateFile=update.exe\r\nSizeOfUpdateFile=%s\r\nBackgroundUpdate=1\r\nShutDownMethod=Don'"'"'t Shut Down\r\nRunningProcess=%s\r\nVersionNew=101\r\nStamp=2\r\n' \
  "$base" "$setup_size" "$(winpath "$tmp/product")\\nothing.exe" >"$tmp/www/$agent.INFO"

bench_nginx access "$port" '$msec $request_method $uri $status $body_bytes_sent $request_time' \
  "location /u/ { alias $tmp/www/; }" /ready

"$wine_env" start "$state" >/dev/null
run() { "$wine_env" run "$state" "$@"; }

echo "update setup: $setup_size bytes from $base/update.exe"

# ---- the cycle ----
# /STOP= keeps the agent from restarting itself after the update; the
# bench closes it when the cycle has ended.
run 60 "$tmp/product/$agent.exe" /STOP=600 >/dev/null 2>&1 || true
wait_file "$engine_log" 600
engine_at=$(mtime "$engine_log")
probe_at=$(awk -v f="/u/$agent.INFO" '$3 == f && $2 == "GET" {print $1; exit}' "$tmp/logs/access.log")
trace=$tmp/product/X_$agent.log
for _ in $(seq 600); do grep -q 'PerformAutoUpdate() - END' "$trace" 2>/dev/null && break; sleep 0.1; done
run 60 "$win/uidriver.exe" send ".AutoUpdate.X_$agent" 16 0 0 send ".AutoUpdate.X_$agent" 16 0 0 \
  wait-gone-window ".AutoUpdate.X_$agent" >/dev/null 2>&1 || true
grep -q 'GetOkToPerformAU = 6' "$trace" || { echo "the agent did not take the offer:"; cat "$trace"; exit 1; }
cycle=$(awk -v a="$probe_at" -v b="$engine_at" 'BEGIN{printf "%.2f", b-a}')
# Where the cycle's time goes: the setup's transfer as nginx saw it (end
# time and duration of the agent's GET), and the agent's own trace.
read -r cycle_get_end cycle_get_s < <(awk '$2 == "GET" && $3 == "/u/update.exe" {print $1, $6; exit}' "$tmp/logs/access.log")
cycle_transfer=$cycle_get_s
cycle_to_transfer_end=$(awk -v a="$probe_at" -v b="$cycle_get_end" 'BEGIN{printf "%.2f", b-a}')
cycle_after_transfer=$(awk -v a="$cycle_get_end" -v b="$engine_at" 'BEGIN{printf "%.2f", b-a}')
grep -E 'Download (START|END)|HTTP_GetFileSize|GetOkToPerformAU|Shut Down|WinExec\(Engine' "$trace" | sed 's/^/  trace: /' >"$tmp/logs/trace.txt"
rm -f "$engine_log"

# ---- alone: the same download, then the same setup run ----
t0=$(now)
run 600 "$win/httpget.exe" file "$base/update.exe" "$(winpath "$tmp/alone")\\update.exe" --no-bar \
  >"$tmp/logs/httpget.log" 2>&1 || { cat "$tmp/logs/httpget.log"; exit 1; }
t1=$(now)
cmp -s "$tmp/alone/update.exe" "$tmp/www/update.exe" || { echo "httpget: wrong content" >&2; exit 1; }
run 600 "$tmp/alone/update.exe" /hide >/dev/null 2>&1 &
setup_pid=$!
wait_file "$engine_log" 600
t2=$(mtime "$engine_log")
wait "$setup_pid" || true
t3=$(now)
curl -s -o "$tmp/alone/curl.out" "$base/update.exe"
t4=$(now)

download=$(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.2f", b-a}')
setup=$(awk -v a="$t1" -v b="$t2" 'BEGIN{printf "%.2f", b-a}')
curl_s=$(awk -v a="$t3" -v b="$t4" 'BEGIN{printf "%.2f", b-a}')
alone=$(awk -v a="$download" -v b="$setup" 'BEGIN{printf "%.2f", a+b}')
cat "$tmp/logs/trace.txt"
alone_transfer=$(awk '$2 == "GET" && $3 == "/u/update.exe" {n++; if (n == 2) {print $6; exit}}' "$tmp/logs/access.log")
echo "  probe (INFO request) at $(date -d @"$probe_at" +%T.%N | cut -c1-12), engine log written at $(date -d @"$engine_at" +%T.%N | cut -c1-12)"
echo "cycle, probe to engine start:        $cycle s"
echo "  probe to nginx done sending the setup: $cycle_to_transfer_end s (sending took $cycle_transfer s; the client drains its buffers later)"
echo "  end of transfer to engine start:    $cycle_after_transfer s"
echo "alone: httpget download:             $download s   (nginx sending $alone_transfer s; curl: $curl_s s)"
echo "alone: setup run to engine start:    $setup s"
echo "alone: together:                     $alone s"
awk -v c="$cycle" -v a="$alone" 'BEGIN{printf "ratio cycle / alone:                 %.2f\n", c/a}'
