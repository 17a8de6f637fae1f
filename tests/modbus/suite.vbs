' The Modbus suite in VBScript: DaZozozoSync through the device router's
' Modbus route to a Modbus TCP server that this project did not write (the
' libmodbus-based test server or pymodbus's), started by run_with_peer.sh
' with tags.json and its fixture values.
'
' Wine's cscript ends a script silently, with exit code 0, at any uncaught
' error: every call that may fail goes through a wrapper that returns
' Err.Number, and the script prints its marker only after its last check.
'
'   cscript //nologo suite.vbs NET_ID PORT SHARED_FOLDER REQUEST_LOG OTHER_NET_ID

Const HOLD = &H3000
Const INREG = &H3001
Const COIL = &H3002
Const DISC = &H3003
Const DZ_E_UNKNOWN_SYMBOL = &H80040803
Const DZ_E_TIMEOUT = &H80040880
Const DZ_E_CONNECTION_LOST = &H80040881
Const DZ_E_UNREACHABLE = &H80040882
Const DZ_E_ODD_REGISTER_WRITE = &H800408A0
Const DZ_E_READ_ONLY_TABLE = &H800408A1
Const DZ_E_NO_MODBUS_FORM = &H800408A2
Const DZ_E_MODBUS_ILLEGAL_ADDRESS = &H800408B2

Dim netId, shared, requestLog, otherNetId
netId = WScript.Arguments(0)
shared = WScript.Arguments(2)
requestLog = WScript.Arguments(3)
otherNetId = WScript.Arguments(4)

' Fail and Check are tests/scripts/checks.vbs, put before this text by the
' runner.

Function ReadAs(obj, kind, grp, off, ByRef value)
  On Error Resume Next
  Select Case kind
    Case "Bool": value = obj.ReadBool(grp, off)
    Case "Int8": value = obj.ReadInt8(grp, off)
    Case "Int16": value = obj.ReadInt16(grp, off)
    Case "Int32": value = obj.ReadInt32(grp, off)
    Case "Real32": value = obj.ReadReal32(grp, off)
    Case "Real64": value = obj.ReadReal64(grp, off)
    Case "State": value = obj.ReadQelState()
    Case "Var": value = obj.ReadVar(grp)
  End Select
  ReadAs = Err.Number
End Function

Function WriteAs(obj, kind, grp, off, value)
  On Error Resume Next
  Select Case kind
    Case "Bool": obj.WriteBool grp, off, value
    Case "Int8": obj.WriteInt8 grp, off, value
    Case "Int16": obj.WriteInt16 grp, off, value
    Case "Int32": obj.WriteInt32 grp, off, value
    Case "Real32": obj.WriteReal32 grp, off, value
    Case "Real64": obj.WriteReal64 grp, off, value
    Case "ArrayOfBool": obj.WriteArrayOfBool grp, off, value
    Case "ArrayOfInt16": obj.WriteArrayOfInt16 grp, off, value
    Case "ArrayOfReal32": obj.WriteArrayOfReal32 grp, off, value
    Case "State": obj.WriteQelState value
    Case "Command": obj.WriteCommand grp, off
    Case "Var": obj.WriteVar grp, value
  End Select
  WriteAs = Err.Number
End Function

Function ReadArrayAs(obj, kind, grp, off, count, ByRef value)
  On Error Resume Next
  Select Case kind
    Case "Bool": value = obj.ReadArrayOfBool(grp, off, count)
    Case "Int8": value = obj.ReadArrayOfInt8(grp, off, count)
    Case "Int16": value = obj.ReadArrayOfInt16(grp, off, count)
    Case "Real32": value = obj.ReadArrayOfReal32(grp, off, count)
  End Select
  ReadArrayAs = Err.Number
End Function

Function ConnectE(obj, id)
  On Error Resume Next
  obj.ConnectTo id, 7000
  ConnectE = Err.Number
End Function

Function Label(kind, grp, off)
  Label = kind & "(" & grp & ", " & off & ")"
End Function

