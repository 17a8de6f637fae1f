// The OPC UA suite in JScript: DaZozozoSync and DaZozozoList through the
// device router's OPC UA route to node-opcua's server (server.js), started
// by run_with_peer.sh, with node-opcua's own client beside it (checker.js)
// to tell what the server really holds.
//
// Wine's cscript ends a script silently, with exit code 0, at any uncaught
// error: every call that may fail is caught, and the script prints its
// marker only after its last check.
//
//   cscript //nologo suite.js NET_ID REFUSING_NET_ID SHARED_FOLDER NS MAP_NET_ID

var DZ_E_TIMEOUT = 0x80040880 - 0x100000000;
var DZ_E_CONNECTION_LOST = 0x80040881 - 0x100000000;
var DZ_E_UNREACHABLE = 0x80040882 - 0x100000000;
var DZ_E_OPCUA_ANONYMOUS_REFUSED = 0x800408E1 - 0x100000000;
var DZ_E_OPCUA_NO_ADDRESS_MAP = 0x800408E2 - 0x100000000;
var DZ_E_NO_OPCUA_FORM = 0x800408E3 - 0x100000000;
var DZ_E_OPCUA_NODE_UNKNOWN = 0x800408E5 - 0x100000000;
var DZ_E_OPCUA_ACCESS_DENIED = 0x800408E7 - 0x100000000;
var DZ_E_OPCUA_NOT_WRITABLE = 0x800408E8 - 0x100000000;
var DZ_E_OPCUA_NOT_MAPPED = 0x800408F5 - 0x100000000;
var DISP_E_TYPEMISMATCH = 0x80020005 - 0x100000000;
var E_ROUTE_MALFORMED = 0x8007000D - 0x100000000;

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
// A SAFEARRAY of the values, as the array writes take them.
function listOf(values) {
    var d = new ActiveXObject("Scripting.Dictionary");
    for (var i = 0; i < values.length; i++) d.Add("k" + i, values[i]);
    return d.Items();
}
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
var callsBefore = o.ReadVar("Test.readCalls");
r = attempt(function () { return o.ReadInt32(0x2000, 0); });
check("by address", r.hr == DZ_E_OPCUA_NO_ADDRESS_MAP, "got " + hex(r.hr));
r = attempt(function () { return o.ReadQelState(); });
check("the run state", r.hr == DZ_E_NO_OPCUA_FORM, "got " + hex(r.hr));
check("nothing sent by address without a map", o.ReadVar("Test.readCalls") == callsBefore, "Read calls were made");

// ---- by address, through the route's address map --------------------------
// The map route reads map.json in the shared folder when it connects.
var mapNetId = args(4);
function writeMap(text) {
    var t = fso.CreateTextFile(shared + "\\map.json", true);
    t.Write(text.replace(/ns=NS/g, "ns=" + ns));
    t.Close();
}
writeMap('{ "nodes": [' +
    ' { "index_group": "0x2000", "offset": 0, "node": "ns=NS;s=Scalar.Int32", "type": "INT32" },' +
    ' { "index_group": "0x2000", "offset": 4, "node": "ns=NS;s=Scalar.Float", "type": "REAL32" },' +
    ' { "index_group": "0x2000", "offset": 8, "node": "ns=NS;s=Scalar.Double", "type": "REAL64" },' +
    ' { "index_group": "0x2000", "offset": 16, "node": "ns=NS;s=Scalar.UInt16", "type": "UINT16" },' +
    ' { "index_group": "0x2000", "offset": 18, "node": "ns=NS;s=Scalar.Boolean", "type": "BOOL" },' +
    ' { "index_group": "0x2000", "offset": 19, "node": "ns=NS;s=Scalar.SByte", "type": "INT8" },' +
    ' { "index_group": "0x2000", "offset": 32, "node": "ns=NS;s=Array.Int32", "type": "INT32", "count": 5 },' +
    ' { "index_group": "0x2000", "offset": 64, "node": "ns=NS;s=Array.Float", "type": "REAL32", "count": 5 } ] }');
var m = new ActiveXObject("DaZozozo.DaZozozoSync");
r = attempt(function () { m.ConnectTo(mapNetId, 7000); });
check("ConnectTo with an address map", r.hr == 0, "failed with " + hex(r.hr));

