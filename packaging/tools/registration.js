// Checks the registration of the modules of the folder above this one,
// for install.cmd and uninstall.cmd:
//
//   cscript //nologo tools\registration.js installed [SUBFOLDER]|removed|purged
//
// Each check sees the registry view of the script host that runs it: the
// 32-bit host checks the 32-bit modules, the 64-bit host the 64-bit ones.
//
// installed: every ProgID resolves to its class, each class's server is the
//   module file of this folder (or of its SUBFOLDER, x64 for the 64-bit
//   modules), the type libraries are registered and the object, the list
//   and the status object can be created.
// removed: no ProgID, class, type library or interface key of ours is left
//   and creating the object, the list or the status object fails.
// purged: as removed, and the router's routes and settings are gone too.
//
// Silent and exit code 10 when the check holds; otherwise one line that says
// what is wrong, and exit code 1. Success is not 0, because a script engine
// may end a script at an uncaught error with exit code 0 and no message: a
// check that broke off must not read as a check that held.
var LIBIDS = ["{6A3E05B1-4C72-11D3-A8E4-0060C7A21D93}", "{4393B174-8519-4067-BC58-B57F9B92E473}"];
var CLASSES = [
  { progId: "DaZozozo.DaZozozoSync", clsid: "{6A3E05BE-4C72-11D3-A8E4-0060C7A21D93}", file: "DaZozozo.dll" },
  { progId: "DaZozozo.DaZozozoSync.1", clsid: "{6A3E05BE-4C72-11D3-A8E4-0060C7A21D93}", file: "DaZozozo.dll" },
  { progId: "DaZozozo.DaZozozoList", clsid: "{5B85734E-E44E-4D4E-8516-A687C093C624}", file: "DaZozozoList.dll" },
  { progId: "DaZozozo.DaZozozoList.1", clsid: "{5B85734E-E44E-4D4E-8516-A687C093C624}", file: "DaZozozoList.dll" },
  { progId: "DaZozozo.Status", clsid: "{D5089F26-1D3E-44D6-8FBF-7D64BE97380B}", file: "DaZozozoList.dll" },
  { progId: "DaZozozo.Status.1", clsid: "{D5089F26-1D3E-44D6-8FBF-7D64BE97380B}", file: "DaZozozoList.dll" },
  { progId: "DaZozozo.DeviceRouter", clsid: "{B7D4C2EF-3A5F-4E8B-9C61-7F20A4D5E3B8}", file: "DaZozozoRouter.dll" }
];
var INTERFACES = ["{6A3E05BD-4C72-11D3-A8E4-0060C7A21D93}", "{E41C7F2A-5D3B-4A96-B07E-2F8D61C9A354}",
                  "{FFA15549-480B-40BB-B1C6-08DC41B39CAB}", "{D43DD67D-2E2D-4F03-BD35-ED80D357E259}"];
// The creatable classes, by their version-independent ProgIDs.
var CREATABLE = ["DaZozozo.DaZozozoSync", "DaZozozo.DaZozozoList", "DaZozozo.Status"];
var SETTINGS = ["HKCU\\Software\\DaZozozo", "HKLM\\Software\\DaZozozo"];

var shell = new ActiveXObject("WScript.Shell");
var fso = new ActiveXObject("Scripting.FileSystemObject");
var folder = fso.GetParentFolderName(fso.GetParentFolderName(WScript.ScriptFullName));
var mode = WScript.Arguments.Count() > 0 ? WScript.Arguments(0) : "";
var sub = WScript.Arguments.Count() > 1 ? WScript.Arguments(1) : ".";
var modules = sub == "." ? folder : fso.BuildPath(folder, sub);
// The host's bitness, for the messages: a 32-bit process sees "x86".
var bitness = shell.ExpandEnvironmentStrings("%PROCESSOR_ARCHITECTURE%").toLowerCase() == "x86" ? "32-bit" : "64-bit";
var prefix = (mode == "installed" ? "DaZozozo install failed" : "DaZozozo uninstall failed") +
             " (" + bitness + " view): ";

function fail(what) {
  WScript.Echo(prefix + what);
  WScript.Quit(1);
}

function hex(n) {
  return "0x" + (n < 0 ? n + 0x100000000 : n).toString(16).toUpperCase();
}

// The key's default value, or null when the key is absent.
function defaultValue(key) {
  try {
    return String(shell.RegRead(key + "\\"));
  } catch (e) {
    return null;
  }
}

// True when the key exists, with or without a default value. A key without
// one reads as an error in some systems, so reg.exe has the last word (by
// its bare name, which the Run of every host takes).
function keyExists(key) {
  try {
    shell.RegRead(key + "\\");
    return true;
  } catch (e) {
    return shell.Run("reg.exe query \"" + key + "\"", 0, true) == 0;
  }
}

