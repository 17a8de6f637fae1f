// Single values by address, from JScript: one method per type, an index
// group and an index offset, against the soft controller running
// examples/controller.json.
//
//   cscript //nologo examples\js\scalars.js [net id] [target port]
//
// The script checks what it reads and ends with the line DONE and exit code
// 0; any failed check ends it with a non-zero code.
var VARIABLES = 0x2000;   // where the sample variables live
var FREE = 0x2040;        // a free area to write to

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
  var speed = o.ReadReal64(VARIABLES, 8);     // Line.speed
  var level = o.ReadInt16(VARIABLES, 18);     // Tank.level
  var flag = o.ReadBool(VARIABLES, 16);       // Line.flag
  WScript.Echo("ReadReal64(0x2000, 8)  = " + speed);
  WScript.Echo("ReadInt16(0x2000, 18)  = " + level);
  WScript.Echo("ReadBool(0x2000, 16)   = " + flag + "  (" + typeof flag + ")");
  check(typeof flag == "boolean" && typeof speed == "number", "the types of the values read", 3);

  // An 8-bit value is an unsigned byte: Line.offset8 holds -1 and reads as 255.
  var b = o.ReadInt8(VARIABLES, 24);
  WScript.Echo("ReadInt8(0x2000, 24)   = " + b + "  (a signed -1 on the controller)");
  check(b == 255, "ReadInt8 of -1 gave " + b, 4);

  o.WriteBool(FREE, 0, true);
  o.WriteInt8(FREE, 1, 200);
  o.WriteInt16(FREE, 2, -12345);
  o.WriteInt32(FREE, 4, 2000000000);
  o.WriteReal32(FREE, 8, 0.75);
  o.WriteReal64(FREE, 16, 1 / 3);
  WScript.Echo("wrote true, 200, -12345, 2000000000, 0.75 and 1/3 at 0x2040");
  check(o.ReadBool(FREE, 0) === true, "ReadBool after WriteBool true", 5);
  check(o.ReadInt8(FREE, 1) == 200, "ReadInt8 after WriteInt8 200", 6);
  check(o.ReadInt16(FREE, 2) == -12345, "ReadInt16 after WriteInt16 -12345", 7);
  check(o.ReadInt32(FREE, 4) == 2000000000, "ReadInt32 after WriteInt32", 8);
  check(o.ReadReal32(FREE, 8) == 0.75, "ReadReal32 after WriteReal32 0.75", 9);
  check(o.ReadReal64(FREE, 16) == 1 / 3, "ReadReal64 after WriteReal64 1/3", 10);
  WScript.Echo("read back the same six values");

  // A 32-bit real keeps single precision: 0.1 comes back as the nearest single.
  o.WriteReal32(FREE, 8, 0.1);
  var f = o.ReadReal32(FREE, 8);
  WScript.Echo("WriteReal32 0.1, ReadReal32 = " + f);
  check(f != 0.1 && Math.abs(f - 0.1) < 1e-7, "ReadReal32 of 0.1", 11);
} catch (e) {
  check(false, status.Describe(e.number), 12);
}

WScript.Echo("DONE");
WScript.Quit(0);
