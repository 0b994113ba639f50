#!/usr/bin/env bash
# The tools as an author installs them:
#   install_test.sh BUILD_DIR WINE_STATE
# 1. `cmake --install` into a scratch prefix: pack builds a setup there
#    without --stub from the installed stub, and that setup runs under Wine;
#    pack.exe from the same folder finds its stub beside it; both report the
#    version the stub carries in its resource.
# 2. The Debian package (scripts/package.sh) unpacked into a scratch root:
#    its pack runs there, needs only libraries of packages it declares, and
#    makes the auto-update example from the installed files.
set -euo pipefail
build=$(cd "$1" && pwd)
state=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
wine_env=$root/tests/harness/wine_env.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
expect_line() {  # TEXT LINE: LINE is one of TEXT's lines
  grep -qxF -- "$2" <<<"$1" || fail "expected the line \"$2\" in:"$'\n'"$1"
}
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# ---- 1. cmake --install ------------------------------------------------------
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
data=$prefix/share/setupstub
for f in bin/pack share/setupstub/stub.exe share/setupstub/pack.exe share/setupstub/debugview.exe \
         share/setupstub/debugsend.exe share/setupstub/agentview.exe share/setupstub/README.md \
         share/setupstub/examples/autoupdate/make.sh; do
  [ -s "$prefix/$f" ] || fail "not installed: $f"
done
[ -x "$prefix/share/setupstub/examples/autoupdate/make.sh" ] || fail "make.sh installed without its x bit"

version=$("$prefix/bin/pack" --version)
[[ $version =~ ^pack\ [0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "pack --version printed \"$version\""
v=${version#pack }

mkdir "$tmp/in" "$tmp/target"
printf 'installed by a setup that an installed pack built\r\n' >"$tmp/in/hello.txt"
out=$("$prefix/bin/pack" build -v -o "$tmp/setup.exe" --add-as "$data/example_engine.exe" engine.exe \
        --run engine.exe --run-args "/TARGET=\"$(winpath "$tmp/target")\"" "$tmp/in/hello.txt")
expect_line "$out" "stub: $data/stub.exe (installed with pack)"
# The image in front is the installed stub: its version resource is pack's.
listing=$("$prefix/bin/pack" list -v "$tmp/setup.exe")
grep -qF "VersionNumbers:     file $v, product $v" <<<"$listing" ||
  fail "the setup's stub does not carry version $v:"$'\n'"$listing"

# A copy of pack outside any installation has no stub to take.
mkdir "$tmp/elsewhere"
cp "$prefix/bin/pack" "$tmp/elsewhere/pack"
if err=$("$tmp/elsewhere/pack" build -o "$tmp/none.exe" "$tmp/in/hello.txt" 2>&1); then
  fail "a pack without a stub built a setup"
fi
grep -qF "build needs --stub" <<<"$err" || fail "unclear refusal: $err"
[ ! -e "$tmp/none.exe" ] || fail "a refused build left a file"

"$wine_env" run "$state" 120 "$tmp/setup.exe" || fail "the setup built by the installed pack ended with $?"
cmp -s "$tmp/in/hello.txt" "$tmp/target/hello.txt" || fail "the setup's engine did not install hello.txt"

# pack.exe in the installed folder: its stub lies beside it.
exe_out=$("$wine_env" run "$state" 60 "$data/pack.exe" --version | tr -d '\r') ||
  fail "pack.exe --version failed: $exe_out"
[ "$exe_out" = "$version" ] || fail "pack.exe --version printed \"$exe_out\", pack \"$version\""
exe_out=$("$wine_env" run "$state" 60 "$data/pack.exe" build -v -o "$(winpath "$tmp/setup2.exe")" \
            "$(winpath "$tmp/in/hello.txt")" | tr -d '\r') || fail "pack.exe build failed: $exe_out"
grep -qi "^stub: .*stub\.exe (beside pack)$" <<<"$exe_out" || fail "pack.exe -v said:"$'\n'"$exe_out"
[ -s "$tmp/setup2.exe" ] || fail "pack.exe built nothing"

# ---- 2. The Debian package ------------------------------------------------------
deb=$(BUILD_DIR=$build "$root/scripts/package.sh" "$tmp/deb" 2>/dev/null | tail -1)
[ -f "$deb" ] || fail "scripts/package.sh wrote no package ($deb)"
depends=$(dpkg-deb -f "$deb" Depends)
# The package names alone, one per line ("libssl3 (>= 3.0.0), ..." -> "libssl3").
depends_names=$(sed -E 's/ *\([^)]*\)//g; s/, */\n/g' <<<"$depends")
declared() { grep -qxF -- "$1" <<<"$depends_names"; }
for p in libssl3 libcurl4 zlib1g; do
  declared "$p" || fail "Depends lacks $p: $depends"
done
dpkg-deb -x "$deb" "$tmp/root"
pack=$tmp/root/usr/bin/pack
[ "$("$pack" --version)" = "$version" ] || fail "the packaged pack is not version $v"
# Every library the packaged pack links comes from a package it declares, so
# that a clean system installs them with it (their own needs are theirs).
needed=$(readelf -d "$pack" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || fail "readelf found no libraries that pack needs"
while read -r lib; do
  real=$(readlink -f "$lib")
  owner=$(dpkg -S "$lib" 2>/dev/null || dpkg -S "$real" 2>/dev/null || dpkg -S "/usr$real" 2>/dev/null || true)
  [ -n "$owner" ] || fail "$lib belongs to no package"
  name=${owner%%:*}
  declared "$name" || fail "pack needs $lib of $name, not in Depends: $depends"
done < <(ldd "$pack" | awk 'NR == FNR {need[$1] = 1; next} $2 == "=>" && ($1 in need) {print $3}' \
           <(printf '%s\n' "$needed") -)
out=$("$pack" build -v -o "$tmp/setup3.exe" "$tmp/in/hello.txt")
expect_line "$out" "stub: $tmp/root/usr/share/setupstub/stub.exe (installed with pack)"
"$tmp/root/usr/share/setupstub/examples/autoupdate/make.sh" "$tmp/root/usr" "$tmp/example" >/dev/null ||
  fail "the installed example did not make its files"
[ -s "$tmp/example/product/MyApp_AU.exe" ] && [ -s "$tmp/example/server/MyApp.INFO" ] ||
  fail "the installed example is missing files"
echo "install test passed: $version"
