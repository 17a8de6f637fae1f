// The OPC UA suite in JScript: DaZozozoSync and DaZozozoList through the
// device router's OPC UA route to node-opcua's server (server.js), started
// by run_with_peer.sh, with node-opcua's own client beside it (checker.js)
// to tell what the server really holds.
//
// Wine's cscript ends a script silently, with exit code 0, at any uncaught
// error: every call that may fail is caught, and the script prints its
// marker only after its last check.
//
//   cscript //nologo suite.js NET_ID REFUSING_NET_ID SHARED_FOLDER NS

var DZ_E_TIMEOUT = 0x80040880 - 0x100000000;
var DZ_E_CONNECTION_LOST = 0x80040881 - 0x100000000;
var DZ_E_UNREACHABLE = 0x80040882 - 0x100000000;
var DZ_E_OPCUA_ANONYMOUS_REFUSED = 0x800408E1 - 0x100000000;
var DZ_E_OPCUA_NO_ADDRESS_MAP = 0x800408E2 - 0x100000000;
var DZ_E_NO_OPCUA_FORM = 0x800408E3 - 0x100000000;
var DZ_E_OPCUA_NODE_UNKNOWN = 0x800408E5 - 0x100000000;
var DZ_E_OPCUA_ACCESS_DENIED = 0x800408E7 - 0x100000000;
var DZ_E_OPCUA_NOT_WRITABLE = 0x800408E8 - 0x100000000;
var DISP_E_TYPEMISMATCH = 0x80020005 - 0x100000000;

var args = WScript.Arguments;
var netId = args(0), refusingNetId = args(1), shared = args(2), ns = args(3);
var failures = 0, checks = 0;

function hex(n) { return "0x" + (n < 0 ? n + 0x100000000 : n).toString(16).toUpperCase(); }
function check(label, ok, message) {
    checks++;
    if (!ok) { failures++; WScript.Echo("FAIL " + label + ": " + message); }
}
// Runs f; its HRESULT (0 when it succeeded) and its value.
function attempt(f) {
    try { return { hr: 0, value: f() }; } catch (e) { return { hr: e.number, value: undefined }; }
}

var fso = new ActiveXObject("Scripting.FileSystemObject");
// Waits, bounded by the clock, for a file; Wine's cscript has no WScript.Sleep.
function waitFor(path, seconds) {
    var started = new Date().getTime();
    while (!fso.FileExists(path) && new Date().getTime() - started < seconds * 1000) {}
    return fso.FileExists(path);
}
function signal(name, answer) {
    fso.CreateTextFile(shared + "\\" + name, true).Close();
    check("the runner answers " + name, waitFor(shared + "\\" + answer, 60), "no answer");
    if (fso.FileExists(shared + "\\" + answer)) fso.DeleteFile(shared + "\\" + answer);
}
// What node-opcua's own client reads at the node: "Int16 -1234".
var asked = 0;
function held(node) {
    asked++;
    // Written whole under another name first: the checker takes any ask- file.
    var t = fso.CreateTextFile(shared + "\\writing-" + (1000 + asked), true);
    t.WriteLine("ns=" + ns + ";s=" + node);
    t.Close();
    fso.MoveFile(shared + "\\writing-" + (1000 + asked), shared + "\\ask-" + (1000 + asked));
    var path = shared + "\\value-" + (1000 + asked);
    if (!waitFor(path, 30)) return "(no answer)";
    t = fso.OpenTextFile(path, 1, false, -2);
    var line = t.ReadLine();
    t.Close();
    fso.DeleteFile(path);
    return line;
}

var o = new ActiveXObject("DaZozozo.DaZozozoSync");
var r = attempt(function () { o.ConnectTo(netId, 7000); });
check("ConnectTo", r.hr == 0, "failed with " + hex(r.hr));

