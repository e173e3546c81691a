#!/usr/bin/env bash
# Installs what is missing, builds, and runs Velmar from the repository root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
scripts/build.sh velmar
exec ./build/velmar
