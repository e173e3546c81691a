#!/usr/bin/env bash
# Runs the browser tests against the real program: a scratch working directory whose ./static
# is this repository's page, a home with Firefox's and Chromium's profile folders (so both are
# offered for cookies), and fake yt-dlp (fake_ytdlp.sh), xdg-open and losslesscut first on PATH.
# The fakes record what they were asked: yt-dlp one file per run in calls/, the others calls.log.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
bin=${VELMAR_BIN:-$repo/build/velmar}
work=$(mktemp -d /tmp/velmar-page-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/fakebin" "$work/calls" "$work/home/.mozilla/firefox" "$work/home/.config/chromium"
ln -s "$repo/static" "$work/static"
ln -s "$here/fake_ytdlp.sh" "$work/fakebin/yt-dlp"
for prog in xdg-open losslesscut; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls.log"\n' "$prog" "$work" > "$work/fakebin/$prog"
  chmod +x "$work/fakebin/$prog"
done

cd "$here"
export VELMAR_START_CWD="$work"
export VELMAR_START_CMD="PATH=$work/fakebin:\$PATH HOME=$work/home XDG_CONFIG_HOME=$work/home/.config VELMAR_FAKE_DIR=$work exec $bin"
export VELMAR_FAKE_DIR="$work"
export VELMAR_EXPECT_RESULT="Clip one.mp4"
export VELMAR_EXPECT_PREVIEW_SRC="/preview/Clip%20one.mp4"
node --test page.test.mjs
echo "programs started by the page:"; cat "$work/calls.log"
grep -qx "xdg-open ./out" "$work/calls.log"
grep -qx "losslesscut out/Clip one.mp4" "$work/calls.log"
