// DaZozozoList in JScript against a server that dies under every request
// (tests/e2e/dead.json): WriteAll throws, e.description names it, Failed
// counts the items and each Result says why; DaZozozo.Status describes the
// number. The marker is printed only after the last check (Wine's cscript
// ends silently with exit code 0 at an uncaught error).
//
//   cscript //nologo list_dead.js [net id] [target port]
var DZ_E_ITEMS_NOT_WRITTEN = -2147219264;  // 0x800408C0
var DZ_E_CONNECTION_LOST = -2147219327;    // 0x80040881

var args = WScript.Arguments;
var netId = args.length > 0 ? args(0) : "127.0.0.1.1.1";
var port = args.length > 1 ? parseInt(args(1), 10) : 7000;
var failures = 0;
function check(label, ok, what) {
  if (!ok) {
    failures++;
    WScript.Echo("FAIL " + label + ": " + what);
  }
}

var st = new ActiveXObject("DaZozozo.Status");
var l = new ActiveXObject("DaZozozo.DaZozozoList");
try {
  l.ConnectTo(netId, port);
  l.AddArea(0x2000, 0, 2, 2);
  l.AddVar("Line.nInt16");  // its lookup fails already: no error
} catch (e) {
  check("ConnectTo and AddVar", false, st.Describe(e.number));
}
var thrown = null;
try {
  var values = new ActiveXObject("Scripting.Dictionary");
  var area = new ActiveXObject("Scripting.Dictionary");
  area.Add(0, 1);
  area.Add(1, 2);
  values.Add(0, area.Items());
  values.Add(1, 3);
  l.WriteAll(values.Items());
} catch (e) {
  thrown = e;
}
check("WriteAll throws", thrown != null, "no error");
if (thrown) {
  check("e.number", thrown.number == DZ_E_ITEMS_NOT_WRITTEN, st.Describe(thrown.number));
  check("e.description", thrown.description.indexOf("WriteAll: 2 of 2 items were not written") == 0, thrown.description);
  check("e.description names the cause", thrown.description.indexOf("DZ_E_CONNECTION_LOST") > 0, thrown.description);
  check("Describe", st.Describe(thrown.number).indexOf("DZ_E_ITEMS_NOT_WRITTEN (0x800408C0)") == 0,
        st.Describe(thrown.number));
  // JScript's hex literal is a real; Describe takes it as well.
  check("Describe of a hex literal", st.Describe(0x800408C0) == st.Describe(thrown.number), st.Describe(0x800408C0));
}
check("Failed", l.Failed == 2, "Failed " + l.Failed);
for (var i = 0; i < 2; i++) check("Result " + i, l.Result(i) == DZ_E_CONNECTION_LOST, st.Describe(l.Result(i)));
l = null;

if (failures == 0) {
  WScript.Echo("E2E LIST DEAD JSCRIPT PASSED");
  WScript.Quit(0);
}
WScript.Quit(1);
