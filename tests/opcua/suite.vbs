' The OPC UA suite in VBScript: DaZozozoSync and DaZozozoList through the
' device router's OPC UA route to node-opcua's server (server.js), started
' by run_with_peer.sh, with node-opcua's own client beside it (checker.js)
' to tell what the server really holds.
'
' Wine's cscript ends a script silently, with exit code 0, at any uncaught
' error: every call that may fail goes through a wrapper that returns
' Err.Number, and the script prints its marker only after its last check.
'
'   cscript //nologo suite.vbs NET_ID REFUSING_NET_ID SHARED_FOLDER NS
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
On Error Resume Next
v = o.ReadInt32(&H4020, 0)
e = Err.Number
On Error GoTo 0
Check "by address", e = DZ_E_OPCUA_NO_ADDRESS_MAP, "got 0x" & Hex(e)
On Error Resume Next
v = o.ReadQelState()
e = Err.Number
On Error GoTo 0
Check "the run state", e = DZ_E_NO_OPCUA_FORM, "got 0x" & Hex(e)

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
