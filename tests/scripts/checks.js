// The checks that the JScript suites share (tests/e2e, tests/modbus). The
// runner puts this file before a suite's own text (run_script.sh --with),
// as it does for the VBScript suites, whose engine cannot include a file.
//
// Every check counts itself in `checks`; a failed one prints a FAIL line
// and counts in `failures`. A suite ends with its summary and its marker
// line.

var failures = 0;
var checks = 0;

function hex(n) {
  return "0x" + (n < 0 ? n + 0x100000000 : n).toString(16).toUpperCase();
}

function fail(label, message) {
  failures++;
  WScript.Echo("FAIL " + label + ": " + message);
}

// One condition.
function check(label, ok, message) {
  checks++;
  if (!ok) fail(label, message);
}

function expect(label, actual, type, expected) {
  checks++;
  if (typeof actual != type) fail(label, "expected a " + type + " " + expected + ", got a " + typeof actual + " " + actual);
  else if (actual !== expected) fail(label, "expected " + expected + ", got " + actual);
}

// Runs f; the error number it raised, or 0.
function errorOf(f) {
  try {
    f();
    return 0;
  } catch (e) {
    return e.number;
  }
}

function expectError(label, f, expected) {
  checks++;
  var n = errorOf(f);
  if (n != expected) fail(label, "expected error " + expected + " (" + hex(expected) + "), got " + n + " (" + hex(n) + ")");
}

// A returned array: a one-dimensional SAFEARRAY, lower bound 0, of these
// values. (Windows' JScript says typeof "unknown" for a SAFEARRAY; Wine's
// raises E_NOTIMPL for typeof, so the array is only looked at via VBArray,
// which refuses anything else.)
function expectArray(label, safeArray, expected) {
  checks++;
  var vb;
  try {
    vb = new VBArray(safeArray);
  } catch (e) {
    fail(label, "expected a SAFEARRAY, VBArray says " + hex(e.number));
    return;
  }
  if (vb.dimensions() != 1 || vb.lbound(1) != 0 || vb.ubound(1) != expected.length - 1) {
    fail(label, "expected bounds 0.." + (expected.length - 1) + ", got " + vb.lbound(1) + ".." + vb.ubound(1));
    return;
  }
  var a = vb.toArray();
  for (var i = 0; i < expected.length; i++)
    if (a[i] !== expected[i]) fail(label + "[" + i + "]", "expected " + expected[i] + " (" + typeof expected[i] + "), got " + a[i] + " (" + typeof a[i] + ")");
}

// A JScript array as the array writes and WriteAll take it: a
// one-dimensional SAFEARRAY of VARIANTs, which Scripting.Dictionary's
// Items() hands out. The keys are texts: Wine's dictionary refuses some
// numeric keys of larger runs as duplicates (error 457).
function toSafeArray(values) {
  var d = new ActiveXObject("Scripting.Dictionary");
  for (var i = 0; i < values.length; i++) d.Add("k" + i, values[i]);
  return d.Items();
}

// ---- the suite ----
