// The Modbus suite in JScript: DaZozozoSync through the device router's
// Modbus route to a Modbus TCP server that this project did not write,
// started by run_with_peer.sh with tags.json and its fixture values (the
// same fixture as suite.vbs).
//
// Wine's cscript ends a script silently at any uncaught error: every call
// that may fail is made inside try/catch, and the script prints its marker
// only after its last check.
//
//   cscript //nologo suite.js NET_ID PORT SHARED_FOLDER REQUEST_LOG OTHER_NET_ID
var HOLD = 0x3000, INREG = 0x3001, COIL = 0x3002, DISC = 0x3003;
var DZ_E_UNKNOWN_SYMBOL = 0x80040803 | 0;
var DZ_E_TIMEOUT = 0x80040880 | 0;
var DZ_E_CONNECTION_LOST = 0x80040881 | 0;
var DZ_E_UNREACHABLE = 0x80040882 | 0;
var DZ_E_ODD_REGISTER_WRITE = 0x800408A0 | 0;
var DZ_E_READ_ONLY_TABLE = 0x800408A1 | 0;
var DZ_E_NO_MODBUS_FORM = 0x800408A2 | 0;
var DZ_E_MODBUS_ILLEGAL_ADDRESS = 0x800408B2 | 0;

var args = WScript.Arguments;
var netId = args(0), shared = args(2), requestLog = args(3), otherNetId = args(4);
// The checks (check, fail, expectError, toSafeArray, hex) are
// tests/scripts/checks.js, put before this text by the runner.

// Runs f; its error number, 0 on success. The value goes to result.v.
function attempt(f, result) {
  try { var v = f(); if (result) result.v = v; return 0; } catch (e) { return e.number; }
}
function expectOk(label, f) {
  var e = attempt(f);
  check(label, e === 0, "failed with 0x" + hex(e));
}
function expectValue(label, f, type, expected) {
  var r = {}, e = attempt(f, r);
  if (e !== 0) check(label, false, "failed with 0x" + hex(e));
  else if (typeof r.v !== type) check(label, false, "expected a " + type + ", got " + typeof r.v);
  else check(label, r.v === expected, "expected " + expected + ", got " + r.v);
}
function readArray(label, f, count) {
  var r = {}, e = attempt(f, r);
  check(label, e === 0, "failed with 0x" + hex(e));
  if (e !== 0) return null;
  var a = new VBArray(r.v).toArray();
  check(label + ": element count", a.length === count, a.length);
  return a;
}

var o = new ActiveXObject("DaZozozo.DaZozozoSync");
expectOk("ConnectTo", function () { o.ConnectTo(netId, 7000); });

// ---- every scalar type on holding and input registers -------------------
expectOk("WriteInt16", function () { o.WriteInt16(HOLD, 0, -1234); });
expectValue("ReadInt16", function () { return o.ReadInt16(HOLD, 0); }, "number", -1234);
expectValue("ReadInt8 of register 0's high byte", function () { return o.ReadInt8(HOLD, 1); }, "number", 0xFB);
expectValue("ReadBool", function () { return o.ReadBool(HOLD, 0); }, "boolean", true);
expectOk("WriteInt32", function () { o.WriteInt32(HOLD, 4, 123456789); });
expectValue("ReadInt32", function () { return o.ReadInt32(HOLD, 4); }, "number", 123456789);
expectValue("ReadInt16 of the high word", function () { return o.ReadInt16(HOLD, 6); }, "number", 0x75B);
expectOk("WriteReal32", function () { o.WriteReal32(HOLD, 8, 2.5); });
expectValue("ReadReal32", function () { return o.ReadReal32(HOLD, 8); }, "number", 2.5);
expectOk("WriteReal64", function () { o.WriteReal64(HOLD, 16, -1.25); });
expectValue("ReadReal64", function () { return o.ReadReal64(HOLD, 16); }, "number", -1.25);
expectValue("ReadInt32 off a register boundary", function () { return o.ReadInt32(HOLD, 2); }, "number",
            0xCD150000 | 0);
expectValue("ReadInt16 input 0", function () { return o.ReadInt16(INREG, 0); }, "number", 0x1000);
expectValue("ReadInt8 input byte 3", function () { return o.ReadInt8(INREG, 3); }, "number", 0x10);
expectValue("ReadInt8 input byte 2", function () { return o.ReadInt8(INREG, 2); }, "number", 1);
expectValue("ReadBool input byte 2", function () { return o.ReadBool(INREG, 2); }, "boolean", true);
expectValue("ReadReal32 input 600", function () { return Math.round(o.ReadReal32(INREG, 1200) * 1e6); }, "number",
            3141593);
expectValue("ReadInt16 input 604", function () { return o.ReadInt16(INREG, 1208); }, "number", -1);
expectValue("ReadInt16 input 605", function () { return o.ReadInt16(INREG, 1210); }, "number", -32768);
expectValue("ReadReal64 input 606", function () { return o.ReadReal64(INREG, 1212); }, "number", 1.5);
expectValue("ReadInt32 input 610", function () { return o.ReadInt32(INREG, 1220); }, "number", 305419896);

