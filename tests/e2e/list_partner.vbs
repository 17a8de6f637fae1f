' The partner of lists_side_by_side.vbs, in a process of its own: connects a
' DaZozozoList while the holder keeps the connection lock, says so with the
' file "partner connected" in the shared folder, writes and reads its own
' area (four Int32 at 0x2000 offset 32) in rounds that the controller paces
' (lists.json), and
' ends by writing "ok" or what failed into the file "partner done".
'
'   cscript //nologo list_partner.vbs <net id> <shared folder>
Option Explicit
Const TYPE_INT32 = 3
Const kRounds = 50
Dim fso, netId, shared, l, e, k, v, failure

netId = WScript.Arguments(0)
shared = WScript.Arguments(1)
Set fso = CreateObject("Scripting.FileSystemObject")

Sub Done(text)
  Dim f
  Set f = fso.CreateTextFile(fso.BuildPath(shared, "partner done.tmp"), True)
  f.WriteLine text
  f.Close
  fso.MoveFile fso.BuildPath(shared, "partner done.tmp"), fso.BuildPath(shared, "partner done")
  WScript.Quit 0
End Sub

Function Connected(obj)
  On Error Resume Next
  obj.ConnectTo netId, 7000
  Connected = Err.Number
End Function

Set l = CreateObject("DaZozozo.DaZozozoList")
e = Connected(l)
If e <> 0 Then Done "ConnectTo gave " & e
fso.CreateTextFile(fso.BuildPath(shared, "partner connected"), True).Close

l.AddArea &H2000, 32, TYPE_INT32, 4
failure = ""
For k = 1 To kRounds
  l.WriteAll Array(Array(-k, -2 * k, -3 * k, -4 * k))
  If l.Result(0) <> 0 Then failure = "WriteAll in round " & k & ": " & l.Result(0)
  If failure <> "" Then Exit For
  v = l.ReadAll()
  If v(0)(0) <> -k Or v(0)(3) <> -4 * k Then failure = "read " & v(0)(0) & " in round " & k
  If failure <> "" Then Exit For
Next
If failure <> "" Then Done failure
Done "ok"
