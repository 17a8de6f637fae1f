' The short run whose traffic the dissector test records: one request of
' each command, a variable by name (the symbol service's four requests),
' two failures, and a list's browse of a variable on a connection of its
' own, each value checked as it comes back. The test's table
' (capture.expected) lists the frames these calls put on the wire.
'
'   cscript //nologo capture.vbs <net id>
Option Explicit

Sub Check(ok, what, code)
  If Not ok Then
    WScript.Echo "unexpected: " & what
    WScript.Quit code
  End If
End Sub

Dim o, e, v
Set o = CreateObject("DaZozozo.DaZozozoSync")
o.ConnectTo WScript.Arguments(0), 7000

o.WriteInt16 &H2040, 4, 1234
v = o.ReadInt16(&H2040, 4)
Check v = 1234, "ReadInt16 gave " & v, 2

o.WriteArrayOfInt32 &H2040, 16, Array(100000, -5)

' 80000 bytes: a reply larger than one TCP segment on loopback.
v = o.ReadArrayOfInt16(&H2000, 1024, 40000)
Check UBound(v) = 39999, "ReadArrayOfInt16 gave " & (UBound(v) + 1) & " elements", 7
Check v(0) = -20000 And v(39999) = 19999, "Mix.ramp16 runs from " & v(0) & " to " & v(39999), 8

v = o.ReadVar("Tank.level")
Check v = -300, "ReadVar Tank.level gave " & v, 3

v = o.ReadQelState()
Check v = 5, "ReadQelState gave " & v, 4
o.WriteQelState 6
o.WriteCommand &H1000, 1

On Error Resume Next
v = o.ReadInt32(&H2030, 0)
e = Err.Number
On Error GoTo 0
Check e = &H80040801, "ReadInt32 at the spare group gave " & Hex(e), 5

On Error Resume Next
v = o.ReadVar("Line.nothing")
e = Err.Number
On Error GoTo 0
Check e = &H80040803, "ReadVar of an unknown name gave " & Hex(e), 6

Set o = Nothing

Dim l, rows
Set l = CreateObject("DaZozozo.DaZozozoList")
l.ConnectTo WScript.Arguments(0), 7000
rows = l.Browse("Tank.level")
Check UBound(rows, 1) = -1, "Browse of a variable gave " & (UBound(rows, 1) + 1) & " rows", 9
Set l = Nothing
WScript.Echo "CAPTURE RUN DONE"
WScript.Quit 0
