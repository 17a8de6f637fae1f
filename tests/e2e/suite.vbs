' End-to-end suite in VBScript: every one of the 30 methods of DaZozozoSync,
' called late-bound from cscript, through the device router to a soft
' controller that runs tests/e2e/e2e.json, with the values and the errors a
' script sees.
'
' Wine's cscript ends a script silently, with exit code 0, at any uncaught
' error; so every call that may fail goes through a wrapper that catches
' its error and returns Err.Number, the main code catches nothing, and the
' script prints its marker and quits with 0 only after its last check.
'
'   cscript //nologo suite.vbs [net id] [target port]

Const DATA = &H2000        ' 1024 bytes; the variables live at its start
Const BITS = &H2001        ' 64 bytes
Const NO_GROUP = &H9999
Const E_POINTER = -2147467261
Const E_INVALIDARG_VBS = 5          ' E_INVALIDARG as VBScript numbers it
Const VBS_OVERFLOW = 6
Const VBS_TYPE_MISMATCH = 13
Const VBS_NO_SUCH_METHOD = 438
Const VBS_ARGUMENT_COUNT = 450
Const DZ_E_UNKNOWN_INDEX_GROUP = -2147219455
Const DZ_E_OUT_OF_RANGE = -2147219454
Const DZ_E_UNKNOWN_SYMBOL = -2147219453
Const DZ_E_NO_ROUTE = -2147219324   ' &H80040884
Const DZ_E_NOT_NET_ADDRESS = -2147219323   ' &H80040885

Dim netId, port
netId = "127.0.0.1.1.1"
port = 7000
If WScript.Arguments.Count > 0 Then netId = WScript.Arguments(0)
If WScript.Arguments.Count > 1 Then port = CLng(WScript.Arguments(1))

' The checks (Fail, Check, Show, Expect, ExpectErr, ExpectArray) are
' tests/scripts/checks.vbs, put before this text by the runner.

' ---- wrappers: each calls one method, catches its error, returns Err.Number

Dim o

Function ConnectE(obj, id, p)
  On Error Resume Next
  obj.ConnectTo id, p
  ConnectE = Err.Number
End Function

Function ReadAs(obj, kind, grp, off, ByRef value)
  On Error Resume Next
  Select Case kind
    Case "Bool": value = obj.ReadBool(grp, off)
    Case "Int8": value = obj.ReadInt8(grp, off)
    Case "Int16": value = obj.ReadInt16(grp, off)
    Case "Int32": value = obj.ReadInt32(grp, off)
    Case "Real32": value = obj.ReadReal32(grp, off)
    Case "Real64": value = obj.ReadReal64(grp, off)
    Case Else: Err.Raise 1000, , "no read " & kind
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
    Case Else: Err.Raise 1000, , "no write " & kind
  End Select
  WriteAs = Err.Number
End Function

Function ReadArrayAs(obj, kind, grp, off, count, ByRef value)
  On Error Resume Next
  Select Case kind
    Case "Bool": value = obj.ReadArrayOfBool(grp, off, count)
    Case "Int8": value = obj.ReadArrayOfInt8(grp, off, count)
    Case "Int16": value = obj.ReadArrayOfInt16(grp, off, count)
    Case "Int32": value = obj.ReadArrayOfInt32(grp, off, count)
    Case "Real32": value = obj.ReadArrayOfReal32(grp, off, count)
    Case "Real64": value = obj.ReadArrayOfReal64(grp, off, count)
    Case Else: Err.Raise 1000, , "no array read " & kind
  End Select
  ReadArrayAs = Err.Number
End Function

Function WriteArrayAs(obj, kind, grp, off, values)
  On Error Resume Next
  Select Case kind
    Case "Bool": obj.WriteArrayOfBool grp, off, values
    Case "Int8": obj.WriteArrayOfInt8 grp, off, values
    Case "Int16": obj.WriteArrayOfInt16 grp, off, values
    Case "Int32": obj.WriteArrayOfInt32 grp, off, values
    Case "Real32": obj.WriteArrayOfReal32 grp, off, values
    Case "Real64": obj.WriteArrayOfReal64 grp, off, values
    Case Else: Err.Raise 1000, , "no array write " & kind
  End Select
  WriteArrayAs = Err.Number
