#!/usr/bin/env bash
# PNG screenshots of the program's windows under the tests' Wine.
#
#   scripts/screenshots.sh [OUTDIR]
#       what an end user sees, as shown in the README (OUTDIR defaults to
#       docs/screenshots, so a plain run refreshes the README's pictures):
#         setup-extracting.png    the setup window mid-way through extraction
#         space-question.png      the question before extracting to the temp drive
#         msgbox-hebrew.png       a message box in Hebrew (right to left)
#         disk-prompt.png         a disk set asking for its second disk
#         agent-download.png      the update agent asking to download an update
#         inform-window.png       the update agent's inform page
#         debug-viewer.png        the debug viewer with a setup run's lines
#       Prints each file as it is written.
#   scripts/screenshots.sh shot OUT.png WAIT [OPTIONS] -- EXE [ARGS...]
#       starts EXE under Wine, waits for its window and saves it as OUT.png.
#       WAIT is "box" (a message box), "box:CAPTION", "box~TEXT" (a box whose
#       text contains TEXT) or "window:CLASS" (for the main window, whose
#       class is the setup's full path or ".AutoUpdate." + name). OPTIONS:
#       --locale NAME runs EXE in that Unix locale (made under the build
#       folder when the system lacks it), e.g. he_IL.UTF-8 for a Hebrew
#       system (ANSI code page 1255); --progress PERCENT waits until the
#       window's progress bar has reached PERCENT and holds it still.
# Each picture is taken on a Wine virtual desktop of its own (1024x768), so
# that Wine draws captions and frames (there is no window manager) and so that
# windows of programs running beside it (tests) do not get mixed up with its
# windows, on an Xvfb display of the script's own, where they cannot cover it. Every wait is
# for a condition with a deadline; a window that does not come or keeps
# changing ends the run with what the driver saw and a picture of the whole
# screen (OUT.failed.png).
# Uses the build of BUILD_DIR (default: build) and its Wine state; starts the
# tests' Xvfb and Wine when they are not running and stops them again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
build=$(cd "$build" && pwd)
state=$build/wine
bin=$build/win32
wine_env=$root/tests/harness/wine_env.sh
driver=$bin/uidriver.exe
pack=$build/tools/pack/pack

die() { echo "screenshots: $*" >&2; exit 1; }
[ -f "$driver" ] || die "missing $driver (build first)"
command -v xwd >/dev/null || die "xwd missing (x11-apps)"
command -v convert >/dev/null || die "convert missing (imagemagick)"

