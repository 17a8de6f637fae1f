#!/usr/bin/env python3
"""Takes the scripts that the user's guide shows out of it, as a reader
would copy them, and writes each with checks of what the guide says about
it, so that the scripts are run against the soft controller's sample memory:

    guide_scripts.py --guide packaging/README.md --out DIR

first.vbs, first.js   the first script of "The first script", then a second
                      connection that checks what it changed and read;
arrays.vbs            the array variable of "Arrays, and variables that hold
                      arrays": ReadVar and WriteVar reach the first element
                      only, the array methods at its address every element.

The guide's net address becomes the script's first argument (the test's
route); nothing else of the guide's text is changed. Each script ends with
the line GUIDE SCRIPT DONE and exit code 0 only after its last check.
"""
import argparse
import os
import re
import sys

SAMPLE_NET_ID = '"127.0.0.1.1.1"'


def section(text, title):
    m = re.search(r"^## " + re.escape(title) + r"\n(.*?)(?=^## |\Z)", text, re.S | re.M)
    if not m:
        raise SystemExit(f"the guide has no section '{title}'")
    return m.group(1)


def block(body, language, first_line):
    for lang, code in re.findall(r"^```(\w+)\n(.*?)^```", body, re.S | re.M):
        if lang == language and code.startswith(first_line):
            return code
    raise SystemExit(f"no {language} block beginning with {first_line!r}")


VBS_CHECK = '''
Sub Check(ok, what, code)
  If Not ok Then
    WScript.Echo "unexpected: " & what
    WScript.Quit code
  End If
End Sub
'''

FIRST_VBS_TAIL = VBS_CHECK + '''
Dim check_
Set check_ = CreateObject("DaZozozo.DaZozozoSync")
check_.ConnectTo WScript.Arguments(0), 7000
Check check_.ReadVar("Line.counter") = 1, "Line.counter is " & check_.ReadVar("Line.counter") & ", not 0 + 1", 2
Check check_.ReadVar("Tank.level") = check_.ReadInt16(&H2000, @OFFSET@), "Tank.level is not at 0x2000:@OFFSET@", 3
Set check_ = Nothing
WScript.Echo "GUIDE SCRIPT DONE"
WScript.Quit 0
'''

FIRST_JS_TAIL = '''
var check_ = new ActiveXObject("DaZozozo.DaZozozoSync");
check_.ConnectTo(WScript.Arguments(0), 7000);
if (check_.ReadVar("Line.counter") !== 1) {
    WScript.Echo("unexpected: Line.counter is " + check_.ReadVar("Line.counter") + ", not 0 + 1");
    WScript.Quit(2);
}
if (check_.ReadVar("Tank.level") !== check_.ReadInt16(0x2000, @OFFSET@)) {
    WScript.Echo("unexpected: Tank.level is not at 0x2000:@OFFSET@");
    WScript.Quit(3);
}
check_ = null;
WScript.Echo("GUIDE SCRIPT DONE");
WScript.Quit(0);
'''

ARRAYS_HEAD = VBS_CHECK + '''
Dim o, first, all, two
Set o = CreateObject("DaZozozo.DaZozozoSync")
o.ConnectTo WScript.Arguments(0), 7000
'''

ARRAYS_TAIL = '''
Check first = -20000, "ReadVar of the array variable gave " & first & ", not its element 0", 2
Check UBound(all) = 39999, "the array read gave " & (UBound(all) + 1) & " elements", 3
Check all(0) = -20000 And all(39999) = 19999, "the array runs from " & all(0) & " to " & all(39999), 4
two = o.ReadArrayOfInt16(&H2000, 1032, 2)
Check two(1) = 7 And two(0) = -19996, "element 5 was not written alone: " & two(0) & ", " & two(1), 5
Check o.ReadVar("Mix.ramp16") = -20000, "writing element 5 changed element 0", 6
o.WriteVar "Mix.ramp16", 11
two = o.ReadArrayOfInt16(&H2000, 1024, 2)
Check two(0) = 11, "WriteVar did not write element 0: " & two(0), 7
Check two(1) = -19999, "WriteVar wrote beyond element 0: element 1 is " & two(1), 8
Set o = Nothing
WScript.Echo "GUIDE SCRIPT DONE"
WScript.Quit 0
'''


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--guide", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    with open(args.guide, encoding="utf-8") as f:
        text = f.read()

    first = section(text, "The first script")
    first_vbs = block(first, "vb", "Option Explicit")
    first_js = block(first, "js", "var o = new ActiveXObject")
    arrays = block(section(text, "Arrays, and variables that hold arrays"), "vb", 'first = o.ReadVar("Mix.ramp16")')
    for name, code in (("first.vbs", first_vbs), ("first.js", first_js)):
        if SAMPLE_NET_ID not in code:
            raise SystemExit(f"{name}: the guide's script does not connect to {SAMPLE_NET_ID}")

    # The address at which the guide reads Tank.level is checked against
    # the variable itself.
    offsets = []
    for name, code in (("first.vbs", first_vbs), ("first.js", first_js)):
        m = re.search(r"ReadInt16\((?:&H|0x)2000, (\d+)\)", code)
        if not m:
            raise SystemExit(f"{name}: the guide's script reads nothing at 0x2000")
        offsets.append(m.group(1))
    scripts = {
        "first.vbs": first_vbs.replace(SAMPLE_NET_ID, "WScript.Arguments(0)") +
                     FIRST_VBS_TAIL.replace("@OFFSET@", offsets[0]),
        "first.js": first_js.replace(SAMPLE_NET_ID, "WScript.Arguments(0)") +
                    FIRST_JS_TAIL.replace("@OFFSET@", offsets[1]),
        "arrays.vbs": ARRAYS_HEAD + arrays + ARRAYS_TAIL,
    }
    os.makedirs(args.out, exist_ok=True)
    for name, code in scripts.items():
        with open(os.path.join(args.out, name), "w", encoding="utf-8", newline="\r\n") as f:
            f.write(code)
    return 0


if __name__ == "__main__":
    sys.exit(main())
