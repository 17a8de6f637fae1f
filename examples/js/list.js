// Many values in one round trip from JScript: DaZozozo.DaZozozoList reads
// and writes a whole set of variables (by name) and areas (runs at an
// address) at once. ReadAll hands out a SAFEARRAY (read it with
// new VBArray(v).toArray()); WriteAll takes one, made here by a
// Scripting.Dictionary from a JScript array.
//
//   cscript //nologo examples\js\list.js [net id] [target port]
var VARIABLES = 0x2000;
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

var l = new ActiveXObject("DaZozozo.DaZozozoList");
try {
  l.ConnectTo(netId, port);
} catch (e) {
  check(false, "ConnectTo failed with " + e.number, 2);
}
WScript.Echo("connected to " + netId + ", port " + port);

var names = ["Line.counter", "Line.ratio", "Line.flag", "Line.noSuchVariable"];
for (var i = 0; i < names.length; i++) l.AddVar(names[i]);
l.AddArea(VARIABLES, 85024, TYPE_REAL32, 4);   // Mix.curve32(0 to 3)
WScript.Echo(l.Count + " items");

var values = new VBArray(l.ReadAll()).toArray();
for (i = 0; i < names.length; i++) {
  WScript.Echo(names[i] + " = " + values[i] + ", result " + l.Result(i));
}
var curve = new VBArray(values[4]).toArray();
WScript.Echo("Mix.curve32(0 to 3) = " + curve.join(", "));
check(values[1] == 0.25 && values[2] === true, "the variables", 3);
check(values[3] === undefined && l.Result(3) == DZ_E_UNKNOWN_SYMBOL, "the unknown name", 4);
check(curve[3] == 1.5, "the area", 5);

l.WriteAll(toSafeArray([7, 0.5, false, 0, toSafeArray([4, 3, 2, 1])]));
values = new VBArray(l.ReadAll()).toArray();
curve = new VBArray(values[4]).toArray();
WScript.Echo("after WriteAll: Line.counter = " + values[0] + ", Mix.curve32 = " + curve.join(", "));
check(values[0] == 7 && values[2] === false && curve.join(",") == "4,3,2,1", "the values written", 6);

l.Clear();
l = null;
WScript.Echo("DONE");
WScript.Quit(0);
