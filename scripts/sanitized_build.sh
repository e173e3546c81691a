#!/usr/bin/env bash
# Builds test binaries with sanitizers in a build directory of their own.
# Usage: scripts/sanitized_build.sh DIR SANITIZERS TARGET...
#   e.g. scripts/sanitized_build.sh build-asan address,undefined velmar_tests
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1 sanitizers=$2
shift 2
if [[ ! -f $dir/build.ninja ]]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMAR_SANITIZE="$sanitizers"
fi
ninja -C "$dir" -j"$(nproc)" "$@"
