' A Modbus TCP device through the same object: registers and coils by
' address, and variables by the names of the route's tag map. The route
' names the device, for example
'   modbus://192.168.1.20:502?unit=1&tags=C:\plant\modbus_tags.json
' (examples\modbus_tags.json; see docs\modbus.md).
'
'   cscript //nologo examples\vbs\modbus.vbs [net id]
Option Explicit

Const HOLDING = &H3000     ' register k at offset 2k, its low byte first
Const INPUTS = &H3001
Const COILS = &H3002       ' coil k at offset k

Dim netId
netId = "10.0.0.20.1.1"
If WScript.Arguments.Count > 0 Then netId = WScript.Arguments(0)

Sub Check(ok, what, code)
  If Not ok Then
    WScript.Echo "unexpected: " & what
    WScript.Quit code
  End If
End Sub

Dim o, e, v, a, i
Dim status   ' names and explains any error number: status.Describe(Err.Number)
Set status = CreateObject("DaZozozo.Status")
Set o = CreateObject("DaZozozo.DaZozozoSync")
On Error Resume Next
o.ConnectTo netId, 7000
e = Err.Number
On Error GoTo 0
Check e = 0, "ConnectTo failed: " & status.Describe(e), 2
WScript.Echo "connected to the Modbus device at net address " & netId

' By address: holding register 0, a 32-bit real over registers 2 and 3.
o.WriteInt16 HOLDING, 0, 1234
v = o.ReadInt16(HOLDING, 0)
WScript.Echo "holding register 0      = " & v
Check v = 1234, "register 0 reads " & v, 3
o.WriteReal32 HOLDING, 4, 21.5
v = o.ReadReal32(HOLDING, 4)
WScript.Echo "registers 2 and 3       = " & v & "  (Single)"
Check v = 21.5, "registers 2 and 3 read " & v, 4
a = o.ReadArrayOfInt16(INPUTS, 0, 5)
v = ""
For i = 0 To UBound(a)
  If i > 0 Then v = v & ", "
  v = v & a(i)
Next
WScript.Echo "input registers 0 to 4  = " & v
Check UBound(a) = 4, "five input registers", 5
o.WriteBool COILS, 3, True
v = o.ReadBool(COILS, 3)
WScript.Echo "coil 3                  = " & v
Check v = True, "coil 3 reads " & v, 6

' By name, from the tag map.
o.WriteVar "Line.counter", 42
o.WriteVar "Line.speed", 12.5
o.WriteVar "Tank.name", "Mixer 3"
o.WriteVar "Pump.running", True
For Each v In Array("Line.counter", "Line.speed", "Tank.level", "Tank.name", "Pump.running")
  WScript.Echo "ReadVar(""" & v & """) = " & o.ReadVar(v) & "  (" & TypeName(o.ReadVar(v)) & ")"
Next
Check o.ReadVar("Line.counter") = 42, "Line.counter", 7
Check o.ReadVar("Tank.name") = "Mixer 3", "Tank.name", 8
Check o.ReadInt32(HOLDING, 200) = 42, "Line.counter by address", 9

' What a Modbus device cannot do.
On Error Resume Next
v = o.ReadQelState()
e = Err.Number
On Error GoTo 0
WScript.Echo "ReadQelState: " & status.Name(e) & " (a Modbus device has no run state)"
Check e = &H800408A2, "ReadQelState gave 0x" & Hex(e), 10

WScript.Echo "DONE"
WScript.Quit 0