started_wine=0
xvfb_pid=""
# The Wine session of the tests, and a display of our own: the shots'
# programs draw there, where no window of a test running beside can cover
# them, and the pictures are grabbed from there.
ensure_wine() {
  if ! { [ -s "$state/xvfb.pid" ] && kill -0 "$(cat "$state/xvfb.pid")" 2>/dev/null; }; then
    "$wine_env" start "$state" >/dev/null
    started_wine=1
  fi
  [ -n "$xvfb_pid" ] && return
  local fd_file
  fd_file=$(mktemp)
  # -displayfd picks a free display number and writes it to fd 3.
  setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fd_file" >/dev/null 2>&1 </dev/null &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$fd_file" ] && break; sleep 0.1; done
  [ -s "$fd_file" ] || die "Xvfb did not start"
  export WINE_DISPLAY=":$(cat "$fd_file")"
  rm -f "$fd_file"
}
work=""
server_pid=""
shown=()
# Waits a while for the shots' desktops to end, then stops their Wine
# wrappers (a program still running then ends with the Wine session).
wait_desktops() {
  local end=$((SECONDS + 15)) p
  for p in "${shown[@]}"; do
    while kill -0 "$p" 2>/dev/null && [ "$SECONDS" -lt "$end" ]; do sleep 0.2; done
    kill "$p" 2>/dev/null || true
  done
  shown=()
}
cleanup() {
  wait_desktops
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  if [ -n "$work" ]; then rm -rf "$work"; fi
  if [ "$started_wine" = 1 ]; then "$wine_env" stop "$state" >/dev/null 2>&1 || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# Makes a Unix locale the system lacks under the build folder (LOCPATH).
locale_env() {
  local name=$1 dir=$build/locales
  if locale -a 2>/dev/null | grep -qix "${name/UTF-8/utf8}"; then
    echo "LC_ALL=$name"
    return
  fi
  if [ ! -d "$dir/$name" ]; then
    mkdir -p "$dir"
    localedef -i "${name%%.*}" -f UTF-8 "$dir/$name" >/dev/null 2>&1 ||
      die "cannot make locale $name (package locales)"
  fi
  echo "LOCPATH=$dir LC_ALL=$name"
}

winpath() { echo "Z:$(tr / '\\' <<<"$1")"; }

desk=""
# The driver joins the shot's desktop itself, so its output and exit code
# come back; prints its lines and fails with them.
drive() {
  local out rc=0
  out=$("$wine_env" run "$state" 90 "$driver" --desktop "$desk" "$@" 2>/dev/null) || rc=$?
  printf '%s\n' "$out" | tr -d '\r'
  return "$rc"
}

# Starts a program on the shot's desktop (making the desktop when it is the
# first); its pid in $! of the caller.
on_desktop() {
  "$wine_env" run "$state" 120 explorer.exe "/desktop=$desk,1024x768" "$@" >/dev/null 2>&1 &
}

grab() {
  xwd -root -display "$WINE_DISPLAY" | convert xwd:- +repage "$@"
}

# Grabs the rectangle X,Y,W,H (with a little desktop around it) until two
# grabs in a row are the same picture, and writes it as PNG.
grab_still() {
  local out=$1 rect=$2 x y w h last="" now
  IFS=, read -r x y w h <<<"$rect"
  local crop=(-crop "$((w + 16))x$((h + 16))+$((x - 8))+$((y - 8))" +repage)
  local end=$((SECONDS + 10))
  while [ "$SECONDS" -lt "$end" ]; do
    now=$(grab "${crop[@]}" rgb:- | md5sum)
    if [ "$now" = "$last" ]; then
      mkdir -p "$(dirname "$out")"
      grab "${crop[@]}" -strip "png:$out"
      return 0
    fi
    last=$now
  done
  return 1
}

# Ends a shot that went wrong: what the driver saw, the windows on the
# desktop and a picture of the whole screen.
fail_shot() {
  local out=$1 why=$2 seen=$3
  grab -strip "png:${out%.png}.failed.png" 2>/dev/null || true
  echo "screenshots: $(basename "$out"): $why" >&2
  printf '%s\n' "$seen" | sed 's/^/  driver: /' >&2
  drive --timeout 1 windows 2>/dev/null | sed 's/^/  on the desktop: /' >&2 || true
  echo "  screen: ${out%.png}.failed.png" >&2
  exit 1
}

# shot OUT WAIT [--locale NAME] [--progress PERCENT] [--then FUNC] [--after FUNC] -- EXE ARGS...
#   WAIT: box, box:CAPTION, box~TEXT (a box whose text contains TEXT) or
#   window:CLASS. --progress: wait until the window's progress bar has
#   reached PERCENT and hold the program still for the picture. --then: a
#   function run once the window is up (on the same desktop, $desk). --after:
#   one run after the window was closed (e.g. to end the agent behind a box).
shot() {
  local out=$1 wait=$2 loc="" progress="" then="" after=""
  shift 2
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    case "$1" in
      --locale) loc=$2 ;;
      --progress) progress=$2 ;;
      --then) then=$2 ;;
      --after) after=$2 ;;
      *) die "shot: unknown option $1" ;;
    esac
    shift 2
  done
  [ "${1:-}" = "--" ] && shift
  [ $# -ge 1 ] || die "shot: no program"
  ensure_wine
  # A fresh desktop per shot: a desktop that has ended leaves its name behind.
  desk=Shot$$-$RANDOM
  local envs=()
  if [ -n "$loc" ]; then read -r -a envs <<<"$(locale_env "$loc")"; fi
  env "${envs[@]}" "$wine_env" run "$state" 120 explorer.exe "/desktop=$desk,1024x768" "$@" \
    >/dev/null 2>&1 &
  local pid=$! info rect="" close=() resume=()
  case "$wait" in
    box|box:*|box~*)
      local sel=()
      case "$wait" in
        box:*) sel=(--title "${wait#box:}") ;;
        box~*) sel=(--contains "${wait#box~}") ;;
      esac
      info=$(drive --timeout 30 "${sel[@]}" wait-box wait-painted read) || fail_shot "$out" "no message box" "$info"
      rect=$(sed -n 's/^box_rect=//p' <<<"$info")
      # Declined with the second button (No, Cancel) where there is one.
      local button=1
      grep -q '^buttons=[^|]*$' <<<"$info" && button=0
      close=(drive --timeout 20 "${sel[@]}" wait-box click "$button" wait-gone)
      ;;
    window:*)
      local cls=${wait#window:}
      local steps=(wait-window "$cls" window "$cls")
      if [ -n "$progress" ]; then
        # Held still at once: a picture of whatever it has painted by then.
        steps+=(wait-progress "$cls" "$progress" suspend "$cls")
        resume=(drive resume "$cls")
      else
        steps+=(wait-painted-window "$cls")
      fi
      info=$(drive --timeout 30 "${steps[@]}") || fail_shot "$out" "no window $cls" "$info"
      rect=$(sed -n 's/^rect=//p' <<<"$info")
      # A first close request may only stop a running extraction.
      close=(drive --timeout 20 post "$cls" 16 0 0 sleep 300 post "$cls" 16 0 0 wait-gone-window "$cls")
      ;;
    *) die "WAIT must be box, box:CAPTION, box~TEXT or window:CLASS" ;;
  esac
  [ -n "$rect" ] || fail_shot "$out" "the driver gave no position" "$info"
  if [ -n "$then" ]; then "$then"; fi
  grab_still "$out" "$rect" || fail_shot "$out" "the window kept changing" "$info"
  if [ ${#resume[@]} -gt 0 ]; then "${resume[@]}" >/dev/null || true; fi
  "${close[@]}" >/dev/null 2>&1 || true
  if [ -n "$after" ]; then "$after"; fi
  # The desktop ends with its last window, on its own time: waited for at
  # the end, all together.
  shown+=("$pid")
  echo "$out"
}

if [ "${1:-}" = shot ]; then
  shift
  shot "$@"
  exit 0
fi

outdir=${1:-$root/docs/screenshots}
mkdir -p "$outdir"
outdir=$(cd "$outdir" && pwd)
[ -x "$pack" ] || die "missing $pack (build first)"
work=$(mktemp -d)
engine=$bin/testengine.exe
# A setup extracts into a temporary folder named after its file's time of
# day; the tests' setups use 3 to 23 o'clock, these one o'clock.
one_oclock() { touch -d "$(date +%F) 01:$2:10" "$1"; }

# 1. The setup window mid-way: every file is a step of its progress bar,
# and 300 files of 256 KB take long enough to catch it there.
mkdir -p "$work/payload"
head -c $((300 * 262144)) /dev/urandom | split -b 262144 -d -a 3 --additional-suffix=.bin - "$work/payload/data"
printf '[English]\ns1=Extracting Files...\n' >"$work/en.ini"
"$pack" build --quiet -o "$work/setup.exe" --stub "$bin/stub.exe" --lang "$work/en.ini" \
  --store --add-as "$engine" "engine.exe*" "$work/payload"
one_oclock "$work/setup.exe" 10
shot "$outdir/setup-extracting.png" "window:$(winpath "$work/setup.exe")" --progress 40 \
  -- "$work/setup.exe"

# 2. The space question, which --confirm-temp-extraction puts every time.
"$pack" build --quiet -o "$work/ask.exe" --stub "$bin/stub.exe" --confirm-temp-extraction \
  --add-as "$engine" "engine.exe*" "$work/payload/data001.bin"
one_oclock "$work/ask.exe" 11
shot "$outdir/space-question.png" "box~will extract files" -- "$work/ask.exe"

# 3. Right to left. Hebrew: "Confirm" / "Tarsen will extract the files to a
# temporary folder. Note: 12 MB free are needed. Continue with the installation?"
shot "$outdir/msgbox-hebrew.png" "box" --locale he_IL.UTF-8 -- "$bin/msgboxdemo.exe" \
  --font Tahoma,8,177 --charset 177 --call confirm --mode 0 \
  "Tarsen יחלץ את הקבצים לתיקייה זמנית.<P><B>שים לב:</B> נדרשים 12 MB פנויים.<P><P>להמשיך בהתקנה?" "אישור"

# 4. A three-disk set started without its second disk beside the first.
mkdir -p "$work/disks"
"$pack" build --quiet -o "$work/disks/disks.exe" --stub "$bin/stub.exe" --disks 3 --level 1 \
  --add-as "$engine" "engine.exe*" "$work"/payload/data00[0-8].bin
mv "$work/disks/disks.exe.002" "$work/"
one_oclock "$work/disks/disks.exe" 12
shot "$outdir/disk-prompt.png" "box~DISK #2" -- "$work/disks/disks.exe"

# 5 and 6. The update agent of examples/autoupdate, its update location
# served from the loopback. Its X_ copy deletes itself through a script of
# one fixed name in Wine's temporary folder: the tests' lock keeps two
# deletions apart.
close_agent() {
  local x=".AutoUpdate.X_MyApp_AU"
  (
    flock 9
    drive --timeout 20 post "$x" 16 0 0 sleep 300 post "$x" 16 0 0 wait-gone-window "$x" >/dev/null || true
    local end=$((SECONDS + 30))
    while [ -e "$work/myapp/product/X_MyApp_AU.exe" ] || [ -e "$work/inform/X_MyApp_AU.exe" ]; do
      [ "$SECONDS" -lt "$end" ] || break
      sleep 0.2
    done
  ) 9>"$state/selfdelete.lock"
}
for v in http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy; do unset "$v"; done
mkdir -p "$work/myapp"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/myapp" >"$work/http.log" 2>&1 &
server_pid=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^Serving HTTP on .* port \([0-9]*\).*/\1/p' "$work/http.log")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || die "the HTTP server did not start: $(cat "$work/http.log")"
UPDATE_URL=http://127.0.0.1:$port "$root/examples/autoupdate/make.sh" "$build" "$work/myapp" \
  >"$work/make.log" 2>&1 || die "examples/autoupdate/make.sh failed: $(cat "$work/make.log")"
mv "$work/myapp/server"/* "$work/myapp/"
cp -r "$work/myapp/product" "$work/inform"
# The agent's first tick probes (ProbeSecondsLast=0) and asks before downloading.
shot "$outdir/agent-download.png" "box~A new version of" --after close_agent \
  -- "$work/myapp/product/MyApp_AU.exe"
# The same offer as an inform page (a fresh copy of the product folder).
sed -i 's/^AutoInform=0/AutoInform=1/' "$work/myapp/MyApp.INFO"
shot "$outdir/inform-window.png" "window:KRichEditBox" --after close_agent \
  -- "$work/inform/MyApp_AU.exe"

# 7. The debug viewer with the lines of a setup run started beside it.
"$pack" build --quiet -o "$work/small.exe" --stub "$bin/stub.exe" --add-as "$engine" "engine.exe* /TE_ATOM"
one_oclock "$work/small.exe" 13
send_setup_lines() {
  on_desktop "$work/small.exe"
  drive --timeout 40 wait-text .KDebug. "==== STUB END ====" >/dev/null ||
    fail_shot "$outdir/debug-viewer.png" "no setup lines in the viewer" "$(drive --timeout 1 window .KDebug.)"
}
shot "$outdir/debug-viewer.png" "window:.KDebug." --then send_setup_lines -- "$bin/debugview.exe"