// ---- arrays across the per-transaction limits ----------------------------
var values = [], i;
for (i = 0; i < 300; i++) values.push((i * 37) % 30000 - 15000);
expectOk("WriteArrayOfInt16 of 300", function () { o.WriteArrayOfInt16(HOLD, 1000, toSafeArray(values)); });
var back = readArray("ReadArrayOfInt16 of 300", function () { return o.ReadArrayOfInt16(HOLD, 1000, 300); }, 300);
if (back) {
  var same = true;
  for (i = 0; i < 300; i++) if (back[i] !== values[i]) same = false;
  check("300 registers read back", same, "differ");
}
back = readArray("ReadArrayOfInt16 of 260 inputs", function () { return o.ReadArrayOfInt16(INREG, 0, 260); }, 260);
if (back) {
  var inputs = true;
  for (i = 0; i < 260; i++) if (back[i] !== 0x1000 + i) inputs = false;
  check("260 input registers", inputs, "differ");
}
var reals = [];
for (i = 0; i < 100; i++) reals.push(i * 0.5);
expectOk("WriteArrayOfReal32 of 100", function () { o.WriteArrayOfReal32(HOLD, 2000, toSafeArray(reals)); });
back = readArray("ReadArrayOfReal32 of 100", function () { return o.ReadArrayOfReal32(HOLD, 2000, 100); }, 100);
if (back) {
  var sameReals = true;
  for (i = 0; i < 100; i++) if (back[i] !== reals[i]) sameReals = false;
  check("100 reals over 200 registers", sameReals, "differ");
}
var coils = [];
for (i = 0; i < 2100; i++) coils.push(i % 3 === 1);
expectOk("WriteArrayOfBool of 2100 coils", function () { o.WriteArrayOfBool(COIL, 100, toSafeArray(coils)); });
back = readArray("ReadArrayOfBool of 2100 coils", function () { return o.ReadArrayOfBool(COIL, 100, 2100); }, 2100);
if (back) {
  var bits = true;
  for (i = 0; i < 2100; i++) if (back[i] !== coils[i]) bits = false;
  check("2100 coils read back", bits, "differ");
}
expectOk("WriteInt8 to a coil", function () { o.WriteInt8(COIL, 7, 9); });
expectValue("ReadInt8 of the coil", function () { return o.ReadInt8(COIL, 7); }, "number", 1);
expectOk("WriteBool to a coil", function () { o.WriteBool(COIL, 7, false); });
expectValue("ReadBool of the coil", function () { return o.ReadBool(COIL, 7); }, "boolean", false);
expectValue("ReadBool discrete 3", function () { return o.ReadBool(DISC, 3); }, "boolean", true);
expectValue("ReadBool discrete 4", function () { return o.ReadBool(DISC, 4); }, "boolean", false);
back = readArray("ReadArrayOfInt8 of 2001 inputs", function () { return o.ReadArrayOfInt8(DISC, 0, 2001); }, 2001);
if (back) {
  var discrete = true;
  for (i = 0; i < 2001; i++) if (back[i] !== (i % 3 === 0 ? 1 : 0)) discrete = false;
  check("2001 discrete inputs as bytes", discrete, "differ");
}

// ---- by tag name, both word orders, strings included --------------------
function roundTrip(name, value, type, read) {
  expectOk("WriteVar " + name, function () { o.WriteVar(name, value); });
  expectValue("ReadVar " + name, function () { return o.ReadVar(name); }, type, read === undefined ? value : read);
}
roundTrip("Line.counter", 42, "number");
expectValue("Line.counter by address", function () { return o.ReadInt32(HOLD, 200); }, "number", 42);
roundTrip("Line.total", 305419896, "number");
expectValue("Line.total's first register is the high word", function () { return o.ReadInt16(HOLD, 204); },
            "number", 0x1234);
roundTrip("Line.speed", 12.5, "number");
expectValue("Line.speed's first register is the high word", function () { return o.ReadInt16(HOLD, 208); },
            "number", 16425);  // 12.5 as a 64-bit real: 16425 is its highest word
roundTrip("Line.speedLow", 12.5, "number");
expectValue("Line.speedLow by address", function () { return o.ReadReal64(HOLD, 216); }, "number", 12.5);
roundTrip("Tank.level", -300, "number");
roundTrip("Line.word", 40000, "number", 40000 - 65536);
roundTrip("Line.byte", 200, "number");
roundTrip("Line.ratio", 0.25, "number");
roundTrip("Line.flag", true, "boolean");
roundTrip("Tank.name", "Mixer 3", "string");
expectValue("Tank.name's first register", function () { return o.ReadInt16(HOLD, 240); }, "number", 0x694D);
roundTrip("Pump.running", true, "boolean");
expectValue("Pump.running by address", function () { return o.ReadBool(COIL, 50); }, "boolean", true);
expectValue("ReadVar Door.closed", function () { return o.ReadVar("Door.closed"); }, "boolean", true);
expectValue("ReadVar Sensor.pi", function () { return Math.round(o.ReadVar("Sensor.pi") * 1e6); }, "number", 3141593);
expectValue("ReadVar Sensor.count", function () { return o.ReadVar("Sensor.count"); }, "number", 305419896);
expectValue("ReadVar Sensor.label", function () { return o.ReadVar("Sensor.label"); }, "string", "ABCDEFG");
expectError("WriteVar to an input register", function () { o.WriteVar("Sensor.pi", 1.0); }, DZ_E_READ_ONLY_TABLE);
expectError("ReadVar of an unknown name", function () { return o.ReadVar("No.such"); }, DZ_E_UNKNOWN_SYMBOL);
expectError("WriteVar of an unknown name", function () { o.WriteVar("No.such", 1); }, DZ_E_UNKNOWN_SYMBOL);

