#!/usr/bin/env bash
# Configures and builds into ./build. Usage: scripts/build.sh [ninja targets…]
set -euo pipefail
cd "$(dirname "$0")/.."
# Compiles again only what changed, across the four build directories the
# tests use: plain, two sanitizer builds and the fuzz targets.
if command -v ccache >/dev/null; then export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}"; fi
if [[ ! -f build/build.ninja ]]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
ninja -C build -j"$(nproc)" "$@"
