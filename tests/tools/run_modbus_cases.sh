#!/usr/bin/env bash
# The command-line client against a Modbus TCP server (started by
# tests/modbus/run_with_peer.sh, which has routed the net id): the table of
# modbus_cases.tsv, then --timeout against the unit that the server does not
# answer, whose requests time out.
#
#   run_modbus_cases.sh NET_ID PORT SHARED LOG OTHER_NET_ID DZCLI_EXE CASES_FILE
#
# Prints "CLI MODBUS CASES PASSED" when all passed.
set -u
net_id="$1" other="$5" exe="$6" cases="$7"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
bash "$here/run_cases.sh" "$net_id" "$exe" "$cases" wine "$other" || exit 1

# Ten reads of a unit nobody answers: with --timeout 200 each one ends after
# about 200 ms; with the router's default of 5000 ms the ten would take 50 s.
start=$SECONDS
timeout 120 wine "$exe" --net "$other" --timeout 200 watch --count 10 --interval 1 hr:0 \
  </dev/null >"$work/out" 2>&1
rc=$?
took=$((SECONDS - start))
if [ $rc -ne 1 ] || ! grep -q "DZ_E_TIMEOUT" "$work/out"; then
  echo "FAIL --timeout: exit code $rc, expected 1 with DZ_E_TIMEOUT"
  sed 's/^/  /' "$work/out"
  exit 1
fi
if [ "$(grep -c 'DZ_E_TIMEOUT' "$work/out")" -lt 10 ]; then
  echo "FAIL --timeout: not every round timed out"
  sed 's/^/  /' "$work/out"
  exit 1
fi
if [ $took -ge 25 ]; then
  echo "FAIL --timeout: ten timed-out reads took $took s, not about 2 s"
  exit 1
fi
echo "--timeout 200: ten timed-out reads in $took s"
echo "CLI MODBUS CASES PASSED"