// ---- each type by NodeId text, short name and browse path ----------------
// name, what ReadVar returns first, what is written, what node-opcua then
// holds, what ReadVar returns after.
var types = [
    ["Boolean", true, false, "Boolean false", false],
    ["SByte", 244, -128, "SByte -128", 128],
    ["Byte", 200, 255, "Byte 255", 255],
    ["Int16", -1234, -32768, "Int16 -32768", -32768],
    ["UInt16", 54321 - 65536, 65535, "UInt16 65535", -1],
    ["Int32", -123456, 2147483647, "Int32 2147483647", 2147483647],
    ["UInt32", 4000000000 - 4294967296, -1, "UInt32 4294967295", -1],
    ["Float", 1.5, -0.15625, "Float -0.15625", -0.15625],
    ["Double", 3.141592653589793, -1e-300, "Double -1e-300", -1e-300],
    ["String", "hello", "line one", "String line one", "line one"]
];
for (var i = 0; i < types.length; i++) {
    var t = types[i];
    var names = ["ns=" + ns + ";s=Scalar." + t[0], "Scalar." + t[0], "Scalars/" + t[0]];
    for (var k = 0; k < names.length; k++) {
        r = attempt(function () { return o.ReadVar(names[k]); });
        check("ReadVar " + names[k], r.hr == 0 && r.value === t[1], hex(r.hr) + " " + r.value);
    }
    r = attempt(function () { o.WriteVar(names[2], t[2]); });
    check("WriteVar " + names[2], r.hr == 0, "failed with " + hex(r.hr));
    var h = held("Scalar." + t[0]);
    check("node-opcua holds " + t[0], h == t[3], "it holds " + h);
    r = attempt(function () { return o.ReadVar(names[1]); });
    check("ReadVar back " + t[0], r.hr == 0 && r.value === t[4], hex(r.hr) + " " + r.value);
    r = attempt(function () { o.WriteVar(names[0], t[1]); });
    check("WriteVar back " + t[0], r.hr == 0, "failed with " + hex(r.hr));
}

// ---- refusals -------------------------------------------------------------
r = attempt(function () { return o.ReadVar("No.such.node"); });
check("an unknown node", r.hr == DZ_E_OPCUA_NODE_UNKNOWN, "got " + hex(r.hr));
r = attempt(function () { o.WriteVar("Line1.speed", "abc"); });
check("a type mismatch", r.hr == DISP_E_TYPEMISMATCH, "got " + hex(r.hr));
check("nothing written on a type mismatch", held("Line1.speed") == "Double 12.5", held("Line1.speed"));
r = attempt(function () { o.WriteVar("Line1.limit", 1); });
check("a read-only node", r.hr == DZ_E_OPCUA_NOT_WRITABLE, "got " + hex(r.hr));
check("the read-only node unchanged", held("Line1.limit") == "Double 100", held("Line1.limit"));
r = attempt(function () { return o.ReadVar("Line1.secret"); });
check("a node anonymous may not read", r.hr == DZ_E_OPCUA_ACCESS_DENIED, "got " + hex(r.hr));
r = attempt(function () { return o.ReadInt32(0x2000, 0); });
check("by address", r.hr == DZ_E_OPCUA_NO_ADDRESS_MAP, "got " + hex(r.hr));
r = attempt(function () { return o.ReadQelState(); });
check("the run state", r.hr == DZ_E_NO_OPCUA_FORM, "got " + hex(r.hr));
var o2 = new ActiveXObject("DaZozozo.DaZozozoSync");
r = attempt(function () { o2.ConnectTo(refusingNetId, 7000); });
check("a server that refuses anonymous sessions", r.hr == DZ_E_OPCUA_ANONYMOUS_REFUSED, "got " + hex(r.hr));
o2 = null;

