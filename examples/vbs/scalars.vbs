' Single values by address: one method per type, an index group and an
' index offset, against the soft controller running examples/controller.json.
'
'   cscript //nologo examples\vbs\scalars.vbs [net id] [target port]
'
' The script checks what it reads and ends with the line DONE and exit code 0;
' any failed check ends it with a non-zero code.
Option Explicit

Const VARIABLES = &H2000   ' where the sample variables live
Const FREE = &H2040        ' a free area to write to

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

Dim o, e
Dim status   ' names and explains any error number: status.Describe(Err.Number)
Set status = CreateObject("DaZozozo.Status")
Set o = CreateObject("DaZozozo.DaZozozoSync")
On Error Resume Next
o.ConnectTo netId, port
e = Err.Number
On Error GoTo 0
Check e = 0, "ConnectTo failed: " & status.Describe(e), 2
WScript.Echo "connected to " & netId & ", port " & port

' Reading: the variables of the sample configuration, by their addresses.
Dim speed, level, flag
speed = o.ReadReal64(VARIABLES, 8)       ' Line.speed
level = o.ReadInt16(VARIABLES, 18)       ' Tank.level
flag = o.ReadBool(VARIABLES, 16)         ' Line.flag
WScript.Echo "ReadReal64(&H2000, 8)  = " & speed & "  (" & TypeName(speed) & ")"
WScript.Echo "ReadInt16(&H2000, 18)  = " & level & "  (" & TypeName(level) & ")"
WScript.Echo "ReadBool(&H2000, 16)   = " & flag & "  (" & TypeName(flag) & ", that is " & CInt(flag) & ")"
Check TypeName(speed) = "Double" And TypeName(level) = "Integer" And TypeName(flag) = "Boolean", _
      "the types of the values read", 3

' An 8-bit value is an unsigned byte: Line.offset8 holds -1 and reads as 255.
Dim b
b = o.ReadInt8(VARIABLES, 24)
WScript.Echo "ReadInt8(&H2000, 24)   = " & b & "  (a signed -1 on the controller)"
Check b = 255, "ReadInt8 of -1 gave " & b, 4

' Writing and reading back, one value of each type, in the free area.
o.WriteBool FREE, 0, True
o.WriteInt8 FREE, 1, 200
o.WriteInt16 FREE, 2, -12345
o.WriteInt32 FREE, 4, 2000000000
o.WriteReal32 FREE, 8, 0.75
o.WriteReal64 FREE, 16, 1 / 3
WScript.Echo "wrote True, 200, -12345, 2000000000, 0.75 and 1/3 at &H2040"
Check o.ReadBool(FREE, 0) = True, "ReadBool after WriteBool True", 5
Check o.ReadInt8(FREE, 1) = 200, "ReadInt8 after WriteInt8 200", 6
Check o.ReadInt16(FREE, 2) = -12345, "ReadInt16 after WriteInt16 -12345", 7
Check o.ReadInt32(FREE, 4) = 2000000000, "ReadInt32 after WriteInt32", 8
Check o.ReadReal32(FREE, 8) = 0.75, "ReadReal32 after WriteReal32 0.75", 9
Check o.ReadReal64(FREE, 16) = 1 / 3, "ReadReal64 after WriteReal64 1/3", 10
WScript.Echo "read back the same six values"

' Little-endian: the two bytes of the 16-bit -12345 (&HCFC7).
WScript.Echo "bytes of -12345: &H" & Hex(o.ReadInt8(FREE, 2)) & " &H" & Hex(o.ReadInt8(FREE, 3))
Check o.ReadInt8(FREE, 2) = &HC7 And o.ReadInt8(FREE, 3) = &HCF, "the bytes of -12345", 11

Set o = Nothing
WScript.Echo "DONE"
WScript.Quit 0