End Function

Function ReadVarE(obj, name, ByRef value)
  On Error Resume Next
  value = obj.ReadVar(name)
  ReadVarE = Err.Number
End Function

Function WriteVarE(obj, name, value)
  On Error Resume Next
  obj.WriteVar name, value
  WriteVarE = Err.Number
End Function

Function ReadStateE(obj, ByRef value)
  On Error Resume Next
  value = obj.ReadQelState()
  ReadStateE = Err.Number
End Function

Function WriteStateE(obj, value)
  On Error Resume Next
  obj.WriteQelState value
  WriteStateE = Err.Number
End Function

Function CommandE(obj, grp, off)
  On Error Resume Next
  obj.WriteCommand grp, off
  CommandE = Err.Number
End Function

' ---- connection ------------------------------------------------------------

Dim v, w, e, i, row, x

On Error Resume Next
Set o = CreateObject("DaZozozo.DaZozozoSync")
e = Err.Number
On Error GoTo 0
If e <> 0 Then
  WScript.Echo "FAIL CreateObject(""DaZozozo.DaZozozoSync""): " & e & " (is DaZozozo.dll registered?)"
  WScript.Quit 2
End If

' Not connected yet: every access method says E_POINTER; a refused array
' argument is refused first.
ExpectErr "ReadInt32 before ConnectTo", ReadAs(o, "Int32", DATA, 0, v), E_POINTER
ExpectErr "WriteVar before ConnectTo", WriteVarE(o, "Line.nInt16", 1), E_POINTER
ExpectErr "ReadQelState before ConnectTo", ReadStateE(o, v), E_POINTER
ExpectErr "WriteCommand before ConnectTo", CommandE(o, DATA, 0), E_POINTER
ExpectErr "WriteArrayOfInt16 before ConnectTo", WriteArrayAs(o, "Int16", DATA, 0, Array(1)), E_POINTER
ExpectErr "WriteArrayOfInt16 of a number before ConnectTo", WriteArrayAs(o, "Int16", DATA, 0, 7), E_INVALIDARG_VBS

