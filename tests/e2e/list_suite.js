// End-to-end suite of DaZozozoList in JScript: variables of mixed types
// and areas read and written together, one bad name among good ones, the
// values checked against what DaZozozoSync's own methods read (the unsigned
// ones as the numbers they are), the error descriptions of failing calls,
// against a soft controller that runs tests/e2e/e2e.json. list_dead.js has
// the server that dies.
//
// Wine's cscript ends a script silently, with exit code 0, at any uncaught
// error; so expected errors are caught where they happen, anything else
// escapes to the outer catch, and the script prints its marker and quits
// with 0 only after its last check. A SAFEARRAY is only looked at through
// VBArray (Wine's JScript raises an error for typeof of one).
//
//   cscript //nologo list_suite.js [net id] [target port]
var DATA = 0x2000;
var BITS = 0x2001;
var TYPE_INT16 = 2;
var TYPE_BOOL = 33;
var E_INVALIDARG = -2147024809;          // 0x80070057
var DISP_E_OVERFLOW = -2147352566;       // 0x8002000A
var DISP_E_BADINDEX = -2147352565;       // 0x8002000B
var DZ_E_UNKNOWN_SYMBOL = -2147219453;   // 0x80040803
var DZ_E_ITEMS_NOT_WRITTEN = -2147219264;  // 0x800408C0

var args = WScript.Arguments;
var netId = args.length > 0 ? args(0) : "127.0.0.1.1.1";
var port = args.length > 1 ? parseInt(args(1), 10) : 7000;
// The checks (fail, check, expect, errorOf, expectError, expectArray,
// toSafeArray, hex) are tests/scripts/checks.js, put before this text by
// the runner.

