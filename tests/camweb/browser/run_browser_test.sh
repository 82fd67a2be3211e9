#!/usr/bin/env bash
# Runs camweb's browser test: installs its pinned npm packages (package-lock.json) into WORK once
# per lockfile, never into the source tree, then runs the test there.
# Usage: run_browser_test.sh SOURCE_DIR WORK_DIR CAMDRIVERD CAMWEB SCREENSHOT
set -euo pipefail
src=$1 work=$2
shift 2
mkdir -p "$work"
if ! cmp -s "$src/package-lock.json" "$work/package-lock.json" || [ ! -d "$work/node_modules/playwright-core" ]; then
  cp "$src/package.json" "$src/package-lock.json" "$work/"
  (cd "$work" && npm ci --no-audit --no-fund --ignore-scripts --cache "$work/npm-cache" >/dev/null)
fi
cp "$src/page_test.cjs" "$work/"
exec node "$work/page_test.cjs" "$@"
