#!/usr/bin/env bash
# The Windows package on a system that has never seen the build tree: a
# fresh 32-bit Wine prefix of its own, the zip unpacked into a folder whose
# path holds a space and a single quote, install.cmd run by Wine's cmd from
# that folder, the soft controller of the package started from it, one
# VBScript and one JScript sample run with cscript against it, then
# uninstall.cmd, after which the class cannot be created and no key of ours
# is left in the registry.
#
#   clean_install.sh (--zip FILE | --bin DIR) --work DIR
#
# --bin packages the binaries of DIR with packaging/make_package.sh, the
# code that scripts/package uses, so the build under test is what is
# installed. Everything is made under --work (logs/ keeps each step's
# output; the prefix and the unpacked folder are kept after a failure, for a
# look); the controller and the prefix's wineserver are stopped on every way
# out.
set -u

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
zip="" bin="" work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --zip) zip="$2"; shift 2 ;;
    --bin) bin="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    *) echo "clean_install.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$work" ] && { [ -n "$zip" ] || [ -n "$bin" ]; } ||
  { echo "usage: clean_install.sh (--zip FILE | --bin DIR) --work DIR" >&2; exit 2; }

NET_ID="127.0.0.1.1.1"     # the samples' default net address
ROUTES='HKCU\Software\DaZozozo\Router\Routes'
SYNC_CLSID='{6A3E05BE-4C72-11D3-A8E4-0060C7A21D93}'
ROUTER_CLSID='{B7D4C2EF-3A5F-4E8B-9C61-7F20A4D5E3B8}'
LIBID='{6A3E05B1-4C72-11D3-A8E4-0060C7A21D93}'
# The GUIDs of the type library, the interfaces and both classes.
CLASS_PATTERN='6A3E05B1-4C72|6A3E05BD-4C72|6A3E05BE-4C72|E41C7F2A-5D3B|B7D4C2EF-3A5F'
IIDS='{6A3E05BD-4C72-11D3-A8E4-0060C7A21D93} {E41C7F2A-5D3B-4A96-B07E-2F8D61C9A354}'

mkdir -p "$work"
work="$(cd "$work" && pwd)"
export WINEPREFIX="$work/prefix"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
logs="$work/logs"
controller_pid=""