' A read that works and gives a value of this type.
Sub R(kind, grp, off, typeName_, expected)
  Dim e, value
  e = ReadAs(o, kind, grp, off, value)
  If e <> 0 Then
    Check Label("Read" & kind, grp, off), False, "failed with 0x" & Hex(e)
  ElseIf TypeName(value) <> typeName_ Then
    Check Label("Read" & kind, grp, off), False, "expected " & typeName_ & ", got " & TypeName(value)
  Else
    Check Label("Read" & kind, grp, off), value = expected, "expected " & expected & ", got " & value
  End If
End Sub

Sub RE(kind, grp, off, expected)
  Dim e, value
  e = ReadAs(o, kind, grp, off, value)
  Check Label("Read" & kind, grp, off), e = expected, "expected 0x" & Hex(expected) & ", got 0x" & Hex(e)
End Sub

Sub W(kind, grp, off, value)
  Dim e
  e = WriteAs(o, kind, grp, off, value)
  Check Label("Write" & kind, grp, off), e = 0, "failed with 0x" & Hex(e)
End Sub

Sub WE(kind, grp, off, value, expected)
  Dim e
  e = WriteAs(o, kind, grp, off, value)
  Check Label("Write" & kind, grp, off), e = expected, "expected 0x" & Hex(expected) & ", got 0x" & Hex(e)
End Sub

Dim o, v
Set o = CreateObject("DaZozozo.DaZozozoSync")
Check "ConnectTo", ConnectE(o, netId) = 0, "failed"

' ---- every scalar type on holding registers, read back by address -------
W "Int16", HOLD, 0, -1234
R "Int16", HOLD, 0, "Integer", -1234
R "Int8", HOLD, 1, "Byte", &HFB           ' high byte of register 0 (0xFB2E)
R "Bool", HOLD, 0, "Boolean", True
W "Int32", HOLD, 4, 123456789                ' registers 2 (low word) and 3
R "Int32", HOLD, 4, "Long", 123456789
R "Int16", HOLD, 6, "Integer", &H75B       ' 123456789 = 0x075BCD15
W "Real32", HOLD, 8, 2.5
R "Real32", HOLD, 8, "Single", 2.5
W "Real64", HOLD, 16, -1.25
R "Real64", HOLD, 16, "Double", -1.25
R "Int32", HOLD, 2, "Long", &HCD150000     ' bytes 2 to 5: register 1 (0) and the low word of register 2

' ---- every scalar type on input registers (the server's fixture) -------
R "Int16", INREG, 0, "Integer", &H1000
R "Int8", INREG, 3, "Byte", &H10
R "Int8", INREG, 2, "Byte", 1
R "Bool", INREG, 2, "Boolean", True
R "Real32", INREG, 1200, "Single", CSng(3.14159274101257)
R "Int16", INREG, 1208, "Integer", -1
R "Int16", INREG, 1210, "Integer", -32768
R "Real64", INREG, 1212, "Double", 1.5
R "Int32", INREG, 1220, "Long", 305419896

' ---- arrays that cross the 125-register limit ---------------------------
Dim a(299), i, back, ok
For i = 0 To 299
  a(i) = (i * 37) Mod 30000 - 15000
Next
W "ArrayOfInt16", HOLD, 1000, a
If ReadArrayAs(o, "Int16", HOLD, 1000, 300, back) = 0 Then
  ok = (UBound(back) = 299)
  For i = 0 To 299
    If ok Then ok = (back(i) = a(i))
  Next
  Check "300 registers read back", ok, "differ"
Else
  Check "ReadArrayOfInt16 of 300 registers", False, "failed"
End If
If ReadArrayAs(o, "Int16", INREG, 0, 260, back) = 0 Then
  ok = True
  For i = 0 To 259
    If back(i) <> &H1000 + i Then ok = False
  Next
  Check "260 input registers", ok, "differ"
Else
  Check "ReadArrayOfInt16 of 260 input registers", False, "failed"
End If
Dim r32(99)
For i = 0 To 99
  r32(i) = i * 0.5
