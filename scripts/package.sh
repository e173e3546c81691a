#!/usr/bin/env bash
# Builds the Debian package into dist/velmar_<version>_amd64.deb with Debian's
# hardening flags.
#
# Usage: scripts/package.sh       build in a folder of its own (./build-package),
#                                 without the tests
#        scripts/package.sh DIR   package the program of a build folder that was
#                                 configured with -DVELMAR_DEBIAN_FLAGS=ON (the test
#                                 command's ./build), so it is not compiled again
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh package

if (($#)); then
  dir=$1
  if ! grep -qx 'VELMAR_DEBIAN_FLAGS:BOOL=ON' "$dir/CMakeCache.txt" 2>/dev/null; then
    echo "$dir is not a build folder configured with -DVELMAR_DEBIAN_FLAGS=ON" >&2
    exit 1
  fi
else
  dir=build-package
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMAR_TESTS=OFF -DVELMAR_DEBIAN_FLAGS=ON
fi
ninja -C "$dir" -j"$(nproc)" velmar velmar_window velmar_desktop_files

rm -rf "$dir/cpack"
cpack --config "$dir/CPackConfig.cmake" -B "$dir/cpack"
mkdir -p dist
for deb in "$dir"/cpack/*.deb; do
  mv -f "$deb" dist/
  echo "dist/$(basename "$deb")"
done
