' The holder of the connection lock test: connects an object, which keeps
' the machine-wide connection mutex for as long as it lives, says so by
' creating the file "held" in the shared folder, and releases the object
' when the file "release" appears there (or after 60 s at most). Wine's
' cscript has no WScript.Sleep; the holder pauses with a read that the soft
' controller answers after 100 ms (lock.json).
'
'   cscript //nologo lock_holder.vbs <net id> <shared folder>
Option Explicit
Dim fso, o, e, shared, i
shared = WScript.Arguments(1)
Set fso = CreateObject("Scripting.FileSystemObject")
Set o = CreateObject("DaZozozo.DaZozozoSync")
On Error Resume Next
o.ConnectTo WScript.Arguments(0), 7000
e = Err.Number
On Error GoTo 0
If e <> 0 Then
  WScript.Echo "holder: ConnectTo failed with " & e
  WScript.Quit 2
End If
WScript.Echo "holder: connected, value " & o.ReadVar("Line.nInt32")
fso.CreateTextFile(fso.BuildPath(shared, "held"), True).Close
For i = 1 To 600
  If fso.FileExists(fso.BuildPath(shared, "release")) Then Exit For
  e = o.ReadInt8(&H2050, 0)
Next
If Not fso.FileExists(fso.BuildPath(shared, "release")) Then
  WScript.Echo "holder: never told to release"
  WScript.Quit 3
End If
Set o = Nothing
WScript.Echo "holder: released"
WScript.Echo "HOLDER DONE"
WScript.Quit 0
