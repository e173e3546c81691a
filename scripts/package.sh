#!/usr/bin/env bash
# Builds the Debian package into dist/velmar_<version>_amd64.deb, in a build
# folder of its own (./build-package) with Debian's hardening flags and
# without the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh package

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMAR_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_MODULE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
ninja -C build-package -j"$(nproc)"

rm -rf build-package/cpack
cpack --config build-package/CPackConfig.cmake -B build-package/cpack
mkdir -p dist
for deb in build-package/cpack/*.deb; do
  mv -f "$deb" dist/
  echo "dist/$(basename "$deb")"
done
