# Shared prologue of the Wine benchmarks, sourced after root and build are
# set: a scratch folder under the build, the benchmarks' own Wine prefix,
# loopback nginx servers, and their clean-up when the script exits.
#   . "$root/bench/lib.sh"; bench_begin NAME
# Gives: $tmp (empty, with www/ and logs/), $state, $wine_env.
# https: bench_nginx_tls (below) after "$wine_env" start.

bench_begin() {
  tmp=$build/bench-tmp/$1
  rm -rf "$tmp"
  mkdir -p "$tmp/www" "$tmp/logs"
  state=$build/wine-bench
  wine_env=$root/tests/harness/wine_env.sh
  bench_nginx_pids=()
  bench_ca=
  bench_trusted=
  trap bench_cleanup EXIT
}

bench_cleanup() {
  local pid
  for pid in "${bench_nginx_pids[@]}"; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  # The prefix outlives the run; a throw-away authority must not stay trusted in it.
  if [ -n "$bench_trusted" ]; then
    "$wine_env" run "$state" 60 "$build/win32/certtrust.exe" remove "$(bench_winpath "$bench_ca")" \
      >/dev/null 2>&1 || echo "could not remove the bench authority from $state's prefix" >&2
  fi
  "$wine_env" stop "$state" >/dev/null 2>&1 || true
  rm -rf "$tmp"
}

bench_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# A host path as the Windows programs under Wine see it.
bench_winpath() { local p=$1; echo "Z:${p//\//\\}"; }

# bench_nginx NAME PORT LOG_FORMAT SERVER_LINES [READY_PATH]
# Starts nginx on 127.0.0.1:PORT with the access log $tmp/logs/NAME.log in
# LOG_FORMAT (nginx variables, in single quotes), SERVER_LINES inside its
# server block, and waits until it answers READY_PATH (default /).
bench_nginx() { bench_nginx_start http "$@"; }

# bench_nginx_tls: the same over https (the same arguments). Its certificate
# names 127.0.0.1 and localhost and is issued by a throw-away authority,
# $bench_ca, made in $tmp and trusted by the bench's Wine prefix until the
# script exits (Wine must be started); curl needs --cacert "$bench_ca". The
# host's trust store is never touched.
bench_nginx_tls() {
  [ -n "$bench_ca" ] || bench_tls_authority
  bench_nginx_start https "$@"
}

bench_tls_authority() {
  local dir=$tmp/tls certtrust=$build/win32/certtrust.exe out
  [ -f "$certtrust" ] || { echo "missing $certtrust (build first)" >&2; exit 1; }
  command -v openssl >/dev/null || { echo "openssl is not installed" >&2; exit 1; }
  mkdir -p "$dir"
  printf '[req]\ndistinguished_name=dn\n[dn]\n[v3]\n%s\n%s\n%s\n' \
    'basicConstraints=critical,CA:TRUE' 'keyUsage=critical,keyCertSign,cRLSign' \
    'subjectKeyIdentifier=hash' >"$dir/ca.ext"
  # Wine's host-name check reads only the DNS entries, so the address is one too.
  printf '%s\n' 'basicConstraints=CA:FALSE' 'keyUsage=critical,digitalSignature,keyEncipherment' \
    'extendedKeyUsage=serverAuth' 'subjectAltName=DNS:127.0.0.1,IP:127.0.0.1,DNS:localhost' >"$dir/server.ext"
  { openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/ca.key" -out "$dir/ca.pem" -days 2 \
      -subj "/CN=Setup Stub Bench CA" -config "$dir/ca.ext" -extensions v3 &&
    openssl req -newkey rsa:2048 -nodes -keyout "$dir/server.key" -out "$dir/server.csr" \
      -subj /CN=127.0.0.1 &&
    openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
      -set_serial "$$$(date +%s)" -out "$dir/server.pem" -days 2 -extfile "$dir/server.ext"
  } >"$dir/openssl.log" 2>&1 || { echo "openssl failed:" >&2; cat "$dir/openssl.log" >&2; exit 1; }
  # Served as a chain, as a real server sends it.
  cat "$dir/server.pem" "$dir/ca.pem" >"$dir/chain.pem"
  bench_ca=$dir/ca.pem
  bench_trusted=1
  out=$("$wine_env" run "$state" 60 "$certtrust" add "$(bench_winpath "$bench_ca")" 2>&1 | tr -d '\r') || true
  case "$out" in
  *present=1*) ;;
  *) echo "certtrust add failed: $out" >&2; exit 1 ;;
  esac
}

bench_nginx_start() {  # scheme, then bench_nginx's arguments
  local scheme=$1 name=$2 port=$3 format=$4 lines=$5 ready=${6:-/} bin listen=$3 curl_ca=()
  if [ "$scheme" = https ]; then
    listen="$port ssl"
    lines="ssl_certificate $tmp/tls/chain.pem; ssl_certificate_key $tmp/tls/server.key; $lines"
    curl_ca=(--cacert "$bench_ca")
  fi
  bin=$(command -v nginx || echo /usr/sbin/nginx)
  [ -x "$bin" ] || { echo "nginx is not installed" >&2; exit 1; }
  cat >"$tmp/$name.conf" <<CONF
daemon off;
worker_processes 1;
pid $tmp/$name.pid;
error_log $tmp/logs/error.log;
events { worker_connections 64; }
http {
  log_format bench '$format';
  access_log $tmp/logs/$name.log bench;
  client_body_temp_path $tmp/body;
  proxy_temp_path $tmp/proxy;
  fastcgi_temp_path $tmp/fastcgi;
  uwsgi_temp_path $tmp/uwsgi;
  scgi_temp_path $tmp/scgi;
  sendfile on;
  server {
    listen 127.0.0.1:$listen;
    $lines
  }
}
CONF
  "$bin" -p "$tmp" -c "$tmp/$name.conf" -e "$tmp/logs/error.log" &
  bench_nginx_pids+=($!)
  local i
  for i in $(seq 50); do curl -s "${curl_ca[@]}" -o /dev/null "$scheme://127.0.0.1:$port$ready" && return 0; sleep 0.1; done
  echo "nginx $name did not answer on port $port" >&2
  exit 1
}
