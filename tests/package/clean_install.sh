#!/usr/bin/env bash
# The Windows package on a system that has never seen the build tree: a
# fresh Wine prefix of its own, the zip unpacked into a folder whose path
# holds a space and a single quote, install.cmd run by Wine's cmd from that
# folder, the soft controller of the package started from it, one VBScript
# and one JScript sample run with cscript against it, then uninstall.cmd,
# after which the class cannot be created and no key of ours is left in the
# registry.
#
#   clean_install.sh (--zip FILE | --bin DIR [--bin64 DIR]) [--arch win32|win64] --work DIR
#
# --bin packages the binaries of DIR (and of --bin64, the 64-bit build) with
# packaging/make_package.sh, the code that scripts/package uses, so the
# build under test is what is installed.
#
# --arch win64 (the default with --bin64) makes the fresh prefix 64-bit, as
# 64-bit Windows: install.cmd then registers both bitnesses; the samples run
# under the 32-bit and the 64-bit script host, against the package's 64-bit
# soft controller; the early-bound C++ sample is built for x86-64 from the
# zip's sdk\ and examples\ alone and run; router settings are written into
# both registry views of HKLM, and uninstall.cmd (once from the 32-bit cmd,
# once from the 64-bit one) must leave both views clean. Everything is made under --work (logs/ keeps each step's
# output; the prefix and the unpacked folder are kept after a failure, for a
# look); the controller and the prefix's wineserver are stopped on every way
# out.
set -u

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
zip="" bin="" bin64="" work="" arch=""
while [ $# -gt 0 ]; do
  case "$1" in
    --zip) zip="$2"; shift 2 ;;
    --bin) bin="$2"; shift 2 ;;
    --bin64) bin64="$2"; shift 2 ;;
    --arch) arch="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    *) echo "clean_install.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$work" ] && { [ -n "$zip" ] || [ -n "$bin" ]; } ||
  { echo "usage: clean_install.sh (--zip FILE | --bin DIR [--bin64 DIR]) [--arch win32|win64] --work DIR" >&2; exit 2; }
[ -n "$arch" ] || { if [ -n "$bin64" ]; then arch=win64; else arch=win32; fi; }
case "$arch" in win32|win64) ;; *) echo "clean_install.sh: --arch is win32 or win64" >&2; exit 2 ;; esac

NET_ID="127.0.0.1.1.1"     # the samples' default net address
ROUTES='HKCU\Software\DaZozozo\Router\Routes'
SYNC_CLSID='{6A3E05BE-4C72-11D3-A8E4-0060C7A21D93}'
ROUTER_CLSID='{B7D4C2EF-3A5F-4E8B-9C61-7F20A4D5E3B8}'
LIST_CLSID='{5B85734E-E44E-4D4E-8516-A687C093C624}'
LIST_LIBID='{4393B174-8519-4067-BC58-B57F9B92E473}'
STATUS_CLSID='{D5089F26-1D3E-44D6-8FBF-7D64BE97380B}'
LIBID='{6A3E05B1-4C72-11D3-A8E4-0060C7A21D93}'
# The GUIDs of the type libraries, the interfaces and the classes.
CLASS_PATTERN='6A3E05B1-4C72|6A3E05BD-4C72|6A3E05BE-4C72|E41C7F2A-5D3B|B7D4C2EF-3A5F|4393B174-8519|5B85734E-E44E|FFA15549-480B|D5089F26-1D3E|D43DD67D-2E2D'
IIDS='{6A3E05BD-4C72-11D3-A8E4-0060C7A21D93} {E41C7F2A-5D3B-4A96-B07E-2F8D61C9A354} {FFA15549-480B-40BB-B1C6-08DC41B39CAB} {D43DD67D-2E2D-4F03-BD35-ED80D357E259}'

