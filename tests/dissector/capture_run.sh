#!/usr/bin/env bash
# Records the loopback traffic of a short script run and checks what the
# dissector makes of it: starts the native soft controller on a free port,
# captures that port on lo with tcpdump, routes the script's net address to
# the controller, runs the script under cscript (its final marker line and
# exit code 0 both required), stops the capture and decodes it with tshark
# and the dissector twice, once on the port of its preference and once found
# by its opening Hello alone; check_capture.py compares each decoded frame
# with the table of frames the script sends and receives. Then the capture
# is cut to start mid-connection, at the variable's value request, as the
# user's guide describes: only the port preference finds the frames, and the
# rows with a handle show no name, whose handle request is not in it.
# A capture from which the kernel dropped packets (a busy machine) is
# recorded again, at most three times in all.
#
#   capture_run.sh --controller EXE --config FILE --net-id ID --script FILE
#                  --marker TEXT --dissector LUA --expected FILE --work DIR
#
# tcpdump needs the right to capture on lo (root, or the capabilities).
set -u

controller="" config="" net_id="" script="" marker="" dissector="" expected="" work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --controller) controller="$2"; shift 2 ;;
    --config) config="$2"; shift 2 ;;
    --net-id) net_id="$2"; shift 2 ;;
    --script) script="$2"; shift 2 ;;
    --marker) marker="$2"; shift 2 ;;
    --dissector) dissector="$2"; shift 2 ;;
    --expected) expected="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    *) echo "capture_run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
for v in controller config net_id script marker dissector expected work; do
  [ -n "${!v}" ] || { echo "capture_run.sh: --${v//_/-} is required" >&2; exit 2; }
done
here="$(cd "$(dirname "$0")" && pwd)"
for t in tcpdump tshark python3; do
  command -v "$t" >/dev/null || { echo "capture_run.sh: $t is not installed" >&2; exit 2; }
done
[ -x "$controller" ] || { echo "soft controller not built: $controller" >&2; exit 2; }

