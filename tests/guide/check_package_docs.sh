#!/usr/bin/env bash
# Makes the package of the built binaries with packaging/make_package.sh,
# unpacks it and checks what it gives a user to read (check_package_docs.py).
#
#   check_package_docs.sh --bin DIR --work DIR
set -eu
bin="" work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    *) echo "check_package_docs.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
root="$(cd "$(dirname "$0")/../.." && pwd)"
rm -rf "$work"
mkdir -p "$work/unpacked"
zip="$("$root/packaging/make_package.sh" --bin "$bin" --out "$work")"
unzip -q "$zip" -d "$work/unpacked"
python3 "$root/tests/guide/check_package_docs.py" --dir "$work/unpacked/$(basename "$zip" .zip)" --source "$root"
