#!/usr/bin/env bash
# Makes docs/panel.png, the README's picture of the device panel: the end-to-end test that shows
# the home screen with notifications waiting in the notification centre, run with
# CORVEL_PANEL_SCREENSHOT set, saves the person's window.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset ci >/dev/null
cmake --build --preset ci --target e2e_panel
mkdir -p docs
CORVEL_PANEL_SCREENSHOT="$PWD/docs/panel.png" ./build/ci/tests/e2e_panel \
  --gtest_filter='*TheNotificationCentreListsWhatWaitsNewestFirstAndATapOpensIt*'
echo "docs/panel.png written"
