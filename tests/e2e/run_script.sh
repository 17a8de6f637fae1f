#!/usr/bin/env bash
# Runs one script under cscript against a soft controller of its own:
# starts the native controller on a free loopback port, routes the script's
# net address to that port in the Wine prefix, runs the script and requires
# both its final marker line and exit code 0 (Wine's cscript ends a script
# that hits an uncaught error with exit code 0 and says nothing, so the exit
# code alone proves nothing). The controller and the route are removed on
# every way out.
#
#   run_script.sh --controller EXE --config FILE --net-id ID
#                 (--script FILE | --program EXE | --runner SCRIPT) --marker TEXT
#                 [--holder SCRIPT --holder-marker TEXT]
#                 [--controller-arg ARG]... [--host 32|64] [--machine-route | --wow-route]
#                 [--timeout SECONDS] [--with LIBRARY]... [-- more arguments]
#
# A script runs under cscript, a program (a Windows client) under wine, a
# runner (a bash script that runs Windows programs itself) under bash; each
# gets the net id as its first argument, then the extra ones. Each
# --controller-arg is passed on to the soft controller. --host 64 runs the
# 64-bit script host (and a program) with Wine's 64-bit loader ($DZ_WINE64,
# default /usr/lib/wine/wine64) in a 64-bit prefix; the default is plain
# `wine`, whose cscript is the 32-bit one. Each --with names a script
# library (tests/scripts/checks.vbs, checks.js) that goes before the
# script's text.
#
# The route goes to HKCU, or with --machine-route to HKLM, written by the
# 64-bit reg.exe as an administrator prompt on 64-bit Windows writes it: the
# router of either bitness must find it there. With --wow-route it goes to
# HKLM written by the 32-bit reg.exe, which on 64-bit Windows lands in the
# 32-bit registry view (WOW6432Node): the view no router reads.
#
# With --holder, a second script runs beside the first, in a process of its
# own: it gets the net id and a shared folder (as a Windows path), and
# creates the file "held" there once it is ready; the first script then runs
# with the same two arguments. The holder must end by itself (the first
# script tells it how, through the folder), with its own marker and exit
# code 0.
set -u

controller="" config="" net_id="" script="" program="" marker="" limit=120
holder="" holder_marker="" runner="" host=32 machine_route=0 wow_route=0
controller_args=()
with=()
wine64="${DZ_WINE64:-/usr/lib/wine/wine64}"
while [ $# -gt 0 ]; do
  case "$1" in
    --controller) controller="$2"; shift 2 ;;
    --config) config="$2"; shift 2 ;;
    --net-id) net_id="$2"; shift 2 ;;
    --script) script="$2"; shift 2 ;;
    --program) program="$2"; shift 2 ;;
    --runner) runner="$2"; shift 2 ;;
    --controller-arg) controller_args+=("$2"); shift 2 ;;
    --marker) marker="$2"; shift 2 ;;
    --timeout) limit="$2"; shift 2 ;;
    --with) with+=("$2"); shift 2 ;;
    --holder) holder="$2"; shift 2 ;;
    --holder-marker) holder_marker="$2"; shift 2 ;;
    --host) host="$2"; shift 2 ;;
    --machine-route) machine_route=1; shift ;;
    --wow-route) wow_route=1; shift ;;
    --) shift; break ;;
    *) echo "run_script.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
for v in controller config net_id marker; do
  [ -n "${!v}" ] || { echo "run_script.sh: --${v//_/-} is required" >&2; exit 2; }
done
[ -x "$controller" ] || { echo "soft controller not built: $controller" >&2; exit 2; }
[ -f "$config" ] || { echo "configuration not found: $config" >&2; exit 2; }
if [ -n "$runner" ]; then
  [ -f "$runner" ] || { echo "runner not found: $runner" >&2; exit 2; }
elif [ -n "$program" ]; then
  [ -f "$program" ] || { echo "program not found: $program" >&2; exit 2; }
else
  [ -f "$script" ] || { echo "script not found: ${script:-(none given)}" >&2; exit 2; }
fi

if [ -n "$holder" ]; then
  [ -f "$holder" ] && [ -n "$holder_marker" ] ||
    { echo "run_script.sh: --holder needs a script and --holder-marker" >&2; exit 2; }
fi

case "$host" in
  32) cscript=(wine cscript); run=(wine) ;;
  64) cscript=("$wine64" 'C:\windows\system32\cscript.exe'); run=("$wine64") ;;
  *) echo "run_script.sh: --host is 32 or 64, not $host" >&2; exit 2 ;;
esac
routes='HKCU\Software\DaZozozo\Router\Routes'
reg=(wine reg)
if [ $machine_route = 1 ]; then
  routes='HKLM\Software\DaZozozo\Router\Routes'
  reg=("$wine64" 'C:\windows\system32\reg.exe')
