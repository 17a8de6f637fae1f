#!/usr/bin/env bash
# Runs one Windows program or script against node-opcua's server: starts
# tests/opcua/server.js on a free loopback port (and a second one that
# refuses anonymous sessions), routes two net addresses to them as
# opc.tcp://127.0.0.1:PORT/dz?ns=NS, runs the client and requires both its
# final marker line and exit code 0 (Wine's cscript ends a script that hits
# an uncaught error with exit code 0 and says nothing).
#
#   run_with_peer.sh --peer-dir DIR --net-id ID --refusing-net-id ID [--map-net-id ID]
#                    [--max-nodes N] [--host 32|64]
#                    (--script FILE | --program EXE | --runner SCRIPT) --marker TEXT
#                    [-- RUNNER ARGS...]
#
# --map-net-id routes a third net address to the server with an address
# map, map.json in the shared folder (map=PATH), which the client writes
# before it connects (and may write again, or remove, between connects).
#
# A runner is a bash script that runs Windows programs itself (dzcli, a
# capture around a script); it gets the net id, the refusing server's net
# id, the shared folder (a Unix path), the namespace index and the server's
# endpoint URL, then the arguments after "--".
#
# --host 64 runs the 64-bit script host (or program) with Wine's 64-bit
# loader ($DZ_WINE64, default /usr/lib/wine/wine64) in a 64-bit prefix; the
# default is plain wine, the 32-bit host.
# DIR is where node-opcua is installed (scripts/test: dz_opcua_peer). The
# client gets: the net id, the refusing server's net id, a shared folder,
# the namespace index (Windows paths) and the map's net id when there is
# one. Through the folder it can have the server killed ("kill" ->
# "killed"), started again on the same port
# ("restart" -> "restarted"), stopped without closing anything ("pause" ->
# "paused": the process stops answering) and let go on ("resume" ->
# "resumed"). Beside the suite, node-opcua's own client (checker.js) answers
# from the same folder what the server holds at a node ("ask-N" ->
# "value-N"), and the server logs each value written to "writes.log" there.
# The servers and the routes are removed on every way out.
set -u

peer_dir="" net_id="" refusing_net_id="" map_net_id="" max_nodes=0 script="" program="" runner="" marker="" limit=240 host=32
while [ $# -gt 0 ]; do
  case "$1" in
    --peer-dir) peer_dir="$2"; shift 2 ;;
    --net-id) net_id="$2"; shift 2 ;;
    --refusing-net-id) refusing_net_id="$2"; shift 2 ;;
    --map-net-id) map_net_id="$2"; shift 2 ;;
    --max-nodes) max_nodes="$2"; shift 2 ;;
    --script) script="$2"; shift 2 ;;
    --program) program="$2"; shift 2 ;;
    --marker) marker="$2"; shift 2 ;;
    --host) host="$2"; shift 2 ;;
    --runner) runner="$2"; shift 2 ;;
    --) shift; break ;;
    *) echo "run_with_peer.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
for v in peer_dir net_id refusing_net_id marker; do
  [ -n "${!v}" ] || { echo "run_with_peer.sh: --${v//_/-} is required" >&2; exit 2; }
done
[ -d "$peer_dir/node_modules/node-opcua" ] ||
  { echo "node-opcua is not installed in $peer_dir (scripts/test installs it: dz_opcua_peer)" >&2; exit 2; }
here="$(cd "$(dirname "$0")" && pwd)"
wine64="${DZ_WINE64:-/usr/lib/wine/wine64}"
case "$host" in
  32) cscript=(wine cscript); run=(wine) ;;
  64) cscript=("$wine64" 'C:\windows\system32\cscript.exe'); run=("$wine64") ;;
  *) echo "run_with_peer.sh: --host is 32 or 64, not $host" >&2; exit 2 ;;
esac

