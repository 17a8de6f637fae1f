' Variables by name: the controller says each variable's type and size, so
' the script needs neither its address nor its type.
'
'   cscript //nologo examples\vbs\by_name.vbs [net id] [target port]
Option Explicit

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

Dim o, e, name, v, n
Dim status   ' names and explains any error number: status.Describe(Err.Number)
Set status = CreateObject("DaZozozo.Status")
Set o = CreateObject("DaZozozo.DaZozozoSync")
On Error Resume Next
o.ConnectTo netId, port
e = Err.Number
On Error GoTo 0
Check e = 0, "ConnectTo failed: " & status.Describe(e), 2
WScript.Echo "connected to " & netId & ", port " & port

' The value's type follows the variable's type on the controller.
For Each name In Array("Line.counter", "Line.speed", "Line.flag", "Tank.level", "Line.ratio", _
                       "Line.byte", "Line.word", "Tank.name")
  v = o.ReadVar(name)
  WScript.Echo "ReadVar(""" & name & """) = " & v & "  (" & TypeName(v) & ")"
Next
Check TypeName(o.ReadVar("Line.speed")) = "Double", "Line.speed is not a Double", 3
Check TypeName(o.ReadVar("Tank.name")) = "String", "Tank.name is not a String", 4

' Read, change, read back.
n = o.ReadVar("Line.counter")
o.WriteVar "Line.counter", n + 1
WScript.Echo "Line.counter: " & n & " -> " & o.ReadVar("Line.counter")
Check o.ReadVar("Line.counter") = n + 1, "Line.counter did not count", 5

o.WriteVar "Line.message", "written at " & Time
WScript.Echo "Line.message = """ & o.ReadVar("Line.message") & """"
Check Left(o.ReadVar("Line.message"), 11) = "written at ", "Line.message", 6

' Values are converted to the variable's type: text to a number here.
o.WriteVar "Tank.level", "-42"
WScript.Echo "WriteVar ""Tank.level"", ""-42""  ->  " & o.ReadVar("Tank.level") & " (" & TypeName(o.ReadVar("Tank.level")) & ")"
Check o.ReadVar("Tank.level") = -42, "Tank.level", 7

' Unsigned 16-bit: written as 40000, read as the Integer with the same bits.
o.WriteVar "Line.word", 40000
v = o.ReadVar("Line.word")
If v < 0 Then n = v + 65536 Else n = v
WScript.Echo "Line.word reads " & v & ", that is " & n & " unsigned"
Check n = 40000, "Line.word", 8

' An unknown name is a runtime error with the controller's number.
On Error Resume Next
v = o.ReadVar("Line.noSuchVariable")
e = Err.Number
On Error GoTo 0
WScript.Echo "ReadVar(""Line.noSuchVariable""): " & status.Name(e) & " (no such variable)"
Check e = -2147219453, "the unknown name gave " & e, 9

Set o = Nothing
WScript.Echo "DONE"
WScript.Quit 0
