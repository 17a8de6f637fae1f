' The OPC UA suite in VBScript: DaZozozoSync and DaZozozoList through the
' device router's OPC UA route to node-opcua's server (server.js), started
' by run_with_peer.sh, with node-opcua's own client beside it (checker.js)
' to tell what the server really holds.
'
' Wine's cscript ends a script silently, with exit code 0, at any uncaught
' error: every call that may fail goes through a wrapper that returns
' Err.Number, and the script prints its marker only after its last check.
'
'   cscript //nologo suite.vbs NET_ID REFUSING_NET_ID SHARED_FOLDER NS MAP_NET_ID
Option Explicit

Const DZ_E_TIMEOUT = &H80040880
Const DZ_E_CONNECTION_LOST = &H80040881
Const DZ_E_UNREACHABLE = &H80040882
Const DZ_E_OPCUA_ANONYMOUS_REFUSED = &H800408E1
Const DZ_E_OPCUA_NO_ADDRESS_MAP = &H800408E2
Const DZ_E_NO_OPCUA_FORM = &H800408E3
Const DZ_E_OPCUA_NODE_UNKNOWN = &H800408E5
Const DZ_E_OPCUA_ACCESS_DENIED = &H800408E7
Const DZ_E_OPCUA_NOT_WRITABLE = &H800408E8
Const DZ_E_OPCUA_NOT_MAPPED = &H800408F5
Const E_ROUTE_MALFORMED = &H8007000D
Const VBS_TYPE_MISMATCH = 13

Dim netId, refusingNetId, shared, ns
netId = WScript.Arguments(0)
refusingNetId = WScript.Arguments(1)
shared = WScript.Arguments(2)
ns = WScript.Arguments(3)

Dim failures, checks
failures = 0
checks = 0

Sub Fail(label, message)
  failures = failures + 1
  WScript.Echo "FAIL " & label & ": " & message
End Sub

Sub Check(label, ok, message)
  checks = checks + 1
  If Not ok Then Fail label, message
End Sub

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

Function ConnectE(obj, id)
  On Error Resume Next
  obj.ConnectTo id, 7000
  ConnectE = Err.Number
End Function

Dim fso
Set fso = CreateObject("Scripting.FileSystemObject")

' Waits, bounded by Timer, for a file; Wine's cscript has no WScript.Sleep.
Function WaitFor(path, seconds)
  Dim started
  started = Timer
  Do While Not fso.FileExists(path) And Abs(Timer - started) < seconds
  Loop
  WaitFor = fso.FileExists(path)
End Function