// The short name of a key as reg.exe prints it, in capitals.
function shortKey(line) {
  return line.toUpperCase().replace(/^HKEY_CLASSES_ROOT/, "HKCR").replace(/^HKEY_CURRENT_USER/, "HKCU")
             .replace(/^HKEY_LOCAL_MACHINE/, "HKLM");
}

// The parent of a key: everything before its last backslash.
function parentOf(key) {
  return key.substring(0, key.lastIndexOf("\\"));
}

// The keys below each of the parents (and the parents themselves), in
// capitals: one command prompt lists them all with reg.exe into a temporary
// file, so that the check of a view starts one program, not one per key.
// A parent that is not in the listing fails the check: the listing broke
// off, and no key may count as absent for that.
function keysBelow(parents) {
  var file = fso.BuildPath(fso.GetSpecialFolder(2).Path, fso.GetTempName());
  var command = "cmd.exe /c";
  for (var i = 0; i < parents.length; i++)
    command += (i ? " &" : "") + " reg.exe query \"" + parents[i] + "\" >>\"" + file + "\" 2>nul";
  shell.Run(command, 0, true);
  var keys = {};
  if (fso.FileExists(file)) {
    var stream = fso.OpenTextFile(file, 1);
    while (!stream.AtEndOfStream) {
      var line = stream.ReadLine().replace(/\s+$/, "");
      if (!/^HKEY_/i.test(line)) continue;
      // A key listed below a parent shows the parent too: reg.exe does not
      // print a root key itself.
      keys[shortKey(line)] = true;
      keys[parentOf(shortKey(line))] = true;
    }
    stream.Close();
    fso.DeleteFile(file);
  }
  for (var j = 0; j < parents.length; j++)
    if (!keys[parents[j].toUpperCase()]) fail("the registry could not be listed below " + parents[j]);
  return keys;
}

function createError(progId) {
  try {
    new ActiveXObject(progId);
    return 0;
  } catch (e) {
    return e.number;
  }
}

function checkInstalled() {
  for (var i = 0; i < CLASSES.length; i++) {
    var c = CLASSES[i];
    var clsid = defaultValue("HKCR\\" + c.progId + "\\CLSID");
    if (clsid == null) fail("the ProgID " + c.progId + " does not resolve");
    if (clsid.toUpperCase() != c.clsid) fail("the ProgID " + c.progId + " names the class " + clsid);
    var server = defaultValue("HKCR\\CLSID\\" + c.clsid + "\\InprocServer32");
    var expected = fso.BuildPath(modules, c.file);
    if (server == null) fail("the class of " + c.progId + " names no module");
    if (server.toLowerCase() != expected.toLowerCase())
      fail("the class of " + c.progId + " is served by \"" + server + "\", not by \"" + expected + "\"");
  }
  for (var j = 0; j < CREATABLE.length; j++) {
    if (defaultValue("HKCR\\" + CREATABLE[j] + "\\CurVer") != CREATABLE[j] + ".1")
      fail(CREATABLE[j] + " does not name " + CREATABLE[j] + ".1 as its current version");
  }
  for (var k = 0; k < LIBIDS.length; k++)
    if (!keyExists("HKCR\\TypeLib\\" + LIBIDS[k] + "\\1.0")) fail("the type library " + LIBIDS[k] + " is not registered");
  for (j = 0; j < CREATABLE.length; j++) {
    var e = createError(CREATABLE[j]);
    if (e != 0) fail(CREATABLE[j] + " cannot be created (error " + hex(e) + ")");
  }
}

// removed, and with the settings (purged) those too: every key is looked
// for in one listing of its parents.
function checkRemoved(withSettings) {
  var keys = [];
  for (var i = 0; i < CLASSES.length; i++) {
    keys.push("HKCR\\" + CLASSES[i].progId);
    keys.push("HKCR\\CLSID\\" + CLASSES[i].clsid);
  }
  for (var l = 0; l < LIBIDS.length; l++) keys.push("HKCR\\TypeLib\\" + LIBIDS[l]);
  for (var j = 0; j < INTERFACES.length; j++) keys.push("HKCR\\Interface\\" + INTERFACES[j]);
  if (withSettings) keys = keys.concat(SETTINGS);
  var parents = [];
  var seen = {};
  for (var p = 0; p < keys.length; p++) {
    var parent = parentOf(keys[p]);
    if (!seen[parent]) parents.push(parent);
    seen[parent] = true;
  }
  var listed = keysBelow(parents);
  for (var k = 0; k < keys.length; k++)
    if (listed[keys[k].toUpperCase()]) fail(keys[k] + " is still in the registry");
  for (var m = 0; m < CREATABLE.length; m++)
    if (createError(CREATABLE[m]) == 0) fail(CREATABLE[m] + " can still be created");
}

if (mode == "installed") checkInstalled();
else if (mode == "removed") checkRemoved(false);
else if (mode == "purged") checkRemoved(true);
else fail("unknown check \"" + mode + "\" (installed, removed or purged)");
WScript.Quit(10);
