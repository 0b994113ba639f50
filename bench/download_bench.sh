#!/usr/bin/env bash
# Download throughput of the HTTP client (httpget.exe under Wine) against
# curl, both fetching the same file from a loopback nginx in the same run.
#   bench/download_bench.sh [BUILD_DIR] [SIZE_MIB]
# Prints wall time, throughput and CPU time of each, and the ratio. The
# client runs twice: with its default 2 ms message-dispatching pause before
# each 8 KB read, and with the pause off (dispatch only) to show its cost.
# Not part of ctest; run on demand after a build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
size_mib=${2:-100}
httpget=$build/win32/httpget.exe
[ -x "$httpget" ] || [ -f "$httpget" ] || { echo "missing $httpget (build first)" >&2; exit 1; }
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || { echo "nginx is not installed" >&2; exit 1; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

tmp=$build/bench-tmp/download
rm -rf "$tmp"
mkdir -p "$tmp/www" "$tmp/logs"
state=$build/wine-bench
wine_env=$root/tests/harness/wine_env.sh
nginx_pid=
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  "$wine_env" stop "$state" >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT

echo "making a $size_mib MiB file"
head -c $((size_mib * 1048576)) /dev/urandom >"$tmp/www/big.bin"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$tmp/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $tmp/nginx.pid;
error_log $tmp/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $tmp/body;
  proxy_temp_path $tmp/proxy;
  fastcgi_temp_path $tmp/fastcgi;
  uwsgi_temp_path $tmp/uwsgi;
  scgi_temp_path $tmp/scgi;
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    root $tmp/www;
  }
}
EOF
"$nginx_bin" -p "$tmp" -c "$tmp/nginx.conf" -e "$tmp/logs/error.log" &
nginx_pid=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
url=http://127.0.0.1:$port/big.bin

"$wine_env" start "$state" >/dev/null
eval "$("$wine_env" env "$state")"

# CPU seconds (user+sys) of this prefix's wineserver, which is no child of ours.
wineserver_cpu() {
  local pid tck
  tck=$(getconf CLK_TCK)
  for pid in $(pgrep -x 'wineserver(32|64)?' || true); do
    if tr '\0' '\n' 2>/dev/null </proc/$pid/environ | grep -qx "WINEPREFIX=$WINEPREFIX"; then
      awk -v t="$tck" '{printf "%.2f", ($14+$15)/t}' /proc/$pid/stat
      return
    fi
  done
  echo 0
}

bytes=$((size_mib * 1048576))
report() {  # name wall user sys [extra cpu]
  local name=$1 wall=$2 user=$3 sys=$4 extra=${5:-0}
  awk -v n="$name" -v w="$wall" -v u="$user" -v s="$sys" -v x="$extra" -v b="$bytes" \
    'BEGIN{printf "%-28s wall %7.2f s  %8.1f MiB/s  cpu user %6.2f s sys %6.2f s  (+wineserver %.2f s)\n", n, w, b/1048576/w, u, s, x}'
}

run_curl() {
  /usr/bin/time -f "%e %U %S" -o "$tmp/time" curl -s -o "$tmp/curl.out" "$url"
  cmp -s "$tmp/curl.out" "$tmp/www/big.bin" || { echo "curl: wrong content" >&2; exit 1; }
  rm -f "$tmp/curl.out"
  read -r w u s <"$tmp/time"
  report "curl" "$w" "$u" "$s"
  echo "$w" >"$tmp/curl.wall"
}

run_client() {  # label, extra httpget args
  local label=$1; shift
  local before after target
  target=$tmp/client.out
  before=$(wineserver_cpu)
  /usr/bin/time -f "%e %U %S" -o "$tmp/time" \
    "$wine_env" run "$state" 900 "$httpget" file "$url" "Z:${target//\//\\}" "$@" >"$tmp/client.log" 2>&1 || {
    echo "$label: failed"; cat "$tmp/client.log"; exit 1; }
  after=$(wineserver_cpu)
  cmp -s "$target" "$tmp/www/big.bin" || { echo "$label: wrong content" >&2; exit 1; }
  rm -f "$target"
  read -r w u s <"$tmp/time"
  local inside
  inside=$(sed -n 's/^elapsed-ms=//p' "$tmp/client.log" | tr -d '\r')
  report "$label" "$w" "$u" "$s" "$(awk -v a="$before" -v b="$after" 'BEGIN{printf "%.2f", b-a}')"
  awk -v ms="$inside" -v b="$bytes" -v c="$(cat "$tmp/curl.wall")" -v w="$w" \
    'BEGIN{printf "%-28s transfer alone %.2f s (%.1f MiB/s); curl is %.1fx faster (whole run), %.1fx (transfer)\n", "", ms/1000, b/1048576/(ms/1000), w/c, (ms/1000)/c}'
}

cache_mib() { du -sm "$WINEPREFIX/drive_c/users" 2>/dev/null | cut -f1; }
cache_before=$(cache_mib)
echo "url: $url ($size_mib MiB), nginx sendfile on loopback"
run_curl
run_client "client (default: 2 ms pause)"
run_client "client (pause off)" --pause 0
run_client "client (2 ms pause, no bar)" --no-bar
run_client "client (pause off, no bar)" --pause 0 --no-bar
echo "Wine prefix user folders grew by $(( $(cache_mib) - cache_before )) MiB during the runs (WinINet's URL cache keeps a copy of the file)"
