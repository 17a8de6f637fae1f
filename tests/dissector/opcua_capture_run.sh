#!/usr/bin/env bash
# The dissector and the request trace on an OPC UA route: records the
# loopback traffic of a short script run (opcua_capture.vbs) through the
# object and a list to node-opcua's test server with the router's TraceFile
# set, then has check_opcua_capture.py lay the trace beside what tshark and
# tools/dissector/dazozozo.lua (which hands the connections to Wireshark's
# own OpcUa dissector) make of the capture. Started by
# tests/opcua/run_with_peer.sh, which has started the server and routed the
# net id:
#
#   opcua_capture_run.sh NET_ID REFUSING_NET_ID SHARED_DIR NS URL SCRIPT DISSECTOR WORK
#
# Prints "OPCUA CAPTURE CHECKED" when the capture and the trace agree. A
# capture from which the kernel dropped packets (a busy machine) is
# recorded again, at most three times in all. tcpdump needs the right to
# capture on lo (root, or the capabilities).
set -u
net_id="$1" ns="$4" url="$5" script="$6" dissector="$7" work="$8"
here="$(cd "$(dirname "$0")" && pwd)"
for t in tcpdump tshark python3; do
  command -v "$t" >/dev/null || { echo "opcua_capture_run.sh: $t is not installed" >&2; exit 2; }
done
port="${url##*:}"; port="${port%%/*}"
key='HKCU\Software\DaZozozo\Router'
rm -rf "$work"
mkdir -p "$work"

winpath() {
  local p
  p="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
  printf 'Z:%s' "${p//\//\\}"
}

dump_pid=""
cleanup() {
  [ -n "$dump_pid" ] && { kill -INT "$dump_pid" 2>/dev/null; wait "$dump_pid" 2>/dev/null; }
  timeout 60 wine reg delete "$key" /v TraceFile /f </dev/null >/dev/null 2>&1
}
trap cleanup EXIT

# One recorded run: 0 with the capture and the trace, 1 on a failure, 3 when
# the kernel dropped packets.
record() {
  rm -f "$work/run.pcap" "$work/trace.log"
  tcpdump -i lo -n -U --immediate-mode -B 32768 -s 0 -w "$work/run.pcap" "tcp port $port" \
    </dev/null 2>"$work/tcpdump.log" &
  dump_pid=$!
  for _ in $(seq 200); do
    grep -q "listening on" "$work/tcpdump.log" && break
    kill -0 "$dump_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "listening on" "$work/tcpdump.log" ||
    { echo "tcpdump did not start capturing:" >&2; cat "$work/tcpdump.log" >&2; return 1; }
  timeout 60 wine reg add "$key" /v TraceFile /t REG_SZ /d "$(winpath "$work")\\trace.log" /f \
    </dev/null >/dev/null 2>&1 || { echo "could not set TraceFile" >&2; return 1; }
  timeout 120 wine cscript //nologo "$(winpath "$script")" "$net_id" </dev/null >"$work/script.log" 2>&1
  local rc=$?
  timeout 60 wine reg delete "$key" /v TraceFile /f </dev/null >/dev/null 2>&1
  tr -d '\r' <"$work/script.log"
  if [ $rc -ne 0 ] || ! tr -d '\r' <"$work/script.log" | grep -qxF "OPCUA CAPTURE RUN DONE"; then
    echo "FAILED: the script ended with exit code $rc, without its last line" >&2
    return 1
  fi
  # The objects released their connections when the script ended: their
  # goodbyes are on the wire before the capture stops.
  sleep 0.3
  kill -INT "$dump_pid"; wait "$dump_pid"; dump_pid=""
  cat "$work/tcpdump.log"
  grep -q "^[1-9][0-9]* packets\? dropped by kernel" "$work/tcpdump.log" && return 3
  return 0
}

for attempt in 1 2 3; do
  record
  rc=$?
  [ $rc -eq 3 ] || break
  echo "the capture lost packets (attempt $attempt); recording the run again"
done
[ $rc -eq 0 ] || exit 1

python3 "$here/check_opcua_capture.py" --pcap "$work/run.pcap" --dissector "$dissector" \
  --trace "$work/trace.log" --net-id "$net_id" --ns "$ns" --port "$port" --work "$work" || exit 1
echo "OPCUA CAPTURE CHECKED"
