#!/usr/bin/env bash
# Installs what the builds and tests need on Debian 12 (as root); quick when
# everything is there already.
set -euo pipefail
pkgs=(cmake g++ make googletest libgtest-dev zlib1g-dev libssl-dev
      g++-mingw-w64-i686 libz-mingw-w64-dev
      wine wine32:i386 xvfb xauth x11-apps imagemagick nginx curl python3
      openssl osslsigncode liblief-dev libcurl4-openssl-dev nsis ccache
      nlohmann-json3-dev dpkg-dev binutils)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # With recommends: Wine's fonts and helpers are recommends, and the tests draw text.
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi
