#!/usr/bin/env bash
# Installs the Debian packages that are missing, and nothing else.
# Usage: scripts/deps.sh build|package|test
set -euo pipefail

build_pkgs=(
  g++ cmake ninja-build pkg-config ccache
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  zlib1g-dev libbrotli-dev libzstd-dev libsqlite3-dev
  libgtk-3-dev libwebkit2gtk-4.0-dev
  librsvg2-bin
  gpg dpkg-dev
)
# dpkg-dev: dpkg-buildflags, Debian's hardening flags that ./build uses.
# gpg turns yt-dlp's signing key into the keyring that gpgv reads (build), and
# signs the tests' fake releases with a throwaway key (gnupg: gpg-agent too).
# The Debian package: CPack's shared-library dependencies and the hardening flags.
package_pkgs=(dpkg-dev)
test_pkgs=(
  googletest libgtest-dev
  xvfb xauth x11-utils dbus dbus-bin iproute2 util-linux procps
  python3 python3-dbus python3-gi gir1.2-glib-2.0 python3-xlib
  yt-dlp ffmpeg chromium imagemagick
  lintian desktop-file-utils appstream
  xdg-utils xdg-user-dirs libnotify-bin xdotool openbox
  gnupg gpgv
  clang-16 libclang-rt-16-dev
  firefox-esr
)

want=("${build_pkgs[@]}")
if [[ "${1:-build}" == package || "${1:-build}" == test ]]; then
  want+=("${package_pkgs[@]}")
fi
if [[ "${1:-build}" == test ]]; then
  want+=("${test_pkgs[@]}")
  command -v node >/dev/null && command -v npm >/dev/null || want+=(nodejs npm)
fi

export DEBIAN_FRONTEND=noninteractive
updated=
# Installs those of the packages that are missing; the arguments before -- go
# to apt-get.
install_missing() {
  local options=() missing=() p
  while [[ $1 != -- ]]; do options+=("$1"); shift; done
  shift
  for p; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
      missing+=("$p")
    fi
  done
  ((${#missing[@]})) || return 0
  echo "Installing: ${missing[*]}"
  if [[ -z $updated ]]; then
    apt-get update -qq
    updated=1
  fi
  apt-get install -y -qq "${options[@]}" "${missing[@]}"
}

install_missing --no-install-recommends -- "${want[@]}"

# The install test puts the Debian package on this system without a network,
# so whatever apt would fetch for it must be here first: the packages it
# depends on and recommends (packaging/relations.cmake, which its control
# fields are made from), with what apt brings in for those, recommended
# packages included as for the package itself. The shared libraries CPack adds
# to its dependencies come with the build packages above.
if [[ "${1:-build}" == test ]]; then
  listed=$(cmake -P "$(dirname "$0")/../packaging/relations.cmake")
  mapfile -t relations <<<"$listed"
  install_missing -- "${relations[@]}"
fi