mkdir -p "$work"
work="$(cd "$work" && pwd)"
export WINEPREFIX="$work/prefix"
export WINEARCH="$arch"
wine64="${DZ_WINE64:-/usr/lib/wine/wine64}"
# The tools of each bitness: plain `wine` is the 32-bit loader, whose
# cscript and cmd are the 32-bit ones (syswow64 in a 64-bit prefix).
host32=(wine)
host64=("$wine64")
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
# its output, without CRs, goes to logs/NAME.log. run64_in runs it with the
# 64-bit loader (the 64-bit cmd, cscript and reg).
run_in() {
  local dir="$1" name="$2"; shift 2
  (cd "$dir" && timeout 120 "${host32[@]}" "$@" </dev/null >"$logs/$name.raw" 2>&1)
  local rc=$?
  tr -d '\r' <"$logs/$name.raw" >"$logs/$name.log"
  return $rc
}
run64_in() {
  local dir="$1" name="$2"; shift 2
  (cd "$dir" && timeout 120 "${host64[@]}" "$@" </dev/null >"$logs/$name.raw" 2>&1)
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
# The same in the 64-bit registry view (the 64-bit reg.exe).
reg64_has() { timeout 60 "$wine64" reg query "$1" </dev/null >/dev/null 2>&1; }
# Either view of a 64-bit prefix, or the one view of a 32-bit one.
reg_any_has() { reg_has "$1" || { [ "$arch" = win64 ] && reg64_has "$1"; }; }

# Where the package is unpacked: a space, a single quote (which the
# registration script must quote) and the parentheses of "Program Files
# (x86)" (which end a block in a batch file when not quoted).
unpacked="$work/O'Brien tools (x86)"
rm -rf "$WINEPREFIX" "$work/O'Brien tools" "$unpacked" "$work/partial (copy)" "$logs"
mkdir -p "$logs"

if [ -n "$bin" ]; then
  step "packaging the binaries of $bin"
  zip="$("$root/packaging/make_package.sh" --bin "$bin" ${bin64:+--bin64 "$bin64"} --out "$work/dist")" ||
    fail "packaging failed"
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
# Every file of the list of what ships (packaging/contents.txt); in a
# package for 64-bit Windows also the 64-bit modules and programs.
for f in $(awk '$1 != "" && $1 !~ /^#/ { print $2 }' "$root/packaging/contents.txt"); do
  case "$f" in sdk/x64/*) [ "$arch" = win64 ] || continue ;; esac
  [ -f "$dir/$f" ] || fail "the package has no $f"
done
if [ "$arch" = win64 ]; then
  for f in $(awk '$1 == "module" || $1 == "program" { print $2 }' "$root/packaging/contents.txt"); do
    [ -f "$dir/x64/$f" ] || fail "the package has no x64/$f"
  done
fi
windir="$(winpath "$dir")"

version="$(tr -d ' \t\r\n' <"$root/VERSION")"
step "install.cmd /? and uninstall.cmd /? print their usage, an unknown option is refused: nothing registered"
for script in install uninstall; do
  run_in "$dir" "${script}_usage" cmd /c "$script.cmd" '/?'
  rc=$?
  [ $rc -eq 0 ] || { cat "$logs/${script}_usage.log" >&2; fail "$script.cmd /? ended with exit code $rc"; }
  [ "$(head -n1 "$logs/${script}_usage.log")" = "usage: $script.cmd$([ $script = uninstall ] && echo ' [/keep-settings]')" ] ||
    { cat "$logs/${script}_usage.log" >&2; fail "$script.cmd /? printed no usage"; }
done
run_in "$dir" install_unknown cmd /c install.cmd /force && fail "install.cmd took /force"
expect_one_line install_unknown '^DaZozozo install failed: unknown option /force'
reg_any_has "HKCR\\DaZozozo.DaZozozoSync" && fail "install.cmd /? or /force registered DaZozozo.DaZozozoSync"

step "the package's programs name themselves as installed and print the version of VERSION"
for expected in "DaZozozoController.exe DaZozozoController.exe $version" "dzcli.exe dzcli $version"; do
  program="${expected%% *}"
  run_in "$dir" "${program}_version" "$program" --version
  rc=$?
  [ $rc -eq 0 ] && [ "$(cat "$logs/${program}_version.log")" = "${expected#* }" ] ||
    { cat "$logs/${program}_version.log" >&2; fail "$program --version (exit code $rc) did not print ${expected#* }"; }
  echo "   $(cat "$logs/${program}_version.log")"
done
run_in "$dir" controller_help DaZozozoController.exe --help || fail "DaZozozoController.exe --help failed"
grep -q '^usage: DaZozozoController\.exe --config FILE' "$logs/controller_help.log" ||
  { cat "$logs/controller_help.log" >&2; fail "DaZozozoController.exe --help does not name itself as installed"; }

step "install.cmd in a copy without DaZozozoRouter.dll must fail and register nothing"
cp -r "$dir" "$work/partial (copy)"
rm "$work/partial (copy)/DaZozozoRouter.dll"
run_in "$work/partial (copy)" install_partial cmd /c install.cmd && fail "install.cmd succeeded without DaZozozoRouter.dll"
expect_one_line install_partial '^DaZozozo install failed: DaZozozoRouter\.dll is missing'
reg_has "HKCR\\DaZozozo.DaZozozoSync" && fail "the failed install registered DaZozozo.DaZozozoSync"
rm -rf "$work/partial (copy)"
if [ "$arch" = win64 ]; then
  step "install.cmd in a copy without x64\\DaZozozo.dll must fail and register nothing"
  cp -r "$dir" "$work/partial (copy)"
  rm "$work/partial (copy)/x64/DaZozozo.dll"
  run64_in "$work/partial (copy)" install_partial64 cmd /c install.cmd &&
    fail "install.cmd succeeded on 64-bit Windows without x64\\DaZozozo.dll"
  expect_one_line install_partial64 '^DaZozozo install failed: x64\\DaZozozo\.dll is missing'
  reg_any_has "HKCR\\DaZozozo.DaZozozoSync" && fail "the failed install registered DaZozozo.DaZozozoSync"
  rm -rf "$work/partial (copy)"
fi

if [ "$arch" = win64 ]; then
  # An administrator prompt on 64-bit Windows is the 64-bit cmd.
  step "install.cmd, from the 64-bit cmd"
  run64_in "$dir" install cmd /c install.cmd
  rc=$?
  [ $rc -eq 0 ] || { cat "$logs/install.log" >&2; fail "install.cmd ended with exit code $rc"; }
  expect_one_line install '^DaZozozo [0-9.]+ installed: .*, 32-bit and 64-bit \(x64\\\)$'
else
  step "install.cmd"
  run_in "$dir" install cmd /c install.cmd
  rc=$?
  [ $rc -eq 0 ] || { cat "$logs/install.log" >&2; fail "install.cmd ended with exit code $rc"; }
  expect_one_line install '^DaZozozo [0-9.]+ installed: .* registered from "[^"]*"$'
fi
# The server paths hold the folder as it is, single quote and space included:
# the folder itself in the 32-bit view, its x64 in the 64-bit one.
for clsid in "$SYNC_CLSID" "$ROUTER_CLSID" "$LIST_CLSID"; do
  timeout 60 wine reg query "HKCR\\CLSID\\$clsid\\InprocServer32" /ve </dev/null 2>/dev/null | tr -d '\r' \
    >"$logs/server.log"
  grep -qiF "$windir\\DaZozozo" "$logs/server.log" || { cat "$logs/server.log" >&2; fail "$clsid is not served from $windir"; }
  if [ "$arch" = win64 ]; then
    timeout 60 "$wine64" reg query "HKCR\\CLSID\\$clsid\\InprocServer32" /ve </dev/null 2>/dev/null |
      tr -d '\r' >"$logs/server64.log"
    grep -qiF "$windir\\x64\\DaZozozo" "$logs/server64.log" ||
      { cat "$logs/server64.log" >&2; fail "$clsid is not served from $windir\\x64 in the 64-bit view"; }
  fi
done

step "the soft controller of the package, on a free port"
ready="$work/ready"
rm -f "$ready"
controller=(wine DaZozozoController.exe)
[ "$arch" = win64 ] && controller=("$wine64" 'x64\DaZozozoController.exe')
(cd "$dir" && exec "${controller[@]}" --config 'examples\controller.json' --port 0 \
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
# In a 64-bit prefix each sample runs under both script hosts.
hosts="32"
[ "$arch" = win64 ] && hosts="32 64"
for host in $hosts; do
  for sample in 'examples\vbs\by_name.vbs' 'examples\js\by_name.js' 'examples\vbs\list.vbs'; do
    step "the $host-bit cscript $sample"
    log="sample${host}_$(basename "${sample//\\//}")"
    if [ $host = 64 ]; then
      run64_in "$dir" "$log" 'C:\windows\system32\cscript.exe' //nologo "$sample"
    else
      run_in "$dir" "$log" cscript //nologo "$sample"
    fi
    rc=$?
    sed 's/^/   /' "$logs/$log.log"
    [ $rc -eq 0 ] || fail "$sample ended with exit code $rc"
    [ "$(grep . "$logs/$log.log" | tail -n1)" = DONE ] || fail "$sample did not end with DONE"
  done
done

step "dzcli.exe of the package"
run_in "$dir" dzcli dzcli.exe --net "$NET_ID" get Line.counter Tank.name
rc=$?
sed 's/^/   /' "$logs/dzcli.log"
[ $rc -eq 0 ] || fail "dzcli.exe ended with exit code $rc"
grep -qx 'Tank.name = "DaZozozo soft controller"' "$logs/dzcli.log" || fail "dzcli.exe did not read Tank.name"
if [ "$arch" = win64 ]; then
  step "x64\\dzcli.exe of the package, a 64-bit client"
  run64_in "$dir" dzcli64 'x64\dzcli.exe' --net "$NET_ID" get Line.counter Tank.name
  rc=$?
  sed 's/^/   /' "$logs/dzcli64.log"
  [ $rc -eq 0 ] || fail "x64\\dzcli.exe ended with exit code $rc"
  grep -qx 'Tank.name = "DaZozozo soft controller"' "$logs/dzcli64.log" || fail "x64\\dzcli.exe did not read Tank.name"
fi

# Each bitness unregistered alone: the other bitness's clients, script
# hosts and multithreaded-apartment clients alike, still create every class
# (the ProgIDs, the type library and its interfaces are one for both
# bitnesses), while the unregistered bitness's cannot. Then it is
# registered again.
if [ "$arch" = win64 ]; then
  step "clients in the multithreaded apartment, 32-bit and 64-bit, built from the package's sdk\\"
  cxx32="${DZ_CXX32:-i686-w64-mingw32-g++-posix}"
  cxx64="${DZ_CXX64:-x86_64-w64-mingw32-g++-posix}"
  for bits in 32 64; do
    cxx="$cxx32"; [ $bits = 64 ] && cxx="$cxx64"
    (cd "$dir" && "$cxx" -std=c++17 -Wall -Wextra -Isdk -o "$work/mta_client$bits.exe" "$here/mta_client.cpp" \
       sdk/DaZozozo_i.c sdk/DaZozozoList_i.c -static -lole32 -loleaut32 -luuid) >"$logs/mta_build$bits.log" 2>&1 ||
      { cat "$logs/mta_build$bits.log" >&2; fail "the multithreaded-apartment client does not build for $bits-bit"; }
  done
  # mta_client BITS: the client of that bitness must create every class.
  mta_client() {
    local bits="$1" runner=run_in
    [ "$bits" = 64 ] && runner=run64_in
    "$runner" "$dir" "mta_client$bits" "$(winpath "$work/mta_client$bits.exe")"
    local rc=$?
    sed 's/^/   /' "$logs/mta_client$bits.log"
    [ $rc -eq 0 ] && [ "$(grep . "$logs/mta_client$bits.log" | tail -n1)" = DONE ] ||
      fail "the $bits-bit client in the multithreaded apartment ended with exit code $rc"
  }
  mta_client 32
  mta_client 64
  for gone in 64 32; do
    kept=32 sub=. runner=run_in gone_runner=run64_in modules="$windir\\x64" host='cscript'
    if [ $gone = 32 ]; then
      kept=64 sub=x64 runner=run64_in gone_runner=run_in modules="$windir" host='C:\windows\system32\cscript.exe'
    fi
    gone_host='C:\windows\system32\cscript.exe'; [ $gone = 32 ] && gone_host=cscript
    step "the $gone-bit modules unregistered: the $kept-bit clients go on"
    for m in DaZozozo.dll DaZozozoList.dll DaZozozoRouter.dll; do
      "$gone_runner" "$dir" "unregister$gone" regsvr32 /u /s "$modules\\$m" || fail "regsvr32 /u of the $gone-bit $m failed"
    done
    "$runner" "$dir" "installed$kept" "$host" //nologo 'tools\registration.js' installed "$sub"
    rc=$?
    [ $rc -eq 10 ] || { cat "$logs/installed$kept.log" >&2; fail "the $kept-bit registration check ended with exit code $rc after the $gone-bit modules were unregistered"; }
    "$runner" "$dir" "alone$kept" "$host" //nologo 'examples\vbs\by_name.vbs'
    rc=$?
    [ $rc -eq 0 ] && [ "$(grep . "$logs/alone$kept.log" | tail -n1)" = DONE ] ||
      { cat "$logs/alone$kept.log" >&2; fail "by_name.vbs under the $kept-bit host ended with exit code $rc"; }
    echo "   the $kept-bit registration check and by_name.vbs under the $kept-bit host: passed"
    mta_client "$kept"
    "$gone_runner" "$dir" "gone$gone" "$gone_host" //nologo "$(winpath "$here/expect_unregistered.vbs")"
    grep -qx 'NOT REGISTERED AS EXPECTED' "$logs/gone$gone.log" ||
      { cat "$logs/gone$gone.log" >&2; fail "the $gone-bit host still creates the object after its modules were unregistered"; }
    for m in DaZozozoRouter.dll DaZozozo.dll DaZozozoList.dll; do
      "$gone_runner" "$dir" "register$gone" regsvr32 /s "$modules\\$m" || fail "regsvr32 of the $gone-bit $m failed"
    done
  done
fi

# An early-bound client from the zip alone: sdk\ and examples\ on the
# include path, nothing of the build tree.
if [ "$arch" = win64 ]; then
  step "the early-bound sample, built for x86-64 from the package's sdk\\ and run"
  cxx64="${DZ_CXX64:-x86_64-w64-mingw32-g++-posix}"
  (cd "$dir" && "$cxx64" -std=c++17 -municode -Wall -Wextra -Isdk -Iexamples -o "$work/early_bound.exe" \
     examples/cpp/early_bound.cpp sdk/DaZozozo_i.c -static -lole32 -loleaut32 -luuid) \
    >"$logs/sdk_build.log" 2>&1 || { cat "$logs/sdk_build.log" >&2; fail "the sample does not build from the package"; }
  run64_in "$dir" sample_early_bound "$(winpath "$work/early_bound.exe")" "$NET_ID"
  rc=$?
  sed 's/^/   /' "$logs/sample_early_bound.log"
  [ $rc -eq 0 ] || fail "early_bound.exe ended with exit code $rc"
  [ "$(grep . "$logs/sample_early_bound.log" | tail -n1)" = DONE ] || fail "early_bound.exe did not end with DONE"

  # Router settings in both views of HKLM, as 32-bit and 64-bit tools of an
  # administrator would leave them: uninstall.cmd must remove both.
  for loader in wine "$wine64"; do
    timeout 60 "$loader" reg add 'HKLM\Software\DaZozozo\Router' /v TimeoutMs /t REG_DWORD /d 5000 /f \
      </dev/null >/dev/null 2>&1 || fail "could not write a machine setting with $loader"
  done
fi

kill "$controller_pid" 2>/dev/null
wait "$controller_pid" 2>/dev/null
controller_pid=""

step "uninstall.cmd with an unknown option must refuse and change nothing"
run_in "$dir" uninstall_typo cmd /c uninstall.cmd /keep-setings && fail "uninstall.cmd took /keep-setings"
expect_one_line uninstall_typo '^DaZozozo uninstall failed: unknown option'
reg_has "HKCR\\DaZozozo.DaZozozoSync" || fail "the refused uninstall unregistered DaZozozo.DaZozozoSync"

# On 64-bit Windows from the 32-bit cmd, which reaches the 64-bit tools
# through Sysnative.
step "uninstall.cmd /keep-settings$([ "$arch" = win64 ] && echo ", from the 32-bit cmd")"
run_in "$dir" uninstall_keep cmd /c uninstall.cmd /keep-settings
rc=$?
[ $rc -eq 0 ] || { cat "$logs/uninstall_keep.log" >&2; fail "uninstall.cmd /keep-settings ended with exit code $rc"; }
expect_one_line uninstall_keep '^DaZozozo [0-9.]+ uninstalled: .*kept$'
run_in "$dir" expect_unregistered cscript //nologo "$(winpath "$here/expect_unregistered.vbs")" ||
  { cat "$logs/expect_unregistered.log" >&2; fail "creating the class after uninstall"; }
grep -qx 'NOT REGISTERED AS EXPECTED' "$logs/expect_unregistered.log" ||
  { cat "$logs/expect_unregistered.log" >&2; fail "creating the class after uninstall"; }
if [ "$arch" = win64 ]; then
  run64_in "$dir" expect_unregistered64 'C:\windows\system32\cscript.exe' //nologo \
    "$(winpath "$here/expect_unregistered.vbs")" ||
    { cat "$logs/expect_unregistered64.log" >&2; fail "creating the class in the 64-bit host after uninstall"; }
  grep -qx 'NOT REGISTERED AS EXPECTED' "$logs/expect_unregistered64.log" ||
    { cat "$logs/expect_unregistered64.log" >&2; fail "creating the class in the 64-bit host after uninstall"; }
fi
for key in "HKCR\\DaZozozo.DaZozozoSync" "HKCR\\DaZozozo.DaZozozoSync.1" "HKCR\\DaZozozo.DeviceRouter" \
           "HKCR\\DaZozozo.DaZozozoList" "HKCR\\DaZozozo.DaZozozoList.1" "HKCR\\CLSID\\$LIST_CLSID" \
           "HKCR\\DaZozozo.Status" "HKCR\\DaZozozo.Status.1" "HKCR\\CLSID\\$STATUS_CLSID" \
           "HKCR\\TypeLib\\$LIST_LIBID" \
           "HKCR\\CLSID\\$SYNC_CLSID" "HKCR\\CLSID\\$ROUTER_CLSID" "HKCR\\TypeLib\\$LIBID"; do
  reg_any_has "$key" && fail "$key is still there after uninstall"
done
for iid in $IIDS; do
  reg_any_has "HKCR\\Interface\\$iid" && fail "HKCR\\Interface\\$iid is still there after uninstall"
done
reg_has "HKCR\\CLSID" || fail "uninstall removed HKCR\\CLSID itself"
timeout 60 wine reg query "$ROUTES" /v "$NET_ID" </dev/null >/dev/null 2>&1 ||
  fail "/keep-settings removed the route"
if [ "$arch" = win64 ]; then
  reg_has 'HKLM\Software\DaZozozo\Router' || fail "/keep-settings removed the 32-bit view's settings"
  reg64_has 'HKLM\Software\DaZozozo\Router' || fail "/keep-settings removed the 64-bit view's settings"
fi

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

if [ "$arch" = win64 ]; then
  step "uninstall.cmd, a second time, from the 64-bit cmd: the routes and both views' settings go too"
  run64_in "$dir" uninstall cmd /c uninstall.cmd
else
  step "uninstall.cmd, a second time: the routes go too"
  run_in "$dir" uninstall cmd /c uninstall.cmd
fi
rc=$?
[ $rc -eq 0 ] || { cat "$logs/uninstall.log" >&2; fail "uninstall.cmd ended with exit code $rc"; }
expect_one_line uninstall '^DaZozozo [0-9.]+ uninstalled: .*removed$'

if [ "$arch" = win64 ]; then
  # A machine setting left in the 64-bit view only, which the 32-bit tools
  # do not see: uninstall's check of the 64-bit view names it, the check of
  # the 32-bit view holds.
  step "the uninstall check finds a setting left in the 64-bit view only"
  timeout 60 "$wine64" reg add 'HKLM\Software\DaZozozo\Router' /v TimeoutMs /t REG_DWORD /d 5000 /f \
    </dev/null >/dev/null 2>&1 || fail "could not write a machine setting in the 64-bit view"
  run64_in "$dir" purged64 'C:\windows\system32\cscript.exe' //nologo 'tools\registration.js' purged
  rc=$?
  [ $rc -eq 1 ] || { cat "$logs/purged64.log" >&2; fail "the 64-bit check ended with exit code $rc, not 1"; }
  expect_one_line purged64 '^DaZozozo uninstall failed \(64-bit view\): HKLM\\Software\\DaZozozo is still in the registry$'
  run_in "$dir" purged32 cscript //nologo 'tools\registration.js' purged
  rc=$?
  [ $rc -eq 10 ] || { cat "$logs/purged32.log" >&2; fail "the 32-bit check ended with exit code $rc, not 10"; }
  timeout 60 "$wine64" reg delete 'HKLM\Software\DaZozozo' /f </dev/null >/dev/null 2>&1 ||
    fail "could not remove the machine setting again"
fi

# No name or GUID of ours anywhere in the registry files.
flush_registry
if grep -HniE "dazozozo|$CLASS_PATTERN" "$WINEPREFIX"/*.reg >"$logs/leftovers.log"; then
  cat "$logs/leftovers.log" >&2
  fail "the registry still holds entries of ours"
fi

# The prefix and the unpacked folder are made anew by every run; the logs stay.
rm -rf "$WINEPREFIX" "$unpacked"
echo "PACKAGE CLEAN INSTALL PASSED"
