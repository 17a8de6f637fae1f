#!/usr/bin/env bash
# Writes the user's guide's scripts (guide_scripts.py) into a folder and runs
# one of them with the end-to-end runner against a soft controller of its
# own.
#
#   run_guide_script.sh --guide FILE --work DIR --name SCRIPT -- (run_script.sh arguments)
set -eu
guide="" work="" name=""
while [ $# -gt 0 ]; do
  case "$1" in
    --guide) guide="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --name) name="$2"; shift 2 ;;
    --) shift; break ;;
    *) echo "run_guide_script.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
root="$(cd "$(dirname "$0")/../.." && pwd)"
rm -rf "$work"
python3 "$root/tests/guide/guide_scripts.py" --guide "$guide" --out "$work"
exec bash "$root/tests/e2e/run_script.sh" --script "$work/$name" --marker "GUIDE SCRIPT DONE" "$@"