routes='HKCU\Software\DaZozozo\Router\Routes'
work="$(mktemp -d)"
mkdir "$work/shared"
pid="" refusing_pid="" checker_pid=""
cleanup() {
  [ -n "$pid" ] && { kill -CONT "$pid" 2>/dev/null; kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
  [ -n "$refusing_pid" ] && { kill "$refusing_pid" 2>/dev/null; wait "$refusing_pid" 2>/dev/null; }
  [ -n "$checker_pid" ] && { kill "$checker_pid" 2>/dev/null; wait "$checker_pid" 2>/dev/null; }
  [ -n "${client_pid:-}" ] && { kill "$client_pid" 2>/dev/null; wait "$client_pid" 2>/dev/null; }
  timeout 60 wine reg delete "$routes" /v "$net_id" /f </dev/null >/dev/null 2>&1
  timeout 60 wine reg delete "$routes" /v "$refusing_net_id" /f </dev/null >/dev/null 2>&1
  [ -n "$map_net_id" ] && timeout 60 wine reg delete "$routes" /v "$map_net_id" /f </dev/null >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

winpath() {
  local p
  p="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
  printf 'Z:%s' "${p//\//\\}"
}

# Starts a server; sets started_pid, started_url, started_ns. $1: log name,
# the rest: server.js options.
start_server() {
  local log="$work/$1.log" line=""
  shift
  : >"$log"
  NODE_PATH="$peer_dir/node_modules" /usr/bin/node "$here/server.js" --pki "$peer_dir/pki" "$@" \
    </dev/null >"$log" 2>&1 &
  started_pid=$!
  for _ in $(seq 600); do
    line="$(grep -m1 '^LISTENING ' "$log")"
    [ -n "$line" ] && break
    kill -0 "$started_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$line" ]; then
    echo "node-opcua's server did not start; its output:" >&2
    cat "$log" >&2
    return 1
  fi
  started_url="$(echo "$line" | cut -d' ' -f2)"
  started_ns="$(echo "$line" | grep -o 'ns=[0-9]*' | cut -d= -f2)"
}

# node-opcua's own client beside the suite; started again with the server.
start_checker() {
  [ -n "$checker_pid" ] && { kill "$checker_pid" 2>/dev/null; wait "$checker_pid" 2>/dev/null; }
  : >"$work/checker.log"
  NODE_PATH="$peer_dir/node_modules" /usr/bin/node "$here/checker.js" "$url" "$work/shared" \
    </dev/null >"$work/checker.log" 2>&1 &
  checker_pid=$!
  for _ in $(seq 600); do
    grep -q '^CHECKER READY' "$work/checker.log" && return 0
    kill -0 "$checker_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "node-opcua's client did not connect; its output:" >&2
  cat "$work/checker.log" >&2
  return 1
}

server_options=(--max-nodes "$max_nodes" --log "$work/shared/writes.log")
start_server server "${server_options[@]}" || exit 1
pid=$started_pid url=$started_url ns=$started_ns
port="${url##*:}"; port="${port%%/*}"
start_server refusing --no-anonymous || exit 1
refusing_pid=$started_pid refusing_url=$started_url
echo "node-opcua on $url (ns=$ns), route $net_id; refusing anonymous on $refusing_url, route $refusing_net_id; ${host}-bit host"

add_route() {
  timeout 60 wine reg add "$routes" /v "$1" /t REG_SZ /d "$2" /f </dev/null >"$work/reg.log" 2>&1 ||
    { echo "could not write the route:" >&2; cat "$work/reg.log" >&2; exit 1; }
}
add_route "$net_id" "$url?ns=$ns"
add_route "$refusing_net_id" "$refusing_url?ns=$ns"
[ -n "$map_net_id" ] && add_route "$map_net_id" "$url?ns=$ns&map=$(winpath "$work/shared")\\map.json"
start_checker || exit 1

args=("$net_id" "$refusing_net_id" "$(winpath "$work/shared")" "$ns")
[ -n "$map_net_id" ] && args+=("$map_net_id")
if [ -n "$runner" ]; then
  timeout "$limit" bash "$runner" "$net_id" "$refusing_net_id" "$work/shared" "$ns" "$url" "$@" \
    </dev/null >"$work/out.log" 2>&1 &
elif [ -n "$program" ]; then
  timeout "$limit" "${run[@]}" "$program" "${args[@]}" </dev/null >"$work/out.log" 2>&1 &
else
  timeout "$limit" "${cscript[@]}" //nologo "$(winpath "$script")" "${args[@]}" </dev/null >"$work/out.log" 2>&1 &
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
    start_server server "${server_options[@]}" --port "$port" || exit 1
    pid=$started_pid
    start_checker || exit 1
    : >"$work/shared/restarted"
  fi
  if [ -e "$work/shared/pause" ]; then
    rm -f "$work/shared/pause"
    kill -STOP "$pid"
    : >"$work/shared/paused"
  fi
  if [ -e "$work/shared/resume" ]; then
    rm -f "$work/shared/resume"
    kill -CONT "$pid"
    : >"$work/shared/resumed"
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