// read, write, offset, what it reads first, what is written, what
// node-opcua then holds, what it reads after, the node.
var mapped = [
    ["ReadInt32", "WriteInt32", 0, -123456, -2147483648, "Int32 -2147483648", -2147483648, "Scalar.Int32"],
    ["ReadReal32", "WriteReal32", 4, 1.5, 0.25, "Float 0.25", 0.25, "Scalar.Float"],
    ["ReadReal64", "WriteReal64", 8, 3.141592653589793, 6.02214076e23, "Double 6.02214076e+23", 6.02214076e23,
     "Scalar.Double"],
    ["ReadInt16", "WriteInt16", 16, 54321 - 65536, -2, "UInt16 65534", -2, "Scalar.UInt16"],
    ["ReadBool", "WriteBool", 18, true, false, "Boolean false", false, "Scalar.Boolean"],
    ["ReadInt8", "WriteInt8", 19, 244, 128, "SByte -128", 128, "Scalar.SByte"]
];
for (i = 0; i < mapped.length; i++) {
    var row = mapped[i];
    r = attempt(function () { return m[row[0]](0x2000, row[2]); });
    check(row[0] + " by address", r.hr == 0 && r.value === row[3], hex(r.hr) + " " + r.value);
    r = attempt(function () { m[row[1]](0x2000, row[2], row[4]); });
    check(row[1] + " by address", r.hr == 0, "failed with " + hex(r.hr));
    h = held(row[7]);
    check("node-opcua holds " + row[1], h == row[5], "it holds " + h);
    r = attempt(function () { return m[row[0]](0x2000, row[2]); });
    check(row[0] + " back by address", r.hr == 0 && r.value === row[6], hex(r.hr) + " " + r.value);
    r = attempt(function () { m[row[1]](0x2000, row[2], row[3]); });
    check(row[1] + " back by address", r.hr == 0, "failed with " + hex(r.hr));
}

// Elements inside an array node.
r = attempt(function () { return new VBArray(m.ReadArrayOfInt32(0x2000, 36, 3)).toArray().join(","); });
check("ReadArrayOfInt32 of three elements", r.hr == 0 && r.value == "-1,0,1", hex(r.hr) + " " + r.value);
r = attempt(function () { m.WriteArrayOfInt32(0x2000, 48, listOf([-7])); });
check("WriteArrayOfInt32 of one element", r.hr == 0, "failed with " + hex(r.hr));
h = held("Array.Int32");
check("node-opcua holds the others as they were", h == "Int32[] -2147483648,-1,0,1,-7", "it holds " + h);
r = attempt(function () { m.WriteArrayOfInt32(0x2000, 48, listOf([2147483647])); });
check("WriteArrayOfInt32 back", r.hr == 0, "failed with " + hex(r.hr));
r = attempt(function () { return new VBArray(m.ReadArrayOfReal32(0x2000, 64 + 8, 3)).toArray().join(","); });
check("ReadArrayOfReal32 of three elements", r.hr == 0 && r.value == "0.25,3.5,10000000000", hex(r.hr) + " " + r.value);

// Off the map: refused, and nothing sent (the server counts its Read calls).
var calls = o.ReadVar("Test.readCalls");
var off = [["ReadInt32", 20], ["ReadInt16", 2], ["ReadInt32", 6], ["ReadInt16", 17], ["ReadReal64", 28]];
for (i = 0; i < off.length; i++) {
    r = attempt(function () { return m[off[i][0]](0x2000, off[i][1]); });
    check(off[i][0] + " at " + off[i][1] + " off the map", r.hr == DZ_E_OPCUA_NOT_MAPPED, "got " + hex(r.hr));
}
r = attempt(function () { return m.ReadArrayOfInt32(0x2000, 48, 2); });
check("elements past the array", r.hr == DZ_E_OPCUA_NOT_MAPPED, "got " + hex(r.hr));
r = attempt(function () { m.WriteInt32(0x2100, 0, 1); });
check("another index group", r.hr == DZ_E_OPCUA_NOT_MAPPED, "got " + hex(r.hr));
r = attempt(function () { m.WriteCommand(0x2000, 0); });
check("a bare command", r.hr == DZ_E_NO_OPCUA_FORM, "got " + hex(r.hr));
check("nothing sent off the map", o.ReadVar("Test.readCalls") == calls, "Read calls were made");

// A map that cannot be read fails ConnectTo; a port made before keeps its map.
writeMap('{ "nodes": [ { "index_group": "0x2000", "offset": 0, "node": "ns=NS;s=Scalar.Int32", "type": "INT64" } ] }');
var m2 = new ActiveXObject("DaZozozo.DaZozozoSync");
r = attempt(function () { m2.ConnectTo(mapNetId, 7000); });
check("ConnectTo with a map that does not parse", r.hr == E_ROUTE_MALFORMED, "got " + hex(r.hr));
fso.DeleteFile(shared + "\\map.json");
m2 = new ActiveXObject("DaZozozo.DaZozozoSync");
r = attempt(function () { m2.ConnectTo(mapNetId, 7000); });
check("ConnectTo with no map file", r.hr == E_ROUTE_MALFORMED, "got " + hex(r.hr));
m2 = null;
r = attempt(function () { return m.ReadInt32(0x2000, 0); });
check("the connected port keeps its map", r.hr == 0 && r.value == -123456, hex(r.hr) + " " + r.value);
m = null;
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