' A net address without a route reaches no controller: ConnectTo fails with
' DZ_E_NO_ROUTE, and a text that is no net address (an IP address typed where
' the net address belongs, which parses to six zeros) with
' DZ_E_NOT_NET_ADDRESS; the object stays unconnected.
Dim unrouted
For Each unrouted In Array("10.8.255.254.1.1", "192.168.1.20", "0.0.0.0.0.0", "")
  If unrouted = "10.8.255.254.1.1" Then
    ExpectErr "ConnectTo """ & unrouted & """ without a route", ConnectE(o, unrouted, port), DZ_E_NO_ROUTE
  Else
    ExpectErr "ConnectTo """ & unrouted & """, no net address", ConnectE(o, unrouted, port), DZ_E_NOT_NET_ADDRESS
  End If
  ExpectErr "ReadInt32 after ConnectTo """ & unrouted & """", ReadAs(o, "Int32", DATA, 0, v), E_POINTER
Next

e = ConnectE(o, netId, port)
If e <> 0 Then
  WScript.Echo "FAIL ConnectTo """ & netId & """, " & port & ": " & e & " (0x" & Hex(e) & ")"
  WScript.Quit 3
End If
WScript.Echo "connected to " & netId & " port " & port

' ---- scalars by address: write, read back, and look at the bytes -----------

Dim scalars
scalars = Array( _
  Array("Bool", 200, True, "Boolean", True), _
  Array("Int8", 201, 255, "Byte", 255), _
  Array("Int16", 202, -2, "Integer", -2), _
  Array("Int32", 204, -123456789, "Long", -123456789), _
  Array("Real32", 208, 1.5, "Single", 1.5), _
  Array("Real64", 216, 3.14159265358979, "Double", 3.14159265358979))
For Each row In scalars
  ExpectErr "Write" & row(0), WriteAs(o, row(0), DATA, row(1), row(2)), 0
  ExpectErr "Read" & row(0), ReadAs(o, row(0), DATA, row(1), v), 0
  Expect "Read" & row(0) & " after Write" & row(0), v, row(3), row(4)
Next

' Little-endian bytes: -2 as 16 bits is FE FF.
ExpectErr "ReadInt8 low byte", ReadAs(o, "Int8", DATA, 202, v), 0
Expect "low byte of Int16 -2", v, "Byte", 254
ExpectErr "ReadInt8 high byte", ReadAs(o, "Int8", DATA, 203, v), 0
Expect "high byte of Int16 -2", v, "Byte", 255
' A boolean is written as 01 whatever non-zero value it had; a read takes any
' non-zero byte as True, which is -1.
ExpectErr "WriteBool 256", WriteAs(o, "Bool", DATA, 224, 256), 0
ExpectErr "ReadInt8 of a written boolean", ReadAs(o, "Int8", DATA, 224, v), 0
Expect "byte of WriteBool 256", v, "Byte", 1
ExpectErr "WriteInt8 128", WriteAs(o, "Int8", DATA, 225, 128), 0
ExpectErr "ReadBool of byte 128", ReadAs(o, "Bool", DATA, 225, v), 0
Expect "ReadBool of byte 128", v, "Boolean", True
Expect "True is -1", CInt(v), "Integer", -1
ExpectErr "WriteBool False", WriteAs(o, "Bool", DATA, 225, False), 0
ExpectErr "ReadBool of byte 0", ReadAs(o, "Bool", DATA, 225, v), 0
Expect "ReadBool of byte 0", v, "Boolean", False
' A variable and a literal arrive alike.
x = 40000 - 65536
ExpectErr "WriteInt16 of a variable", WriteAs(o, "Int16", DATA, 226, x), 0
ExpectErr "ReadInt16 of it", ReadAs(o, "Int16", DATA, 226, v), 0
Expect "ReadInt16 of it", v, "Integer", -25536
Expect "the variable is unchanged", x, "Long", -25536

' Refusals of the dispatch layer and of the controller.
ExpectErr "WriteInt16 70000", WriteAs(o, "Int16", DATA, 200, 70000), VBS_OVERFLOW
ExpectErr "WriteInt8 256", WriteAs(o, "Int8", DATA, 200, 256), VBS_OVERFLOW
ExpectErr "WriteInt32 ""abc""", WriteAs(o, "Int32", DATA, 200, "abc"), VBS_TYPE_MISMATCH
ExpectErr "ReadInt32 of an unknown index group", ReadAs(o, "Int32", NO_GROUP, 0, v), DZ_E_UNKNOWN_INDEX_GROUP
ExpectErr "ReadInt32 of index group &HF0000000", ReadAs(o, "Int32", &HF0000000, 0, v), DZ_E_UNKNOWN_INDEX_GROUP
ExpectErr "ReadInt32 past the end", ReadAs(o, "Int32", DATA, 1022, v), DZ_E_OUT_OF_RANGE
ExpectErr "WriteReal64 past the end", WriteAs(o, "Real64", BITS, 60, 1), DZ_E_OUT_OF_RANGE

Dim errNumber
On Error Resume Next
o.NoSuchMethod 1
errNumber = Err.Number
Err.Clear
o.WriteInt32 DATA, 0
ExpectErr "WriteInt32 with two arguments", Err.Number, VBS_ARGUMENT_COUNT
Err.Clear
On Error GoTo 0
ExpectErr "an unknown method", errNumber, VBS_NO_SUCH_METHOD

' ---- arrays ----------------------------------------------------------------

Dim arrays
arrays = Array( _
  Array("Bool", 256, Array(True, False, True, True), "Boolean", Array(True, False, True, True)), _
  Array("Int8", 264, Array(1, 300, -1, 2.9, -2.9), "Byte", Array(1, 44, 255, 2, 254)), _
  Array("Int16", 272, Array(1, -2, 70000, -2.9), "Integer", Array(1, -2, 4464, -2)), _
  Array("Int32", 288, Array(-2, 255, 2147483647, 7.9), "Long", Array(-2, 255, 2147483647, 7)), _
  Array("Real32", 304, Array(0.5, 16777217, -1), "Single", Array(0.5, 16777216, -1)), _
  Array("Real64", 320, Array(0.25, -1, 1E+300), "Double", Array(0.25, -1, 1E+300)))
