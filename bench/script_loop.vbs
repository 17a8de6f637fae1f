' What a script pays per late-bound call: the same loop of 100 000 turns
' reading ReadInt32 from an object connected to the soft controller, reading
' the Count of a Scripting.Dictionary (another in-process automation
' object), and doing nothing at all; then shorter loops of what scripts
' read besides: an array of 64 KiB, a variable by name, and a list of 100
' variables of mixed types (bench/controller.json, BENCH.v00 to BENCH.v99)
' read with one ReadAll. scripts/bench sets each against the same call made
' early-bound in bench_loopback.
'
'   cscript //nologo script_loop.vbs NETID PORT REPETITIONS
'
' Prints "LOOP <repetition> <loop> <seconds> <turns>" for each loop and "DONE"
' last. Timer counts in steps of a few milliseconds; under Wine even the empty
' loop of 100 000 turns takes some hundreds of them.
Option Explicit

Const kTurns = 100000
Const kArrayTurns = 300
Const kByNameTurns = 2000
Const kArrayBytes = 65536
Const kGroup = &H2040
Const kExpected = 1234567

Dim netId, port, reps, o, d, l, r, i, x, t0

If WScript.Arguments.Count <> 3 Then
    WScript.Echo "usage: script_loop.vbs NETID PORT REPETITIONS"
    WScript.Quit 2
End If
netId = WScript.Arguments(0)
port = CLng(WScript.Arguments(1))
reps = CLng(WScript.Arguments(2))

Set o = CreateObject("DaZozozo.DaZozozoSync")
o.ConnectTo netId, port
x = o.ReadInt32(kGroup, 0)
If x <> kExpected Then
    WScript.Echo "ReadInt32 gave " & x & ", not " & kExpected
    WScript.Quit 3
End If
Set d = CreateObject("Scripting.Dictionary")
d.Add "one", 1
Set l = CreateObject("DaZozozo.DaZozozoList")
l.ConnectTo netId, port
For i = 0 To 99
    l.AddVar "BENCH.v" & Right("0" & i, 2)
Next
x = l.ReadAll()
If UBound(x) <> 99 Then
    WScript.Echo "ReadAll gave " & (UBound(x) + 1) & " values, not 100"
    WScript.Quit 5
End If
For i = 0 To 99
    If l.Result(i) <> 0 Then
        WScript.Echo "BENCH.v" & Right("0" & i, 2) & " failed with " & l.Result(i)
        WScript.Quit 6
    End If
Next

Function Since(start)
    Since = Timer - start
    If Since < 0 Then Since = Since + 86400
End Function

Sub Report(rep, what, seconds, turns)
    ' The decimal separator is a point whatever the locale.
    WScript.Echo "LOOP " & rep & " " & what & " " & Replace(CStr(CDbl(seconds)), ",", ".") & " " & turns
End Sub

For r = 1 To reps
    t0 = Timer
    For i = 1 To kTurns
    Next
    Report r, "empty", Since(t0), kTurns

    t0 = Timer
    For i = 1 To kTurns
        x = d.Count
    Next
    Report r, "dictionary", Since(t0), kTurns

    t0 = Timer
    For i = 1 To kTurns
        x = o.ReadInt32(kGroup, 0)
    Next
    Report r, "read", Since(t0), kTurns

    t0 = Timer
    For i = 1 To kArrayTurns
        x = o.ReadArrayOfInt8(kGroup, 0, kArrayBytes)
    Next
    Report r, "array", Since(t0), kArrayTurns

    t0 = Timer
    For i = 1 To kByNameTurns
        x = o.ReadVar("BENCH.counter")
    Next
    Report r, "readvar", Since(t0), kByNameTurns

    t0 = Timer
    For i = 1 To kByNameTurns
        x = l.ReadAll()
    Next
    Report r, "list", Since(t0), kByNameTurns
    x = o.ReadInt32(kGroup, 0)
Next

If x <> kExpected Then
    WScript.Echo "ReadInt32 gave " & x & " in the loop"
    WScript.Quit 4
End If
WScript.Echo "DONE"
WScript.Quit 0
