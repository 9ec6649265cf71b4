#!/usr/bin/env bash
# Installs what the build needs from Debian's archive (only what is missing) and builds Orvex.
# Safe to run any number of times. Usage: scripts/setup.sh [build-folder [cmake-options...]]
# ORVEX_EXTRA_PACKAGES names further Debian packages a caller needs (e.g. clang); ORVEX_TARGETS
# names the targets to build instead of all of them.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
shift $(($# > 0 ? 1 : 0))

packages=(cmake g++ make pkg-config googletest libgtest-dev libgmock-dev
          libpam0g-dev libsystemd-dev openssh-client duktape-dev libperl-dev
          ${ORVEX_EXTRA_PACKAGES:-})
# A whole build includes the console (Qt 6) and the tests, whose alert scenarios talk to a real
# mail server.
[ -n "${ORVEX_TARGETS:-}" ] || packages+=(python3-aiosmtpd qt6-base-dev qt6-svg-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages: ${missing[*]} (run as root, or install them)" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
targets=()
for t in ${ORVEX_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build_dir" -j2 "${targets[@]}"