cleanup() {
  if [ -n "$controller_pid" ]; then
    kill "$controller_pid" 2>/dev/null
    wait "$controller_pid" 2>/dev/null
  fi
  wineserver -k >/dev/null 2>&1 </dev/null
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
step() { echo "== $*"; }

# A Unix path as the Windows path of Wine's Z: drive.
winpath() { local p="$1"; printf 'Z:%s' "${p//\//\\}"; }

# Runs a Windows command line in the unpacked folder with a bounded time;
# its output, without CRs, goes to logs/NAME.log.
run_in() {
  local dir="$1" name="$2"; shift 2
  (cd "$dir" && timeout 120 wine "$@" </dev/null >"$logs/$name.raw" 2>&1)
  local rc=$?
  tr -d '\r' <"$logs/$name.raw" >"$logs/$name.log"
  return $rc
}

# The output of NAME must be exactly one line that matches PATTERN.
expect_one_line() {
  local name="$1" pattern="$2" lines
  lines="$(grep -c . "$logs/$name.log")"
  [ "$lines" = 1 ] || { cat "$logs/$name.log" >&2; fail "$name printed $lines lines, not one"; }
  grep -qE "$pattern" "$logs/$name.log" || { cat "$logs/$name.log" >&2; fail "$name said: $(cat "$logs/$name.log")"; }
  echo "   $(cat "$logs/$name.log")"
}

# Ends the prefix's wineserver, which writes the registry files as it goes.
flush_registry() {
  wineserver -k >/dev/null 2>&1 </dev/null
  timeout 60 wineserver -w >/dev/null 2>&1 </dev/null
}

reg_has() { timeout 60 wine reg query "$1" </dev/null >/dev/null 2>&1; }

# Where the package is unpacked: a space, a single quote (which the
# registration script must quote) and the parentheses of "Program Files
# (x86)" (which end a block in a batch file when not quoted).
unpacked="$work/O'Brien tools (x86)"
rm -rf "$WINEPREFIX" "$work/O'Brien tools" "$unpacked" "$work/partial (copy)" "$logs"
mkdir -p "$logs"

if [ -n "$bin" ]; then
  step "packaging the binaries of $bin"
  zip="$("$root/packaging/make_package.sh" --bin "$bin" --out "$work/dist")" || fail "packaging failed"
fi
[ -f "$zip" ] || fail "no package: $zip"
name="$(basename "$zip" .zip)"

step "a fresh prefix: $WINEPREFIX"
timeout 180 wineboot -i </dev/null >"$logs/wineboot.log" 2>&1 || fail "wineboot -i failed"
timeout 60 wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f \
  </dev/null >/dev/null 2>&1
reg_has "HKCR\\DaZozozo.DaZozozoSync" && fail "the fresh prefix already knows DaZozozo.DaZozozoSync"

step "unpacking $(basename "$zip") into \"$unpacked\""
mkdir -p "$unpacked"
unzip -q "$zip" -d "$unpacked" || fail "unzip failed"
dir="$unpacked/$name"
for f in install.cmd uninstall.cmd DaZozozo.dll DaZozozoRouter.dll DaZozozoController.exe dzcli.exe \
         README.md LICENSE.txt CHANGES.md examples/controller.json; do
  [ -f "$dir/$f" ] || fail "the package has no $f"
done
windir="$(winpath "$dir")"

step "install.cmd in a copy without DaZozozoRouter.dll must fail and register nothing"
cp -r "$dir" "$work/partial (copy)"
rm "$work/partial (copy)/DaZozozoRouter.dll"
run_in "$work/partial (copy)" install_partial cmd /c install.cmd && fail "install.cmd succeeded without DaZozozoRouter.dll"
expect_one_line install_partial '^DaZozozo install failed: DaZozozoRouter\.dll is missing'
reg_has "HKCR\\DaZozozo.DaZozozoSync" && fail "the failed install registered DaZozozo.DaZozozoSync"
rm -rf "$work/partial (copy)"

step "install.cmd"
run_in "$dir" install cmd /c install.cmd
rc=$?
[ $rc -eq 0 ] || { cat "$logs/install.log" >&2; fail "install.cmd ended with exit code $rc"; }
expect_one_line install '^DaZozozo [0-9.]+ installed: '
# The server paths hold the folder as it is, single quote and space included.
for clsid in "$SYNC_CLSID" "$ROUTER_CLSID"; do
  timeout 60 wine reg query "HKCR\\CLSID\\$clsid\\InprocServer32" /ve </dev/null 2>/dev/null | tr -d '\r' \
    >"$logs/server.log"
  grep -qiF "$windir\\" "$logs/server.log" || { cat "$logs/server.log" >&2; fail "$clsid is not served from $windir"; }
done

step "the soft controller of the package, on a free port"
ready="$work/ready"
rm -f "$ready"
(cd "$dir" && exec wine DaZozozoController.exe --config 'examples\controller.json' --port 0 \
   --ready-file "$(winpath "$ready")" </dev/null >"$logs/controller.log" 2>&1) &
controller_pid=$!
port=""
for _ in $(seq 300); do              # at most 30 s
  if [ -s "$ready" ]; then
    port="$(grep -o '[0-9][0-9]*' "$ready" | head -n1)"
    [ -n "$port" ] && break
  fi
  kill -0 "$controller_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { cat "$logs/controller.log" >&2; fail "the soft controller did not get ready"; }
echo "   listening on 127.0.0.1:$port"
timeout 60 wine reg add "$ROUTES" /v "$NET_ID" /t REG_SZ /d "127.0.0.1:$port" /f </dev/null >/dev/null 2>&1 ||
  fail "could not write the route"

# Wine's cscript ends a script at an uncaught error with exit code 0, so the
# sample's last line DONE counts as much as its exit code.
for sample in 'examples\vbs\by_name.vbs' 'examples\js\by_name.js'; do
  step "cscript $sample"
  log="sample_$(basename "${sample//\\//}")"
  run_in "$dir" "$log" cscript //nologo "$sample"
  rc=$?
  sed 's/^/   /' "$logs/$log.log"
  [ $rc -eq 0 ] || fail "$sample ended with exit code $rc"
  [ "$(grep . "$logs/$log.log" | tail -n1)" = DONE ] || fail "$sample did not end with DONE"
done

step "dzcli.exe of the package"
run_in "$dir" dzcli dzcli.exe --net "$NET_ID" get Line.counter Tank.name
rc=$?
sed 's/^/   /' "$logs/dzcli.log"
[ $rc -eq 0 ] || fail "dzcli.exe ended with exit code $rc"
grep -qx 'Tank.name = "DaZozozo soft controller"' "$logs/dzcli.log" || fail "dzcli.exe did not read Tank.name"

kill "$controller_pid" 2>/dev/null
wait "$controller_pid" 2>/dev/null
controller_pid=""

step "uninstall.cmd with an unknown option must refuse and change nothing"
run_in "$dir" uninstall_typo cmd /c uninstall.cmd /keep-setings && fail "uninstall.cmd took /keep-setings"
expect_one_line uninstall_typo '^DaZozozo uninstall failed: unknown option'
reg_has "HKCR\\DaZozozo.DaZozozoSync" || fail "the refused uninstall unregistered DaZozozo.DaZozozoSync"

step "uninstall.cmd /keep-settings"
run_in "$dir" uninstall_keep cmd /c uninstall.cmd /keep-settings
rc=$?
[ $rc -eq 0 ] || { cat "$logs/uninstall_keep.log" >&2; fail "uninstall.cmd /keep-settings ended with exit code $rc"; }
expect_one_line uninstall_keep '^DaZozozo [0-9.]+ uninstalled: .*kept$'
run_in "$dir" expect_unregistered cscript //nologo "$(winpath "$here/expect_unregistered.vbs")" ||
  { cat "$logs/expect_unregistered.log" >&2; fail "creating the class after uninstall"; }
grep -qx 'NOT REGISTERED AS EXPECTED' "$logs/expect_unregistered.log" ||
  { cat "$logs/expect_unregistered.log" >&2; fail "creating the class after uninstall"; }
for key in "HKCR\\DaZozozo.DaZozozoSync" "HKCR\\DaZozozo.DaZozozoSync.1" "HKCR\\DaZozozo.DeviceRouter" \
           "HKCR\\CLSID\\$SYNC_CLSID" "HKCR\\CLSID\\$ROUTER_CLSID" "HKCR\\TypeLib\\$LIBID"; do
  reg_has "$key" && fail "$key is still there after uninstall"
done
for iid in $IIDS; do
  reg_has "HKCR\\Interface\\$iid" && fail "HKCR\\Interface\\$iid is still there after uninstall"
done
reg_has "HKCR\\CLSID" || fail "uninstall removed HKCR\\CLSID itself"
timeout 60 wine reg query "$ROUTES" /v "$NET_ID" </dev/null >/dev/null 2>&1 ||
  fail "/keep-settings removed the route"

# The registry files, once the prefix's wineserver has written them: the
# route kept is there (so the search below sees what the prefix holds), and
# nothing else of ours.
flush_registry
grep -qiE 'DaZozozo\\\\Router\\\\Routes' "$WINEPREFIX/user.reg" ||
  fail "the kept route is not in the registry files: the search for leftovers would see nothing"
if grep -HniE "$CLASS_PATTERN" "$WINEPREFIX"/*.reg >"$logs/leftovers.log"; then
  cat "$logs/leftovers.log" >&2
  fail "the registry files still hold entries of the classes"
fi

step "uninstall.cmd, a second time: the routes go too"
run_in "$dir" uninstall cmd /c uninstall.cmd
rc=$?
[ $rc -eq 0 ] || { cat "$logs/uninstall.log" >&2; fail "uninstall.cmd ended with exit code $rc"; }
expect_one_line uninstall '^DaZozozo [0-9.]+ uninstalled: .*removed$'

# No name or GUID of ours anywhere in the registry files.
flush_registry
if grep -HniE "dazozozo|$CLASS_PATTERN" "$WINEPREFIX"/*.reg >"$logs/leftovers.log"; then
  cat "$logs/leftovers.log" >&2
  fail "the registry still holds entries of ours"
fi

# The prefix and the unpacked folder are made anew by every run; the logs stay.
rm -rf "$WINEPREFIX" "$unpacked"
echo "PACKAGE CLEAN INSTALL PASSED"
