' What a script pays per late-bound call: the same loop of 100 000 turns
' reading ReadInt32 from an object connected to the soft controller, reading
' the Count of a Scripting.Dictionary (another in-process automation
' object), and doing nothing at all.
'
'   cscript //nologo script_loop.vbs NETID PORT REPETITIONS
'
' Prints "LOOP <repetition> <loop> <seconds> <turns>" for each loop and "DONE"
' last. Timer counts in steps of a few milliseconds; under Wine even the empty
' loop of 100 000 turns takes some hundreds of them.
Option Explicit

Const kTurns = 100000
Const kGroup = &H2040
Const kExpected = 1234567

Dim netId, port, reps, o, d, r, i, x, t0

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
Next

If x <> kExpected Then
    WScript.Echo "ReadInt32 gave " & x & " in the loop"
    WScript.Quit 4
End If
WScript.Echo "DONE"
WScript.Quit 0
