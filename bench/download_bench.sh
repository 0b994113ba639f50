#!/usr/bin/env bash
# Download throughput of the HTTP client (httpget.exe under Wine) against
# curl and against a bare WinINet read loop (httpget plain: 256 KiB reads, no
# window, no bar, same open flags), all fetching the same file from a
# loopback nginx in the same run, over http and over https (a second nginx
# with a certificate of a throw-away authority that only the bench's Wine
# prefix and curl's --cacert trust).
#   bench/download_bench.sh [BUILD_DIR] [SIZE_MIB] [resume|verify]
# Prints wall time, throughput and CPU time of each, nginx's own request
# time of each http download, the ratios, https
# against http for each of the three, how long the client takes to stop
# after a close request (http, at line speed and on a link throttled to
# 256 KiB/s), and how much the Wine prefix grew. Last, a
# download aborted at 90% and run again: the bytes the server sent the
# second run and its time beside a whole download, and the publisher-signature
# check of the file against its download. With "resume" or "verify" only that.
# Not part of ctest; run on demand after a build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
size_mib=${2:-100}
only=${3:-}
httpget=$build/win32/httpget.exe
[ -x "$httpget" ] || [ -f "$httpget" ] || { echo "missing $httpget (build first)" >&2; exit 1; }
. "$root/bench/lib.sh"
bench_begin download

echo "making a $size_mib MiB file"
head -c $((size_mib * 1048576)) /dev/urandom >"$tmp/www/big.bin"

port=$(bench_free_port)
# $request_time last: nginx's own time for each request, what the server saw
# of a download whatever the program's clock says.
bench_nginx access "$port" '$status $body_bytes_sent "$http_range" $http_user_agent $request_time' "root $tmp/www;"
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

# Each measure runs $rounds times, interleaved; the summary takes the best
# of each (the machine may be busy with other work).
rounds=3
best() {  # key value: keeps the smaller value in $tmp/key
  [ -s "$tmp/$1" ] && awk -v a="$(cat "$tmp/$1")" -v b="$2" 'BEGIN{exit !(a <= b)}' && return
  echo "$2" >"$tmp/$1"
}

run_curl() {  # key, label, url, extra curl args
  local key=$1 label=$2 from=$3 w u s; shift 3
  /usr/bin/time -f "%e %U %S" -o "$tmp/time" curl -s "$@" -o "$tmp/curl.out" "$from" ||
    { echo "$label: failed" >&2; exit 1; }
  cmp -s "$tmp/curl.out" "$tmp/www/big.bin" || { echo "$label: wrong content" >&2; exit 1; }
  rm -f "$tmp/curl.out"
  read -r w u s <"$tmp/time"
  report "$label" "$w" "$u" "$s"
  best "$key.wall" "$w"
}

# Seconds a run took inside the program (its elapsed-ms line).
inside_s() { sed -n 's/^elapsed-ms=//p' "$1" | tr -d '\r' | awk '{printf "%.3f", $1/1000}'; }

run_get() {  # key, label, httpget mode, url, extra httpget args
  local key=$1 label=$2 mode=$3 url=$4; shift 4
  local before after target w u s inside lines served
  target=$tmp/$key.out
  lines=$(wc -l <"$tmp/logs/access.log" 2>/dev/null || echo 0)
  before=$(wineserver_cpu)
  /usr/bin/time -f "%e %U %S" -o "$tmp/time" \
    "$wine_env" run "$state" 900 "$httpget" "$mode" "$url" "Z:${target//\//\\}" "$@" >"$tmp/$key.log" 2>&1 || {
    echo "$label: failed"; cat "$tmp/$key.log"; exit 1; }
  after=$(wineserver_cpu)
  cmp -s "$target" "$tmp/www/big.bin" || { echo "$label: wrong content" >&2; exit 1; }
  rm -f "$target"
  read -r w u s <"$tmp/time"
  inside=$(inside_s "$tmp/$key.log")
  report "$label" "$w" "$u" "$s" "$(awk -v a="$before" -v b="$after" 'BEGIN{printf "%.2f", b-a}')"
  printf "%-28s transfer alone %.2f s\n" "" "$inside"
  best "$key.wall" "$w"
  best "$key.inside" "$inside"
  # The requests this run added to the http server's log (none for https).
  served=$(tail -n +$((lines + 1)) "$tmp/logs/access.log" | awk '{t += $NF; n++} END {if (n) printf "%.3f", t}')
  if [ -n "$served" ]; then
    printf "%-28s nginx request time %.3f s\n" "" "$served"
    best "$key.nginx" "$served"
  fi
}

