// A first script client: creates the class by its ProgIDs and calls it
// late-bound. Before ConnectTo every access method reports the missing
// connection as E_POINTER.
//
// Wine's cscript ends a script silently with exit code 0 on an uncaught
// error, so the script checks each result itself, quits with a distinct code
// on the first wrong one, and prints the marker line only at the very end.
var E_POINTER = 0x80004003;
var NOT_A_METHOD = 0x800A01B6; // JScript's "object doesn't support this property or method"

function hex(n) { return (n >>> 0).toString(16).toUpperCase(); }

// The error number of calling f, 0 when it throws nothing.
function errorOf(f) {
    try { f(); } catch (e) { return e.number >>> 0; }
    return 0;
}

function check(what, actual, expected) {
    if (actual !== expected) {
        WScript.Echo("FAIL " + what + ": got " + hex(actual) + ", expected " + hex(expected));
        WScript.Quit(10);
    }
    WScript.Echo("ok " + what);
}

var progIds = ["DaZozozo.DaZozozoSync", "DaZozozo.DaZozozoSync.1"];
for (var i = 0; i < progIds.length; i++) {
    var o = null;
    check("new ActiveXObject(\"" + progIds[i] + "\")",
          errorOf(function () { o = new ActiveXObject(progIds[i]); }), 0);
    check("ReadInt32 before ConnectTo", errorOf(function () { o.ReadInt32(0x2000, 0); }), E_POINTER);
    check("WriteCommand before ConnectTo", errorOf(function () { o.WriteCommand(0x2000, 0); }), E_POINTER);
    check("ReadVar before ConnectTo", errorOf(function () { o.ReadVar("Line.nCounter"); }), E_POINTER);
    check("a name the class does not have", errorOf(function () { o.NoSuchMethod(1); }), NOT_A_METHOD);
    o = null;
}

WScript.Echo("DAZOZOZO SCRIPT CLIENT PASSED");
WScript.Quit(0);