For Each row In arrays
  ExpectErr "WriteArrayOf" & row(0), WriteArrayAs(o, row(0), DATA, row(1), row(2)), 0
  ExpectErr "ReadArrayOf" & row(0), ReadArrayAs(o, row(0), DATA, row(1), UBound(row(2)) + 1, v), 0
  ExpectArray "ReadArrayOf" & row(0) & " after WriteArrayOf" & row(0), v, row(3), row(4)
Next

' One run, read back element by element: the first element at the lowest
' address, little-endian.
ExpectErr "ReadInt16 of element 1", ReadAs(o, "Int16", DATA, 274, v), 0
Expect "ReadInt16 of element 1", v, "Integer", -2

' A fixed-size array arrives by reference and is written the same way.
Dim fixed(2)
fixed(0) = 7: fixed(1) = 8: fixed(2) = 9
ExpectErr "WriteArrayOfInt32 of a Dim array", WriteArrayAs(o, "Int32", DATA, 336, fixed), 0
ExpectErr "ReadArrayOfInt32 of it", ReadArrayAs(o, "Int32", DATA, 336, 3, v), 0
ExpectArray "ReadArrayOfInt32 of a Dim array", v, "Long", Array(7, 8, 9)

' Refused arrays write nothing at all, not even the elements before the bad one.
Dim partial(2)
partial(0) = 100: partial(1) = 101    ' partial(2) is never set: Empty
ExpectErr "WriteArrayOfInt32 with an Empty entry", WriteArrayAs(o, "Int32", DATA, 336, partial), E_INVALIDARG_VBS
ExpectErr "WriteArrayOfInt32 with a string", WriteArrayAs(o, "Int32", DATA, 336, Array(1, "2")), E_INVALIDARG_VBS
ExpectErr "WriteArrayOfInt16 with a boolean", WriteArrayAs(o, "Int16", DATA, 336, Array(1, True)), E_INVALIDARG_VBS
ExpectErr "WriteArrayOfBool with a number", WriteArrayAs(o, "Bool", DATA, 336, Array(True, 1)), E_INVALIDARG_VBS
ExpectErr "WriteArrayOfReal64 of a number", WriteArrayAs(o, "Real64", DATA, 336, 1.5), E_INVALIDARG_VBS
ExpectErr "ReadArrayOfInt32 after the refusals", ReadArrayAs(o, "Int32", DATA, 336, 3, v), 0
ExpectArray "nothing written by the refused writes", v, "Long", Array(7, 8, 9)

' Empty arrays, counts and ends of areas.
ExpectErr "WriteArrayOfInt16 of Array()", WriteArrayAs(o, "Int16", DATA, 0, Array()), 0
ExpectErr "ReadArrayOfReal64 of 0 elements", ReadArrayAs(o, "Real64", DATA, 0, 0, v), 0
checks = checks + 1
If Not IsArray(v) Then
  Fail "ReadArrayOfReal64 of 0 elements", "no array"
ElseIf UBound(v) <> -1 Then
  Fail "ReadArrayOfReal64 of 0 elements", "UBound " & UBound(v)
End If
ExpectErr "ReadArrayOfInt16 of -1 elements", ReadArrayAs(o, "Int16", DATA, 0, -1, v), E_INVALIDARG_VBS
ExpectErr "ReadArrayOfBool past the end", ReadArrayAs(o, "Bool", BITS, 60, 8, v), DZ_E_OUT_OF_RANGE
ExpectErr "WriteArrayOfInt8 past the end", WriteArrayAs(o, "Int8", BITS, 63, Array(1, 2)), DZ_E_OUT_OF_RANGE
ExpectErr "ReadArrayOfInt32 of an unknown index group", ReadArrayAs(o, "Int32", NO_GROUP, 0, 1, v), DZ_E_UNKNOWN_INDEX_GROUP

