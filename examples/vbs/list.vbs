' Many values in one round trip: DaZozozo.DaZozozoList reads and writes a
' whole set of variables (by name) and areas (runs at an address) at once.
' Each item has its own result, so one bad name does not fail the others.
'
'   cscript //nologo examples\vbs\list.vbs [net id] [target port]
Option Explicit

Const VARIABLES = &H2000
Const FREE = &H2040       ' plain memory for access by address
Const TYPE_INT32 = 3      ' an area's element type: the data-type codes ReadVar reports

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

' The elements of an array as text (written out, so that any element type
' will do).
Function Listed(a)
  Dim k, s
  s = ""
  For k = 0 To UBound(a)
    If k > 0 Then s = s & ", "
    s = s & a(k)
  Next
  Listed = s
End Function

Dim l, e, i, v, values, names
Dim status   ' names and explains any error number: status.Describe(Err.Number)
Set status = CreateObject("DaZozozo.Status")
Set l = CreateObject("DaZozozo.DaZozozoList")
On Error Resume Next
l.ConnectTo netId, port
e = Err.Number
On Error GoTo 0
Check e = 0, "ConnectTo failed: " & status.Describe(e), 2
WScript.Echo "connected to " & netId & ", port " & port

' Items: variables by name (their handles are taken here, once), the run
' Mix.table32(0 to 4) and five Int32 values of the free area at &H2040.
names = Array("Line.counter", "Line.speed", "Tank.level", "Line.message", "Line.noSuchVariable")
For Each v In names
  i = l.AddVar(v)
Next
i = l.AddArea(VARIABLES, 81024, TYPE_INT32, 5)
i = l.AddArea(FREE, 0, TYPE_INT32, 5)
WScript.Echo l.Count & " items"

' One ReadAll: one value per item, an array for an area, Empty for an item
' that failed; Result(i) says why.
values = l.ReadAll()
For i = 0 To l.Count - 1
  If i < 5 Then
    WScript.Echo names(i) & " = " & values(i) & " (" & TypeName(values(i)) & "), result " & status.Name(l.Result(i))
  Else
    WScript.Echo "area " & i & " = " & Listed(values(i))
  End If
Next
Check TypeName(values(0)) = "Long" And TypeName(values(1)) = "Double" And TypeName(values(2)) = "Integer", _
      "the variables' types", 3
Check IsEmpty(values(4)) And l.Result(4) = -2147219453, "the unknown name", 4
Check values(5)(4) = 4000, "Mix.table32", 5

' One WriteAll: a value for every item, in order. What is not to change is
' written back as it was read. Every item that can be written is; then,
' because the unknown one was not, WriteAll raises DZ_E_ITEMS_NOT_WRITTEN,
' and Failed and Result(i) tell which.
Dim counter
counter = values(0)
On Error Resume Next
l.WriteAll Array(counter + 1, values(1), values(2), "written by a list", 0, values(5), Array(1, 2, 3, 4, 5))
e = Err.Number
On Error GoTo 0
WScript.Echo "WriteAll: " & status.Describe(e)
Check e = -2147219264 And l.Failed = 1 And l.Result(4) = -2147219453, "WriteAll gave " & status.Name(e), 8
values = l.ReadAll()
WScript.Echo "after WriteAll: Line.counter = " & values(0) & ", Line.message = " & values(3) & _
             ", the free area = " & Listed(values(6))
Check values(0) = counter + 1 And values(3) = "written by a list" And values(6)(4) = 5, "the values written", 6

' A values array of the wrong size is refused, and nothing is written.
On Error Resume Next
l.WriteAll Array(1, 2)
e = Err.Number
On Error GoTo 0
WScript.Echo "WriteAll of two values for seven items: " & status.Name(e)
Check e <> 0, "the wrong-sized WriteAll gave no error", 7

l.Clear   ' gives the handles back; so does releasing the list
Set l = Nothing
WScript.Echo "DONE"
WScript.Quit 0
