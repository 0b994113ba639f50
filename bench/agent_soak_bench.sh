#!/usr/bin/env bash
# Soak: one real agent under Wine probing every second, for PROBES probes
# (default 1000, the full run: about 50 minutes, as a probe with its answer
# takes some 3 s under Wine), against a loopback server
# whose answers cycle through faults: no answer, 500, a 404 page sent with
# status 200, a truncated ".INFO", a chunked ".INFO", a slow answer, an offer
# whose download breaks off, an offer that completes (resuming what the
# broken one left), an offer naming the agent's settings file with a
# trailing dot, and (every END_EVERY rounds of ten) an offer during whose
# download the bench ends the agent and starts it again.
#   bench/agent_soak_bench.sh BUILD_DIR [PROBES] [END_EVERY]
# Prints probes done, updates completed (each offer exactly once), the agent
# process's working set and handle count after its first probes and at its
# end (Windows figures, with the Wine process's RSS beside them), crashes,
# and files left in the agent folder. A shorter run (PROBES 100) shows the
# same table over fewer rounds. Exit code 1 when a check fails. Not part of
# ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: $0 BUILD_DIR [PROBES] [END_EVERY]}" && pwd)
probes=${2:-1000}
end_every=${3:-10}
win=$build/win32
for f in stub.exe testengine.exe uidriver.exe debugsend.exe; do
  [ -f "$win/$f" ] || { echo "missing $win/$f (build first)" >&2; exit 1; }
done
pack=$build/tools/pack/pack
[ -x "$pack" ] || { echo "missing $pack (build first)" >&2; exit 1; }

. "$root/bench/lib.sh"
bench_begin agent-soak
mkdir -p "$tmp/product" "$tmp/setup"

token="soak token"
agent=Soak_AU.exe
port=$(bench_free_port)
base=http://127.0.0.1:$port/u
engine_log=$tmp/logs/engine.log

# A 2 MiB update setup: big enough to break off in the middle.
head -c $((2 * 1048576)) /dev/urandom >"$tmp/setup/payload.bin"
cp "$win/testengine.exe" "$tmp/setup/"
"$pack" build --quiet -o "$tmp/update.exe" --stub "$win/stub.exe" --level 1 \
  --update-token "$token" --run testengine.exe \
  --run-args "/TE_LOG=$(bench_winpath "$engine_log") /TE_ATOM" "$tmp/setup"
"$pack" build --quiet -o "$tmp/product/$agent" --stub "$win/stub.exe" --agent --trace \
  --update-url "$base" --info-file Soak.INFO --agent-file "$agent" \
  --update-token "$token"
printf '[OriginalSetup]\r\nProbeSecondsInterval=1\r\nProbeSecondsLast=0\r\nReAskSecondsInterval=0\r\nVersionOriginal=100\r\nStamp=1\r\nProgramName=Soak\r\n' \
  >"$tmp/product/Soak.original"

"$wine_env" start "$state" >/dev/null
echo "soak: $probes probes against $base (agent in $tmp/product)"
python3 "$root/bench/agent_soak.py" --wine_env "$wine_env" --state "$state" \
  --folder "$tmp/product" --agent_name "$agent" --info_name Soak.INFO --settings "$tmp/product/Soak.original" \
  --setup "$tmp/update.exe" --engine_log "$engine_log" --base "$base" \
  --nothing "$(bench_winpath "$tmp/product")\\nothing.exe" --debugsend "$win/debugsend.exe" \
  --uidriver "$win/uidriver.exe" --port "$port" --probes "$probes" --end-every "$end_every"