routes='HKCU\Software\DaZozozo\Router\Routes'
rm -rf "$work"
mkdir -p "$work"
ctl_pid="" dump_pid=""
stop() {  # pid signal: ends a child of ours and waits for it
  [ -n "$1" ] || return 0
  kill "-$2" "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}
cleanup() {
  stop "$dump_pid" INT
  stop "$ctl_pid" TERM
  timeout 60 wine reg delete "$routes" /v "$net_id" /f </dev/null >/dev/null 2>&1
}
trap cleanup EXIT

# One recorded run: the controller, the capture, the script. Returns 0 with
# the capture in $work/run.pcap, 1 on a failure, 3 when the kernel dropped
# packets (a busy machine): such a capture is no test of the decoder and the
# run is recorded again.
record() {
  rm -f "$work/ready" "$work/run.pcap"
  "$controller" --config "$config" --listen 127.0.0.1 --port 0 --ready-file "$work/ready" \
    </dev/null >"$work/controller.log" 2>&1 &
  ctl_pid=$!
  port=""
  for _ in $(seq 200); do                  # at most 20 s
    [ -s "$work/ready" ] && port="$(grep -o '[0-9][0-9]*' "$work/ready" | head -n1)"
    [ -n "$port" ] && break
    kill -0 "$ctl_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "the soft controller did not get ready:" >&2; cat "$work/controller.log" >&2; return 1; }

  # -U writes each packet as it comes, -B gives the kernel 32 MiB to hold
  # them meanwhile; the capture is ready once tcpdump says it is listening.
  tcpdump -i lo -n -U --immediate-mode -B 32768 -s 0 -w "$work/run.pcap" "tcp port $port" </dev/null 2>"$work/tcpdump.log" &
  dump_pid=$!
  for _ in $(seq 200); do
    grep -q "listening on" "$work/tcpdump.log" && break
    kill -0 "$dump_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "listening on" "$work/tcpdump.log" ||
    { echo "tcpdump did not start capturing:" >&2; cat "$work/tcpdump.log" >&2; return 1; }
  echo "soft controller on 127.0.0.1:$port, captured by tcpdump, route $net_id"

  timeout 60 wine reg add "$routes" /v "$net_id" /t REG_SZ /d "127.0.0.1:$port" /f \
    </dev/null >"$work/reg.log" 2>&1 || { echo "could not write the route:" >&2; cat "$work/reg.log" >&2; return 1; }

  winscript="Z:$(cd "$(dirname "$script")" && pwd)/$(basename "$script")"
  timeout 240 wine cscript //nologo "${winscript//\//\\}" "$net_id" </dev/null >"$work/script.log" 2>&1
  rc=$?
  tr -d '\r' <"$work/script.log"
  if [ $rc -ne 0 ] || ! tr -d '\r' <"$work/script.log" | grep -qxF "$marker"; then
    echo "FAILED: the script ended with exit code $rc, without its line \"$marker\"" >&2
    tail -n 20 "$work/controller.log" >&2
    return 1
  fi

  # The controller closes the connection before the capture ends.
  stop "$ctl_pid" TERM; ctl_pid=""
  sleep 0.2
  stop "$dump_pid" INT; dump_pid=""
  cat "$work/tcpdump.log"
  if grep -q "^[1-9][0-9]* packets\? dropped by kernel" "$work/tcpdump.log"; then
    return 3
  fi
  return 0
}

for attempt in 1 2 3; do
  record
  rc=$?
  [ $rc -eq 3 ] || break
  echo "the capture lost packets (attempt $attempt); recording the run again"
  timeout 60 wine reg delete "$routes" /v "$net_id" /f </dev/null >/dev/null 2>&1
done
[ $rc -eq 0 ] || exit 1

status=0
for how in "port:$port" "heuristic:0"; do
  name="${how%%:*}"
  tshark -2 -n -r "$work/run.pcap" -X "lua_script:$dissector" -o "dazozozo.tcp_port:${how#*:}" \
    -T pdml >"$work/$name.pdml" 2>"$work/$name.tshark.log"
  if [ $? -ne 0 ] || grep -qi "lua: error\|error" "$work/$name.tshark.log"; then
    echo "FAILED: tshark could not decode the capture ($name):" >&2
    cat "$work/$name.tshark.log" >&2
    status=1
    continue
  fi
  echo "== decoded by the dissector ($name)"
  python3 "$here/check_capture.py" --pdml "$work/$name.pdml" --expected "$expected" --target-port 7000 || status=1
done

decode() {  # capture preference fields...: the fields of each frame the dissector shows
  local capture="$1" pref="$2"
  shift 2
  local fields=()
  for f in "$@"; do fields+=(-e "$f"); done
  tshark -2 -n -r "$capture" -X "lua_script:$dissector" -o "dazozozo.tcp_port:$pref" -Y dazozozo \
    -T fields -E occurrence=f "${fields[@]}" 2>>"$work/cut.tshark.log"
}
first="$(decode "$work/run.pcap" "$port" frame.number dazozozo.index_group | awk '$2 == "0xf005" || $2 == "0x0000f005" { print $1; exit }')"
if [ -z "$first" ]; then
  echo "FAILED: no value request by handle in the capture" >&2
  exit 1
fi
editcap -r "$work/run.pcap" "$work/cut.pcap" "$first-100000000" >"$work/editcap.log" 2>&1 ||
  { echo "editcap could not cut the capture:" >&2; cat "$work/editcap.log" >&2; exit 1; }
# The connection that was cut is the capture's first (tcp.stream 0); the
# list's connection after it opens with a Hello of its own.
by_port="$(decode "$work/cut.pcap" "$port" tcp.stream dazozozo.command | awk '$1 == 0' | wc -l)"
by_hello="$(decode "$work/cut.pcap" 0 tcp.stream dazozozo.command | awk '$1 == 0' | wc -l)"
rows="$(decode "$work/cut.pcap" "$port" dazozozo.symbol.handle dazozozo.symbol.handle.name | awk -F'\t' '$1 != ""')"
echo "== cut at packet $first: $by_port frames by the port preference, $by_hello by the Hello alone"
if [ "$by_port" -lt 4 ] || [ "$by_hello" -ne 0 ]; then
  echo "FAILED: a capture that starts mid-connection is decoded on the preferred port only" >&2
  status=1
fi
if [ -z "$rows" ] || printf '%s\n' "$rows" | awk -F'\t' '$2 != "" { bad = 1 } END { exit !bad }'; then
  echo "FAILED: the rows with a handle, without its handle request, must show no name:" >&2
  printf '%s\n' "$rows" >&2
  status=1
fi
exit $status
