#!/usr/bin/env bash
# Page benchmark, one command. Measures how fast the page keeps up with a 200-video playlist
# (200 progress lines each) in headless Chromium against a stand-in server, and in the
# program's own window (WebKitGTK) with a fake yt-dlp; then 2,000-task tables in Chromium.
#
# Usage: bench/page/run.sh [--rev GIT-REV | --page DIR] [--only chromium|webkit]
#                          [--videos N] [--lines N] [--big N]
#   --rev   measure the page as it was at a git revision (e.g. the commit before a change)
#   --page  measure the page in DIR (default: this checkout's static/)
# Each browser runs in a private network namespace with its own display and session bus
# (scripts/isolated.sh), so port 49333 never meets another program.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
page="$repo/static"
only=""
pass=()
tmp=$(mktemp -d /tmp/velmar-page-bench-XXXXXX)
trap 'rm -rf "$tmp"' EXIT

while (($#)); do
  case "$1" in
    --rev) git -C "$repo" archive "$2" static | tar -x -C "$tmp"; page="$tmp/static"; shift 2 ;;
    --page) page=$(cd "$2" && pwd); shift 2 ;;
    --only) only="$2"; shift 2 ;;
    --videos|--lines|--big) pass+=("$1" "$2"); shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

(cd "$here" && { [[ -d node_modules/playwright-core && -d node_modules/ws ]] || npm install --no-audit --no-fund --loglevel=error; })

echo "page: $page"
[[ -x "$repo/build/velmar" ]] || bash "$repo/scripts/build.sh" velmar
if [[ -z "$only" || "$only" == chromium ]]; then
  "$repo/scripts/isolated.sh" node "$here/chromium.mjs" --page "$page" --bin "$repo/build/velmar" --out "$tmp/chromium.json" "${pass[@]}"
fi
if [[ -z "$only" || "$only" == webkit ]]; then
  "$repo/scripts/isolated.sh" node "$here/webkit.mjs" --page "$page" --bin "$repo/build/velmar" --out "$tmp/webkit.json" "${pass[@]}"
fi
node "$here/summary.mjs" "$tmp"/*.json
