' An OPC UA server through the same object: variables by the names the
' server knows them by (a NodeId, a short name in the route's namespace, a
' browse path under Objects), with the data types the server gives them,
' and a list read in one Read call. The route names the server's endpoint,
' for example
'   opc.tcp://192.168.1.30:4840/UA/Server?ns=2
' (see docs\opcua.md). The names below are those of the test server that
' the repository's demo starts, whose namespace is 1.
'
'   cscript //nologo examples\vbs\opcua.vbs [net id]
Option Explicit

Dim netId
netId = "10.0.0.30.1.1"
If WScript.Arguments.Count > 0 Then netId = WScript.Arguments(0)

Sub Check(ok, what, code)
  If Not ok Then
    WScript.Echo "unexpected: " & what
    WScript.Quit code
  End If
End Sub

Dim o, e, v
Set o = CreateObject("DaZozozo.DaZozozoSync")
On Error Resume Next
o.ConnectTo netId, 7000
e = Err.Number
On Error GoTo 0
Check e = 0, "ConnectTo failed with 0x" & Hex(e), 2
WScript.Echo "connected to the OPC UA server at net address " & netId

' Three ways to name a variable.
v = o.ReadVar("ns=1;s=Line1.speed")
WScript.Echo "ns=1;s=Line1.speed      = " & v & "  (" & TypeName(v) & ")"
Check v = 12.5, "Line1.speed reads " & v, 3
v = o.ReadVar("Line1.name")
WScript.Echo "Line1.name              = " & v & "  (" & TypeName(v) & ")"
v = o.ReadVar("Plant/Hall/Cell/temperature")
WScript.Echo "Plant/Hall/Cell/temperature = " & v & "  (" & TypeName(v) & ")"
Check v = 21.5, "the temperature reads " & v, 4

' Writes carry the node's own data type.
o.WriteVar "Line1.speed", 17.25
v = o.ReadVar("Line1.speed")
WScript.Echo "Line1.speed after write = " & v
Check v = 17.25, "Line1.speed reads " & v & " after the write", 5
o.WriteVar "Scalar.Int16", -42
v = o.ReadVar("Scalar.Int16")
WScript.Echo "Scalar.Int16 after write = " & v & "  (" & TypeName(v) & ")"
Check v = -42, "Scalar.Int16 reads " & v, 6

' The server's refusals are errors of their own.
On Error Resume Next
o.WriteVar "Line1.limit", 1
e = Err.Number
On Error GoTo 0
WScript.Echo "writing the read-only Line1.limit: 0x" & Hex(e) & "  (DZ_E_OPCUA_NOT_WRITABLE)"
Check e = &H800408E8, "the read-only node gave 0x" & Hex(e), 7

' A list of ten variables: one Read call for all of them.
Dim l, i, values
Set l = CreateObject("DaZozozo.DaZozozoList")
l.ConnectTo netId, 7000
For i = 0 To 9
  l.AddVar "List.v000" & i
Next
values = l.ReadAll()
v = ""
For i = 0 To 9
  If i > 0 Then v = v & ", "
  v = v & l.Item(i)
Next
WScript.Echo "List.v0000 to List.v0009 = " & v
Check l.Item(9) = 9, "the list's last item reads " & l.Item(9), 8

o.WriteVar "Line1.speed", 12.5
WScript.Echo "DONE"
