' The run whose traffic the OPC UA capture test records, through the object
' and a list on an OPC UA route to node-opcua's test server (namespace 1):
' variables by short name, by NodeId and by browse path, a write, a refusal,
' a list of three read in one Read call, and a browse of one object, each
' value checked as it comes back.
'
'   cscript //nologo opcua_capture.vbs <net id>
Option Explicit

Sub Check(ok, what, code)
  If Not ok Then
    WScript.Echo "unexpected: " & what
    WScript.Quit code
  End If
End Sub

Dim o, l, e, v, rows
Set o = CreateObject("DaZozozo.DaZozozoSync")
o.ConnectTo WScript.Arguments(0), 7000

v = o.ReadVar("Line1.speed")
Check v = 12.5, "Line1.speed reads " & v, 2
v = o.ReadVar("ns=1;s=Scalar.Int32")
Check v = -123456, "Scalar.Int32 reads " & v, 3
v = o.ReadVar("Plant/Hall/Cell/temperature")
Check v = 21.5, "the temperature reads " & v, 4
o.WriteVar "Line1.name", "second line"
v = o.ReadVar("Line1.name")
Check v = "second line", "Line1.name reads " & v, 5
o.WriteVar "Line1.name", "first line"

On Error Resume Next
o.WriteVar "Line1.limit", 1
e = Err.Number
On Error GoTo 0
Check e = &H800408E8, "writing Line1.limit gave 0x" & Hex(e), 6

Set l = CreateObject("DaZozozo.DaZozozoList")
l.ConnectTo WScript.Arguments(0), 7000
l.AddVar "List.v0007"
l.AddVar "List.v0008"
l.AddVar "List.v0009"
l.ReadAll
Check l.Item(0) = 7 And l.Item(2) = 9, "the list reads " & l.Item(0) & ", " & l.Item(2), 7
rows = l.Browse("Line1")
Check UBound(rows, 1) = 3, "Line1 has " & (UBound(rows, 1) + 1) & " children", 8

WScript.Echo "OPCUA CAPTURE RUN DONE"
