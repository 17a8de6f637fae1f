#!/usr/bin/env bash
# Runs dzcli.exe under wine once per row of a table of cases and checks its
# exit code, a whole line of its standard output and a piece of its standard
# error (see cases.tsv for the columns). Started by tests/e2e/run_script.sh,
# which has started the soft controller and routed the net id:
#
#   run_cases.sh NET_ID DZCLI_EXE CASES_FILE [LOADER [OTHER_NET_ID]]
#
# LOADER is the Wine loader that starts dzcli.exe: plain `wine` by default,
# Wine's 64-bit loader for the 64-bit build's client. OTHER_NET_ID takes the
# place of @OTHER@ in the arguments.
#
# Prints every failing row with what dzcli printed, then "CLI CASES PASSED"
# when all rows passed.
set -u
net_id="$1" exe="$2" cases="$3" loader="${4:-wine}" other="${5:-}"
[ -f "$exe" ] || { echo "dzcli not built: $exe" >&2; exit 2; }
[ -f "$cases" ] || { echo "cases not found: $cases" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
rows=0 failures=0
tab=$'\t'
while IFS="$tab" read -r code args out err; do
  case "$code" in ''|'#'*) continue ;; esac
  rows=$((rows + 1))
  [ "$args" = "-" ] && args=""
  args="${args//@NET@/$net_id}"
  args="${args//@OTHER@/$other}"
  # shellcheck disable=SC2086  # the arguments are blank-separated on purpose
  timeout 60 "$loader" "$exe" $args </dev/null >"$work/out" 2>"$work/err"
  rc=$?
  tr -d '\r' <"$work/out" >"$work/out.txt"
  tr -d '\r' <"$work/err" >"$work/err.txt"
  why=""
  [ "$rc" = "$code" ] || why="exit code $rc, expected $code"
  if [ -z "$why" ] && [ "${out:0:1}" = "~" ]; then
    grep -qF -- "${out:1}" "$work/out.txt" || why="output lacks: ${out:1}"
  elif [ -z "$why" ] && [ "${out:0:1}" = "/" ]; then
    grep -qE -- "${out:1}" "$work/out.txt" || why="no output line matches: ${out:1}"
  elif [ -z "$why" ] && [ "$out" != "-" ]; then
    grep -qxF -- "$out" "$work/out.txt" || why="no output line: $out"
  fi
  if [ -z "$why" ] && [ "$err" != "-" ] && ! grep -qF -- "$err" "$work/err.txt"; then
    why="standard error lacks: $err"
  fi
  if [ -n "$why" ]; then
    failures=$((failures + 1))
    echo "FAIL dzcli $args: $why"
    sed 's/^/  out: /' "$work/out.txt"
    sed 's/^/  err: /' "$work/err.txt"
  fi
done <"$cases"

echo "$rows rows, $failures failed"
[ "$rows" -gt 0 ] && [ "$failures" -eq 0 ] || exit 1
echo "CLI CASES PASSED"
