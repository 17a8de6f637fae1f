' One of several scripts side by side: a DaZozozoList connected to the soft
' controller reads BENCH.counter with ReadAll, again and again, for a given
' number of seconds, starting when the file "go" appears in the shared
' folder (scripts/bench starts every script first and makes "go" once all
' of them have made their file "ready <id>").
'
'   cscript //nologo script_list_reader.vbs NETID PORT SHARED ID SECONDS
'
' Prints "RATE <id> <reads> <seconds>" and "DONE" last. Wine's cscript has
' no WScript.Sleep: the wait for "go" looks for the file again and again.
Option Explicit

Const kExpected = 1234567
Dim fso, l, x, n, t0, shared, id, seconds

If WScript.Arguments.Count <> 5 Then
    WScript.Echo "usage: script_list_reader.vbs NETID PORT SHARED ID SECONDS"
    WScript.Quit 2
End If
shared = WScript.Arguments(2)
id = WScript.Arguments(3)
seconds = CDbl(Replace(WScript.Arguments(4), ".", Mid(CStr(1.5), 2, 1)))

Function Since(start)
    Since = Timer - start
    If Since < 0 Then Since = Since + 86400
End Function

' Wine's cscript ends a script at an uncaught error without a word: each
' step that can fail says how it failed.
Sub Step(what)
    If Err.Number <> 0 Then
        WScript.Echo what & " failed: " & Err.Number & " (0x" & Hex(Err.Number) & ") " & Err.Description
        WScript.Quit 6
    End If
End Sub

On Error Resume Next
Set fso = CreateObject("Scripting.FileSystemObject")
Step "CreateObject of the file system object"
Set l = CreateObject("DaZozozo.DaZozozoList")
Step "CreateObject"
l.ConnectTo WScript.Arguments(0), CLng(WScript.Arguments(1))
Step "ConnectTo"
l.AddVar "BENCH.counter"
Step "AddVar"
x = l.ReadAll()
Step "ReadAll"
If x(0) <> kExpected Then
    WScript.Echo "ReadAll gave " & x(0) & ", not " & kExpected
    WScript.Quit 3
End If
fso.CreateTextFile(fso.BuildPath(shared, "ready " & id), True).Close
Step "making the file ready " & id
On Error GoTo 0
t0 = Timer
Do While Not fso.FileExists(fso.BuildPath(shared, "go"))
    If Since(t0) > 120 Then
        WScript.Echo "no go within 120 s"
        WScript.Quit 4
    End If
Loop

n = 0
t0 = Timer
Do
    x = l.ReadAll()
    n = n + 1
Loop While Since(t0) < seconds
If x(0) <> kExpected Or l.Result(0) <> 0 Then
    WScript.Echo "ReadAll gave " & x(0) & " (" & l.Result(0) & ") in the loop"
    WScript.Quit 5
End If
WScript.Echo "RATE " & id & " " & n & " " & Replace(CStr(CDbl(Since(t0))), ",", ".")
WScript.Echo "DONE"
WScript.Quit 0