summary() {  # key label [key prefix of the plain loop and curl to compare with]
  local p=${3:-}
  awk -v n="$2" -v w="$(cat "$tmp/$1.wall")" -v i="$(cat "$tmp/$1.inside")" \
    -v pw="$(cat "$tmp/${p}plain.wall")" -v pi="$(cat "$tmp/${p}plain.inside")" -v c="$(cat "$tmp/${p}curl.wall")" -v b="$bytes" \
    'BEGIN{printf "%-20s run %6.2f s, transfer %6.2f s (%6.1f MiB/s); vs plain %.2fx (run) %.2fx (transfer); vs curl %.1fx (run)\n", n, w, i, b/1048576/i, w/pw, i/pi, w/c}'
}

# One row of the http/https table: best times of key and https-key.
# curl has no transfer time of its own (its run is the transfer).
tls_row() {  # key label
  local hi=- si=-
  [ -s "$tmp/$1.inside" ] && hi=$(cat "$tmp/$1.inside") && si=$(cat "$tmp/https-$1.inside")
  awk -v n="$2" -v hw="$(cat "$tmp/$1.wall")" -v sw="$(cat "$tmp/https-$1.wall")" -v hi="$hi" -v si="$si" -v b="$bytes" \
    'function rate(t) { return sprintf("%6.1f MiB/s", b/1048576/t) }
     BEGIN{
       printf "%-20s run  http %6.2f s %s  https %6.2f s %s  https/http %.2fx\n", n, hw, rate(hw), sw, rate(sw), sw/hw
       if (hi != "-")
         printf "%-20s xfer http %6.2f s %s  https %6.2f s %s  https/http %.2fx\n", "", hi, rate(hi), si, rate(si), si/hi
     }'
}

# A close request posted from another thread after some time: how long until
# the window saw it and until the download call returned.
run_close() {  # label, url, ms
  local label=$1 u=$2 ms=$3 target
  target=$tmp/close.out
  "$wine_env" run "$state" 900 "$httpget" file "$u" "Z:${target//\//\\}" --close-after-ms "$ms" \
    >"$tmp/close.log" 2>&1 || true
  rm -f "$target" "$target".*
  local seen ret err
  seen=$(sed -n 's/^close-seen-ms=//p' "$tmp/close.log" | tr -d '\r')
  ret=$(sed -n 's/^close-return-ms=//p' "$tmp/close.log" | tr -d '\r')
  err=$(sed -n 's/^error=//p' "$tmp/close.log" | tr -d '\r')
  printf "%-28s close after %s ms: seen after %s ms, download returned after %s ms (%s)\n" \
    "$label" "$ms" "${seen:-?}" "${ret:-?}" "${err:-no error}"
}

# A second nginx like the first, every connection throttled to 256 KiB/s:
# a slow link, where the time a read takes decides how soon a close request
# is seen.
slow_port=$(bench_free_port)
bench_nginx slow "$slow_port" '$status $body_bytes_sent' "root $tmp/www; limit_rate 256k;"

# One download of $url into $resume_target counted from the server's side:
# wall time and body bytes of all its requests (nginx's log), and the
# requests as "status bytes range".
counted_get() {  # label
  local log=$tmp/logs/access.log u s
  : >"$log"  # nginx appends; truncation starts the count afresh
  /usr/bin/time -f "%e %U %S" -o "$tmp/time" \
    "$wine_env" run "$state" 900 "$httpget" file "$url" "Z:${resume_target//\//\\}" \
    >"$tmp/$1.log" 2>&1 || { echo "$1: failed"; cat "$tmp/$1.log"; exit 1; }
  cmp -s "$resume_target" "$tmp/www/big.bin" || { echo "$1: wrong content" >&2; exit 1; }
  read -r counted_wall u s <"$tmp/time"
  counted_sent=$(awk '{n += $2} END {print n + 0}' "$log")
  counted_asked=$(awk '{printf "%s%s %s %s", sep, $1, $2, $3; sep = "; "}' "$log")
  rm -f "$resume_target" "$resume_target".*
}

# Aborted once the partial file holds 90%, then run again: what the second
# run cost the server against a whole download in the same run.
resume_target=$tmp/resume.out
run_resume() {
  local cut=$((bytes * 9 / 10)) partial psize
  rm -f "$resume_target" "$resume_target".*
  "$wine_env" run "$state" 900 "$httpget" file "$url" "Z:${resume_target//\//\\}" \
    --abort-at-bytes "$cut" >"$tmp/abort.log" 2>&1 || true
  partial=$(ls "$resume_target".* 2>/dev/null | head -1 || true)
  [ -n "$partial" ] || { echo "resume: no partial file after the abort"; cat "$tmp/abort.log"; exit 1; }
  psize=$(stat -c %s "$partial")
  printf "resume after an abort at %d of %d bytes (partial file %d bytes):\n" "$cut" "$bytes" "$psize"
  counted_get resume
  printf "  second run: %s bytes sent (%.1f MiB), wall %.2f s   [requests: %s]\n" \
    "$counted_sent" "$(awk -v b="$counted_sent" 'BEGIN{print b/1048576}')" "$counted_wall" "$counted_asked"
  counted_get full
  printf "  whole download: %s bytes sent (%.1f MiB), wall %.2f s\n" \
    "$counted_sent" "$(awk -v b="$counted_sent" 'BEGIN{print b/1048576}')" "$counted_wall"
}