try {
  var l = new ActiveXObject("DaZozozo.DaZozozoList");
  var o = new ActiveXObject("DaZozozo.DaZozozoSync");
  l.ConnectTo(netId, port);
  o.ConnectTo(netId, port);
  expect("Count of a new list", l.Count, "number", 0);

  // ---- mixed items, one bad name among them ---------------------------------
  var names = ["Line.nInt16", "Line.nUInt32", "Line.fReal32", "No.such.variable", "Line.sText", "Line.bFlag"];
  for (var i = 0; i < names.length; i++) expect("index of " + names[i], l.AddVar(names[i]), "number", i);
  expect("index of the word area", l.AddArea(DATA, 64, TYPE_INT16, 4), "number", 6);
  expect("index of the bit area", l.AddArea(BITS, 0, TYPE_BOOL, 8), "number", 7);
  expect("Count", l.Count, "number", 8);
  expect("Result of the bad name", l.Result(3), "number", DZ_E_UNKNOWN_SYMBOL);

  var values = new VBArray(l.ReadAll()).toArray();
  expect("ReadAll length", values.length, "number", 8);
  expect("ReadAll Line.nInt16", values[0], "number", -2);
  expect("ReadAll Line.nUInt32", values[1], "number", 4294967295);  // ReadVar: -1
  expect("ReadAll Line.fReal32", values[2], "number", 1.5);
  expect("ReadAll of the bad name", values[3], "undefined", undefined);
  expect("ReadAll Line.sText", values[4], "string", "hello");
  expect("ReadAll Line.bFlag", values[5], "boolean", true);
  expectArray("ReadAll Line.aWords", values[6], [10, 20, 30, 40]);
  expectArray("ReadAll IO.bBits", values[7], [true, false, true, false, false, false, false, true]);
  for (i = 0; i < names.length; i++) {
    if (i == 1 || i == 3) continue;
    expect("list and ReadVar agree on " + names[i], values[i], typeof o.ReadVar(names[i]), o.ReadVar(names[i]));
  }
  for (i = 0; i < 8; i++) expect("Result " + i, l.Result(i), "number", i == 3 ? DZ_E_UNKNOWN_SYMBOL : 0);
  expect("Item(4)", l.Item(4), "string", "hello");
  expectError("Result(8)", function () { l.Result(8); }, DISP_E_BADINDEX);

  // ---- WriteAll: every item at once, the bad one skipped and said so ---------
  var thrown = null;
  try {
    l.WriteAll(toSafeArray([-300, 123456789, 0.25, 0, "world", false, toSafeArray([1, -2, 3.9, 40000]),
                            toSafeArray([false, true, false, true, false, true, false, true])]));
  } catch (e) {
    thrown = e;
  }
  checks++;
  if (!thrown || thrown.number != DZ_E_ITEMS_NOT_WRITTEN) {
    fail("WriteAll with the bad name", thrown ? hex(thrown.number) : "no error");
  } else if (thrown.description.indexOf("WriteAll: 1 of 8 items were not written") != 0 ||
             thrown.description.indexOf("item 3: DZ_E_UNKNOWN_SYMBOL") < 0) {
    fail("e.description of WriteAll", thrown.description);
  }
  expect("Failed after WriteAll", l.Failed, "number", 1);
  expect("Line.nInt16 after WriteAll", o.ReadVar("Line.nInt16"), "number", -300);
  expect("Line.nUInt32 after WriteAll", o.ReadVar("Line.nUInt32"), "number", 123456789);
  expect("Line.fReal32 after WriteAll", o.ReadVar("Line.fReal32"), "number", 0.25);
  expect("Line.sText after WriteAll", o.ReadVar("Line.sText"), "string", "world");
  expect("Line.bFlag after WriteAll", o.ReadVar("Line.bFlag"), "boolean", false);
  expectArray("Line.aWords after WriteAll", o.ReadArrayOfInt16(DATA, 64, 4), [1, -2, 3, -25536]);
  expectArray("IO.bBits after WriteAll", o.ReadArrayOfBool(BITS, 0, 8), [false, true, false, true, false, true, false, true]);
  expect("Result of the bad name after WriteAll", l.Result(3), "number", DZ_E_UNKNOWN_SYMBOL);

  expectError("WriteAll of too few values", function () { l.WriteAll(toSafeArray([1, 2])); }, E_INVALIDARG);
  checks++;
  try {
    l.Result(8);
    fail("Result(8)", "no error");
  } catch (e) {
    if (e.description.indexOf("Result: DISP_E_BADINDEX (0x8002000B): ") != 0 || e.description.indexOf("What to do: ") < 0)
      fail("e.description of Result(8)", e.description);
  }
  expectError("WriteAll of a JScript array", function () { l.WriteAll([1, 2, 3, 4, 5, 6, 7, 8]); }, E_INVALIDARG);
  expect("Line.nInt16 unchanged by the refused WriteAll", o.ReadVar("Line.nInt16"), "number", -300);

  // ---- Browse: the controller's names, one level at a time -------------------
  // The rows of a Browse: "name:type[+]" joined by spaces.
  function rowsText(rows) {
    var a = new VBArray(rows), s = [];
    for (var r = 0; r <= a.ubound(1); r++) s.push(a.getItem(r, 0) + ":" + a.getItem(r, 1) + (a.getItem(r, 2) ? "+" : ""));
    return s.join(" ");
  }
  var rows = l.Browse("");
  expect("Browse of the root: dimensions", new VBArray(rows).dimensions(), "number", 2);
  expect("Browse of the root: columns", new VBArray(rows).ubound(2), "number", 3);
  expect("Browse of the root", rowsText(rows), "string", "IO:0+ Line:0+");
  expect("Browse of the root: full name", new VBArray(rows).getItem(1, 3), "string", "Line");
  rows = new VBArray(l.Browse("line"));
  expect("Browse of Line", rowsText(l.Browse("line")), "string",
         "aWords:2 bFlag:33 fReal32:4 fReal64:5 nInt16:2 nInt32:3 nInt8:16 nUInt16:18 nUInt32:19 nUInt8:17 sText:30");
  expect("Browse of Line: full name", rows.getItem(4, 3), "string", "Line.nInt16");
  expect("Browse of Line: no children", rows.getItem(4, 2), "boolean", false);
  expect("ReadVar of a browsed full name", o.ReadVar(rows.getItem(4, 3)), "number", -300);
  expect("Browse of a variable: no rows", new VBArray(l.Browse("Line.nInt16")).ubound(1), "number", -1);
  expectError("Browse of an unknown name", function () { l.Browse("No.such"); }, DZ_E_UNKNOWN_SYMBOL);
  checks++;
  try {
    l.Browse("No.such");
  } catch (e) {
    if (e.description.indexOf("Browse: DZ_E_UNKNOWN_SYMBOL (0x80040803): ") != 0) fail("e.description of Browse", e.description);
  }

  // A NaN has no integer or boolean value: WriteAll refuses it with the
  // overflow, as any value it cannot convert, and writes nothing at all.
  expectError("WriteAll with NaN for integers and a boolean", function () {
    l.WriteAll(toSafeArray([NaN, NaN, 0.5, 0, "nan", NaN, toSafeArray([5, NaN, 6, 7]),
                            toSafeArray([true, true, true, true, true, true, true, true])]));
  }, DISP_E_OVERFLOW);
  expectError("WriteAll with NaN in an area", function () {
    l.WriteAll(toSafeArray([1, 2, 0.5, 0, "nan", true, toSafeArray([5, 6, NaN, 7]),
                            toSafeArray([true, true, true, true, true, true, true, true])]));
  }, DISP_E_OVERFLOW);
  expect("Line.nInt16 unchanged by WriteAll NaN", o.ReadVar("Line.nInt16"), "number", -300);
  expect("Line.nUInt32 unchanged by WriteAll NaN", o.ReadVar("Line.nUInt32"), "number", 123456789);
  expect("Line.fReal32 unchanged by WriteAll NaN", o.ReadVar("Line.fReal32"), "number", 0.25);
  expect("Line.sText unchanged by WriteAll NaN", o.ReadVar("Line.sText"), "string", "world");
  expect("Line.bFlag unchanged by WriteAll NaN", o.ReadVar("Line.bFlag"), "boolean", false);
  expectArray("Line.aWords unchanged by WriteAll NaN", o.ReadArrayOfInt16(DATA, 64, 4), [1, -2, 3, -25536]);
  expectArray("IO.bBits unchanged by WriteAll NaN", o.ReadArrayOfBool(BITS, 0, 8), [false, true, false, true, false, true, false, true]);
  expect("Result 6 after WriteAll NaN", l.Result(6), "number", DISP_E_OVERFLOW);
  // A real item takes a NaN (the bad name alone is not written).
  expectError("WriteAll with NaN for the real", function () {
    l.WriteAll(toSafeArray([1, 2, NaN, 0, "x", true, toSafeArray([5, 6, 7, 8]),
                            toSafeArray([true, true, true, true, true, true, true, true])]));
  }, DZ_E_ITEMS_NOT_WRITTEN);
  checks++;
  if (!isNaN(o.ReadVar("Line.fReal32"))) fail("Line.fReal32 after WriteAll NaN", "expected NaN");
  expect("Line.nInt16 after WriteAll", o.ReadVar("Line.nInt16"), "number", 1);

  l.Clear();
  expect("Count after Clear", l.Count, "number", 0);
  l = null;
  o = null;
  CollectGarbage();
} catch (e) {
  fail("unexpected error", e.number + " (" + hex(e.number) + ") " + e.description);
}

if (failures == 0) {
  WScript.Echo(checks + " checks passed");
  WScript.Echo("E2E LIST JSCRIPT PASSED");
  WScript.Quit(0);
}
WScript.Echo(failures + " of " + checks + " checks failed");
WScript.Quit(1);
