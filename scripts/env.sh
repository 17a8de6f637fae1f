# Shared settings of the project's scripts: where things are built and the
# private Wine prefixes. Sourced, not run.
#
# Three build trees: the 32-bit cross build in $DZ_BUILD (the modules as
# specified, every Wine test, prefix $DZ_BUILD/wineprefix, WINEARCH=win32),
# the native build in $DZ_NATIVE_BUILD, and the 64-bit cross build in
# $DZ_BUILD64 (the same modules for x86-64 and the tests that run for both
# bitnesses, in the 64-bit prefix $DZ_WINEPREFIX64, where both bitnesses are
# registered). The exported WINE* variables are the 32-bit prefix's; the
# functions named *64 set the 64-bit prefix's for what they run.
DZ_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DZ_BUILD="${DZ_BUILD:-$DZ_ROOT/build}"
DZ_NATIVE_BUILD="${DZ_NATIVE_BUILD:-$DZ_BUILD/native}"
DZ_BUILD64="${DZ_BUILD64:-$DZ_BUILD/x64}"
DZ_WINEPREFIX64="${DZ_WINEPREFIX64:-$DZ_BUILD64/wineprefix}"
# Wine's 64-bit loader. With both loaders installed, plain `wine` is the
# 32-bit one and runs the 32-bit script host (syswow64) even when asked for
# C:\windows\system32\cscript.exe; the 64-bit host, regsvr32 and reg.exe
# are started with this one.
DZ_WINE64="${DZ_WINE64:-/usr/lib/wine/wine64}"
export WINEPREFIX="${WINEPREFIX:-$DZ_BUILD/wineprefix}"
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
DZ_JOBS="${DZ_JOBS:-$(nproc)}"
# The configuration that ships: scripts/package builds it into the zip, and
# scripts/test and scripts/demo build and run everything on it, so that the
# code the tests exercise is the code users get.
DZ_BUILD_TYPE=Release

dz_sudo() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the Debian packages that the build, the prefix and the tests need,
# when any is missing.
dz_install_dependencies() {
  local pkgs="wine wine32 wine64 libwine-dev g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
    binutils-mingw-w64-i686 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
    binutils-mingw-w64-x86-64 mingw-w64-tools googletest cmake make g++ clang
    libclang-rt-14-dev nlohmann-json3-dev zip unzip python3 binutils tcpdump tshark libmodbus-dev python3-pymodbus
    nodejs"
  local missing=""
  for p in $pkgs; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dz_sudo dpkg --add-architecture i386
    missing="$missing wine32"
  fi
  if [ -n "$missing" ]; then
    echo "== installing:$missing"
    dz_sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive dz_sudo apt-get install -y -qq $missing >/dev/null
  fi
}

# Configures and builds the cross build in $DZ_BUILD (modules and Wine
# tests) of the given type; given target names, only those.
dz_build_cross() {
  local type="$1"
  shift
  cmake -S "$DZ_ROOT" -B "$DZ_BUILD" -DCMAKE_TOOLCHAIN_FILE="$DZ_ROOT/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE="$type" >/dev/null &&
    cmake --build "$DZ_BUILD" -j "$DZ_JOBS" ${1:+--target "$@"}
}

# Configures and builds the cross build and the native build (soft
# controller, wire codec, native tests), by default in the configuration
# that ships.
dz_build() {
  local type="${1:-$DZ_BUILD_TYPE}"
  dz_build_cross "$type"
  cmake -S "$DZ_ROOT" -B "$DZ_NATIVE_BUILD" -DCMAKE_BUILD_TYPE="$type" >/dev/null
  cmake --build "$DZ_NATIVE_BUILD" -j "$DZ_JOBS"
}

