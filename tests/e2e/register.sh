#!/usr/bin/env bash
# Registers modules in the Wine prefix with regsvr32, as a user would:
#   register.sh BIN_DIR MODULE...
set -u
bin="$1"; shift
cd "$bin" || exit 1
for m in "$@"; do
  [ -f "$m" ] || { echo "not built: $bin/$m" >&2; exit 1; }
  timeout 60 wine regsvr32 /s "$m" </dev/null >/dev/null 2>&1 || { echo "regsvr32 $m failed" >&2; exit 1; }
  echo "registered $m"
done
