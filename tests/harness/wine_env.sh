#!/usr/bin/env bash
# Private Wine environment for the tests: a 32-bit prefix and an Xvfb display
# kept under one state folder.
#   wine_env.sh start STATE           make the prefix (once), start Xvfb and a wineserver
#   wine_env.sh stop STATE            stop what start started
#   wine_env.sh run STATE SECS EXE .. run a Windows program, exit with its code
#                                     (on WINE_DISPLAY instead when that is set)
#   wine_env.sh env STATE             print the environment (for sourcing)
set -u
cmd=${1:?command}; state=${2:?state folder}
state=$(mkdir -p "$state" && cd "$state" && pwd)
export WINEPREFIX=$state/prefix WINEARCH=win32 WINEDEBUG=-all
# No Mono/Gecko install prompts, no desktop menu entries.
# WINE_EXTRA_DLLOVERRIDES: a test's own additions (e.g. "bcrypt=d" to run
# a program on a system without that library).
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d${WINE_EXTRA_DLLOVERRIDES:+;$WINE_EXTRA_DLLOVERRIDES}"

load_display() {
  [ -s "$state/display" ] && export DISPLAY=":$(cat "$state/display")"
}

case "$cmd" in
start)
  if [ -s "$state/xvfb.pid" ] && kill -0 "$(cat "$state/xvfb.pid")" 2>/dev/null; then
    :
  else
    rm -f "$state/display"
    # -displayfd picks a free display number and writes it to fd 3.
    setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
      3>"$state/display" >"$state/xvfb.log" 2>&1 </dev/null &
    echo $! >"$state/xvfb.pid"
    for _ in $(seq 100); do [ -s "$state/display" ] && break; sleep 0.1; done
    [ -s "$state/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
  fi
  load_display
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "creating Wine prefix $WINEPREFIX"
    timeout 240 wineboot -i >"$state/wineboot.log" 2>&1 || { cat "$state/wineboot.log" >&2; exit 1; }
  fi
  # A persistent wineserver saves its start-up on every program the tests run.
  setsid wineserver -p >/dev/null 2>&1 </dev/null &
  sleep 0.2
  # Start Wine's own session processes (services, explorer) here, with no
  # test's output attached: started by a test's first program they would
  # inherit its output pipe and keep the test runner waiting for its end.
  timeout 120 wineboot >/dev/null 2>&1 </dev/null || true
  echo "wine ready: DISPLAY=$DISPLAY WINEPREFIX=$WINEPREFIX"
  ;;
stop)
  load_display
  wineserver -k >/dev/null 2>&1
  if [ -s "$state/xvfb.pid" ]; then
    kill "$(cat "$state/xvfb.pid")" 2>/dev/null
    rm -f "$state/xvfb.pid" "$state/display"
  fi
  echo "wine stopped"
  ;;
run)
  secs=${3:?seconds}; shift 3
  load_display
  if [ -n "${WINE_DISPLAY:-}" ]; then export DISPLAY=$WINE_DISPLAY; fi
  # Through a file: Wine's helper processes started by the program would
  # inherit a pipe and keep the test runner waiting after the program ended.
  out=$(mktemp)
  timeout -k 5 "$secs" wine "$@" >"$out" 2>&1 </dev/null
  rc=$?
  cat "$out"; rm -f "$out"
  exit $rc
  ;;
env)
  load_display
  echo "export WINEPREFIX='$WINEPREFIX' WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES='$WINEDLLOVERRIDES' DISPLAY='${DISPLAY:-}'"
  ;;
*) echo "unknown command $cmd" >&2; exit 2 ;;
esac
