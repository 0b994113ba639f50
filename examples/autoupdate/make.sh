#!/usr/bin/env bash
# Makes the files of an auto-updating product "MyApp" from a build or an
# installation of the tools:
#   examples/autoupdate/make.sh BUILD_DIR OUT_DIR
#   PREFIX/share/setupstub/examples/autoupdate/make.sh PREFIX OUT_DIR
# OUT_DIR/product/  what lies beside the installed product: the agent
#                   MyApp_AU.exe and its settings file MyApp.original
# OUT_DIR/server/   what lies at the update location: MyApp.INFO, the update
#                   setup MyApp_Update_<version>.exe and the inform file
#                   MyApp.inform
# Environment: UPDATE_URL (default http://localhost:8080), UPDATE_TOKEN
# (default MyApp-7f3a9c; keep your own secret), VERSION_OLD (101),
# VERSION_NEW (102), PACK (default BUILD_DIR/tools/pack/pack, or PREFIX/bin/pack).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR|PREFIX OUT_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
out=$2
if [ -f "$build/share/setupstub/stub.exe" ]; then
  # An installation: pack in bin, the Windows programs in share/setupstub.
  pack=${PACK:-$build/bin/pack}
  stub=$build/share/setupstub/stub.exe
  engine=$build/share/setupstub/example_engine.exe
else
  pack=${PACK:-$build/tools/pack/pack}
  stub=$build/win32/stub.exe
  engine=$build/win32/example_engine.exe
fi
url=${UPDATE_URL:-http://localhost:8080}
token=${UPDATE_TOKEN:-MyApp-7f3a9c}
old=${VERSION_OLD:-101}
new=${VERSION_NEW:-102}
for f in "$pack" "$stub" "$engine"; do
  [ -f "$f" ] || { echo "missing $f (build first: scripts/build.sh)" >&2; exit 1; }
done
for v in "$old" "$new"; do
  [[ $v =~ ^[0-9]+$ ]] || { echo "versions are whole numbers, got \"$v\"" >&2; exit 2; }
done
[ "$new" -gt "$old" ] || { echo "VERSION_NEW ($new) must be above VERSION_OLD ($old)" >&2; exit 2; }

agent=MyApp_AU.exe
info=MyApp.INFO
update=MyApp_Update_$new.exe
inform=MyApp.inform
mkdir -p "$out/product" "$out/server" "$out/release"

# The web items every package of this product carries: where the agent looks,
# the information file's name, the agent's own file name and the token that
# an update setup or inform file must carry to be accepted.
web=(--update-url "$url" --info-file "$info" --agent-file "$agent" --update-token "$token")

# 1. The agent: a package without files, marked as an agent.
"$pack" build -q -o "$out/product/$agent" --stub "$stub" --agent "${web[@]}"

# 2. Its settings file. Windows reads INI files with CRLF line ends.
sed -e "s/@VERSION_OLD@/$old/g" "$here/MyApp.original.in" | sed 's/$/\r/' \
  >"$out/product/MyApp.original"

# 3. The update setup (put on the server by step 5): an ordinary setup with the same web items, so that the
# agent it writes for its engine (--creates-agent) keeps working after the
# update. Its engine is the minimal engine of examples/engine (engine.c): it
# copies the files beside it into the product folder and removes the
# completion atom, so that the agent counts the update.
"$pack" build -q -o "$out/release/$update" --stub "$stub" --lang "$root/demo/lang.ini" \
  --creates-agent "${web[@]}" \
  --add-as "$engine" "engine.exe*" "$root"/demo/payload/*

# 4. The inform file, for an offer that only shows a page ([General] AutoInform=1).
"$pack" inform -q -o "$out/server/$inform" --update-token "$token" --body-file "$here/news.rtf" \
  --version "$new" --date "$(date -u +%Y-%m-%d)"

# 5. The release: pack release copies the update setup into the server folder
# and writes MyApp.INFO from the author's template (its comments and choices
# kept), refusing a setup that the agent would not take.
size() { stat -c %s "$1"; }
sed -e "s/@INFORM_FILE@/$inform/g" -e "s/@INFORM_SIZE@/$(size "$out/server/$inform")/g" \
  "$here/MyApp.INFO.in" | sed 's/$/\r/' >"$out/server/$info"
"$pack" release -q --agent "$out/product/$agent" --folder "$out/server" --version "$new" \
  --setup "$out/release/$update" --valid-versions "$old"
rm -r "$out/release"

# 6. What an agent with the installed version does at its next probe.
"$pack" check "$out/product/$agent" --installed "$old" --from "$out/server"

echo "product: $(cd "$out/product" && ls | tr '\n' ' ')"
echo "server:  $(cd "$out/server" && ls | tr '\n' ' ')"