' ---- by name ---------------------------------------------------------------

' name, type, value from the configuration, value written, value read back
Dim vars
vars = Array( _
  Array("Line.nInt16", "Integer", -2, 1234, 1234), _
  Array("Line.nInt32", "Long", 123456, -7, -7), _
  Array("Line.fReal32", "Single", 1.5, 2.25, 2.25), _
  Array("Line.fReal64", "Double", 3.25, -0.125, -0.125), _
  Array("Line.nInt8", "Byte", 255, -2, 254), _
  Array("Line.nUInt8", "Byte", 200, 201, 201), _
  Array("Line.nUInt16", "Integer", -25536, 40001, -25535), _
  Array("Line.nUInt32", "Long", -1, 7, 7), _
  Array("Line.sText", "String", "hello", "a text longer than the field", "a text longer t"), _
  Array("Line.bFlag", "Boolean", True, False, False), _
  Array("Line.aWords", "Integer", 10, 11, 11))
For Each row In vars
  ExpectErr "ReadVar " & row(0), ReadVarE(o, row(0), v), 0
  Expect "ReadVar " & row(0), v, row(1), row(2)
  ExpectErr "WriteVar " & row(0), WriteVarE(o, row(0), row(3)), 0
  ExpectErr "ReadVar " & row(0) & " again", ReadVarE(o, row(0), v), 0
  Expect "ReadVar " & row(0) & " after WriteVar", v, row(1), row(4)
Next

' Names and addresses reach the same memory.
ExpectErr "ReadInt32 at Line.nInt32", ReadAs(o, "Int32", DATA, 4, v), 0
Expect "ReadInt32 at Line.nInt32", v, "Long", -7
ExpectErr "WriteInt16 at Line.nInt16", WriteAs(o, "Int16", DATA, 0, -300), 0
ExpectErr "ReadVar Line.nInt16 after WriteInt16", ReadVarE(o, "Line.nInt16", v), 0
Expect "ReadVar Line.nInt16 after WriteInt16", v, "Integer", -300
ExpectErr "ReadArrayOfInt16 at Line.aWords", ReadArrayAs(o, "Int16", DATA, 64, 4, v), 0
ExpectArray "ReadArrayOfInt16 at Line.aWords", v, "Integer", Array(11, 20, 30, 40)
ExpectErr "ReadVar IO.bBits", ReadVarE(o, "IO.bBits", v), 0
Expect "ReadVar IO.bBits", v, "Boolean", True
ExpectErr "ReadArrayOfBool at IO.bBits", ReadArrayAs(o, "Bool", BITS, 0, 8, v), 0
ExpectArray "ReadArrayOfBool at IO.bBits", v, "Boolean", Array(True, False, True, False, False, False, False, True)

' Names are matched without regard to case.
ExpectErr "ReadVar line.NINT32", ReadVarE(o, "line.NINT32", v), 0
Expect "ReadVar line.NINT32", v, "Long", -7
' Conversions: text to a number, a number to text, a variable unchanged.
ExpectErr "WriteVar ""12"" to an INT16", WriteVarE(o, "Line.nInt16", "12"), 0
ExpectErr "ReadVar Line.nInt16", ReadVarE(o, "Line.nInt16", v), 0
Expect "ReadVar Line.nInt16 after ""12""", v, "Integer", 12
' A real goes to an integer variable rounded to the nearest, halves to even.
ExpectErr "WriteVar 2.6 to an INT32", WriteVarE(o, "Line.nInt32", 2.6), 0
ExpectErr "ReadVar Line.nInt32", ReadVarE(o, "Line.nInt32", v), 0
Expect "ReadVar Line.nInt32 after 2.6", v, "Long", 3
ExpectErr "WriteVar -2.5 to an INT32", WriteVarE(o, "Line.nInt32", -2.5), 0
ExpectErr "ReadVar Line.nInt32", ReadVarE(o, "Line.nInt32", v), 0
Expect "ReadVar Line.nInt32 after -2.5", v, "Long", -2
ExpectErr "WriteVar -7 to an INT32", WriteVarE(o, "Line.nInt32", -7), 0
ExpectErr "WriteVar 42 to a STRING", WriteVarE(o, "Line.sText", 42), 0
ExpectErr "ReadVar Line.sText", ReadVarE(o, "Line.sText", v), 0
Expect "ReadVar Line.sText after 42", v, "String", "42"
x = 40000
ExpectErr "WriteVar of a variable to a UINT16", WriteVarE(o, "Line.nUInt16", x), 0
ExpectErr "ReadVar Line.nUInt16", ReadVarE(o, "Line.nUInt16", v), 0
Expect "ReadVar Line.nUInt16 after 40000", v, "Integer", 40000 - 65536
Expect "the variable given to WriteVar", x, "Long", 40000
ExpectErr "WriteVar True to a BOOL", WriteVarE(o, "Line.bFlag", True), 0
ExpectErr "ReadInt8 at Line.bFlag", ReadAs(o, "Int8", DATA, 48, v), 0
Expect "byte of Line.bFlag after True", v, "Byte", 1

