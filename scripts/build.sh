#!/usr/bin/env bash
# Configures and builds into ./build. Usage: scripts/build.sh [ninja targets…]
set -euo pipefail
cd "$(dirname "$0")/.."
# Compiles again only what changed, across the four build directories the
# tests use: plain, two sanitizer builds and the fuzz targets.
if command -v ccache >/dev/null; then export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}"; fi
# ccache reuses objects built with a precompiled header only when told that
# the header's own time stamps and predefined macros may be ignored.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
# Debian's hardening flags, so that the Debian package is made from this very
# build (scripts/package.sh build) rather than compiled a second time.
if [[ ! -f build/build.ninja ]] || ! grep -qx 'VELMAR_DEBIAN_FLAGS:BOOL=ON' build/CMakeCache.txt; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMAR_DEBIAN_FLAGS=ON
fi
ninja -C build -j"$(nproc)" "$@"