// ---- a list of 1000 variables and one bad name ---------------------------
var l = new ActiveXObject("DaZozozo.DaZozozoList");
r = attempt(function () { l.ConnectTo(netId, 7000); });
check("the list's ConnectTo", r.hr == 0, "failed with " + hex(r.hr));
function expected(i) { return i < 500 ? i : i - 1; }
for (i = 0; i <= 1000; i++) {
    var name = i == 500 ? "List.nothing" : "List.v" + ("000" + expected(i)).slice(-4);
    r = attempt(function () { return l.AddVar(name); });
    if (r.hr != 0) check("AddVar " + name, false, "failed with " + hex(r.hr));
}
check("the bad name's result", l.Result(500) == DZ_E_OPCUA_NODE_UNKNOWN, "got " + hex(l.Result(500)));
var before = o.ReadVar("Test.readCalls");
r = attempt(function () { return l.ReadAll(); });
check("ReadAll", r.hr == 0, "failed with " + hex(r.hr));
var after = o.ReadVar("Test.readCalls");
// 1000 nodes at the server's 250 a call, and one for the bad name, which the
// list looks up again at each ReadAll (its handle and information requests
// in one call).
check("Read calls for the list", after - before == 5, (after - before) + " calls");
var same = true;
for (i = 0; i <= 1000; i++)
    if (i != 500 && (l.Result(i) != 0 || l.Item(i) != expected(i))) same = false;
check("each item's value and result", same, "an item differs");

// ---- Browse: the server's tree, one level at a time -------------------------
function browse(name) {
    var r = attempt(function () { return new VBArray(l.Browse(name)); });
    return { hr: r.hr, rows: r.value, count: r.value ? r.value.ubound(1) + 1 : 0 };
}
var b = browse(""), line1 = "";
check("Browse of the root", b.hr == 0, "failed with " + hex(b.hr));
for (i = 0; i < b.count; i++)
    if (b.rows.getItem(i, 0) == "Line1") line1 = b.rows.getItem(i, 3);
check("Browse of the root lists Line1", line1 != "", "not listed");
b = browse(line1);
var speed = -1;
for (i = 0; i < b.count; i++)
    if (b.rows.getItem(i, 0) == "speed") speed = b.rows.getItem(i, 1);
check("speed's data-type code", speed == 5, "got " + speed);
b = browse("List");
check("Browse of the 1000 variables, page by page", b.hr == 0 && b.count == 1000, hex(b.hr) + " " + b.count);
l = null;

// ---- a server that stops answering, then answers again --------------------
signal("pause", "paused");
r = attempt(function () { return o.ReadVar("Line1.speed"); });
check("a read from a server that stopped answering", r.hr == DZ_E_TIMEOUT, "got " + hex(r.hr));
signal("resume", "resumed");
r = attempt(function () { return o.ReadVar("Line1.speed"); });
check("the next read after it answers again", r.hr == 0 && r.value == 12.5, hex(r.hr) + " " + r.value);

// ---- the server killed mid-loop and started again --------------------------
var written = 0;
for (k = 1; k <= 20; k++) {
    if (k == 8) signal("kill", "killed");
    if (k == 12) signal("restart", "restarted");
    r = attempt(function () { o.WriteVar("Scalar.Int32", 2000 + k); });
    if (k >= 8 && k < 12) {
        check("write " + k + " while the server is down", r.hr == DZ_E_UNREACHABLE || r.hr == DZ_E_CONNECTION_LOST,
              "got " + hex(r.hr));
    } else {
        check("write " + k, r.hr == 0, "failed with " + hex(r.hr));
        if (r.hr == 0) written++;
        h = held("Scalar.Int32");
        check("node-opcua holds write " + k, h == "Int32 " + (2000 + k), h);
    }
}
check("writes that reached the server", written == 16, written + " of 16");

// The server logs each value written to Scalar.Int32: none twice.
var seen = {}, count = 0;
var f = fso.OpenTextFile(shared + "\\writes.log", 1);
while (!f.AtEndOfStream) {
    var parts = f.ReadLine().split(" = ");
    if (parts.length == 2 && parts[0] == "Scalar.Int32" && +parts[1] >= 2001 && +parts[1] <= 2020) {
        if (seen[parts[1]]) check("write log", false, "the write of " + parts[1] + " reached the server twice");
        else count++;
        seen[parts[1]] = true;
    }
}
f.Close();
check("writes in the server's log", count == 16, count + " of 16");

if (failures == 0) {
    WScript.Echo(checks + " checks passed");
    WScript.Echo("OPCUA JSCRIPT PASSED");
    WScript.Quit(0);
}
WScript.Echo(failures + " of " + checks + " checks failed");
WScript.Quit(1);
