// Many values in one round trip from JScript: DaZozozo.DaZozozoList reads
// and writes a whole set of variables (by name) and areas (runs at an
// address) at once. ReadAll hands out a SAFEARRAY (read it with
// new VBArray(v).toArray()); WriteAll takes one, made here by a
// Scripting.Dictionary from a JScript array.
//
//   cscript //nologo examples\js\list.js [net id] [target port]
var FREE = 0x2040;       // plain memory for access by address
var TYPE_REAL32 = 4;     // an area's element type: the data-type codes ReadVar reports
var DZ_E_UNKNOWN_SYMBOL = -2147219453;

var args = WScript.Arguments;
var netId = args.length > 0 ? args(0) : "127.0.0.1.1.1";
var port = args.length > 1 ? parseInt(args(1), 10) : 7000;

function check(ok, what, code) {
  if (!ok) {
    WScript.Echo("unexpected: " + what);
    WScript.Quit(code);
  }
}

function toSafeArray(values) {
  var d = new ActiveXObject("Scripting.Dictionary");
  for (var i = 0; i < values.length; i++) d.Add(i, values[i]);
  return d.Items();
}

var status = new ActiveXObject("DaZozozo.Status");  // names and explains any e.number
var l = new ActiveXObject("DaZozozo.DaZozozoList");
try {
  l.ConnectTo(netId, port);
} catch (e) {
  check(false, "ConnectTo failed: " + status.Describe(e.number), 2);
}
WScript.Echo("connected to " + netId + ", port " + port);

var names = ["Line.counter", "Line.ratio", "Line.flag", "Line.noSuchVariable"];
for (var i = 0; i < names.length; i++) l.AddVar(names[i]);
l.AddArea(FREE, 64, TYPE_REAL32, 4);   // four singles of the free area
WScript.Echo(l.Count + " items");

var values = new VBArray(l.ReadAll()).toArray();
for (i = 0; i < names.length; i++) {
  WScript.Echo(names[i] + " = " + values[i] + ", result " + l.Result(i));
}
var area = new VBArray(values[4]).toArray();
WScript.Echo("the free area at 64 = " + area.join(", "));
check(typeof values[0] == "number" && typeof values[2] == "boolean", "the variables", 3);
check(values[3] === undefined && l.Result(3) == DZ_E_UNKNOWN_SYMBOL, "the unknown name", 4);
check(area.length == 4, "the area", 5);

// One WriteAll, a value per item in order; what is not to change is
// written back as it was read. Every item that can be written is; then,
// because the unknown one was not, WriteAll throws DZ_E_ITEMS_NOT_WRITTEN,
// and Failed and Result(i) tell which.
var counter = values[0];
var written = 0;
try {
  l.WriteAll(toSafeArray([counter + 1, values[1], values[2], 0, toSafeArray([4, 3, 2, 1.5])]));
} catch (e) {
  written = e.number;
  WScript.Echo("WriteAll: " + e.description);
}
check(written == -2147219264 && l.Failed == 1, "WriteAll gave " + status.Name(written), 7);
values = new VBArray(l.ReadAll()).toArray();
area = new VBArray(values[4]).toArray();
WScript.Echo("after WriteAll: Line.counter = " + values[0] + ", the free area = " + area.join(", "));
check(values[0] == counter + 1 && area.join(",") == "4,3,2,1.5", "the values written", 6);

l.Clear();
l = null;
WScript.Echo("DONE");
WScript.Quit(0);
