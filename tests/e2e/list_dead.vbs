' DaZozozoList in VBScript against a server that dies under every request
' (tests/e2e/dead.json): WriteAll raises an error, so that a script that
' checks nothing stops there; Err.Description names it, Failed counts the
' items and each Result says why; DaZozozo.Status describes the number.
'
' Wine's cscript ends a script silently, with exit code 0, at any uncaught
' error: the calls go through On Error Resume Next, and the marker is
' printed only after the last check.
'
'   cscript //nologo list_dead.vbs [net id] [target port]
Option Explicit

Const DZ_E_ITEMS_NOT_WRITTEN = -2147219264   ' &H800408C0
Const DZ_E_CONNECTION_LOST = -2147219327     ' &H80040881

Dim netId, port
netId = "127.0.0.1.1.1"
port = 7000
If WScript.Arguments.Count > 0 Then netId = WScript.Arguments(0)
If WScript.Arguments.Count > 1 Then port = CLng(WScript.Arguments(1))

Dim failures
failures = 0
Sub Check(label, ok, what)
  If Not ok Then
    failures = failures + 1
    WScript.Echo "FAIL " & label & ": " & what
  End If
End Sub

Dim l, st, i, number, description, source
Set l = CreateObject("DaZozozo.DaZozozoList")
Set st = CreateObject("DaZozozo.Status")
On Error Resume Next
l.ConnectTo netId, port
Check "ConnectTo", Err.Number = 0, st.Describe(Err.Number)
Err.Clear
i = l.AddArea(&H2000, 0, 2, 2)
i = l.AddVar("Line.nInt16")    ' its lookup fails already: S_FALSE, no error
Check "AddVar", Err.Number = 0, st.Describe(Err.Number)
Err.Clear
l.WriteAll Array(Array(1, 2), 3)
number = Err.Number
description = Err.Description
source = Err.Source
On Error GoTo 0

Check "WriteAll raises an error", number = DZ_E_ITEMS_NOT_WRITTEN, "Err.Number " & number
Check "Err.Description", Left(description, 39) = "WriteAll: 2 of 2 items were not written", description
Check "Err.Description names the cause", InStr(description, "DZ_E_CONNECTION_LOST") > 0, description
Check "Err.Source", source = "DaZozozo.DaZozozoList", source
Check "Failed", l.Failed = 2, "Failed " & l.Failed
For i = 0 To 1
  Check "Result " & i, l.Result(i) = DZ_E_CONNECTION_LOST, st.Describe(l.Result(i))
Next
Check "Describe", Left(st.Describe(number), 22) = "DZ_E_ITEMS_NOT_WRITTEN", st.Describe(number)
Set l = Nothing

If failures = 0 Then
  WScript.Echo "E2E LIST DEAD VBSCRIPT PASSED"
  WScript.Quit 0
End If
WScript.Quit 1