' An unknown name: a runtime error with the controller's number, seen by
' On Error Resume Next.
On Error Resume Next
v = o.ReadVar("Line.nNoSuchVariable")
errNumber = Err.Number
Err.Clear
On Error GoTo 0
ExpectErr "ReadVar of an unknown name", errNumber, DZ_E_UNKNOWN_SYMBOL
ExpectErr "WriteVar of an unknown name", WriteVarE(o, "Line.nNoSuchVariable", 1), DZ_E_UNKNOWN_SYMBOL
ExpectErr "ReadVar of an empty name", ReadVarE(o, "", v), DZ_E_UNKNOWN_SYMBOL
ExpectErr "WriteVar ""abc"" to an INT16", WriteVarE(o, "Line.nInt16", "abc"), VBS_TYPE_MISMATCH
ExpectErr "WriteVar 1E+300 to a REAL32", WriteVarE(o, "Line.fReal32", 1E+300), VBS_OVERFLOW
ExpectErr "ReadVar Line.nInt16 after the refusal", ReadVarE(o, "Line.nInt16", v), 0
Expect "Line.nInt16 unchanged by the refused write", v, "Integer", 12

' ---- run state and command --------------------------------------------------

ExpectErr "ReadQelState", ReadStateE(o, v), 0
Expect "ReadQelState of the configuration", v, "Long", 5
For Each w In Array(6, -1, 5)
  ExpectErr "WriteQelState " & w, WriteStateE(o, w), 0
  ExpectErr "ReadQelState after " & w, ReadStateE(o, v), 0
  Expect "ReadQelState after WriteQelState " & w, v, "Long", w
Next
ExpectErr "WriteCommand", CommandE(o, DATA, 16), 0
ExpectErr "WriteCommand to an unknown index group", CommandE(o, NO_GROUP, 0), DZ_E_UNKNOWN_INDEX_GROUP

' ---- a second object on this thread, and a second ConnectTo ------------------

Dim o2
Set o2 = CreateObject("DaZozozo.DaZozozoSync")
ExpectErr "ConnectTo of a second object on this thread", ConnectE(o2, netId, port), 0
ExpectErr "ReadInt32 through the second object", ReadAs(o2, "Int32", DATA, 4, v), 0
Expect "ReadInt32 through the second object", v, "Long", -7
ExpectErr "ConnectTo again", ConnectE(o2, netId, port), 0
ExpectErr "ReadVar after the second ConnectTo", ReadVarE(o2, "Line.nInt32", v), 0
Expect "ReadVar after the second ConnectTo", v, "Long", -7
Set o2 = Nothing
ExpectErr "the first object still reads", ReadVarE(o, "Line.nInt32", v), 0

Set o = Nothing

If failures = 0 Then
  WScript.Echo checks & " checks passed"
  WScript.Echo "E2E VBSCRIPT PASSED"
  WScript.Quit 0
End If
WScript.Echo failures & " of " & checks & " checks failed"
WScript.Quit 1
