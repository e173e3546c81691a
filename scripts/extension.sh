#!/usr/bin/env bash
# Packages the Firefox extension. The extension uses the page's own modules from static/; they
# are copied in here, at packaging time, so there is one copy to edit.
#
# Usage: scripts/extension.sh [build]     stage, lint and build dist/velmar-<version>.xpi
#        scripts/extension.sh lint        stage into build/extension and lint it (errors fail)
#        scripts/extension.sh stage DIR   only assemble the extension into DIR
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

# The page's modules and styles that the extension imports (from ./shared/).
shared_files=(
  presets.js task_table.js task_format.js transfer_format.js task_card.js task_list.js live_table.js
  server_api.js submissions.js finished_tasks.js jobs.js job_list.js download_options.js click_guard.js common.css
)
# The extension's own files; package.json and node_modules are packaging tools, not shipped.
own_files=(
  manifest.json background.js context_menu.js preset_choice.js velmar_client.js
  popup.html popup.js popup.css
)

stage() {
  local dir=$1
  rm -rf "$dir"
  mkdir -p "$dir/shared" "$dir/icons"
  for f in "${own_files[@]}"; do cp "$repo/extension/$f" "$dir/$f"; done
  for f in "${shared_files[@]}"; do cp "$repo/static/$f" "$dir/shared/$f"; done
  cp "$repo/static/icon.svg" "$dir/icons/icon.svg"
}

web_ext() {
  local bin=$repo/extension/node_modules/.bin/web-ext
  if [[ ! -x $bin ]]; then
    (cd "$repo/extension" && npm install --no-audit --no-fund --loglevel=error)
  fi
  # No update check, no telemetry: the only network this may use is npm's registry, above.
  NO_UPDATE_NOTIFIER=1 "$bin" --no-config-discovery "$@"
}

lint() {
  local dir=$repo/build/extension
  stage "$dir"
  web_ext lint --source-dir "$dir" --warnings-as-errors=false --output text
}

case "${1:-build}" in
  stage)
    [[ $# -eq 2 ]] || { echo "usage: $0 stage DIR" >&2; exit 2; }
    stage "$2"
    ;;
  lint)
    lint
    ;;
  build)
    lint
    version=$(node -p 'require(process.argv[1]).version' "$repo/extension/manifest.json")
    mkdir -p "$repo/dist"
    web_ext build --source-dir "$repo/build/extension" --artifacts-dir "$repo/dist" \
      --filename "velmar-$version.xpi" --overwrite-dest
    echo "Built dist/velmar-$version.xpi"
    ;;
  *)
    echo "usage: $0 [build|lint|stage DIR]" >&2
    exit 2
    ;;
esac
