#!/usr/bin/env bash
# What an idle auto-update agent costs: an agent whose next probe is years
# away runs under Wine for SECONDS beside an idle Wine GUI program (the
# product stand-in: one window, a message loop), started in the same run.
# Once both have settled after start-up, it samples the CPU time each uses
# (utime + stime of the Wine process, and the scheduler's exact run time of
# its threads) for SECONDS and prints CPU seconds per hour and the peak working set
# (VmHWM), and checks the goals: under 1 CPU second per hour, and a working
# set less than 8 MiB above the idle program's.
#   bench/agent_idle_bench.sh BUILD_DIR [SECONDS]      (default 600)
# Not part of ctest; run on demand after a build. Exit code 1 when a goal is
# missed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: $0 BUILD_DIR [SECONDS]}" && pwd)
seconds=${2:-600}
[[ $seconds =~ ^[0-9]+$ ]] && [ "$seconds" -ge 10 ] || { echo "SECONDS: a whole number, at least 10" >&2; exit 2; }
pack=$build/tools/pack/pack
stub=$build/win32/stub.exe
standin=$build/win32/productstandin.exe
for f in "$pack" "$stub" "$standin"; do
  [ -f "$f" ] || { echo "missing $f (build first)" >&2; exit 1; }
done

tmp=$build/bench-tmp/agent_idle
state=$build/wine-bench-idle
wine_env=$root/tests/harness/wine_env.sh
agent=IdleBench_AU.exe
baseline=IdleBaseline.exe  # a name of its own, so its process is found by name
rm -rf "$tmp"
mkdir -p "$tmp"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  "$wine_env" stop "$state" >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# The agent: nothing to fetch (the address answers nothing), no trace log.
"$pack" build -q -o "$tmp/$agent" --stub "$stub" --agent --update-url http://127.0.0.1:9/none \
  --info-file IdleBench.INFO --agent-file "$agent" --update-token idle-bench
cp "$standin" "$tmp/$baseline"

