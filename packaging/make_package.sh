#!/usr/bin/env bash
# Makes the Windows package from built binaries: the one code that both
# scripts/package (a release build) and the clean-install test (the build
# under test) use, so that what is tested is what ships.
#
#   make_package.sh --bin DIR [--bin64 DIR] --out DIR
#
# DIR (--bin) holds the 32-bit build's modules and programs (those that
# packaging/contents.txt lists) and type libraries, with widl's headers and
# _i.c files in DIR/../generated; --bin64 the 64-bit build's same
# files, which go to x64\ in the package (install.cmd registers them on
# 64-bit Windows; scripts/package always gives both). Writes
# OUT/DaZozozo-<version>-windows.zip, whose one top folder
# DaZozozo-<version>-windows holds the 32-bit binaries, x64\, install.cmd,
# uninstall.cmd, README.md (the user's guide), LICENSE.txt, CHANGES.md,
# examples\, docs\ (the documents for users), tools\ (the installer's
# check and the capture decoder) and sdk\ (the IDL, widl's header and _i.c,
# the type library of each bitness): exactly the files that
# packaging/contents.txt lists.
# The version is the one of the VERSION file, which also feeds the modules'
# version block; a binary whose version block says otherwise is refused, as
# is one that imports anything but system DLLs or is of the wrong bitness.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="" bin64="" out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin="$2"; shift 2 ;;
    --bin64) bin64="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    *) echo "make_package.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$bin" ] && [ -n "$out" ] || { echo "usage: make_package.sh --bin DIR [--bin64 DIR] --out DIR" >&2; exit 2; }

version="$(tr -d ' \t\r\n' <"$root/VERSION")"
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "VERSION is not a.b.c.d: $version" >&2; exit 1; }
name="DaZozozo-$version-windows"
# The paths of one kind of packaging/contents.txt, the list of what ships.
contents() { awk -v kind="$1" '$1 == kind { print $2 }' "$root/packaging/contents.txt"; }
binaries="$(contents module | tr '\n' ' ')$(contents program | tr '\n' ' ')"
[ -n "$binaries" ] || { echo "packaging/contents.txt names no module or program" >&2; exit 1; }
objdump="${DZ_OBJDUMP:-i686-w64-mingw32-objdump}"
strip="${DZ_STRIP:-i686-w64-mingw32-strip}"
objdump64="${DZ_OBJDUMP64:-x86_64-w64-mingw32-objdump}"
strip64="${DZ_STRIP64:-x86_64-w64-mingw32-strip}"
gen="$bin/../generated"

# What a Windows system brings along; anything else would have to be
# shipped or installed, and is refused.
system_dlls=" kernel32.dll advapi32.dll ole32.dll oleaut32.dll ws2_32.dll msvcrt.dll user32.dll shell32.dll "

# check DIR OBJDUMP FORMAT: the binaries of DIR are of the file format
# FORMAT (pei-i386, pei-x86-64), import system DLLs only, and the module
# carries the version of VERSION.
version_text="${version//./, }"
check() {
  local dir="$1" dump="$2" format="$3" f imports dll lower
  for f in $binaries DaZozozo.tlb DaZozozoList.tlb; do
    [ -f "$dir/$f" ] || { echo "not built: $dir/$f" >&2; exit 1; }
  done
  for f in $binaries; do
    "$dump" -f "$dir/$f" | grep -q "file format $format\$" ||
      { echo "$dir/$f is not of the file format $format" >&2; exit 1; }
    imports="$("$dump" -p "$dir/$f" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | tr -d '\r')"
    [ -n "$imports" ] || { echo "$f: $dump shows no imports" >&2; exit 1; }
    for dll in $imports; do
      lower="$(printf '%s' "$dll" | tr '[:upper:]' '[:lower:]')"
      case "$system_dlls" in
        *" $lower "*) ;;
        *) echo "$f imports $dll, which is not a system DLL" >&2; exit 1 ;;
      esac
    done
  done
  # The modules' version blocks carry the file version as "a, b, c, d" in
  # UTF-16: a stale build of another version is not packaged under this name.
  for f in DaZozozo.dll DaZozozoList.dll; do
    if ! strings -e l "$dir/$f" | grep -qxF "$version_text"; then
      echo "$dir/$f does not carry the file version $version_text of VERSION: rebuild it" >&2
      exit 1
    fi
  done
}
check "$bin" "$objdump" pei-i386
[ -z "$bin64" ] || check "$bin64" "$objdump64" pei-x86-64
for f in DaZozozo.h DaZozozo_i.c; do
  [ -f "$gen/$f" ] || { echo "not generated: $gen/$f" >&2; exit 1; }
done

mkdir -p "$out"
out="$(cd "$out" && pwd)"
stage="$(mktemp -d "$out/.stage.XXXXXX")"
trap 'rm -rf "$stage"' EXIT
top="$stage/$name"
mkdir -p "$top/tools" "$top/docs" "$top/examples"

