// Runs of values from JScript. A returned array is a SAFEARRAY, read with
// new VBArray(v).toArray(). The other way round, a JScript array ([1, 2])
// is an object to the array writes and is refused; this sample shows the two
// ways around it: Scripting.Dictionary's Items() makes the array, or the
// scalar writes write element by element.
//
//   cscript //nologo examples\js\arrays.js [net id] [target port]
var VARIABLES = 0x2000;
var BITS = 0x2001;
var FREE = 0x2040;
var E_INVALIDARG = -2147024809;   // 0x80070057

var args = WScript.Arguments;
var netId = args.length > 0 ? args(0) : "127.0.0.1.1.1";
var port = args.length > 1 ? parseInt(args(1), 10) : 7000;

function check(ok, what, code) {
  if (!ok) {
    WScript.Echo("unexpected: " + what);
    WScript.Quit(code);
  }
}

function hex(n) {
  return "0x" + (n < 0 ? n + 0x100000000 : n).toString(16).toUpperCase();
}

// A JScript array as the array writes take it: one dimension, Variants.
function toSafeArray(values) {
  var d = new ActiveXObject("Scripting.Dictionary");
  for (var i = 0; i < values.length; i++) d.Add(i, values[i]);
  return d.Items();
}

var status = new ActiveXObject("DaZozozo.Status");  // names and explains any e.number
var o = new ActiveXObject("DaZozozo.DaZozozoSync");
try {
  o.ConnectTo(netId, port);
} catch (e) {
  check(false, "ConnectTo failed: " + status.Describe(e.number), 2);
}
WScript.Echo("connected to " + netId + ", port " + port);

var a, i;
try {
  // Mix.table32 holds 0, 1000, 2000, ...
  a = new VBArray(o.ReadArrayOfInt32(VARIABLES, 81024, 5)).toArray();
  WScript.Echo("ReadArrayOfInt32(0x2000, 81024, 5) = " + a.join(", "));
  check(a.length == 5 && a[4] == 4000, "Mix.table32", 3);

  a = new VBArray(o.ReadArrayOfBool(BITS, 0, 4)).toArray();
  WScript.Echo("ReadArrayOfBool(0x2001, 0, 4) = " + a.join(", "));
  check(a[0] === true && a[1] === false, "Mix.bits", 4);

  // 1. One request for the whole run, the array made by a Dictionary.
  o.WriteArrayOfInt16(FREE, 0, toSafeArray([10, -20, 30, 40.9]));
  a = new VBArray(o.ReadArrayOfInt16(FREE, 0, 4)).toArray();
  WScript.Echo("WriteArrayOfInt16 via Scripting.Dictionary, read back: " + a.join(", "));
  check(a.join(",") == "10,-20,30,40", "the Int16 run", 5);

  o.WriteArrayOfBool(BITS, 32, toSafeArray([true, true, false]));
  a = new VBArray(o.ReadArrayOfBool(BITS, 32, 3)).toArray();
  WScript.Echo("WriteArrayOfBool via Scripting.Dictionary, read back: " + a.join(", "));
  check(a.join(",") == "true,true,false", "the Bool run", 6);

  // 2. Element by element: one request per element.
  var values = [1.5, 2.5, 3.5];
  for (i = 0; i < values.length; i++) o.WriteReal64(FREE, 16 + 8 * i, values[i]);
  a = new VBArray(o.ReadArrayOfReal64(FREE, 16, 3)).toArray();
  WScript.Echo("WriteReal64 element by element, ReadArrayOfReal64: " + a.join(", "));
  check(a.join(",") == "1.5,2.5,3.5", "the Real64 run", 7);
} catch (e) {
  check(false, status.Describe(e.number), 8);
}

// A JScript array itself is refused.
var refused = 0;
try {
  o.WriteArrayOfInt16(FREE, 0, [1, 2, 3]);
} catch (e) {
  refused = e.number;
}
WScript.Echo("WriteArrayOfInt16 of a JScript array: error " + hex(refused) + " (E_INVALIDARG)");
check(refused == E_INVALIDARG, "the JScript array gave " + hex(refused), 9);

WScript.Echo("DONE");
WScript.Quit(0);
