#!/usr/bin/env bash
# Runs one Windows program or script against a Modbus TCP server of its own:
# starts the peer (the libmodbus-based server or pymodbus's) on a free
# loopback port with the tests' fixture values, routes the net address to
# it as modbus://127.0.0.1:PORT?unit=1&tags=TAGS, runs the client and
# requires both its final marker line and exit code 0 (Wine's cscript ends
# a script that hits an uncaught error with exit code 0 and says nothing).
#
#   run_with_peer.sh --peer libmodbus|pymodbus --server EXE --tags FILE
#                    --net-id ID --other-net-id ID
#                    (--script FILE | --program EXE | --runner FILE) --marker TEXT
#                    [--with LIBRARY]... [-- RUNNER_ARGUMENTS...]
#
# The other net id is routed to the same server with unit 7, which it does
# not answer. The client gets: the net id, the port, a shared folder, the
# server's request log (one line per request, "unit function address
# count", kept by both servers) and the other net id (Windows paths); a
# runner (a bash script) gets them followed by the runner's own arguments. Through the folder it can have the server killed (it creates
# "kill"; the runner kills the server and creates "killed") and started again
# on the same port ("restart" -> "restarted"). The peer and the route are
# removed on every way out.
set -u

peer="" server="" tags="" net_id="" other_net_id="" script="" program="" runner="" marker="" limit=240
with=()  # script libraries that go before the script's text (run_script.sh --with)
while [ $# -gt 0 ]; do
  case "$1" in
    --peer) peer="$2"; shift 2 ;;
    --server) server="$2"; shift 2 ;;
    --tags) tags="$2"; shift 2 ;;
    --net-id) net_id="$2"; shift 2 ;;
    --other-net-id) other_net_id="$2"; shift 2 ;;
    --script) script="$2"; shift 2 ;;
    --program) program="$2"; shift 2 ;;
    --runner) runner="$2"; shift 2 ;;
    --with) with+=("$2"); shift 2 ;;
    --) shift; break ;;
    --marker) marker="$2"; shift 2 ;;
    *) echo "run_with_peer.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
for v in peer tags net_id other_net_id marker; do
  [ -n "${!v}" ] || { echo "run_with_peer.sh: --${v//_/-} is required" >&2; exit 2; }
done
here="$(cd "$(dirname "$0")" && pwd)"
case "$peer" in
  libmodbus) [ -x "$server" ] || { echo "libmodbus server not built: $server" >&2; exit 2; }
             cmd=("$server") ;;
  pymodbus) cmd=(/usr/bin/python3 "$here/pymodbus_server.py") ;;
  *) echo "run_with_peer.sh: --peer is libmodbus or pymodbus" >&2; exit 2 ;;
esac

routes='HKCU\Software\DaZozozo\Router\Routes'
work="$(mktemp -d)"
# --with: the check libraries go before the script's own text, in one file
# of the run's folder (Wine's script engines cannot include a file).
if [ -n "$script" ] && [ ${#with[@]} -gt 0 ]; then
  joined="$work/$(basename "$script")"
  cat "${with[@]}" "$script" >"$joined"
  script="$joined"
fi
mkdir "$work/shared"
: >"$work/requests.log"
pid=""
cleanup() {
  [ -n "$pid" ] && { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
  [ -n "${client_pid:-}" ] && { kill "$client_pid" 2>/dev/null; wait "$client_pid" 2>/dev/null; }
  timeout 60 wine reg delete "$routes" /v "$net_id" /f </dev/null >/dev/null 2>&1
  timeout 60 wine reg delete "$routes" /v "$other_net_id" /f </dev/null >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

winpath() {
  local p
  p="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
  printf 'Z:%s' "${p//\//\\}"
}

# The fixture: holding register 500.. and input register 600.. hold known
# values for the scalar checks (see the suites), the rest the servers' own.
# 4059 and 16457 are the two words of pi as a 32-bit real, low word first
# and then high word first.
start_peer() {  # $1: port (0: a free one)
  rm -f "$work/ready"
  "${cmd[@]}" --port "$1" --unit 1 --tables 3000 --ready-file "$work/ready" --log "$work/requests.log" \
    --input 600=4059,16457,16457,4059,0xFFFF,0x8000,0,0,0,0x3FF8,0x5678,0x1234,0x4241,0x4443,0x4645,0x0047 \
    </dev/null >>"$work/server.log" 2>&1 &
  pid=$!
  port=""
  for _ in $(seq 300); do
    if [ -s "$work/ready" ]; then
      port="$(grep -o 'port=[0-9]*' "$work/ready" | cut -d= -f2)"
      [ -n "$port" ] && return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the $peer server did not get ready; its output:" >&2
  cat "$work/server.log" >&2
  return 1
}
start_peer 0 || exit 1
echo "$peer server on 127.0.0.1:$port, route $net_id"

route="modbus://127.0.0.1:$port?unit=1&tags=$(winpath "$tags")"
if ! timeout 60 wine reg add "$routes" /v "$net_id" /t REG_SZ /d "$route" /f </dev/null >"$work/reg.log" 2>&1; then
  echo "could not write the route:" >&2
  cat "$work/reg.log" >&2
  exit 1
fi

timeout 60 wine reg add "$routes" /v "$other_net_id" /t REG_SZ /d "modbus://127.0.0.1:$port?unit=7" /f \
  </dev/null >"$work/reg.log" 2>&1 || { echo "could not write the route:" >&2; cat "$work/reg.log" >&2; exit 1; }

args=("$net_id" "$port" "$(winpath "$work/shared")" "$(winpath "$work/requests.log")" "$other_net_id")
if [ -n "$runner" ]; then
  timeout "$limit" bash "$runner" "${args[@]}" "$@" </dev/null >"$work/out.log" 2>&1 &
elif [ -n "$program" ]; then
  timeout "$limit" wine "$program" "${args[@]}" </dev/null >"$work/out.log" 2>&1 &
else
  timeout "$limit" wine cscript //nologo "$(winpath "$script")" "${args[@]}" </dev/null >"$work/out.log" 2>&1 &
fi
client_pid=$!
while kill -0 "$client_pid" 2>/dev/null; do
  if [ -e "$work/shared/kill" ]; then
    rm -f "$work/shared/kill"
    kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=""
    : >"$work/shared/killed"
  fi
  if [ -e "$work/shared/restart" ]; then
    rm -f "$work/shared/restart"
    start_peer "$port" || exit 1
    : >"$work/shared/restarted"
  fi
  sleep 0.05
done
wait "$client_pid"
rc=$?
client_pid=""
tr -d '\r' <"$work/out.log"
if [ $rc -ne 0 ]; then
  echo "FAILED: the client ended with exit code $rc" >&2
  tail -n 20 "$work/server.log" >&2
  exit 1
fi
if ! tr -d '\r' <"$work/out.log" | grep -qxF "$marker"; then
  echo "FAILED: no final line \"$marker\"" >&2
  exit 1
fi
exit 0
