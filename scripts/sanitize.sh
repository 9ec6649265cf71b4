#!/usr/bin/env bash
# Builds the whole tree with sanitizers and runs the whole test suite (unit and scenario tests)
# under them. Usage: scripts/sanitize.sh asan|tsan
#   asan  AddressSanitizer (with its leak checker) and UndefinedBehaviorSanitizer, in build-asan/
#   tsan  ThreadSanitizer, in build-tsan/
# Installs what is missing first, as scripts/setup.sh does (g++ brings the sanitizer runtimes).
#
# Every instrumented process writes its reports to <build>/sanitizer-reports/report.<pid>: the
# test programs, the children they fork, the daemons and clients the scenario tests start (they
# inherit the environment), and the programs the build itself runs. The run fails when a test
# fails or when any report was written, and prints the reports. The folder is writable by every
# account, since some scenario tests run clients as temporary users.
set -euo pipefail
cd "$(dirname "$0")/.."

# The console is left out of the ThreadSanitizer tree: Debian's Qt is not instrumented, and its
# own locks and atomics, which ThreadSanitizer cannot see, make it report races that are none.
case "${1:-}" in
  asan) sanitizers="address;undefined" console=ON ;;
  tsan) sanitizers="thread" console=OFF ;;
  *)
    echo "usage: scripts/sanitize.sh asan|tsan" >&2
    exit 2
    ;;
esac
kind=$1
build_dir=build-$kind
reports=$PWD/$build_dir/sanitizer-reports

rm -rf "$reports"
mkdir -p "$reports"
chmod 1777 "$reports"
export ASAN_OPTIONS="log_path=$reports/report:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1"
export UBSAN_OPTIONS="log_path=$reports/report:halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="log_path=$reports/report:halt_on_error=0:second_deadlock_stack=1"

scripts/setup.sh "$build_dir" -DORVEX_SANITIZE="$sanitizers" -DORVEX_CONSOLE="$console"

status=0
# Sanitized programs run several times slower; the timeout only stops a test that hangs.
(cd "$build_dir" && ctest --output-on-failure -j2 --timeout 1200) || status=$?

shopt -s nullglob
found=("$reports"/report.*)
if ((${#found[@]})); then
  for report in "${found[@]}"; do
    echo "==== sanitizer report ${report#"$PWD"/}"
    cat "$report"
  done
  echo "sanitize.sh $kind: ${#found[@]} sanitizer report(s), printed above" >&2
  status=1
fi
if ((status == 0)); then
  echo "sanitize.sh $kind: the whole suite passed with no sanitizer report"
fi
exit "$status"