# Files that Windows tools read as text get CRLF line ends; the batch files
# also get the version.
crlf() { sed -e 's/\r*$/\r/' "$1" >"$2"; }
for f in install.cmd uninstall.cmd; do
  sed -e "s/@VERSION@/$version/g" -e 's/\r*$/\r/' "$root/packaging/$f" >"$top/$f"
done
crlf "$root/packaging/tools/registration.js" "$top/tools/registration.js"
crlf "$root/tools/dissector/dazozozo.lua" "$top/tools/dazozozo.lua"
crlf "$root/packaging/LICENSE" "$top/LICENSE.txt"
cp "$root/packaging/CHANGES.md" "$top/CHANGES.md"
# The user's guide is the package's README; the documents for users follow
# it, each without its developer material: a section headed "## Inside" (to
# the next "## " heading) and any lines between "<!-- developers -->" and
# "<!-- /developers -->".
sed -e "s/@VERSION@/$version/g" "$root/packaging/README.md" >"$top/README.md"
user_docs="$(contents doc | sed 's|^docs/||')"
# Every document for users of docs/ is listed; the developers' own are those
# that the list leaves out, so a document added to docs/ is not shipped by
# chance, nor left out unnoticed: it is named there or it stays out.
for f in $user_docs; do
  [ -f "$root/docs/$f" ] || { echo "docs/$f is missing" >&2; exit 1; }
  awk '
    /^<!-- developers -->$/ { skip = 1; next }
    /^<!-- \/developers -->$/ { skip = 0; next }
    /^## / { inside = ($0 == "## Inside") }
    !skip && !inside
  ' "$root/docs/$f" >"$top/docs/$f"
done
# Shipped without symbols; the code is the one that was checked above. The
# same binaries give the same zip: strip stamps a PE header with the time of
# SOURCE_DATE_EPOCH, and every file gets the time of the last commit.
stamp="$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 1767225600)"
for f in $binaries; do
  cp "$bin/$f" "$top/$f"
  SOURCE_DATE_EPOCH="$stamp" "$strip" --strip-unneeded "$top/$f"
done
if [ -n "$bin64" ]; then
  mkdir -p "$top/x64"
  for f in $binaries; do
    cp "$bin64/$f" "$top/x64/$f"
    SOURCE_DATE_EPOCH="$stamp" "$strip64" --strip-unneeded "$top/x64/$f"
  done
fi
# What an early-bound client is built with: the contract's IDL, widl's
# header and _i.c (the same for both bitnesses), the type library of each.
mkdir -p "$top/sdk"
cp "$root/interface/DaZozozo.idl" "$gen/DaZozozo.h" "$gen/DaZozozo_i.c" "$top/sdk/"
cp "$root/interface/DaZozozoList.idl" "$gen/DaZozozoList.h" "$gen/DaZozozoList_i.c" "$top/sdk/"
cp "$bin/DaZozozo.tlb" "$bin/DaZozozoList.tlb" "$top/sdk/"
if [ -n "$bin64" ]; then
  mkdir -p "$top/sdk/x64"
  cp "$bin64/DaZozozo.tlb" "$bin64/DaZozozoList.tlb" "$top/sdk/x64/"
fi
crlf "$root/packaging/sdk/README.txt" "$top/sdk/README.txt"
# The samples as they stand in the tree: every file of examples/ but the
# build's own is listed, so that a new sample is named in the list (and so
# in the tables of the docs) before it ships.
listed_samples="$(contents sample | sort)"
tree_samples="$(cd "$root" && find examples -type f ! -name CMakeLists.txt | sort)"
if [ "$listed_samples" != "$tree_samples" ]; then
  echo "examples/ and the samples of packaging/contents.txt differ (< listed, > in the tree):" >&2
  diff <(printf '%s\n' "$listed_samples") <(printf '%s\n' "$tree_samples") | grep '^[<>]' >&2
  exit 1
fi
for f in $listed_samples; do
  mkdir -p "$top/$(dirname "$f")"
  cp "$root/$f" "$top/$f"
done

# The package holds exactly what the list names: the 64-bit binaries and
# type libraries only in a package of both bitnesses.
expected="$( {
  awk '$1 != "" && $1 !~ /^#/ { print $2 }' "$root/packaging/contents.txt"
  if [ -n "$bin64" ]; then for f in $binaries; do echo "x64/$f"; done; fi
} | { if [ -n "$bin64" ]; then cat; else grep -v '^sdk/x64/'; fi; } | LC_ALL=C sort)"
staged="$(cd "$top" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)"
if [ "$expected" != "$staged" ]; then
  echo "the package and packaging/contents.txt differ (< listed, > packaged):" >&2
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$staged") | grep '^[<>]' >&2
  exit 1
fi

# The same inputs give the same zip: fixed times, sorted names, no extra
# attributes.
find "$top" -exec touch -h -d "@$stamp" {} +
rm -f "$out/$name.zip"
(cd "$stage" && find "$name" -print | LC_ALL=C sort | zip -q -X -D -@ "$out/$name.zip")
echo "$out/$name.zip"
