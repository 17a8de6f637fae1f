' Lists side by side: while another process (the holder) keeps a connected
' DaZozozoSync, and with it the machine-wide connection lock, this script
' and a partner it starts (list_partner.vbs, a process of its own) each
' connect a DaZozozoList and write and read their own area, both at once.
' A list that waited for the lock would fail its ConnectTo with E_FAIL
' after 15 s. Wine's cscript has no WScript.Sleep: the soft controller
' answers every list's read or write after 50 ms (lists.json), which paces
' the rounds, and a pause is a read of a list of its own.
'
'   cscript //nologo lists_side_by_side.vbs <net id> <shared folder>
Option Explicit
Const TYPE_INT32 = 3
Const kRounds = 20
Dim fso, shell, netId, shared, l, pause, e, i, k, v, values, area, partner, status

netId = WScript.Arguments(0)
shared = WScript.Arguments(1)
Set fso = CreateObject("Scripting.FileSystemObject")

Sub Check(ok, what, code)
  If Not ok Then
    WScript.Echo "FAIL: " & what
    fso.CreateTextFile(fso.BuildPath(shared, "release"), True).Close
    WScript.Quit code
  End If
End Sub

Function Connected(obj)
  On Error Resume Next
  obj.ConnectTo netId, 7000
  Connected = Err.Number
End Function

Function Present(name)
  Present = fso.FileExists(fso.BuildPath(shared, name))
End Function

Set l = CreateObject("DaZozozo.DaZozozoList")
e = Connected(l)
Check e = 0, "the list's ConnectTo while the holder is connected gave " & e, 2
WScript.Echo "list connected beside the holder"
Set pause = CreateObject("DaZozozo.DaZozozoList")
Check Connected(pause) = 0, "the pause list's ConnectTo", 3
pause.AddArea &H2050, 0, TYPE_INT32, 1

partner = fso.BuildPath(fso.GetParentFolderName(WScript.ScriptFullName), "list_partner.vbs")
Set shell = CreateObject("WScript.Shell")
shell.Run """" & WScript.FullName & """ //nologo """ & partner & """ " & netId & " """ & shared & """", 0, False
For i = 1 To 300
  If Present("partner connected") Or Present("partner done") Then Exit For
  v = pause.ReadAll()
Next
Check Present("partner connected"), "the partner did not connect", 4
WScript.Echo "the partner's list connected"

' This script's area: four Int32 at 0x2000 offset 16; the partner's is at 32.
i = l.AddVar("Line.nInt32")
Check l.Result(i) = 0, "AddVar Line.nInt32: " & l.Result(i), 5
l.AddArea &H2000, 16, TYPE_INT32, 4
For k = 1 To kRounds
  area = Array(1000 + k, 2000 + k, 3000 + k, 4000 + k)
  values = Array(123456, area)
  l.WriteAll values
  Check l.Result(0) = 0 And l.Result(1) = 0, "WriteAll in round " & k, 6
  v = l.ReadAll()
  Check v(0) = 123456, "Line.nInt32 read " & v(0) & " in round " & k, 7
  Check v(1)(0) = 1000 + k And v(1)(3) = 4000 + k, "the area read " & v(1)(0) & " in round " & k, 8
Next
Check Not Present("partner done"), "the partner ended before this script's rounds did: not side by side", 9
WScript.Echo "wrote and read " & kRounds & " rounds while the partner did"

For i = 1 To 400
  If Present("partner done") Then Exit For
  v = pause.ReadAll()
Next
Check Present("partner done"), "the partner did not end", 10
status = fso.OpenTextFile(fso.BuildPath(shared, "partner done")).ReadLine
WScript.Echo "the partner: " & status
Check status = "ok", "the partner failed", 11
Check Not Present("release"), "the holder was told to let go too early", 12
fso.CreateTextFile(fso.BuildPath(shared, "release"), True).Close
WScript.Echo "E2E LISTS SIDE BY SIDE PASSED"
WScript.Quit 0
