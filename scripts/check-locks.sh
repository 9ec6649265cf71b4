#!/usr/bin/env bash
# Builds the daemon and the tools with clang, whose thread-safety analysis checks the locking
# annotations (platform/thread_annotations.h) as errors: a field read or written without its
# lock, or a function called without the lock it requires, fails the build. In build-locks/,
# without optimisation (only the compiler's checks matter here). Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
ORVEX_EXTRA_PACKAGES=clang ORVEX_TARGETS="OrvexSvc orvexctl orvex-bridge" \
  scripts/setup.sh build-locks -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DORVEX_THREAD_SAFETY=ON
echo "check-locks.sh: the daemon and the tools build with clang's thread-safety analysis"
