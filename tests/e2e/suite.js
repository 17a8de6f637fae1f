// End-to-end suite in JScript: every one of the 30 methods of DaZozozoSync,
// called late-bound from cscript, through the device router to a soft
// controller that runs tests/e2e/e2e.json, with the values and the errors a
// script sees through try/catch.
//
// Wine's cscript ends a script silently, with exit code 0, at any uncaught
// error; so expected errors are caught where they happen, anything else
// escapes to the outer catch, and the script prints its marker and quits
// with 0 only after its last check.
//
//   cscript //nologo suite.js [net id] [target port]

var DATA = 0x2000;      // 1024 bytes; the variables live at its start
var BITS = 0x2001;      // 64 bytes
var NO_GROUP = 0x9999;
var E_POINTER = -2147467261;             // 0x80004003
var E_INVALIDARG = -2147024809;          // 0x80070057
var DISP_E_TYPEMISMATCH = -2147352571;   // 0x80020005
var DISP_E_OVERFLOW = -2147352566;       // 0x8002000A
var DISP_E_BADPARAMCOUNT = -2147352562;  // 0x8002000E
var JS_NO_SUCH_METHOD = -2146827850;     // 0x800A01B6
var DZ_E_UNKNOWN_INDEX_GROUP = -2147219455;
var DZ_E_OUT_OF_RANGE = -2147219454;
var DZ_E_UNKNOWN_SYMBOL = -2147219453;
var DZ_E_NO_ROUTE = -2147219324;         // 0x80040884
var DZ_E_NOT_NET_ADDRESS = -2147219323;  // 0x80040885

var args = WScript.Arguments;
var netId = args.length > 0 ? args(0) : "127.0.0.1.1.1";
var port = args.length > 1 ? parseInt(args(1), 10) : 7000;

// The checks (fail, check, expect, errorOf, expectError, expectArray,
// toSafeArray, hex) are tests/scripts/checks.js, put before this text by
// the runner.