# The check a keyed agent makes before it uses a download: SHA-256 of the
# file and the ECDSA P-256 signature, through the system's CNG (httpget
# verify), against downloading the same file, best of $rounds each. The key
# and signature come from the native pack.
run_verify() {
  local pack=$build/tools/pack/pack key v
  [ -x "$pack" ] || { echo "missing $pack (build first)" >&2; exit 1; }
  "$pack" keygen "$tmp/publisher" >/dev/null
  "$pack" sign --key "$tmp/publisher.key" "$tmp/www/big.bin" >/dev/null
  key=$(cat "$tmp/publisher.pub")
  for round in $(seq $rounds); do
    run_get verify-client "client (with bar)" file "$url" >/dev/null
    "$wine_env" run "$state" 300 "$httpget" verify "$key" "$(bench_winpath "$tmp/www/big.bin")" \
      >"$tmp/verify.log" 2>&1 || { echo "verify failed"; cat "$tmp/verify.log"; exit 1; }
    best verify.hash "$(sed -n 's/^hash-ms=//p' "$tmp/verify.log" | tr -d '\r' | awk '{printf "%.3f", $1/1000}')"
    best verify.check "$(inside_s "$tmp/verify.log")"
  done
  v=$(sed -n 's/^verdict=//p' "$tmp/verify.log" | tr -d '\r')
  awk -v d="$(cat "$tmp/verify-client.inside")" -v h="$(cat "$tmp/verify.hash")" \
    -v c="$(cat "$tmp/verify.check")" -v b="$bytes" \
    'BEGIN{printf "publisher signature of %.0f MiB, best of 3:\n", b/1048576
           printf "  download (client, transfer alone) %6.2f s\n", d
           printf "  SHA-256 alone                     %6.2f s (%6.1f MiB/s)\n", h, b/1048576/h
           printf "  whole check (hash + ECDSA)        %6.2f s = %.2fx the download\n", c, c/d}'
  echo "  verdict: $v"
}

prefix_mib() { du -sm "$WINEPREFIX" 2>/dev/null | cut -f1; }
# The first program in a fresh session pays for Wine's start-up.
"$wine_env" run "$state" 120 "$httpget" check >/dev/null 2>&1 || true
prefix_before=$(prefix_mib)
case $only in
  resume) run_resume; exit 0 ;;
  verify) run_verify; exit 0 ;;
esac
# The same file over https, from a server of its own (nginx cannot use
# sendfile under TLS: it encrypts every byte in user space).
tls_port=$(bench_free_port)
bench_nginx_tls tls "$tls_port" '$ssl_protocol $ssl_cipher $http_user_agent' "root $tmp/www;"
tls_url=https://127.0.0.1:$tls_port/big.bin
echo "url: $url ($size_mib MiB), nginx sendfile on loopback"
echo "and: $tls_url, the same file"
for round in $(seq $rounds); do
  echo "round $round"
  run_curl curl "curl" "$url"
  run_get plain "plain WinINet loop (256K)" plain "$url"
  run_get client "client (with bar)" file "$url"
  run_get nobar "client (no bar)" file "$url" --no-bar
  run_curl https-curl "curl https" "$tls_url" --cacert "$bench_ca"
  run_get https-plain "plain loop https (256K)" plain "$tls_url"
  run_get https-client "client https (with bar)" file "$tls_url"
done
echo "https as nginx saw it (protocol, cipher, user agent):"
sort -u "$tmp/logs/tls.log" | sed 's/^/  /'
echo "best of $rounds (run: the whole program under Wine; transfer: the download call alone):"
printf "%-20s run %6.2f s\n" "curl" "$(cat "$tmp/curl.wall")"
summary plain "plain WinINet loop"
summary client "client (with bar)"
summary nobar "client (no bar)"
echo "as nginx saw it (its request time, best of $rounds; goal: client at most 1.3x the plain loop):"
for k in plain client nobar; do
  awk -v n="$k" -v t="$(cat "$tmp/$k.nginx")" -v p="$(cat "$tmp/plain.nginx")" \
    'BEGIN{printf "  %-8s %7.3f s  %.2fx the plain loop\n", n, t, t/p}'
done
printf "%-20s run %6.2f s\n" "curl https" "$(cat "$tmp/https-curl.wall")"
summary https-plain "plain loop https" https-
summary https-client "client https" https-
echo "http against https, best of $rounds:"
tls_row curl "curl"
tls_row plain "plain WinINet loop"
tls_row client "client (with bar)"
run_close "client, line speed" "$url" 100
run_close "client, 256 KiB/s link" "http://127.0.0.1:$slow_port/big.bin" 1000
run_resume
run_verify
echo "Wine prefix grew by $(( $(prefix_mib) - prefix_before )) MiB during the runs (a copy in WinINet's URL cache would show here)"
