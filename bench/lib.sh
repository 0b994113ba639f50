# Shared prologue of the Wine benchmarks, sourced after root and build are
# set: a scratch folder under the build, the benchmarks' own Wine prefix,
# loopback nginx servers, and their clean-up when the script exits.
#   . "$root/bench/lib.sh"; bench_begin NAME
# Gives: $tmp (empty, with www/ and logs/), $state, $wine_env.

bench_begin() {
  tmp=$build/bench-tmp/$1
  rm -rf "$tmp"
  mkdir -p "$tmp/www" "$tmp/logs"
  state=$build/wine-bench
  wine_env=$root/tests/harness/wine_env.sh
  bench_nginx_pids=()
  trap bench_cleanup EXIT
}

bench_cleanup() {
  local pid
  for pid in "${bench_nginx_pids[@]}"; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  "$wine_env" stop "$state" >/dev/null 2>&1 || true
  rm -rf "$tmp"
}

bench_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# bench_nginx NAME PORT LOG_FORMAT SERVER_LINES [READY_PATH]
# Starts nginx on 127.0.0.1:PORT with the access log $tmp/logs/NAME.log in
# LOG_FORMAT (nginx variables, in single quotes), SERVER_LINES inside its
# server block, and waits until it answers READY_PATH (default /).
bench_nginx() {
  local name=$1 port=$2 format=$3 lines=$4 ready=${5:-/} bin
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
    listen 127.0.0.1:$port;
    $lines
  }
}
CONF
  "$bin" -p "$tmp" -c "$tmp/$name.conf" -e "$tmp/logs/error.log" &
  bench_nginx_pids+=($!)
  local i
  for i in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port$ready" && return 0; sleep 0.1; done
  echo "nginx $name did not answer on port $port" >&2
  exit 1
}