function run() {
  var o = new ActiveXObject("DaZozozo.DaZozozoSync");
  var v, i;

  // Not connected: every access method says E_POINTER; a refused array
  // argument is refused first.
  expectError("ReadInt32 before ConnectTo", function () { o.ReadInt32(DATA, 0); }, E_POINTER);
  expectError("ReadVar before ConnectTo", function () { o.ReadVar("Line.nInt16"); }, E_POINTER);
  expectError("WriteQelState before ConnectTo", function () { o.WriteQelState(5); }, E_POINTER);
  expectError("WriteArrayOfInt16 of a JScript array before ConnectTo",
              function () { o.WriteArrayOfInt16(DATA, 0, [1, 2]); }, E_INVALIDARG);

  // A net address without a route reaches no controller: ConnectTo fails
  // with DZ_E_NO_ROUTE, and a text that is no net address (an IP address
  // typed where the net address belongs, which parses to six zeros) with
  // DZ_E_NOT_NET_ADDRESS; the object stays unconnected.
  var unrouted = [["10.8.255.253.1.1", DZ_E_NO_ROUTE], ["192.168.1.20", DZ_E_NOT_NET_ADDRESS],
                  ["0.0.0.0.0.0", DZ_E_NOT_NET_ADDRESS], ["", DZ_E_NOT_NET_ADDRESS]];
  for (i = 0; i < unrouted.length; i++) {
    expectError("ConnectTo \"" + unrouted[i][0] + "\" without a route",
                function () { o.ConnectTo(unrouted[i][0], port); }, unrouted[i][1]);
    expectError("ReadInt32 after ConnectTo \"" + unrouted[i][0] + "\"", function () { o.ReadInt32(DATA, 0); }, E_POINTER);
  }

  o.ConnectTo(netId, port);   // a failure escapes to the outer catch
  WScript.Echo("connected to " + netId + " port " + port);

  // ---- scalars by address, method names from the table -------------------
  var scalars = [
    ["Bool", 200, true, "boolean", true],
    ["Int8", 201, 200, "number", 200],
    ["Int16", 202, -2, "number", -2],
    ["Int32", 204, -123456789, "number", -123456789],
    ["Real32", 208, 0.75, "number", 0.75],
    ["Real64", 216, Math.PI, "number", Math.PI]
  ];
  for (i = 0; i < scalars.length; i++) {
    var s = scalars[i];
    o["Write" + s[0]](DATA, s[1], s[2]);
    expect("Read" + s[0] + " after Write" + s[0], o["Read" + s[0]](DATA, s[1]), s[3], s[4]);
  }
  expect("low byte of Int16 -2", o.ReadInt8(DATA, 202), "number", 254);
  o.WriteInt8(DATA, 225, 0x80);
  expect("ReadBool of byte 0x80", o.ReadBool(DATA, 225), "boolean", true);
  o.WriteBool(DATA, 225, 7);
  expect("byte of WriteBool 7", o.ReadInt8(DATA, 225), "number", 1);
  expect("Real32 keeps single precision", o.ReadReal32(DATA, 208), "number", 0.75);
  o.WriteReal32(DATA, 208, 0.1);
  checks++;
  v = o.ReadReal32(DATA, 208);
  if (v == 0.1 || Math.abs(v - 0.1) > 1e-7) fail("ReadReal32 of 0.1", "expected the single nearest 0.1, got " + v);

  expectError("WriteInt16 70000", function () { o.WriteInt16(DATA, 200, 70000); }, DISP_E_OVERFLOW);
  expectError("WriteInt32 \"abc\"", function () { o.WriteInt32(DATA, 200, "abc"); }, DISP_E_TYPEMISMATCH);
  expectError("WriteInt32 null", function () { o.WriteInt32(DATA, 200, null); }, DISP_E_TYPEMISMATCH);
  expectError("WriteInt32 with two arguments", function () { o.WriteInt32(DATA, 200); }, DISP_E_BADPARAMCOUNT);
  expectError("an unknown method", function () { o.NoSuchMethod(1); }, JS_NO_SUCH_METHOD);
  expectError("ReadInt16 of an unknown index group", function () { o.ReadInt16(NO_GROUP, 0); }, DZ_E_UNKNOWN_INDEX_GROUP);
  // Index groups from 2^31 up: a real to JScript, refused by the dispatch
  // layer; as the signed number of the same bits they reach the controller.
  expectError("ReadInt32 of 0xF0000000", function () { o.ReadInt32(0xF0000000, 0); }, DISP_E_OVERFLOW);
  expectError("ReadInt32 of 0xF0000000 | 0", function () { o.ReadInt32(0xF0000000 | 0, 0); }, DZ_E_UNKNOWN_INDEX_GROUP);
  expectError("ReadReal64 past the end", function () { o.ReadReal64(DATA, 1020); }, DZ_E_OUT_OF_RANGE);
  expectError("WriteInt32 past the end", function () { o.WriteInt32(BITS, 62, 1); }, DZ_E_OUT_OF_RANGE);

  // ---- arrays ---------------------------------------------------------------
  var arrays = [
    ["Bool", 256, [true, false, true], [true, false, true]],
    ["Int8", 264, [1, 300, -1, 2.9], [1, 44, 255, 2]],
    ["Int16", 272, [1, -2, 70000, -2.9], [1, -2, 4464, -2]],
    ["Int32", 288, [-2, 255, 2147483647], [-2, 255, 2147483647]],
    ["Real32", 304, [0.5, 16777217, -1], [0.5, 16777216, -1]],
    ["Real64", 320, [0.25, -1, 1e300], [0.25, -1, 1e300]]
  ];
  for (i = 0; i < arrays.length; i++) {
    var a = arrays[i];
    o["WriteArrayOf" + a[0]](DATA, a[1], toSafeArray(a[2]));
    expectArray("ReadArrayOf" + a[0] + " after WriteArrayOf" + a[0],
                o["ReadArrayOf" + a[0]](DATA, a[1], a[2].length), a[3]);
  }
  // A JScript array itself is refused, and nothing is written.
  expectError("WriteArrayOfInt16 of a JScript array", function () { o.WriteArrayOfInt16(DATA, 272, [9, 9]); }, E_INVALIDARG);
  expectError("WriteArrayOfBool of numbers", function () { o.WriteArrayOfBool(DATA, 256, toSafeArray([1, 0])); }, E_INVALIDARG);
  expectError("WriteArrayOfInt32 with a string", function () { o.WriteArrayOfInt32(DATA, 288, toSafeArray([1, "x"])); }, E_INVALIDARG);
  expectArray("nothing written by the refused writes", o.ReadArrayOfInt16(DATA, 272, 2), [1, -2]);
  // Element by element, the other way round for JScript arrays.
  var words = [5, 6, 7];
  for (i = 0; i < words.length; i++) o.WriteInt16(DATA, 340 + 2 * i, words[i]);
  expectArray("ReadArrayOfInt16 after element writes", o.ReadArrayOfInt16(DATA, 340, 3), [5, 6, 7]);
  expectArray("ReadArrayOfInt8 of 0 elements", o.ReadArrayOfInt8(DATA, 0, 0), []);
  expectError("ReadArrayOfInt32 of -1 elements", function () { o.ReadArrayOfInt32(DATA, 0, -1); }, E_INVALIDARG);
  expectError("ReadArrayOfReal32 past the end", function () { o.ReadArrayOfReal32(BITS, 56, 3); }, DZ_E_OUT_OF_RANGE);
  expectError("WriteArrayOfReal64 past the end", function () { o.WriteArrayOfReal64(BITS, 60, toSafeArray([1])); }, DZ_E_OUT_OF_RANGE);

  // ---- by name --------------------------------------------------------------
  // name, type, value from the configuration, value written, value read back
  var vars = [
    ["Line.nInt16", "number", -2, 1234, 1234],
    ["Line.nInt32", "number", 123456, -7, -7],
    ["Line.fReal32", "number", 1.5, 2.25, 2.25],
    ["Line.fReal64", "number", 3.25, -0.125, -0.125],
    ["Line.nInt8", "number", 255, -2, 254],
    ["Line.nUInt8", "number", 200, 201, 201],
    ["Line.nUInt16", "number", -25536, 40001, -25535],
    ["Line.nUInt32", "number", -1, 7, 7],
    ["Line.sText", "string", "hello", "a text longer than the field", "a text longer t"],
    ["Line.bFlag", "boolean", true, false, false]
  ];
  for (i = 0; i < vars.length; i++) {
    var r = vars[i];
    expect("ReadVar " + r[0], o.ReadVar(r[0]), r[1], r[2]);
    o.WriteVar(r[0], r[3]);
    expect("ReadVar " + r[0] + " after WriteVar", o.ReadVar(r[0]), r[1], r[4]);
  }
  expect("ReadInt32 at Line.nInt32", o.ReadInt32(DATA, 4), "number", -7);
  expect("ReadVar without regard to case", o.ReadVar("line.NINT32"), "number", -7);
  o.WriteVar("Line.sText", 3.5);
  expect("ReadVar Line.sText after 3.5", o.ReadVar("Line.sText"), "string", "3.5");

  // An unknown name raises the controller's error, which try/catch reads.
  var caught = 0;
  try {
    o.ReadVar("Line.nNoSuchVariable");
  } catch (e) {
    caught = e.number;
  }
  checks++;
  if (caught != DZ_E_UNKNOWN_SYMBOL) fail("ReadVar of an unknown name", "expected " + hex(DZ_E_UNKNOWN_SYMBOL) + ", got " + hex(caught));
  expectError("WriteVar of an unknown name", function () { o.WriteVar("Line.nNoSuchVariable", 1); }, DZ_E_UNKNOWN_SYMBOL);
  expectError("WriteVar \"abc\" to an INT32", function () { o.WriteVar("Line.nInt32", "abc"); }, DISP_E_TYPEMISMATCH);
  expect("Line.nInt32 unchanged by the refused write", o.ReadVar("Line.nInt32"), "number", -7);

  // ---- NaN: no integer or boolean value ---------------------------------------
  // Refused on every path with the overflow that an infinity gets, and
  // nothing is written. The scalar methods take a typed parameter, which
  // the dispatch layer would convert before the method sees it (on some
  // systems a NaN to the type's largest value); reals take it as it is.
  o.WriteInt32(DATA, 400, 11);
  o.WriteInt16(DATA, 404, 12);
  o.WriteInt8(DATA, 406, 13);
  o.WriteBool(DATA, 407, false);
  var nanWrites = [
    ["WriteInt32 NaN", function () { o.WriteInt32(DATA, 400, NaN); }],
    ["WriteInt16 NaN", function () { o.WriteInt16(DATA, 404, NaN); }],
    ["WriteInt8 NaN", function () { o.WriteInt8(DATA, 406, NaN); }],
    ["WriteBool NaN", function () { o.WriteBool(DATA, 407, NaN); }],
    ["WriteQelState NaN", function () { o.WriteQelState(NaN); }],
    ["WriteInt32 Infinity", function () { o.WriteInt32(DATA, 400, Infinity); }],
    ["WriteInt32 at a NaN offset", function () { o.WriteInt32(DATA, NaN, 1); }],
    ["WriteArrayOfInt32 [NaN, 7]", function () { o.WriteArrayOfInt32(DATA, 400, toSafeArray([NaN, 7])); }],
    ["WriteArrayOfInt16 [7, NaN]", function () { o.WriteArrayOfInt16(DATA, 404, toSafeArray([7, NaN])); }],
    ["WriteArrayOfInt8 [NaN]", function () { o.WriteArrayOfInt8(DATA, 406, toSafeArray([NaN])); }],
    ["WriteVar NaN to an INT32", function () { o.WriteVar("Line.nInt32", NaN); }],
    ["WriteVar NaN to a UINT8", function () { o.WriteVar("Line.nUInt8", NaN); }],
    ["WriteVar NaN to a BOOL", function () { o.WriteVar("Line.bFlag", NaN); }]
  ];
  for (i = 0; i < nanWrites.length; i++) expectError(nanWrites[i][0], nanWrites[i][1], DISP_E_OVERFLOW);
  expect("Int32 unchanged by the NaN writes", o.ReadInt32(DATA, 400), "number", 11);
  expectArray("Int16, Int8 and Bool unchanged by the NaN writes", o.ReadArrayOfInt8(DATA, 404, 4), [12, 0, 13, 0]);
  expect("Line.nInt32 unchanged by WriteVar NaN", o.ReadVar("Line.nInt32"), "number", -7);
  expect("Line.nUInt8 unchanged by WriteVar NaN", o.ReadVar("Line.nUInt8"), "number", 201);
  expect("Line.bFlag unchanged by WriteVar NaN", o.ReadVar("Line.bFlag"), "boolean", false);
  expect("the run state unchanged by WriteQelState NaN", o.ReadQelState(), "number", 5);
  // A real takes a NaN as it is.
  o.WriteReal64(DATA, 408, NaN);
  checks++;
  if (!isNaN(o.ReadReal64(DATA, 408))) fail("ReadReal64 after WriteReal64 NaN", "expected NaN");
  o.WriteArrayOfReal32(DATA, 408, toSafeArray([NaN]));
  checks++;
  if (!isNaN(o.ReadReal32(DATA, 408))) fail("ReadReal32 after WriteArrayOfReal32 [NaN]", "expected NaN");

  // ---- run state and command -------------------------------------------------
  expect("ReadQelState of the configuration", o.ReadQelState(), "number", 5);
  var states = [6, -1, 5];
  for (i = 0; i < states.length; i++) {
    o.WriteQelState(states[i]);
    expect("ReadQelState after WriteQelState " + states[i], o.ReadQelState(), "number", states[i]);
  }
  o.WriteCommand(DATA, 16);
  expectError("WriteCommand to an unknown index group", function () { o.WriteCommand(NO_GROUP, 0); }, DZ_E_UNKNOWN_INDEX_GROUP);
}

try {
  run();
} catch (e) {
  fail("uncaught error", e.number + " (" + hex(e.number) + ") " + (e.description || ""));
}

if (failures == 0) {
  WScript.Echo(checks + " checks passed");
  WScript.Echo("E2E JSCRIPT PASSED");
  WScript.Quit(0);
}
WScript.Echo(failures + " of " + checks + " checks failed");
WScript.Quit(1);
