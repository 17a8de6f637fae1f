// The controller's run state, and a bare command, from JScript.
//
//   cscript //nologo examples\js\state.js [net id] [target port]
var RUN = 5, STOP = 6;
var COMMANDS = 0x1000;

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
  WScript.Echo("connected to " + netId + ", port " + port);

  var before = o.ReadQelState();
  WScript.Echo("ReadQelState() = " + before + "  (" + RUN + " is run, " + STOP + " is stop)");
  o.WriteQelState(STOP);
  var now = o.ReadQelState();
  WScript.Echo("WriteQelState(" + STOP + "), now " + now);
  check(now == STOP, "the run state after WriteQelState(" + STOP + ") is " + now, 3);
  o.WriteQelState(before);
  WScript.Echo("WriteQelState(" + before + "), now " + o.ReadQelState());
  check(o.ReadQelState() == before, "the run state was not restored", 4);

  o.WriteCommand(COMMANDS, 1);
  WScript.Echo("WriteCommand(0x1000, 1): accepted");
} catch (e) {
  check(false, status.Describe(e.number), 2);
}

WScript.Echo("DONE");
WScript.Quit(0);
