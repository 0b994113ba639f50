#!/usr/bin/env bash
# Makes the Debian package of the tools (pack, with stub.exe and the Windows
# tools in /usr/share/setupstub):
#   scripts/package.sh [OUT_DIR]
# pack is built once more without the sanitizers the test build carries, in
# $BUILD_DIR/package (BUILD_DIR defaults to build); the Windows programs come
# from $BUILD_DIR/win32, so build first (scripts/build.sh). Prints the path
# of the .deb it wrote (OUT_DIR defaults to $BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${BUILD_DIR:-$root/build}" && pwd)
out=$(mkdir -p "${1:-$build}" && cd "${1:-$build}" && pwd)
pkg=$build/package
[ -f "$build/win32/stub.exe" ] || { echo "package: $build/win32/stub.exe missing (build first)" >&2; exit 1; }
cmake -S "$root" -B "$pkg" -DCMAKE_BUILD_TYPE=Release -DSANITIZE=OFF -DWITH_WIN32=OFF \
  -DWIN_BIN_DIR="$build/win32" -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$pkg" --target pack -j"$(nproc)" >/dev/null
(cd "$pkg" && cpack -G DEB -B "$out/cpack" >/dev/null)
deb=$(ls "$out"/cpack/setupstub_*.deb)
mv -f "$deb" "$out/"
rm -rf "$out/cpack"
echo "$out/$(basename "$deb")"