elif [ $wow_route = 1 ]; then
  routes='HKLM\Software\DaZozozo\Router\Routes'
fi
work="$(mktemp -d)"
mkdir "$work/shared"
# --with: the check libraries go before the script's own text, in one file
# of the run's folder (Wine's script engines cannot include a file).
if [ -n "$script" ] && [ ${#with[@]} -gt 0 ]; then
  joined="$work/$(basename "$script")"
  cat "${with[@]}" "$script" >"$joined"
  script="$joined"
fi
pid=""
holder_pid=""
cleanup() {
  if [ -n "$holder_pid" ]; then
    kill "$holder_pid" 2>/dev/null
    wait "$holder_pid" 2>/dev/null
  fi
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  timeout 60 "${reg[@]}" delete "$routes" /v "$net_id" /f </dev/null >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

# A Unix path as the Windows path of Wine's Z: drive.
winpath() {
  local p
  p="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
  printf 'Z:%s' "${p//\//\\}"
}

"$controller" --config "$config" --listen 127.0.0.1 --port 0 --ready-file "$work/ready" \
  "${controller_args[@]}" </dev/null >"$work/controller.log" 2>&1 &
pid=$!

# Bounded wait for the ready file: 20 s in steps of 0.1 s.
port=""
for _ in $(seq 200); do
  if [ -s "$work/ready" ]; then
    port="$(grep -o 'port=[0-9]*' "$work/ready" | head -n1 | cut -d= -f2)"
    [ -n "$port" ] || port="$(grep -o '[0-9][0-9]*' "$work/ready" | head -n1)"
    [ -n "$port" ] && break
  fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "the soft controller did not get ready; its output:" >&2
  cat "$work/controller.log" >&2
  exit 1
fi
echo "soft controller on 127.0.0.1:$port, route $net_id in ${routes%%\\*}, ${host}-bit host"

if ! timeout 60 "${reg[@]}" add "$routes" /v "$net_id" /t REG_SZ /d "127.0.0.1:$port" /f \
     </dev/null >"$work/reg.log" 2>&1; then
  echo "could not write the route:" >&2
  cat "$work/reg.log" >&2
  exit 1
fi

show_controller() {
  echo "--- the soft controller's output:" >&2
  tail -n 20 "$work/controller.log" >&2
}

if [ -n "$holder" ]; then
  shared="$(winpath "$work/shared")"
  timeout "$limit" "${cscript[@]}" //nologo "$(winpath "$holder")" "$net_id" "$shared" \
    </dev/null >"$work/holder.log" 2>&1 &
  holder_pid=$!
  for _ in $(seq 300); do          # at most 30 s
    [ -e "$work/shared/held" ] && break
    kill -0 "$holder_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -e "$work/shared/held" ]; then
    echo "FAILED: the holder did not get ready; its output:" >&2
    tr -d '\r' <"$work/holder.log" >&2
    show_controller
    exit 1
  fi
  set -- "$shared" "$@"
fi

if [ -n "$runner" ]; then
  timeout "$limit" bash "$runner" "$net_id" "$@" </dev/null >"$work/out.log" 2>&1
elif [ -n "$program" ]; then
  timeout "$limit" "${run[@]}" "$program" "$net_id" "$@" </dev/null >"$work/out.log" 2>&1
else
  # The engine follows the file's extension (Wine's cscript knows no //E:).
  timeout "$limit" "${cscript[@]}" //nologo "$(winpath "$script")" "$net_id" "$@" \
    </dev/null >"$work/out.log" 2>&1
fi
rc=$?
tr -d '\r' <"$work/out.log"

if [ -n "$holder" ] && [ $rc -eq 0 ]; then
  wait "$holder_pid"
  holder_rc=$?
  holder_pid=""
  echo "--- the holder:"
  tr -d '\r' <"$work/holder.log"
  if [ $holder_rc -ne 0 ] || ! tr -d '\r' <"$work/holder.log" | grep -qxF "$holder_marker"; then
    echo "FAILED: the holder ended with exit code $holder_rc, without its line \"$holder_marker\"" >&2
    show_controller
    exit 1
  fi
fi
if [ $rc -ne 0 ]; then
  echo "FAILED: ${runner:-${program:-cscript}} ended with exit code $rc" >&2
  show_controller
  [ $rc -eq 124 ] && echo "(killed after ${limit} s)" >&2
  exit 1
fi
if ! tr -d '\r' <"$work/out.log" | grep -qxF "$marker"; then
  echo "FAILED: no final line \"$marker\" (an uncaught script error ends a" \
       "script silently with exit code 0)" >&2
  show_controller
  exit 1
fi
exit 0