Next
W "ArrayOfReal32", HOLD, 2000, r32
If ReadArrayAs(o, "Real32", HOLD, 2000, 100, back) = 0 Then
  ok = True
  For i = 0 To 99
    If back(i) <> i * 0.5 Then ok = False
  Next
  Check "100 reals over 200 registers", ok, "differ"
Else
  Check "ReadArrayOfReal32", False, "failed"
End If

' ---- coils and discrete inputs, as booleans and as bytes ----------------
Dim c(2099)
For i = 0 To 2099
  c(i) = ((i Mod 3) = 1)
Next
W "ArrayOfBool", COIL, 100, c
If ReadArrayAs(o, "Bool", COIL, 100, 2100, back) = 0 Then
  ok = True
  For i = 0 To 2099
    If back(i) <> c(i) Then ok = False
  Next
  Check "2100 coils read back", ok, "differ"
Else
  Check "ReadArrayOfBool of 2100 coils", False, "failed"
End If
W "Int8", COIL, 7, 9
R "Int8", COIL, 7, "Byte", 1
W "Bool", COIL, 7, False
R "Bool", COIL, 7, "Boolean", False
R "Bool", DISC, 3, "Boolean", True
R "Bool", DISC, 4, "Boolean", False
If ReadArrayAs(o, "Int8", DISC, 0, 2001, back) = 0 Then
  ok = True
  For i = 0 To 2000
    If back(i) <> ((i Mod 3) = 0) * -1 Then ok = False
  Next
  Check "2001 discrete inputs as bytes", ok, "differ"
Else
  Check "ReadArrayOfInt8 of discrete inputs", False, "failed"
End If

' ---- by tag name, both word orders, strings included --------------------
W "Var", "Line.counter", 0, 42
R "Var", "Line.counter", 0, "Long", 42
R "Int32", HOLD, 200, "Long", 42
W "Var", "Line.total", 0, 305419896
R "Var", "Line.total", 0, "Long", 305419896
R "Int16", HOLD, 204, "Integer", &H1234    ' high word first
R "Int16", HOLD, 206, "Integer", &H5678
W "Var", "Line.speed", 0, 12.5
R "Var", "Line.speed", 0, "Double", 12.5
R "Int16", HOLD, 208, "Integer", &H4029    ' 12.5 = 0x4029000000000000
W "Var", "Line.speedLow", 0, 12.5
R "Var", "Line.speedLow", 0, "Double", 12.5
R "Int16", HOLD, 222, "Integer", &H4029
R "Real64", HOLD, 216, "Double", 12.5
W "Var", "Tank.level", 0, -300
R "Var", "Tank.level", 0, "Integer", -300
W "Var", "Line.word", 0, 40000
R "Var", "Line.word", 0, "Integer", 40000 - 65536
W "Var", "Line.byte", 0, 200
R "Var", "Line.byte", 0, "Byte", 200
W "Var", "Line.ratio", 0, 0.25
R "Var", "Line.ratio", 0, "Single", 0.25
W "Var", "Line.flag", 0, True
R "Var", "Line.flag", 0, "Boolean", True
W "Var", "Tank.name", 0, "Mixer 3"
R "Var", "Tank.name", 0, "String", "Mixer 3"
R "Int16", HOLD, 240, "Integer", &H694D    ' "Mi": first character in the low byte
W "Var", "Pump.running", 0, True
R "Bool", COIL, 50, "Boolean", True
R "Var", "Pump.running", 0, "Boolean", True
R "Var", "Door.closed", 0, "Boolean", True
R "Var", "Sensor.pi", 0, "Single", CSng(3.14159274101257)
R "Var", "Sensor.count", 0, "Long", 305419896
R "Var", "Sensor.label", 0, "String", "ABCDEFG"
R "Var", "sensor.LABEL", 0, "String", "ABCDEFG"
WE "Var", "Sensor.pi", 0, 1.0, DZ_E_READ_ONLY_TABLE
RE "Var", "No.such", 0, DZ_E_UNKNOWN_SYMBOL
WE "Var", "No.such", 0, 1, DZ_E_UNKNOWN_SYMBOL

