#!/usr/bin/env bash
# The main job: build everything, make a demo setup (test engine as the
# installation engine, a small payload, English and German texts) with the
# package builder, run it under Wine, and report what the engine saw.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
build=${BUILD_DIR:-$root/build}
pack=$build/tools/pack/pack
win=$build/win32
out=$build/demo
state=$build/wine-demo
rm -rf "$out" && mkdir -p "$out"

# Payload: the demo files plus 2 MiB of data so the progress bar moves.
cp "$root"/demo/payload/* "$out/"
head -c 2097152 /dev/urandom >"$out/data.bin"
log_win="Z:$(echo "$out/engine.log" | tr / '\\')"

"$pack" build -o "$out/DemoSetup.exe" --stub "$win/stub.exe" --lang "$root/demo/lang.ini" \
  --activity-bar \
  --add-as "$win/testengine.exe" "engine.exe* /TE_LOG=$log_win /TE_EXIT=3 /TE_SLEEP=1500" \
  "$out/readme.txt" "$out/settings.ini" "$out/data.bin"
echo
"$pack" list "$out/DemoSetup.exe"

cleanup() { "$root/tests/harness/wine_env.sh" stop "$state" >/dev/null 2>&1 || true; }
trap cleanup EXIT
"$root/tests/harness/wine_env.sh" start "$state"
echo
echo "Running DemoSetup.exe under Wine..."
set +e
"$root/tests/harness/wine_env.sh" run "$state" 120 "$out/DemoSetup.exe" /demo
code=$?
set -e
echo
echo "Setup exit code: $code (the engine was told to exit with 3)"
echo "What the engine saw:"
if [ -f "$out/engine.log" ]; then sed 's/^/  /' "$out/engine.log"; else echo "  (the engine did not run)"; fi
[ "$code" -eq 3 ] && [ -f "$out/engine.log" ]
