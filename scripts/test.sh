#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite (unit and scenario tests).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
cd build
ctest --output-on-failure -j2 --timeout 600
