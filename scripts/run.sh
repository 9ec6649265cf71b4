#!/usr/bin/env bash
# Installs what is missing, builds, registers OrvexSvc for service mode in a local registry and
# runs it in the foreground, as the service, on a local default configuration: the registry,
# the object store, the server log and the event log all live under ./local of the checkout.
# Stop it with Ctrl-C (or SIGTERM).
set -euo pipefail
cd "$(dirname "$0")/.."
# Only what it runs: the daemon and the tools (the tests and benchmarks are for scripts/test.sh).
ORVEX_TARGETS="OrvexSvc orvex-script-host orvex-reg orvexctl orvex-store-dump orvex-bridge" scripts/setup.sh build
local_dir=$PWD/local
mkdir -p "$local_dir/data" "$local_dir/temp" "$local_dir/units"
export ORVEX_REGISTRY_DIR=$local_dir/registry
export ORVEX_EVENTLOG_FILE=$local_dir/events.log
export ORVEX_UNIT_DIR=$local_dir/units
export ORVEX_PAM_DIR=$local_dir
svc=$PWD/build/OrvexSvc
reg=$PWD/build/orvex-reg
key='HKLM\SYSTEM\CurrentControlSet\Services\OrvexSvc'
# The embedded default configuration: written once, kept (and re-registered) afterwards.
if [ ! -f "$ORVEX_REGISTRY_DIR/HKEY_LOCAL_MACHINE.reg" ]; then
  "$reg" add "$key" /v ObjectStore /t REG_SZ /d "$local_dir/data/" >/dev/null
  "$reg" add "$key" /v TemporaryStore /t REG_SZ /d "$local_dir/temp/" >/dev/null
  "$reg" add "$key" /v LogfileHours /t REG_DWORD /d 72 >/dev/null
fi
"$svc" -Service
echo "OrvexSvc: event log $ORVEX_EVENTLOG_FILE, server log and object store in $local_dir/data/"
exec env ORVEX_FOREGROUND=1 "$svc"
