#!/usr/bin/env bash
# PNG screenshots of the program's windows on the tests' Xvfb display.
#
#   scripts/screenshots.sh [OUTDIR]
#       the main window during a setup run in English and Hebrew, and
#       the message box with a bold heading in English, Hebrew (177) and
#       Arabic (178); OUTDIR defaults to $BUILD_DIR/screenshots
#   scripts/screenshots.sh shot OUT.png WAIT [--locale NAME] -- EXE [ARGS...]
#       starts EXE under Wine, waits for its window and saves it as OUT.png.
#       WAIT is "box" (a message box), "box:CAPTION", or "window:CLASS" (for
#       the main window, whose class is the setup's full path or
#       ".AutoUpdate." + name). --locale runs EXE in that Unix locale (made
#       under the build folder when the system lacks it), e.g. he_IL.UTF-8
#       for a Hebrew system (ANSI code page 1255).
# Windows are shown on a Wine virtual desktop (1024x768 at the screen's top
# left), so that Wine draws their captions and frames: the test display runs
# no window manager. Uses the build of BUILD_DIR (default: build) and its Wine
# state; starts Xvfb and Wine when they are not running and stops them again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
build=$(cd "$build" && pwd)
state=$build/wine
bin=$build/win32
wine_env=$root/tests/harness/wine_env.sh
driver=$bin/uidriver.exe

die() { echo "screenshots: $*" >&2; exit 1; }
[ -x "$driver" ] || [ -f "$driver" ] || die "missing $driver (build first)"
command -v xwd >/dev/null || die "xwd missing (x11-apps)"
command -v convert >/dev/null || die "convert missing (imagemagick)"

started_wine=0
ensure_wine() {
  if [ -s "$state/xvfb.pid" ] && kill -0 "$(cat "$state/xvfb.pid")" 2>/dev/null; then
    return
  fi
  "$wine_env" start "$state" >/dev/null
  started_wine=1
}
cleanup() {
  if [ "$started_wine" = 1 ]; then "$wine_env" stop "$state" >/dev/null 2>&1 || true; fi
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

desktop=()
# The driver joins the programs' virtual desktop; explorer does not hand on
# exit codes, so failures are read from the driver's "error=" lines.
drive() {
  local out
  out=$("$wine_env" run "$state" 60 "${desktop[@]}" "$driver" "$@" 2>/dev/null) || true
  printf '%s\n' "$out"
  ! grep -q '^error=' <<<"$out"
}

# shot OUT WAIT [--locale NAME] -- EXE ARGS...
shot() {
  local out=$1 wait=$2 loc=""
  shift 2
  if [ "${1:-}" = "--locale" ]; then loc=$2; shift 2; fi
  [ "${1:-}" = "--" ] && shift
  [ $# -ge 1 ] || die "shot: no program"
  ensure_wine
  # A fresh desktop per shot: a desktop that has ended leaves its name behind.
  desktop=(explorer.exe "/desktop=Shot$$-$RANDOM,1024x768")
  local envs=()
  if [ -n "$loc" ]; then read -r -a envs <<<"$(locale_env "$loc")"; fi
  env "${envs[@]}" "$wine_env" run "$state" 120 "${desktop[@]}" "$@" >/dev/null 2>&1 &
  local pid=$!
  sleep 2  # the program makes the desktop, which the driver then joins
  local info rect="" close=()
  case "$wait" in
    box|box:*)
      local sel=()
      [ "$wait" != box ] && sel=(--title "${wait#box:}")
      info=$(drive --timeout 60 "${sel[@]}" wait-box read) || { kill "$pid" 2>/dev/null; die "no box: $info"; }
      rect=$(sed -n 's/^box_rect=//p' <<<"$info" | tr -d '\r')
      close=(drive "${sel[@]}" key ESC)
      ;;
    window:*)
      local cls=${wait#window:}
      info=$(drive --timeout 60 wait-window "$cls" window "$cls") || { kill "$pid" 2>/dev/null; die "no window: $info"; }
      rect=$(sed -n 's/^rect=//p' <<<"$info" | tr -d '\r')
      # A first close request may only stop a running transfer.
      close=(drive post "$cls" 16 0 0 sleep 500 post "$cls" 16 0 0)
      ;;
    *) die "WAIT must be box, box:CAPTION or window:CLASS" ;;
  esac
  sleep 1  # let the window finish painting
  local crop=()
  if [ -n "$rect" ]; then
    IFS=, read -r x y w h <<<"$rect"
    # A little of the desktop around the window.
    crop=(-crop "$((w + 16))x$((h + 16))+$((x - 8))+$((y - 8))" +repage)
  fi
  mkdir -p "$(dirname "$out")"
  xwd -root -display ":$(cat "$state/display")" | convert xwd:- +repage "${crop[@]}" "png:$out"
  "${close[@]}" >/dev/null 2>&1 || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$out"
}

