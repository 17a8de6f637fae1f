// Variables by name, from JScript: the controller says each variable's type
// and size, so the script needs neither its address nor its type.
//
//   cscript //nologo examples\js\by_name.js [net id] [target port]
var DZ_E_UNKNOWN_SYMBOL = -2147219453;   // 0x80040803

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

var status = new ActiveXObject("DaZozozo.Status");  // names and explains any e.number
var o = new ActiveXObject("DaZozozo.DaZozozoSync");
try {
  o.ConnectTo(netId, port);
} catch (e) {
  check(false, "ConnectTo failed: " + status.Describe(e.number), 2);
}
WScript.Echo("connected to " + netId + ", port " + port);

try {
  var names = ["Line.counter", "Line.speed", "Line.flag", "Tank.level", "Tank.name"];
  for (var i = 0; i < names.length; i++) {
    var v = o.ReadVar(names[i]);
    WScript.Echo("ReadVar(\"" + names[i] + "\") = " + v + "  (" + typeof v + ")");
  }
  check(typeof o.ReadVar("Tank.name") == "string", "Tank.name is not a string", 3);
  check(typeof o.ReadVar("Line.flag") == "boolean", "Line.flag is not a boolean", 4);

  var n = o.ReadVar("Line.counter");
  o.WriteVar("Line.counter", n + 1);
  WScript.Echo("Line.counter: " + n + " -> " + o.ReadVar("Line.counter"));
  check(o.ReadVar("Line.counter") == n + 1, "Line.counter did not count", 5);

  o.WriteVar("Line.message", "hello from JScript");
  WScript.Echo("Line.message = \"" + o.ReadVar("Line.message") + "\"");
  check(o.ReadVar("Line.message") == "hello from JScript", "Line.message", 6);

  // UINT32. JScript holds 4000000000 as a real, not as an integer, and a
  // real that does not fit the variable's signed 32-bit automation type is
  // refused (DISP_E_OVERFLOW); the same bits as a signed number are taken.
  var overflow = 0;
  try {
    o.WriteVar("Line.dword", 4000000000);
  } catch (e) {
    overflow = e.number;
  }
  WScript.Echo("WriteVar(\"Line.dword\", 4000000000): error " + hex(overflow) + " (DISP_E_OVERFLOW)");
  check(overflow == -2147352566, "4000000000 as a real gave " + hex(overflow), 10);
  o.WriteVar("Line.dword", 4000000000 - 0x100000000);
  var d = o.ReadVar("Line.dword");
  var unsigned = d < 0 ? d + 0x100000000 : d;
  WScript.Echo("WriteVar(\"Line.dword\", 4000000000 - 0x100000000): reads " + d + ", that is " + unsigned + " unsigned");
  check(unsigned == 4000000000, "Line.dword", 7);
} catch (e) {
  check(false, status.Describe(e.number), 8);
}

// An unknown name raises the controller's error; try/catch reads it.
var caught = 0;
try {
  o.ReadVar("Line.noSuchVariable");
} catch (e) {
  caught = e.number;
}
WScript.Echo("ReadVar(\"Line.noSuchVariable\"): error " + caught + " (" + hex(caught) + ", no such variable)");
check(caught == DZ_E_UNKNOWN_SYMBOL, "the unknown name gave " + hex(caught), 9);

WScript.Echo("DONE");
WScript.Quit(0);