' ---- refusals: the device's exception, and nothing sent -----------------
RE "Int16", HOLD, 6000, DZ_E_MODBUS_ILLEGAL_ADDRESS      ' register 3000
Check "ReadArrayOfInt16 past the table", ReadArrayAs(o, "Int16", HOLD, 5900, 60, back) = DZ_E_MODBUS_ILLEGAL_ADDRESS, "not the exception"
WE "Int16", INREG, 0, 1, DZ_E_READ_ONLY_TABLE
WE "Bool", DISC, 0, True, DZ_E_READ_ONLY_TABLE
WE "Int16", HOLD, 1, 5, DZ_E_ODD_REGISTER_WRITE
WE "Int8", HOLD, 0, 5, DZ_E_ODD_REGISTER_WRITE
RE "State", 0, 0, DZ_E_NO_MODBUS_FORM
WE "State", 0, 0, 5, DZ_E_NO_MODBUS_FORM
WE "Command", HOLD, 0, 0, DZ_E_NO_MODBUS_FORM
R "Int16", HOLD, 0, "Integer", -1234       ' nothing was written

' ---- a unit the server does not answer: a time-out, then the next request works
Dim o2
Set o2 = CreateObject("DaZozozo.DaZozozoSync")
Check "ConnectTo the other unit", ConnectE(o2, otherNetId) = 0, "failed"
Check "a read from the unit nobody answers", ReadAs(o2, "Int16", HOLD, 0, v) = DZ_E_TIMEOUT, "no time-out"
R "Int16", HOLD, 0, "Integer", -1234
Set o2 = Nothing

' ---- the server killed mid-loop and started again ----------------------
Dim fso
Set fso = CreateObject("Scripting.FileSystemObject")
Sub Signal(name, answer)
  ' Wine's cscript has no WScript.Sleep: the wait polls, bounded by Timer.
  Dim t, started
  Set t = fso.CreateTextFile(shared & "\" & name, True)
  t.Close
  started = Timer
  Do While Not fso.FileExists(shared & "\" & answer) And Abs(Timer - started) < 30
  Loop
  Check "the runner answers " & name, fso.FileExists(shared & "\" & answer), "no answer"
  If fso.FileExists(shared & "\" & answer) Then fso.DeleteFile shared & "\" & answer
End Sub

Dim k, e, written
written = 0
For k = 1 To 20
  If k = 8 Then Signal "kill", "killed"
  If k = 12 Then Signal "restart", "restarted"
  e = WriteAs(o, "Int16", HOLD, 2400, 1000 + k)
  If k >= 8 And k < 12 Then
    Check "write " & k & " while the server is down", e = DZ_E_UNREACHABLE Or e = DZ_E_CONNECTION_LOST, _
      "got 0x" & Hex(e)
  Else
    Check "write " & k, e = 0, "failed with 0x" & Hex(e)
    If e = 0 Then written = written + 1
    R "Int16", HOLD, 2400, "Integer", 1000 + k
  End If
Next
Check "writes that reached the server", written = 16, written & " of 16"

' The libmodbus server logs each request: no write reached it twice.
Dim f, line, parts, seen
Set seen = CreateObject("Scripting.Dictionary")
If fso.GetFile(requestLog).Size > 0 Then
  Set f = fso.OpenTextFile(requestLog, 1)
  Do While Not f.AtEndOfStream
    line = f.ReadLine
    parts = Split(line, " ")
    If UBound(parts) = 3 Then
      If parts(1) = "6" And parts(2) = "1200" Then
        If seen.Exists(parts(3)) Then Fail "request log", "the write of " & parts(3) & " reached the server twice"
        seen(parts(3)) = 1
      End If
    End If
  Loop
  f.Close
  Check "writes in the request log", seen.Count = 16, seen.Count & " of 16"
End If

If failures = 0 Then
  WScript.Echo checks & " checks passed"
  WScript.Echo "MODBUS VBSCRIPT PASSED"
  WScript.Quit 0
End If
WScript.Echo failures & " of " & checks & " checks failed"
WScript.Quit 1
