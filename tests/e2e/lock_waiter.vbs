' The connection lock across processes: while another process (the holder)
' keeps a connected object, ConnectTo here waits for the machine-wide
' connection mutex and gives up with E_FAIL (-2147467259) after 15 s; once
' the holder has released its object, ConnectTo succeeds.
'
'   cscript //nologo lock_waiter.vbs <net id> <shared folder>
Option Explicit
Const E_FAIL = -2147467259
Dim fso, o, e, shared, netId, v
netId = WScript.Arguments(0)
shared = WScript.Arguments(1)
Set fso = CreateObject("Scripting.FileSystemObject")

Function ConnectE(obj)
  On Error Resume Next
  obj.ConnectTo netId, 7000
  ConnectE = Err.Number
End Function

Set o = CreateObject("DaZozozo.DaZozozoSync")
e = ConnectE(o)
WScript.Echo "ConnectTo while the holder is connected: " & e
fso.CreateTextFile(fso.BuildPath(shared, "release"), True).Close
If e <> E_FAIL Then
  WScript.Echo "FAIL: expected " & E_FAIL & " (E_FAIL)"
  WScript.Quit 2
End If

' The holder lets go within a tenth of a second; ConnectTo waits for it.
e = ConnectE(o)
WScript.Echo "ConnectTo after the holder released: " & e
If e <> 0 Then
  WScript.Echo "FAIL: expected 0"
  WScript.Quit 3
End If
On Error Resume Next
v = o.ReadVar("Line.nInt32")
e = Err.Number
On Error GoTo 0
WScript.Echo "ReadVar after the wait: " & v & " (error " & e & ")"
If e <> 0 Or v <> 123456 Then
  WScript.Echo "FAIL: expected 123456"
  WScript.Quit 4
End If
Set o = Nothing
WScript.Echo "E2E LOCK PASSED"
WScript.Quit 0
