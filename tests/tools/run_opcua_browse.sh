#!/usr/bin/env bash
# dzcli browse on an OPC UA route to node-opcua's test server (started by
# tests/opcua/run_with_peer.sh, which has routed the net id): the tree that
# tests/opcua/server.js builds, one level at a time, plain and --json
# (check_opcua_browse.py).
#
#   run_opcua_browse.sh NET_ID REFUSING_NET_ID SHARED_DIR NS URL DZCLI_EXE [LOADER]
#
# Prints "CLI OPCUA BROWSE PASSED" when every check passed.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
exec /usr/bin/python3 "$here/check_opcua_browse.py" --net "$1" --ns "$4" --dzcli "$6" --loader "${7:-wine}"
