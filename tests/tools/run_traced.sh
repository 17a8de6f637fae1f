#!/usr/bin/env bash
# One script run traced on both sides, as docs/router.md tells a user to do
# it: the router's TraceFile set, the script run, the setting deleted; the
# soft controller was started with --trace by tests/e2e/run_script.sh. Then
# the two traces must tell the same story: every request of the script's net
# address in the router's trace has its line in the controller's, in order,
# with the same operation, address, lengths and result.
#
#   run_traced.sh NET_ID SCRIPT ROUTER_TRACE CONTROLLER_TRACE
#
# Prints "TRACES MATCH" when they do.
set -u
net_id="$1" script="$2" router_trace="$3" controller_trace="$4"
here="$(cd "$(dirname "$0")" && pwd)"
key='HKCU\Software\DaZozozo\Router'

winpath() {
  local p
  p="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
  printf 'Z:%s' "${p//\//\\}"
}

# Nothing of an earlier run: the controller has not written yet (the script
# has not connected), and truncating keeps its appending file open.
: >"$router_trace"
: >"$controller_trace"
trap 'timeout 60 wine reg delete "$key" /v TraceFile /f </dev/null >/dev/null 2>&1' EXIT
timeout 60 wine reg add "$key" /v TraceFile /t REG_SZ /d "$(winpath "$router_trace")" /f \
  </dev/null >/dev/null 2>&1 || { echo "could not set TraceFile" >&2; exit 1; }
timeout 120 wine cscript //nologo "$(winpath "$script")" "$net_id" </dev/null 2>&1 | tr -d '\r'
timeout 60 wine reg delete "$key" /v TraceFile /f </dev/null >/dev/null 2>&1
trap - EXIT
/usr/bin/python3 "$here/compare_traces.py" --net "$net_id" "$router_trace" "$controller_trace"
