// What a failure looks like to JScript: an exception whose number is the
// HRESULT. docs/errors.md lists every number.
//
//   cscript //nologo examples\js\errors.js [net id] [target port]
var args = WScript.Arguments;
var netId = args.length > 0 ? args(0) : "127.0.0.1.1.1";
var port = args.length > 1 ? parseInt(args(1), 10) : 7000;

function hex(n) {
  return "0x" + (n < 0 ? n + 0x100000000 : n).toString(16).toUpperCase();
}

var failures = 0;
var status = new ActiveXObject("DaZozozo.Status");  // names and explains any e.number
var o = new ActiveXObject("DaZozozo.DaZozozoSync");

// Runs f and compares the number it raised (0 for none) with `expected`.
function report(what, f, expected) {
  var n = 0;
  try {
    f();
  } catch (e) {
    n = e.number;
  }
  WScript.Echo(what + ": " + status.Describe(n));
  if (n != expected) {
    WScript.Echo("  unexpected: should be " + expected + " (" + hex(expected) + ")");
    failures++;
  }
}

report("ReadInt32 before ConnectTo (E_POINTER, not connected)",
       function () { o.ReadInt32(0x2000, 0); }, -2147467261);
report("ConnectTo " + netId, function () { o.ConnectTo(netId, port); }, 0);
report("ReadVar of an unknown name (DZ_E_UNKNOWN_SYMBOL)",
       function () { o.ReadVar("Line.noSuchVariable"); }, -2147219453);
report("ReadInt32 of an unknown index group (DZ_E_UNKNOWN_INDEX_GROUP)",
       function () { o.ReadInt32(0x7777, 0); }, -2147219455);
report("ReadInt32 past the end of an area (DZ_E_OUT_OF_RANGE)",
       function () { o.ReadInt32(0x1000, 1022); }, -2147219454);
report("WriteInt16 of 40000 (DISP_E_OVERFLOW)",
       function () { o.WriteInt16(0x2040, 0, 40000); }, -2147352566);
report("WriteVar of \"ten\" to an INT32 (DISP_E_TYPEMISMATCH)",
       function () { o.WriteVar("Line.counter", "ten"); }, -2147352571);
report("WriteArrayOfInt32 of a JScript array (E_INVALIDARG)",
       function () { o.WriteArrayOfInt32(0x2040, 0, [1, 2]); }, -2147024809);
report("ReadBool without arguments (DISP_E_BADPARAMCOUNT)",
       function () { o.ReadBool(); }, -2147352562);

if (failures > 0) {
  WScript.Echo(failures + " unexpected results");
  WScript.Quit(1);
}
WScript.Echo("DONE");
WScript.Quit(0);
