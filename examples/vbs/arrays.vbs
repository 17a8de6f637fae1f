' Runs of values: one request reads or writes many elements of one type.
' The reads hand out an array of Variants (lower bound 0); the writes take a
' VBScript array, Array(...) or Dim a(n).
'
'   cscript //nologo examples\vbs\arrays.vbs [net id] [target port]
Option Explicit

Const VARIABLES = &H2000
Const BITS = &H2001
Const FREE = &H2040

Dim netId, port
netId = "127.0.0.1.1.1"
port = 7000
If WScript.Arguments.Count > 0 Then netId = WScript.Arguments(0)
If WScript.Arguments.Count > 1 Then port = CLng(WScript.Arguments(1))

Sub Check(ok, what, code)
  If Not ok Then
    WScript.Echo "unexpected: " & what
    WScript.Quit code
  End If
End Sub

Function Joined(a)
  Dim i, s
  s = ""
  For i = LBound(a) To UBound(a)
    If i > LBound(a) Then s = s & ", "
    s = s & a(i)
  Next
  Joined = s
End Function

Dim o, e, a, i
Dim status   ' names and explains any error number: status.Describe(Err.Number)
Set status = CreateObject("DaZozozo.Status")
Set o = CreateObject("DaZozozo.DaZozozoSync")
On Error Resume Next
o.ConnectTo netId, port
e = Err.Number
On Error GoTo 0
Check e = 0, "ConnectTo failed: " & status.Describe(e), 2
WScript.Echo "connected to " & netId & ", port " & port

' Mix.table32 holds 0, 1000, 2000, ... at &H2000 offset 81024.
a = o.ReadArrayOfInt32(VARIABLES, 81024, 5)
WScript.Echo "ReadArrayOfInt32(&H2000, 81024, 5) = " & Joined(a) & "  (" & TypeName(a(0)) & ", 0 to " & UBound(a) & ")"
Check UBound(a) = 4 And a(0) = 0 And a(4) = 4000 And TypeName(a(1)) = "Long", "Mix.table32", 3

' Mix.curve64: 1.0, 1.125, 1.25, ...
a = o.ReadArrayOfReal64(VARIABLES, 85424, 4)
WScript.Echo "ReadArrayOfReal64(&H2000, 85424, 4) = " & Joined(a)
Check a(0) = 1 And a(3) = 1.375, "Mix.curve64", 4

' Mix.bits begins True, False, True, True.
a = o.ReadArrayOfBool(BITS, 0, 4)
WScript.Echo "ReadArrayOfBool(&H2001, 0, 4) = " & Joined(a)
Check a(0) And Not a(1) And a(2) And a(3), "Mix.bits", 5

' Writing: numbers are converted to the element type, reals truncated.
o.WriteArrayOfInt16 FREE, 0, Array(10, -20, 30, 40.9)
a = o.ReadArrayOfInt16(FREE, 0, 4)
WScript.Echo "WriteArrayOfInt16 Array(10, -20, 30, 40.9), read back: " & Joined(a)
Check a(0) = 10 And a(1) = -20 And a(2) = 30 And a(3) = 40, "the Int16 run", 6

' A fixed-size array works as well; every entry must be set.
Dim levels(4)
For i = 0 To 4
  levels(i) = i * 0.5
Next
o.WriteArrayOfReal32 FREE, 16, levels
a = o.ReadArrayOfReal32(FREE, 16, 5)
WScript.Echo "WriteArrayOfReal32 of a Dim array, read back: " & Joined(a)
Check a(4) = 2 And TypeName(a(4)) = "Single", "the Real32 run", 7

o.WriteArrayOfBool BITS, 32, Array(True, True, False)
a = o.ReadArrayOfBool(BITS, 32, 3)
WScript.Echo "WriteArrayOfBool Array(True, True, False), read back: " & Joined(a)
Check a(0) And a(1) And Not a(2), "the Bool run", 8

' An entry never set (Empty) is refused, and nothing is written at all.
Dim gaps(2)
gaps(0) = 1: gaps(1) = 2
On Error Resume Next
o.WriteArrayOfInt16 FREE, 0, gaps
e = Err.Number
On Error GoTo 0
WScript.Echo "WriteArrayOfInt16 with an Empty entry: error " & e & " (Invalid procedure call or argument)"
Check e = 5, "the refused array gave " & e, 9
Check o.ReadInt16(FREE, 0) = 10, "the refused array wrote something", 10

Set o = Nothing
WScript.Echo "DONE"
WScript.Quit 0