# Agent seconds now: local time as seconds since 30 Dec 1899 (25569 days
# before 1 Jan 1970).
off=$(date +%z)
off_s=$(( 10#${off:1:2} * 3600 + 10#${off:3:2} * 60 ))
[ "${off:0:1}" = "-" ] && off_s=$(( -off_s ))
agent_now=$(( $(date +%s) + off_s + 2209161600 ))
# Probe every ten years, last probe now: no probe falls due during the run.
printf '[OriginalSetup]\r\nVersionOriginal=1\r\nProgramName=IdleBench\r\nProbeSecondsInterval=315360000\r\nProbeSecondsLast=%s\r\n' \
  "$agent_now" >"$tmp/IdleBench.original"

"$wine_env" start "$state" >/dev/null
eval "$("$wine_env" env "$state")"
win() { echo "Z:${1//\//\\}"; }

# The Linux process whose command line starts with a Windows path ending in
# NAME (case-insensitive); empty when there is none yet.
find_pid() {
  local name=$1 p arg0
  for p in /proc/[0-9]*; do
    arg0=$({ tr '\0' '\n' <"$p/cmdline"; } 2>/dev/null | head -n1) || continue
    arg0=${arg0##*[\\/]}
    if [ "${arg0,,}" = "${name,,}" ]; then echo "${p#/proc/}"; return; fi
  done
}
wait_pid() {
  local name=$1 deadline=$(( $(date +%s) + 60 )) p
  while [ "$(date +%s)" -lt "$deadline" ]; do
    p=$(find_pid "$name")
    [ -n "$p" ] && { echo "$p"; return; }
    sleep 0.2
  done
  echo "no process $name after 60 s" >&2
  return 1
}
# utime + stime in clock ticks (fields 14 and 15, counted after the ")" that
# ends the command name).
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }
# The same in nanoseconds, exact, from the scheduler: the sum over the
# process's threads (utime and stime are sampled at the clock tick, too
# coarse for a process that wakes for a fraction of a millisecond).
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f\n", s }'; }
hwm_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }

life_ms=$(( (seconds + 120) * 1000 ))
(cd "$tmp" && exec wine "$(win "$tmp/$baseline")" /class=IdleBaselineMain /title=IdleBaseline /life=$life_ms >/dev/null 2>&1) &
pids+=($!)
# Leaves the X_ copy running in the background.
(cd "$tmp" && wine "$(win "$tmp/$agent")" >/dev/null 2>&1) &
pids+=($!)
base_pid=$(wait_pid "$baseline")
agent_pid=$(wait_pid "X_$agent")
# This prefix's wineserver (other prefixes have their own): it does the work
# behind every window, file and registry call of both programs.
server_pid=
for p in /proc/[0-9]*; do
  # Debian runs it as wineserver32 or wineserver64.
  [[ $(cat "$p/comm" 2>/dev/null) == wineserver* ]] || continue
  if { tr '\0' '\n' <"$p/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
    server_pid=${p#/proc/}
    break
  fi
done
clk=$(getconf CLK_TCK)

# Start-up (loading, window creation) is no idle cost: measure from the
# moment both processes have used under 5 ms of CPU in each of three
# seconds in a row (60 s at most).
settled() {
  local quiet=0 deadline=$(( $(date +%s) + 60 )) p a b
  declare -A last
  for p in "$@"; do last[$p]=$(cpu_ns "$p"); done
  while [ "$(date +%s)" -lt "$deadline" ]; do
    sleep 1
    local calm=1
    for p in "$@"; do
      a=${last[$p]}; b=$(cpu_ns "$p"); last[$p]=$b
      [ $(( b - a )) -lt 5000000 ] || calm=0
    done
    if [ $calm = 1 ]; then quiet=$(( quiet + 1 )); else quiet=0; fi
    [ $quiet -ge 3 ] && return 0
  done
  echo "the programs did not settle within 60 s; measuring anyway" >&2
}
settled "$agent_pid" "$base_pid"

t0=$(date +%s.%N)
a0=$(cpu_ticks "$agent_pid"); b0=$(cpu_ticks "$base_pid")
an0=$(cpu_ns "$agent_pid"); bn0=$(cpu_ns "$base_pid")
s0=$([ -n "$server_pid" ] && cpu_ns "$server_pid" || echo 0)
sleep "$seconds"
for p in "$agent_pid" "$base_pid"; do
  [ -d "/proc/$p" ] || { echo "process $p ended during the run" >&2; exit 1; }
done
t1=$(date +%s.%N)
a1=$(cpu_ticks "$agent_pid"); b1=$(cpu_ticks "$base_pid")
an1=$(cpu_ns "$agent_pid"); bn1=$(cpu_ns "$base_pid")
s1=$([ -n "$server_pid" ] && [ -d "/proc/$server_pid" ] && cpu_ns "$server_pid" || echo "$s0")
ah=$(hwm_kib "$agent_pid"); bh=$(hwm_kib "$base_pid")

# The agent ends through its own control switch.
"$wine_env" run "$state" 30 "$tmp/$agent" /STOP=0 >/dev/null 2>&1 || true

awk -v t0="$t0" -v t1="$t1" -v clk="$clk" -v a="$((a1 - a0))" -v b="$((b1 - b0))" \
    -v an="$((an1 - an0))" -v bn="$((bn1 - bn0))" -v s="$((s1 - s0))" -v found="${server_pid:+1}" \
    -v ah="$ah" -v bh="$bh" -v secs="$seconds" '
BEGIN {
  el = t1 - t0
  ar = a / clk / el * 3600; br = b / clk / el * 3600
  anr = an / 1e9 / el * 3600; bnr = bn / 1e9 / el * 3600; sr = s / 1e9 / el * 3600
  dm = (ah - bh) / 1024
  printf "idle run: %.0f s (asked %d s)\n", el, secs
  printf "%-28s %16s %16s %14s\n", "process", "CPU s/hour", "CPU s/hour", "peak WS (MiB)"
  printf "%-28s %16s %16s %14s\n", "", "(utime+stime)", "(scheduler)", "(VmHWM)"
  printf "%-28s %16.2f %16.3f %14.1f\n", "agent (X_ copy)", ar, anr, ah / 1024
  printf "%-28s %16.2f %16.3f %14.1f\n", "idle GUI program (baseline)", br, bnr, bh / 1024
  if (found) printf "%-28s %16s %16.3f %14s\n", "wineserver (both, shared)", "-", sr, "-"
  printf "utime+stime count whole clock ticks (1/%d s): %.2f CPU s/hour per tick over this run\n", clk, 3600 / clk / el
  printf "agent working set above the baseline: %.1f MiB\n", dm
  # The scheduler figure is exact; the tick counts only say the same over long runs.
  cpu = an > 0 ? anr : ar
  ok_cpu = cpu < 1; ok_ws = dm < 8
  printf "goal CPU < 1 s/hour:               %s (%.2f)\n", ok_cpu ? "PASS" : "FAIL", cpu
  printf "goal working set < 8 MiB above:    %s (%.1f MiB)\n", ok_ws ? "PASS" : "FAIL", dm
  exit (ok_cpu && ok_ws) ? 0 : 1
}'