Sub Signal(name, answer)
  Dim t
  Set t = fso.CreateTextFile(shared & "\" & name, True)
  t.Close
  Check "the runner answers " & name, WaitFor(shared & "\" & answer, 60), "no answer"
  If fso.FileExists(shared & "\" & answer) Then fso.DeleteFile shared & "\" & answer
End Sub

' What node-opcua's own client reads at the node: "Int16 -1234".
Dim asked
asked = 0
Function Held(node)
  Dim t, path
  asked = asked + 1
  ' Written whole under another name first: the checker takes any ask- file.
  Set t = fso.CreateTextFile(shared & "\writing-" & asked, True)
  t.WriteLine "ns=" & ns & ";s=" & node
  t.Close
  fso.MoveFile shared & "\writing-" & asked, shared & "\ask-" & asked
  path = shared & "\value-" & asked
  Held = "(no answer)"
  If WaitFor(path, 30) Then
    Set t = fso.OpenTextFile(path, 1, False, -2)
    Held = t.ReadLine
    t.Close
    fso.DeleteFile path
  End If
End Function

Dim o, v, e
Set o = CreateObject("DaZozozo.DaZozozoSync")
e = ConnectE(o, netId)
Check "ConnectTo", e = 0, "failed with 0x" & Hex(e)

' ---- each type by NodeId text, short name and browse path ----------------
' name, what ReadVar returns first, its VarType, what is written, what
' node-opcua then holds, what ReadVar returns after.
Dim types
types = Array( _
  Array("Boolean", True, vbBoolean, False, "Boolean false", False), _
  Array("SByte", 244, vbByte, -128, "SByte -128", 128), _
  Array("Byte", 200, vbByte, 255, "Byte 255", 255), _
  Array("Int16", -1234, vbInteger, -32768, "Int16 -32768", -32768), _
  Array("UInt16", 54321 - 65536, vbInteger, 65535, "UInt16 65535", -1), _
  Array("Int32", -123456, vbLong, 2147483647, "Int32 2147483647", 2147483647), _
  Array("UInt32", 4000000000 - 4294967296, vbLong, -1, "UInt32 4294967295", -1), _
  Array("Float", 1.5, vbSingle, -0.15625, "Float -0.15625", -0.15625), _
  Array("Double", 3.141592653589793, vbDouble, -1E-300, "Double -1e-300", -1E-300), _
  Array("String", "hello", vbString, "line one", "String line one", "line one"))
Dim t, names, n, i
For Each t In types
  names = Array("ns=" & ns & ";s=Scalar." & t(0), "Scalar." & t(0), "Scalars/" & t(0))
  For Each n In names
    e = ReadVarE(o, n, v)
    Check "ReadVar " & n, e = 0, "failed with 0x" & Hex(e)
    If e = 0 Then
      Check "ReadVar " & n & " value", v = t(1), "got " & v
      Check "ReadVar " & n & " type", VarType(v) = t(2), "VarType " & VarType(v)
    End If
  Next
  e = WriteVarE(o, names(2), t(3))
  Check "WriteVar " & names(2), e = 0, "failed with 0x" & Hex(e)
  Check "node-opcua holds " & t(0), Held("Scalar." & t(0)) = t(4), "it holds " & Held("Scalar." & t(0))
  e = ReadVarE(o, names(1), v)
  Check "ReadVar back " & t(0), e = 0 And v = t(5), "0x" & Hex(e) & " " & v
  e = WriteVarE(o, names(0), t(1))
  Check "WriteVar back " & t(0), e = 0, "failed with 0x" & Hex(e)
Next

' ---- refusals -------------------------------------------------------------
e = ReadVarE(o, "No.such.node", v)
Check "an unknown node", e = DZ_E_OPCUA_NODE_UNKNOWN, "got 0x" & Hex(e)
e = ReadVarE(o, "Line1/nothing", v)
Check "an unknown browse path", e = DZ_E_OPCUA_NODE_UNKNOWN, "got 0x" & Hex(e)
e = WriteVarE(o, "Line1.speed", "abc")
Check "a type mismatch", e = VBS_TYPE_MISMATCH, "got 0x" & Hex(e)
Check "nothing written on a type mismatch", Held("Line1.speed") = "Double 12.5", "it holds " & Held("Line1.speed")
e = WriteVarE(o, "Line1.limit", 1)
Check "a read-only node", e = DZ_E_OPCUA_NOT_WRITABLE, "got 0x" & Hex(e)
Check "the read-only node unchanged", Held("Line1.limit") = "Double 100", "it holds " & Held("Line1.limit")
e = ReadVarE(o, "Line1.secret", v)
Check "a node anonymous may not read", e = DZ_E_OPCUA_ACCESS_DENIED, "got 0x" & Hex(e)
Check "node-opcua's own anonymous client is refused too", Held("Line1.secret") = "Bad BadUserAccessDenied", _
  Held("Line1.secret")
Dim callsBefore
callsBefore = o.ReadVar("Test.readCalls")
On Error Resume Next
v = o.ReadInt32(&H2000, 0)
e = Err.Number
On Error GoTo 0
Check "by address", e = DZ_E_OPCUA_NO_ADDRESS_MAP, "got 0x" & Hex(e)
On Error Resume Next
v = o.ReadQelState()
e = Err.Number
On Error GoTo 0
Check "the run state", e = DZ_E_NO_OPCUA_FORM, "got 0x" & Hex(e)
Check "nothing sent by address without a map", o.ReadVar("Test.readCalls") = callsBefore, "Read calls were made"

' ---- by address, through the route's address map --------------------------
' The map route reads map.json in the shared folder when it connects.
Dim mapNetId
mapNetId = WScript.Arguments(4)

Sub WriteMap(text)
  Dim t
  Set t = fso.CreateTextFile(shared & "\map.json", True)
  t.Write Replace(text, "ns=NS", "ns=" & ns)
  t.Close
End Sub

' A method by address, its HRESULT (0 when it succeeded) and its value.
Function AtE(obj, method, group, offset, arg, ByRef value)
  On Error Resume Next
  Select Case method
    Case "ReadInt32": value = obj.ReadInt32(group, offset)
    Case "ReadInt16": value = obj.ReadInt16(group, offset)
    Case "ReadInt8": value = obj.ReadInt8(group, offset)
    Case "ReadBool": value = obj.ReadBool(group, offset)
    Case "ReadReal32": value = obj.ReadReal32(group, offset)
    Case "ReadReal64": value = obj.ReadReal64(group, offset)
    Case "ReadArrayOfInt16": value = obj.ReadArrayOfInt16(group, offset, arg)
    Case "ReadArrayOfReal64": value = obj.ReadArrayOfReal64(group, offset, arg)
    Case "WriteInt32": obj.WriteInt32 group, offset, arg
    Case "WriteInt16": obj.WriteInt16 group, offset, arg
    Case "WriteInt8": obj.WriteInt8 group, offset, arg
    Case "WriteBool": obj.WriteBool group, offset, arg
    Case "WriteReal32": obj.WriteReal32 group, offset, arg
    Case "WriteReal64": obj.WriteReal64 group, offset, arg
    Case "WriteArrayOfInt16": obj.WriteArrayOfInt16 group, offset, arg
    Case "WriteCommand": obj.WriteCommand group, offset
  End Select
  AtE = Err.Number
End Function

Function Joined(a)
  Dim k, s
  s = ""
  For k = LBound(a) To UBound(a)
    If k > LBound(a) Then s = s & ","
    s = s & a(k)
  Next
  Joined = s
End Function

WriteMap "{ ""nodes"": [" & _
  " { ""index_group"": ""0x2000"", ""offset"": 0, ""node"": ""ns=NS;s=Scalar.Int32"", ""type"": ""INT32"" }," & _
  " { ""index_group"": ""0x2000"", ""offset"": 4, ""node"": ""ns=NS;s=Scalar.Float"", ""type"": ""REAL32"" }," & _
  " { ""index_group"": ""0x2000"", ""offset"": 8, ""node"": ""ns=NS;s=Scalar.Double"", ""type"": ""REAL64"" }," & _
  " { ""index_group"": ""0x2000"", ""offset"": 16, ""node"": ""ns=NS;s=Scalar.Int16"", ""type"": ""INT16"" }," & _
  " { ""index_group"": ""0x2000"", ""offset"": 18, ""node"": ""ns=NS;s=Scalar.Boolean"", ""type"": ""BOOL"" }," & _
  " { ""index_group"": ""0x2000"", ""offset"": 19, ""node"": ""ns=NS;s=Scalar.Byte"", ""type"": ""UINT8"" }," & _
  " { ""index_group"": ""0x2000"", ""offset"": 32, ""node"": ""ns=NS;s=Array.Int16"", ""type"": ""INT16"", ""count"": 5 }," & _
  " { ""index_group"": ""0x2000"", ""offset"": 48, ""node"": ""ns=NS;s=Array.Double"", ""type"": ""REAL64"", ""count"": 5 } ] }"
Dim m
Set m = CreateObject("DaZozozo.DaZozozoSync")
e = ConnectE(m, mapNetId)
Check "ConnectTo with an address map", e = 0, "failed with 0x" & Hex(e)

' method, offset, what it reads first, what is written, what node-opcua
' then holds, the node.
Dim mapped, row
mapped = Array( _
  Array("Int32", 0, -123456, 2000000000, "Int32 2000000000", "Scalar.Int32"), _
  Array("Real32", 4, CSng(1.5), CSng(-0.15625), "Float -0.15625", "Scalar.Float"), _
  Array("Real64", 8, 3.141592653589793, -1E-300, "Double -1e-300", "Scalar.Double"), _
  Array("Int16", 16, -1234, -32768, "Int16 -32768", "Scalar.Int16"), _
  Array("Bool", 18, True, False, "Boolean false", "Scalar.Boolean"), _
  Array("Int8", 19, 200, 255, "Byte 255", "Scalar.Byte"))
For Each row In mapped
  e = AtE(m, "Read" & row(0), &H2000, row(1), 0, v)
  Check "Read" & row(0) & " by address", e = 0 And v = row(2), "0x" & Hex(e) & " " & v
  e = AtE(m, "Write" & row(0), &H2000, row(1), row(3), v)
  Check "Write" & row(0) & " by address", e = 0, "failed with 0x" & Hex(e)
  Check "node-opcua holds Write" & row(0), Held(row(5)) = row(4), "it holds " & Held(row(5))
  e = AtE(m, "Read" & row(0), &H2000, row(1), 0, v)
  Check "Read" & row(0) & " back by address", e = 0 And v = row(3), "0x" & Hex(e) & " " & v
  e = AtE(m, "Write" & row(0), &H2000, row(1), row(2), v)
  Check "Write" & row(0) & " back by address", e = 0, "failed with 0x" & Hex(e)
Next

' Elements inside an array node.
e = AtE(m, "ReadArrayOfInt16", &H2000, 32, 5, v)
Check "ReadArrayOfInt16 of the whole node", e = 0, "failed with 0x" & Hex(e)
If e = 0 Then Check "its elements", Joined(v) = "-32768,-1,0,1,32767", Joined(v)
e = AtE(m, "ReadArrayOfInt16", &H2000, 36, 2, v)
Check "ReadArrayOfInt16 of two elements", e = 0, "failed with 0x" & Hex(e)
If e = 0 Then Check "the two elements", Joined(v) = "0,1", Joined(v)
e = AtE(m, "WriteArrayOfInt16", &H2000, 36, Array(7, 8), v)
Check "WriteArrayOfInt16 of two elements", e = 0, "failed with 0x" & Hex(e)
Check "node-opcua holds the others as they were", Held("Array.Int16") = "Int16[] -32768,-1,7,8,32767", _
  Held("Array.Int16")
e = AtE(m, "WriteArrayOfInt16", &H2000, 36, Array(0, 1), v)
Check "WriteArrayOfInt16 back", e = 0, "failed with 0x" & Hex(e)
e = AtE(m, "ReadArrayOfReal64", &H2000, 56, 2, v)
Check "ReadArrayOfReal64 of two elements", e = 0, "failed with 0x" & Hex(e)
If e = 0 Then Check "the reals exactly", v(0) = 0 And v(1) = 1E-300, Joined(v)

' Off the map: refused, and nothing sent (the server counts its Read calls).
Dim mapBefore, mapAfter, off
mapBefore = o.ReadVar("Test.readCalls")
off = Array(Array("ReadInt32", 24, 0), Array("ReadInt16", 2, 0), Array("ReadInt32", 6, 0), _
  Array("ReadArrayOfInt16", 40, 2), Array("WriteInt32", 24, 1), Array("WriteInt16", 0, 1))
For Each row In off
  e = AtE(m, row(0), &H2000, row(1), row(2), v)
  Check row(0) & " at " & row(1) & " off the map", e = DZ_E_OPCUA_NOT_MAPPED, "got 0x" & Hex(e)
Next
e = AtE(m, "ReadInt32", &H2001, 0, 0, v)
Check "another index group", e = DZ_E_OPCUA_NOT_MAPPED, "got 0x" & Hex(e)
e = AtE(m, "WriteCommand", &H2000, 0, 0, v)
Check "a bare command", e = DZ_E_NO_OPCUA_FORM, "got 0x" & Hex(e)
mapAfter = o.ReadVar("Test.readCalls")
Check "nothing sent off the map", mapAfter = mapBefore, (mapAfter - mapBefore) & " Read calls"

' A map that cannot be read fails ConnectTo; a port made before keeps its map.
Dim m2
WriteMap "{ ""nodes"": [ { ""index_group"": ""0x2000"", ""offset"": 0, ""node"": ""Scalar.Int32"", ""type"": ""INT32"" } ] }"
Set m2 = CreateObject("DaZozozo.DaZozozoSync")
e = ConnectE(m2, mapNetId)
Check "ConnectTo with a map that does not parse", e = E_ROUTE_MALFORMED, "got 0x" & Hex(e)
fso.DeleteFile shared & "\map.json"
Set m2 = CreateObject("DaZozozo.DaZozozoSync")
e = ConnectE(m2, mapNetId)
Check "ConnectTo with no map file", e = E_ROUTE_MALFORMED, "got 0x" & Hex(e)
Set m2 = Nothing
e = AtE(m, "ReadInt32", &H2000, 0, 0, v)
Check "the connected port keeps its map", e = 0 And v = -123456, "0x" & Hex(e) & " " & v
Set m = Nothing

Dim o2
Set o2 = CreateObject("DaZozozo.DaZozozoSync")
e = ConnectE(o2, refusingNetId)
Check "a server that refuses anonymous sessions", e = DZ_E_OPCUA_ANONYMOUS_REFUSED, "got 0x" & Hex(e)
Set o2 = Nothing

' ---- a list of 1000 variables and one bad name ---------------------------
Dim l, index, before, after, values, same
Set l = CreateObject("DaZozozo.DaZozozoList")
On Error Resume Next
l.ConnectTo netId, 7000
e = Err.Number
On Error GoTo 0
Check "the list's ConnectTo", e = 0, "failed with 0x" & Hex(e)
For i = 0 To 1000
  If i = 500 Then
    n = "List.nothing"
  Else
    n = "List.v" & Right("000" & CStr(IIf(i < 500, i, i - 1)), 4)
  End If
  On Error Resume Next
  index = l.AddVar(n)
  e = Err.Number
  On Error GoTo 0
  If e <> 0 Then Fail "AddVar " & n, "failed with 0x" & Hex(e)
Next
Check "the bad name's result", l.Result(500) = DZ_E_OPCUA_NODE_UNKNOWN, "got 0x" & Hex(l.Result(500))
e = ReadVarE(o, "Test.readCalls", before)
On Error Resume Next
values = l.ReadAll()
e = Err.Number
On Error GoTo 0
Check "ReadAll", e = 0, "failed with 0x" & Hex(e)
e = ReadVarE(o, "Test.readCalls", after)
' 1000 nodes at the server's 250 a call, and one for the bad name, which the
' list looks up again at each ReadAll (its handle and information requests
' in one call).
Check "Read calls for the list", after - before = 5, (after - before) & " calls"
same = True
For i = 0 To 1000
  If i <> 500 Then
    If l.Result(i) <> 0 Then same = False
    If l.Item(i) <> IIf(i < 500, i, i - 1) Then same = False
  End If
Next
Check "each item's value and result", same, "an item differs"
Check "the bad name still failed", l.Result(500) = DZ_E_OPCUA_NODE_UNKNOWN, "got 0x" & Hex(l.Result(500))

' ---- Browse: the server's tree, one level at a time -------------------------
Dim rows, line1, r, speed
On Error Resume Next
rows = l.Browse("")
e = Err.Number
On Error GoTo 0
Check "Browse of the root", e = 0, "failed with 0x" & Hex(e)
line1 = ""
If e = 0 Then
  For r = 0 To UBound(rows, 1)
    If rows(r, 0) = "Line1" Then line1 = rows(r, 3) : Check "Line1 has children", rows(r, 2) = True, "no children"
  Next
End If
Check "Browse of the root lists Line1", line1 <> "", "not listed"
speed = -1
On Error Resume Next
rows = l.Browse(line1)
e = Err.Number
On Error GoTo 0
Check "Browse of Line1 by its full name " & line1, e = 0, "failed with 0x" & Hex(e)
If e = 0 Then
  For r = 0 To UBound(rows, 1)
    If rows(r, 0) = "speed" Then
      speed = rows(r, 1)
      Check "speed's full name reads", ReadVarE(o, rows(r, 3), v) = 0 And v = 12.5, rows(r, 3)
    End If
  Next
End If
Check "speed's data-type code", speed = 5, "got " & speed
On Error Resume Next
rows = l.Browse("List")
e = Err.Number
On Error GoTo 0
Check "Browse of the 1000 variables, page by page", e = 0, "failed with 0x" & Hex(e)
If e = 0 Then Check "1000 rows", UBound(rows, 1) = 999, (UBound(rows, 1) + 1) & " rows"
On Error Resume Next
rows = l.Browse("No.such.node")
e = Err.Number
On Error GoTo 0
Check "Browse of an unknown node", e = DZ_E_OPCUA_NODE_UNKNOWN, "got 0x" & Hex(e)
Set l = Nothing

' ---- a server that stops answering, then answers again --------------------
Signal "pause", "paused"
e = ReadVarE(o, "Line1.speed", v)
Check "a read from a server that stopped answering", e = DZ_E_TIMEOUT, "got 0x" & Hex(e)
Signal "resume", "resumed"
e = ReadVarE(o, "Line1.speed", v)
Check "the next read after it answers again", e = 0 And v = 12.5, "0x" & Hex(e) & " " & v

' ---- the server killed mid-loop and started again --------------------------
Dim k, written
written = 0
For k = 1 To 20
  If k = 8 Then Signal "kill", "killed"
  If k = 12 Then Signal "restart", "restarted"
  e = WriteVarE(o, "Scalar.Int32", 1000 + k)
  If k >= 8 And k < 12 Then
    Check "write " & k & " while the server is down", e = DZ_E_UNREACHABLE Or e = DZ_E_CONNECTION_LOST, _
      "got 0x" & Hex(e)
  Else
    Check "write " & k, e = 0, "failed with 0x" & Hex(e)
    If e = 0 Then written = written + 1
    Check "node-opcua holds write " & k, Held("Scalar.Int32") = "Int32 " & (1000 + k), Held("Scalar.Int32")
  End If
Next
Check "writes that reached the server", written = 16, written & " of 16"

' The server logs each value written to Scalar.Int32: none twice.
Dim f, line, parts, seen
Set seen = CreateObject("Scripting.Dictionary")
Set f = fso.OpenTextFile(shared & "\writes.log", 1)
Do While Not f.AtEndOfStream
  parts = Split(f.ReadLine, " = ")
  If UBound(parts) = 1 Then
    If parts(0) = "Scalar.Int32" And parts(1) >= "1001" And parts(1) <= "1020" And Len(parts(1)) = 4 Then
      If seen.Exists(parts(1)) Then Fail "write log", "the write of " & parts(1) & " reached the server twice"
      seen(parts(1)) = 1
    End If
  End If
Loop
f.Close
Check "writes in the server's log", seen.Count = 16, seen.Count & " of 16"

Function IIf(c, a, b)
  If c Then IIf = a Else IIf = b
End Function

If failures = 0 Then
  WScript.Echo checks & " checks passed"
  WScript.Echo "OPCUA VBSCRIPT PASSED"
  WScript.Quit 0
End If
WScript.Echo failures & " of " & checks & " checks failed"
WScript.Quit 1
