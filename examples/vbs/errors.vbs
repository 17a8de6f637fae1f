' What a failure looks like to a script: a runtime error whose number is the
' HRESULT (or, for a few, VBScript's own number). On Error Resume Next lets
' the script look at Err.Number; docs/errors.md lists every number.
'
'   cscript //nologo examples\vbs\errors.vbs [net id] [target port]
Option Explicit

Dim netId, port
netId = "127.0.0.1.1.1"
port = 7000
If WScript.Arguments.Count > 0 Then netId = WScript.Arguments(0)
If WScript.Arguments.Count > 1 Then port = CLng(WScript.Arguments(1))

Dim o, v, failures
failures = 0
Dim status   ' names and explains any error number: status.Describe(Err.Number)
Set status = CreateObject("DaZozozo.Status")
Set o = CreateObject("DaZozozo.DaZozozoSync")

' Prints what the last call raised and compares it with what it should be.
Sub Report(what, expected)
  Dim n
  n = Err.Number
  Err.Clear
  WScript.Echo what & ": " & status.Describe(n)
  If n <> expected Then
    WScript.Echo "  unexpected: should be " & expected
    failures = failures + 1
  End If
End Sub

On Error Resume Next

v = o.ReadInt32(&H2000, 0)
Report "ReadInt32 before ConnectTo (E_POINTER, not connected)", -2147467261

o.ConnectTo netId, port
Report "ConnectTo " & netId, 0

v = o.ReadVar("Line.noSuchVariable")
Report "ReadVar of an unknown name (DZ_E_UNKNOWN_SYMBOL)", -2147219453

v = o.ReadInt32(&H7777, 0)
Report "ReadInt32 of an unknown index group (DZ_E_UNKNOWN_INDEX_GROUP)", -2147219455

v = o.ReadInt32(&H1000, 1022)
Report "ReadInt32 past the end of an area (DZ_E_OUT_OF_RANGE)", -2147219454

o.WriteInt16 &H2040, 0, 40000
Report "WriteInt16 of 40000 (Overflow)", 6

o.WriteVar "Line.counter", "ten"
Report "WriteVar of ""ten"" to an INT32 (Type mismatch)", 13

o.WriteArrayOfInt32 &H2040, 0, 5
Report "WriteArrayOfInt32 of a number (Invalid procedure call or argument)", 5

o.ReadBool
Report "ReadBool without arguments (Wrong number of arguments)", 450

On Error GoTo 0

Set o = Nothing
If failures > 0 Then
  WScript.Echo failures & " unexpected results"
  WScript.Quit 1
End If
WScript.Echo "DONE"
WScript.Quit 0
