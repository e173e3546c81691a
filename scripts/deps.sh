#!/usr/bin/env bash
# Installs the Debian packages that are missing, and nothing else.
# Usage: scripts/deps.sh build|test
set -euo pipefail

build_pkgs=(
  g++ cmake ninja-build pkg-config
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  zlib1g-dev libbrotli-dev libzstd-dev
  libgtk-3-dev libwebkit2gtk-4.0-dev
)
test_pkgs=(
  googletest libgtest-dev
  xvfb xauth x11-utils dbus dbus-bin iproute2 util-linux procps
  python3 python3-dbus python3-gi gir1.2-glib-2.0 python3-xlib
  yt-dlp ffmpeg chromium imagemagick
  firefox-esr
)

want=("${build_pkgs[@]}")
if [[ "${1:-build}" == test ]]; then
  want+=("${test_pkgs[@]}")
  command -v node >/dev/null && command -v npm >/dev/null || want+=(nodejs npm)
fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
