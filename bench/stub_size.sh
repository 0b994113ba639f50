#!/usr/bin/env bash
# Where stub.exe's bytes go: links the stub of a build once more, with a map
# file, into a scratch folder (the build's stub.exe is not touched) and
# prints its sections and the largest contributors by object, library member
# and group (our modules, zlib, libstdc++, the C runtime, libgcc).
#   bench/stub_size.sh [BUILD_DIR] [TOP]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
top=${2:-25}
win=$build/win32
link=$win/CMakeFiles/stub.dir/link.txt
[ -f "$link" ] || { echo "no $link: build first (scripts/build.sh)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmd=$(grep -- ' -o stub.exe ' "$link" |
      sed -e "s| -o stub.exe | -o $tmp/stub.exe -Wl,-Map=$tmp/stub.map |" \
          -e 's|-Wl,--out-implib,libstub.dll.a||')
(cd "$win" && eval "$cmd")
# The same bytes as the build's stub (before its header is moved, which
# changes no size).
echo "build's stub.exe: $(stat -c %s "$win/stub.exe") bytes"
python3 "$here/stub_size_report.py" "$tmp/stub.map" "$tmp/stub.exe" "$top"