// ---- refusals -------------------------------------------------------------
expectError("ReadInt16 past the table", function () { return o.ReadInt16(HOLD, 6000); }, DZ_E_MODBUS_ILLEGAL_ADDRESS);
expectError("ReadArrayOfInt16 past the table", function () { return o.ReadArrayOfInt16(HOLD, 5900, 60); },
            DZ_E_MODBUS_ILLEGAL_ADDRESS);
expectError("WriteInt16 to an input register", function () { o.WriteInt16(INREG, 0, 1); }, DZ_E_READ_ONLY_TABLE);
expectError("WriteBool to a discrete input", function () { o.WriteBool(DISC, 0, true); }, DZ_E_READ_ONLY_TABLE);
expectError("WriteInt16 at an odd offset", function () { o.WriteInt16(HOLD, 1, 5); }, DZ_E_ODD_REGISTER_WRITE);
expectError("WriteInt8 to a register", function () { o.WriteInt8(HOLD, 0, 5); }, DZ_E_ODD_REGISTER_WRITE);
expectError("ReadQelState", function () { return o.ReadQelState(); }, DZ_E_NO_MODBUS_FORM);
expectError("WriteQelState", function () { o.WriteQelState(5); }, DZ_E_NO_MODBUS_FORM);
expectError("WriteCommand", function () { o.WriteCommand(HOLD, 0); }, DZ_E_NO_MODBUS_FORM);
expectValue("nothing was written", function () { return o.ReadInt16(HOLD, 0); }, "number", -1234);

// ---- a unit the server does not answer ---------------------------------
var o2 = new ActiveXObject("DaZozozo.DaZozozoSync");
expectOk("ConnectTo the other unit", function () { o2.ConnectTo(otherNetId, 7000); });
expectError("a read from the unit nobody answers", function () { return o2.ReadInt16(HOLD, 0); }, DZ_E_TIMEOUT);
expectValue("the next request works", function () { return o.ReadInt16(HOLD, 0); }, "number", -1234);
o2 = null;

// ---- the server killed mid-loop and started again ----------------------
var fso = new ActiveXObject("Scripting.FileSystemObject");
function signal(name, answer) {
  // Wine's cscript has no WScript.Sleep: the wait polls, bounded by the clock.
  fso.CreateTextFile(shared + "\\" + name, true).Close();
  var started = new Date().getTime();
  while (!fso.FileExists(shared + "\\" + answer) && new Date().getTime() - started < 30000) {}
  check("the runner answers " + name, fso.FileExists(shared + "\\" + answer), "no answer");
  if (fso.FileExists(shared + "\\" + answer)) fso.DeleteFile(shared + "\\" + answer);
}
var written = 0;
for (var k = 1; k <= 20; k++) {
  if (k === 8) signal("kill", "killed");
  if (k === 12) signal("restart", "restarted");
  var e = attempt(function () { o.WriteInt16(HOLD, 2400, 2000 + k); });
  if (k >= 8 && k < 12) {
    check("write " + k + " while the server is down", e === DZ_E_UNREACHABLE || e === DZ_E_CONNECTION_LOST,
          "got 0x" + hex(e));
  } else {
    check("write " + k, e === 0, "failed with 0x" + hex(e));
    if (e === 0) written++;
    expectValue("read back " + k, function () { return o.ReadInt16(HOLD, 2400); }, "number", 2000 + k);
  }
}
check("writes that reached the server", written === 16, written + " of 16");
if (fso.GetFile(requestLog).Size > 0) {
  var f = fso.OpenTextFile(requestLog, 1), seen = {}, count = 0;
  while (!f.AtEndOfStream) {
    var p = f.ReadLine().split(" ");
    if (p.length === 4 && p[1] === "6" && p[2] === "1200") {
      if (seen[p[3]]) check("request log", false, "the write of " + p[3] + " reached the server twice");
      else { seen[p[3]] = true; count++; }
    }
  }
  f.Close();
  check("writes in the request log", count === 16, count + " of 16");
}

if (failures === 0) {
  WScript.Echo(checks + " checks passed");
  WScript.Echo("MODBUS JSCRIPT PASSED");
  WScript.Quit(0);
}
WScript.Echo(failures + " of " + checks + " checks failed");
WScript.Quit(1);