if [ "${1:-}" = shot ]; then
  shift
  shot "$@"
  exit 0
fi

outdir=${1:-$build/screenshots}
demo=$bin/msgboxdemo.exe
shot "$outdir/msgbox-english.png" "box:Confirm" -- "$demo" --call confirm --mode 0 \
  "Tarsen will extract files to your Temp Drive (C:\\)<P><P>Estimated space required on your Temp drive is: <T>  12 MB<P>Free space available on your Temp drive is: <T>  2048 MB<P><P>Continue with Setup?" \
  "Confirm"
# Hebrew: "Confirm" / "Tarsen will extract the files to a temporary folder. Continue with the installation?"
shot "$outdir/msgbox-hebrew.png" "box" --locale he_IL.UTF-8 -- "$demo" --font Tahoma,8,177 \
  --charset 177 --call confirm --mode 0 \
  "Tarsen יחלץ את הקבצים לתיקייה זמנית.<P><B>שים לב:</B> נדרשים 12 MB פנויים.<P><P>להמשיך בהתקנה?" "אישור"
# Arabic: "Attention" / "Please insert disk 2 and press OK to continue"
shot "$outdir/msgbox-arabic.png" "box" --locale ar_EG.UTF-8 -- "$demo" --font Tahoma,8,178 \
  --charset 178 --call attention --mode 0 \
  "الرجاء إدخال <B>القرص رقم 2</B> ثم اضغط موافق للمتابعة" "تنبيه" \
  --buttons "|&موافق|&إلغاء|&نعم|&لا|&إحباط|&إعادة|&تجاهل|"

# The main window during a setup run, left-to-right and right-to-left: a
# setup with 40 MB of data keeps the window up while it extracts.
pack=$build/tools/pack/pack
work=$(mktemp -d)
trap 'rm -rf "$work"; cleanup' EXIT
head -c 40000000 /dev/urandom >"$work/data.bin"
printf '[English]\ns1=Extracting Files...\n' >"$work/en.ini"
# Hebrew (code page 1255): "Extracting files..."
printf '[Hebrew]\ns1=\xee\xe7\xec\xf5 \xf7\xe1\xf6\xe9\xed...\nCharset=177\n' >"$work/he.ini"
for lang in en he; do
  "$pack" build --quiet -o "$work/setup_$lang.exe" --stub "$bin/stub.exe" --lang "$work/$lang.ini" \
    --activity-bar --add-as "$bin/testengine.exe" "engine.exe*" "$work/data.bin"
done
cls_of() { echo "Z:$(tr / '\\' <<<"$1")"; }
shot "$outdir/main-window-english.png" "window:$(cls_of "$work/setup_en.exe")" -- "$work/setup_en.exe"
shot "$outdir/main-window-hebrew.png" "window:$(cls_of "$work/setup_he.exe")" --locale he_IL.UTF-8 \
  -- "$work/setup_he.exe"
