#!/usr/bin/env bash
# Registers modules in the Wine prefix with regsvr32, as a user would:
#   register.sh [--loader WINE] BIN_DIR MODULE...
# WINE is the loader that runs regsvr32 (default `wine`, the 32-bit one when
# both are installed; Wine's 64-bit loader runs the 64-bit regsvr32).
set -u
loader=wine
if [ "${1:-}" = --loader ]; then loader="$2"; shift 2; fi
bin="$1"; shift
cd "$bin" || exit 1
for m in "$@"; do
  [ -f "$m" ] || { echo "not built: $bin/$m" >&2; exit 1; }
  timeout 60 "$loader" regsvr32 /s "$m" </dev/null >/dev/null 2>&1 || { echo "regsvr32 $m failed" >&2; exit 1; }
  echo "registered $m ($(basename "$loader"))"
done
