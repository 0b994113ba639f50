#!/usr/bin/env bash
# Runs scripts/screenshots.sh into a scratch folder and checks that it wrote
# every picture of the README's set, each a PNG of a window's size with more
# than a handful of colours (a blank or all-desktop grab has one or two).
#   tests/screenshots_test.sh   (BUILD_DIR: the build, default build;
#                                SCREENSHOTS_KEEP=DIR: copy the pictures there)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
expected=(setup-extracting space-question msgbox-hebrew disk-prompt agent-download inform-window
          debug-viewer)
min_colours=24

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
start=$SECONDS
"$root/scripts/screenshots.sh" "$out/shots" >"$out/log" 2>&1
rc=$?
cat "$out/log"
echo "screenshots.sh took $((SECONDS - start)) s (exit code $rc)"
failed=0
fail() { echo "FAIL: $*"; failed=1; }
[ "$rc" -eq 0 ] || fail "screenshots.sh ended with $rc"
for name in "${expected[@]}"; do
  f=$out/shots/$name.png
  if [ ! -s "$f" ]; then
    fail "$name.png was not written"
    continue
  fi
  read -r kind w h colours <<<"$(identify -format '%m %w %h %k' "$f" 2>/dev/null)"
  [ "${kind:-}" = PNG ] || { fail "$name.png is not a PNG (${kind:-unreadable})"; continue; }
  # A window with its frame and a little desktop around it, inside the
  # 1024x768 virtual desktop.
  { [ "$w" -ge 200 ] && [ "$w" -le 1040 ] && [ "$h" -ge 100 ] && [ "$h" -le 784 ]; } ||
    fail "$name.png is ${w}x$h, not a window's size"
  [ "$colours" -gt "$min_colours" ] || fail "$name.png has $colours colours: blank"
  # What Wine has not painted yet stays black on the test display; black
  # text covers far less.
  black=$(convert "$f" -fill white +opaque black -negate -format '%[fx:int(100*mean+0.5)]' info:)
  [ "$black" -lt 30 ] || fail "$name.png is $black% black: not painted"
  echo "$name.png: ${w}x$h, $colours colours, $black% black, $(stat -c %s "$f") bytes"
done
for f in "$out"/shots/*; do
  n=$(basename "$f" .png)
  [[ " ${expected[*]} " == *" $n "* ]] || fail "unexpected file $(basename "$f")"
done
if [ -n "${SCREENSHOTS_KEEP:-}" ]; then mkdir -p "$SCREENSHOTS_KEEP" && cp "$out"/shots/* "$SCREENSHOTS_KEEP/"; fi
exit "$failed"
