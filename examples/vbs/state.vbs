' The controller's run state, and a bare command: a write of no data whose
' address alone tells the controller what to do.
'
'   cscript //nologo examples\vbs\state.vbs [net id] [target port]
Option Explicit

Const RUN = 5
Const STOP_ = 6
Const COMMANDS = &H1000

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

Dim o, e, before, now_
Dim status   ' names and explains any error number: status.Describe(Err.Number)
Set status = CreateObject("DaZozozo.Status")
Set o = CreateObject("DaZozozo.DaZozozoSync")
On Error Resume Next
o.ConnectTo netId, port
e = Err.Number
On Error GoTo 0
Check e = 0, "ConnectTo failed: " & status.Describe(e), 2
WScript.Echo "connected to " & netId & ", port " & port

before = o.ReadQelState()
WScript.Echo "ReadQelState() = " & before & "  (" & RUN & " is run, " & STOP_ & " is stop)"

o.WriteQelState STOP_
now_ = o.ReadQelState()
WScript.Echo "WriteQelState " & STOP_ & ", now " & now_
Check now_ = STOP_, "the run state after WriteQelState " & STOP_ & " is " & now_, 3

o.WriteQelState before
WScript.Echo "WriteQelState " & before & ", now " & o.ReadQelState()
Check o.ReadQelState() = before, "the run state was not restored", 4

' WriteCommand is on the object's second interface; scripts reach it as
' any other method.
o.WriteCommand COMMANDS, 1
WScript.Echo "WriteCommand &H1000, 1: accepted"

Set o = Nothing
WScript.Echo "DONE"
WScript.Quit 0