# Configures and builds the 64-bit cross build: the same sources with the
# x86-64 toolchain file. Its end-to-end tests use the native build's soft
# controller and register the 32-bit build's modules beside the 64-bit ones,
# so dz_build runs first (or at the same time: only CTest needs them).
# Given target names after the type, only those.
dz_build64() {
  local type="${1:-$DZ_BUILD_TYPE}"
  [ $# -gt 0 ] && shift
  cmake -S "$DZ_ROOT" -B "$DZ_BUILD64" -DCMAKE_TOOLCHAIN_FILE="$DZ_ROOT/cmake/mingw-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE="$type" -DDZ_NATIVE_BUILD="$DZ_NATIVE_BUILD" -DDZ_WIN32_BIN="$DZ_BUILD/bin" >/dev/null &&
    cmake --build "$DZ_BUILD64" -j "$DZ_JOBS" ${1:+--target "$@"}
}

# The runs of these scripts that use a prefix are listed in a file beside
# it, so that only the last one to end stops its wineserver: stopping it
# ends every Wine program of the prefix at once, with exit code 0 and
# without a word, and a run that did so while another was in the middle of
# its tests made one of them die silently. A run that ended without taking
# itself off the list (killed, or failed early) is passed over once its
# process is gone. Usage: dz_prefix_users PREFIX enter|leave; `leave`
# prints "last" when no other run uses the prefix.
dz_prefix_users() {
  local list="$1.users" fd pid left=""
  mkdir -p "$(dirname "$list")"
  exec {fd}>>"$list.lock"
  flock "$fd"
  if [ -f "$list" ]; then
    while read -r pid; do
      if [ -n "$pid" ] && [ "$pid" != "$$" ] && kill -0 "$pid" 2>/dev/null; then
        left="$left$pid"$'\n'
      fi
    done <"$list"
  fi
  [ "$2" = enter ] && left="$left$$"$'\n'
  printf '%s' "$left" >"$list"
  flock -u "$fd"
  exec {fd}>&-
  if [ "$2" = leave ] && [ -z "$left" ]; then echo last; fi
  return 0
}

# Stops the wineserver of a prefix (default $WINEPREFIX) unless another run
# of these scripts still uses it.
dz_stop_wineserver() {
  local prefix="${1:-$WINEPREFIX}"
  if [ "$(dz_prefix_users "$prefix" leave)" = last ]; then
    WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  fi
}

# Creates the private prefix once, keeps one wineserver alive with its
# streams detached, and makes a crashing program fail instead of waiting
# for a debugger.
dz_prefix() {
  mkdir -p "$WINEPREFIX"
  dz_prefix_users "$WINEPREFIX" enter
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "== creating the Wine prefix $WINEPREFIX"
    wineboot -i >/dev/null 2>&1 </dev/null || true
    wineserver -w
    wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f \
      >/dev/null 2>&1 </dev/null || true
    wineserver -w
  fi
  wineserver -p </dev/null >/dev/null 2>&1 &
  disown 2>/dev/null || true
  # Start the prefix's services now, with detached streams: started by the
  # first test instead, they would inherit CTest's output pipes and hold
  # them open after the tests end.
  wineboot </dev/null >/dev/null 2>&1 || true
}

# The same for the 64-bit prefix (WINEARCH=win64).
dz_prefix64() {
  (export WINEPREFIX="$DZ_WINEPREFIX64" WINEARCH=win64; dz_prefix)
}

# Registers both bitnesses in the 64-bit prefix, as install.cmd does on
# 64-bit Windows: the 32-bit modules with the 32-bit regsvr32 (syswow64),
# the 64-bit ones with the 64-bit regsvr32 (system32).
dz_register64() {
  (
    export WINEPREFIX="$DZ_WINEPREFIX64" WINEARCH=win64
    DZ_BUILD="$DZ_BUILD" dz_register || exit 1
    local m
    for m in DaZozozo.dll DaZozozoRouter.dll DaZozozoList.dll; do
      [ -f "$DZ_BUILD64/bin/$m" ] || { echo "$DZ_BUILD64/bin/$m was not built" >&2; exit 1; }
      (cd "$DZ_BUILD64/bin" && "$DZ_WINE64" regsvr32 /s "$m" </dev/null) ||
        { echo "64-bit regsvr32 $m failed" >&2; exit 1; }
    done
  )
}

# Registers the built modules in the prefix with regsvr32, as a user would.
# A module that was not built fails it: every caller needs all three.
dz_register() {
  local bin="$DZ_BUILD/bin" m
  for m in DaZozozo.dll DaZozozoRouter.dll DaZozozoList.dll; do
    [ -f "$bin/$m" ] || { echo "$bin/$m was not built" >&2; return 1; }
    (cd "$bin" && wine regsvr32 /s "$m" </dev/null) || { echo "regsvr32 $m failed" >&2; return 1; }
  done
}

# Installs the OPC UA test peer, node-opcua at the version that
# tests/opcua/package-lock.json pins, with `npm ci` into
# $DZ_NATIVE_BUILD/opcua-peer (where the native build's tests look for it),
# unless that lock file is installed there already. Debian's node runs it.
dz_opcua_peer() {
  local src="$DZ_ROOT/tests/opcua" dir="$DZ_NATIVE_BUILD/opcua-peer"
  command -v npm >/dev/null || { echo "npm is missing: it installs the OPC UA test peer" >&2; return 1; }
  if [ -d "$dir/node_modules/node-opcua" ] && cmp -s "$src/package-lock.json" "$dir/package-lock.json"; then
    return 0
  fi
  echo "== installing the OPC UA test peer (npm ci in $dir)"
  mkdir -p "$dir"
  cp "$src/package.json" "$src/package-lock.json" "$dir/"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null) ||
    { echo "npm ci of the OPC UA test peer failed" >&2; return 1; }
}

# Builds the fuzz targets natively with clang (AddressSanitizer,
# UndefinedBehaviorSanitizer, libFuzzer) and runs them side by side, each
# for DZ_FUZZ_SECONDS (45 by default), starting from the committed corpus;
# new inputs go to a scratch folder. Fails on any finding; the input that
# found it is kept under $DZ_BUILD/fuzz/findings.
dz_fuzz() {
  local seconds="${DZ_FUZZ_SECONDS:-45}" dir="$DZ_BUILD/fuzz" status=0 i
  local targets=(fuzz_wire fuzz_controller fuzz_config fuzz_net_address fuzz_modbus fuzz_tag_map fuzz_address_map
    fuzz_route_text fuzz_opcua_message fuzz_opcua_chunks) pids=()
  cmake -S "$DZ_ROOT/tests/fuzz" -B "$dir" -DCMAKE_CXX_COMPILER=clang++ >/dev/null || return 1
  cmake --build "$dir" -j "$DZ_JOBS" >/dev/null || return 1
  mkdir -p "$dir/findings"
  for i in "${!targets[@]}"; do
    local t="${targets[$i]}"
    mkdir -p "$dir/work/$t"
    "$dir/$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$dir/findings/$t-" "$dir/work/$t" "$DZ_ROOT/tests/fuzz/corpus/$t" \
      >"$dir/$t.log" 2>&1 </dev/null &
    pids[$i]=$!
  done
  for i in "${!targets[@]}"; do
    local t="${targets[$i]}"
    if wait "${pids[$i]}"; then
      echo "$t: $(grep -o 'number_of_executed_units: [0-9]*' "$dir/$t.log" | grep -o '[0-9]*') inputs, no finding"
    else
      echo "$t: FINDING (log $dir/$t.log)" >&2
      tail -n 40 "$dir/$t.log" >&2
      status=1
    fi
  done
  return $status
}
