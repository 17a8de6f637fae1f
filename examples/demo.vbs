' The DaZozozo demo: a short tour of what a script can do with the soft
' controller's memory. Start the soft controller with the sample
' configuration, examples\controller.json, then run:
'
'   cscript //nologo examples\demo.vbs [net id] [target port]
'
' Every value shown went to the controller and came back from it. The script
' checks each one and ends with the line DONE and exit code 0.
Option Explicit

Const VARIABLES = &H2000
Const FREE = &H2040

Dim netId, port
netId = "127.0.0.1.1.1"
port = 7000
If WScript.Arguments.Count > 0 Then netId = WScript.Arguments(0)
If WScript.Arguments.Count > 1 Then port = CLng(WScript.Arguments(1))

Sub Check(ok, what, code)
  If Not ok Then
    WScript.Echo "  UNEXPECTED: " & what
    WScript.Quit code
  End If
End Sub

Sub Say(text)
  WScript.Echo text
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

Dim o, e, v, n, a, state
Dim status   ' names and explains any error number: status.Describe(Err.Number)
Set status = CreateObject("DaZozozo.Status")
Set o = CreateObject("DaZozozo.DaZozozoSync")
On Error Resume Next
o.ConnectTo netId, port
e = Err.Number
On Error GoTo 0
Check e = 0, "ConnectTo """ & netId & """, " & port & " failed: " & status.Describe(e), 2
Say "1. Connected to the controller at net address " & netId & ", port " & port & "."

Say ""
Say "2. By name: the controller says each variable's type, the script needs no address."
v = o.ReadVar("Tank.name")
Say "   Tank.name    = """ & v & """"
Check TypeName(v) = "String", "Tank.name is a " & TypeName(v), 3
v = o.ReadVar("Line.speed")
Say "   Line.speed   = " & v & "  (" & TypeName(v) & ")"
Check v = 12.5, "Line.speed is " & v, 4
n = o.ReadVar("Line.counter")
Say "   Line.counter = " & n
o.WriteVar "Line.counter", n + 10
v = o.ReadVar("Line.counter")
Say "   WriteVar ""Line.counter"", " & (n + 10) & "  ->  read back " & v
Check v = n + 10, "Line.counter read back " & v, 5

Say ""
Say "3. By address: the same memory at index group &H2000, offset 0 (Line.counter)."
v = o.ReadInt32(VARIABLES, 0)
Say "   ReadInt32(&H2000, 0)   = " & v
Check v = n + 10, "ReadInt32 at Line.counter is " & v, 6
o.WriteInt32 VARIABLES, 0, 2026
Say "   WriteInt32 &H2000, 0, 2026  ->  ReadVar(""Line.counter"") = " & o.ReadVar("Line.counter")
Check o.ReadVar("Line.counter") = 2026, "Line.counter after WriteInt32", 7
o.WriteReal64 FREE, 0, 3.14159
v = o.ReadReal64(FREE, 0)
Say "   WriteReal64 &H2040, 0, 3.14159  ->  ReadReal64 = " & v
Check v = 3.14159, "ReadReal64 is " & v, 8

Say ""
Say "4. An array: many values in one request."
a = o.ReadArrayOfInt32(VARIABLES, 81024, 5)
Say "   ReadArrayOfInt32(&H2000, 81024, 5) = " & Joined(a) & "  (Mix.table32)"
Check UBound(a) = 4 And a(4) = 4000, "Mix.table32 reads " & Joined(a), 9
o.WriteArrayOfInt16 FREE, 16, Array(100, 200, 300, 400)
a = o.ReadArrayOfInt16(FREE, 16, 4)
Say "   WriteArrayOfInt16 &H2040, 16, Array(100, 200, 300, 400)  ->  read back " & Joined(a)
Check Joined(a) = "100, 200, 300, 400", "the array read back " & Joined(a), 10

Say ""
Say "5. The run state (5 run, 6 stop)."
state = o.ReadQelState()
Say "   ReadQelState() = " & state
o.WriteQelState 6
Say "   WriteQelState 6  ->  ReadQelState() = " & o.ReadQelState()
Check o.ReadQelState() = 6, "the run state did not change to 6", 11
o.WriteQelState state
Say "   WriteQelState " & state & "  ->  ReadQelState() = " & o.ReadQelState()
Check o.ReadQelState() = state, "the run state was not restored", 12

Say ""
Say "6. When something is wrong, the script gets a runtime error with a number."
On Error Resume Next
v = o.ReadVar("Line.noSuchVariable")
e = Err.Number
On Error GoTo 0
Say "   ReadVar(""Line.noSuchVariable"") raised " & status.Name(e) & ": no such variable"
Check e = -2147219453, "the unknown name raised " & e, 13

Set o = Nothing

Say ""
Say "7. A list: variables and an area read in one ReadAll, written in one WriteAll;"
Say "   each item has its own result, so the unknown name fails only itself."
Dim l, values, names, i
Set l = CreateObject("DaZozozo.DaZozozoList")
l.ConnectTo netId, port
names = Array("Line.counter", "Line.speed", "Tank.name", "Line.noSuchVariable", "&H2040, 16 (4 x Int16)")
For i = 0 To 3
  v = l.AddVar(names(i))
Next
v = l.AddArea(FREE, 16, 2, 4)   ' 2: Int16, as ReadVar reports the type
values = l.ReadAll()
For i = 0 To l.Count - 1
  If IsArray(values(i)) Then v = Joined(values(i)) Else v = values(i)
  Say "   " & names(i) & " = " & v & "   Result(" & i & ") = " & status.Name(l.Result(i))
Next
Check values(0) = 2026 And Joined(values(4)) = "100, 200, 300, 400", "the list read " & values(0), 14
Check IsEmpty(values(3)) And l.Result(3) = -2147219453, "the unknown name's result " & l.Result(3), 15
' WriteAll writes every item it can, then raises an error when any item
' was not written: here the unknown name. Result(i) says which.
On Error Resume Next
l.WriteAll Array(values(0) + 1, values(1), values(2), 0, Array(1, 2, 3, 4))
e = Err.Number
On Error GoTo 0
Say "   WriteAll: " & status.Name(e) & ", " & l.Failed & " item not written: " & names(3)
Check e = -2147219264 And l.Failed = 1, "WriteAll gave " & status.Describe(e), 17
values = l.ReadAll()
Say "   WriteAll Array(2027, 12.5, ""..."", 0, Array(1, 2, 3, 4))  ->  Line.counter = " & values(0) & _
    ", the area = " & Joined(values(4))
Check values(0) = 2027 And Joined(values(4)) = "1, 2, 3, 4", "the list read back " & values(0), 16
Set l = Nothing

Say ""
Say "DONE"
WScript.Quit 0
