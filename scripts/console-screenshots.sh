#!/usr/bin/env bash
# Takes the screenshots of docs/console.md anew: runs the console's screenshot test against a
# real daemon on an X server of its own (Xvfb), writing the pictures into docs/images/.
# Needs root (the test makes a job account). Installs Xvfb when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
ORVEX_EXTRA_PACKAGES="xvfb xauth fonts-dejavu-core" scripts/setup.sh build
export ORVEX_SCREENSHOT_DIR=$PWD/docs/images ORVEX_TEST_BIN_DIR=$PWD/build
mkdir -p "$ORVEX_SCREENSHOT_DIR"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x900x24" \
  build/console_tests --gtest_filter='ScreenshotTest.*'
echo "console-screenshots: pictures in docs/images/"
