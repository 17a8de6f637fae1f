' Variables by name: the controller says each variable's type and size, so
' the script needs neither its address nor its type.
'
'   cscript //nologo examples\vbs\by_name.vbs [net id] [target port]
Option Explicit

Dim netId, port
netId = "127.0.0.1.1.1"
port = 851
If WScript.Arguments.Count > 0 Then netId = WScript.Arguments(0)
If WScript.Arguments.Count > 1 Then port = CLng(WScript.Arguments(1))

Sub Check(ok, what, code)
  If Not ok Then
    WScript.Echo "unexpected: " & what
    WScript.Quit code
  End If
End Sub

Dim o, e, name, v, n
Set o = CreateObject("DaZozozo.DaZozozoSync")
On Error Resume Next
o.ConnectTo netId, port
e = Err.Number
On Error GoTo 0
Check e = 0, "ConnectTo failed with " & e & " (0x" & Hex(e) & ")", 2
WScript.Echo "connected to " & netId & ", port " & port

' The value's type follows the variable's type on the controller.
For Each name In Array("MAIN.counter", "MAIN.speed", "MAIN.flag", "MAIN.level", "MAIN.ratio", _
                       "MAIN.byte", "MAIN.word", "MAIN.name")
  v = o.ReadVar(name)
  WScript.Echo "ReadVar(""" & name & """) = " & v & "  (" & TypeName(v) & ")"
Next
Check TypeName(o.ReadVar("MAIN.speed")) = "Double", "MAIN.speed is not a Double", 3
Check TypeName(o.ReadVar("MAIN.name")) = "String", "MAIN.name is not a String", 4

' Read, change, read back.
n = o.ReadVar("MAIN.counter")
o.WriteVar "MAIN.counter", n + 1
WScript.Echo "MAIN.counter: " & n & " -> " & o.ReadVar("MAIN.counter")
Check o.ReadVar("MAIN.counter") = n + 1, "MAIN.counter did not count", 5

o.WriteVar "MAIN.message", "written at " & Time
WScript.Echo "MAIN.message = """ & o.ReadVar("MAIN.message") & """"
Check Left(o.ReadVar("MAIN.message"), 11) = "written at ", "MAIN.message", 6

' Values are converted to the variable's type: text to a number here.
o.WriteVar "MAIN.level", "-42"
WScript.Echo "WriteVar ""MAIN.level"", ""-42""  ->  " & o.ReadVar("MAIN.level") & " (" & TypeName(o.ReadVar("MAIN.level")) & ")"
Check o.ReadVar("MAIN.level") = -42, "MAIN.level", 7

' Unsigned 16-bit: written as 40000, read as the Integer with the same bits.
o.WriteVar "MAIN.word", 40000
v = o.ReadVar("MAIN.word")
If v < 0 Then n = v + 65536 Else n = v
WScript.Echo "MAIN.word reads " & v & ", that is " & n & " unsigned"
Check n = 40000, "MAIN.word", 8

' An unknown name is a runtime error with the controller's number.
On Error Resume Next
v = o.ReadVar("MAIN.noSuchVariable")
e = Err.Number
On Error GoTo 0
WScript.Echo "ReadVar(""MAIN.noSuchVariable""): error " & e & " (0x" & Hex(e) & ", no such variable)"
Check e = -2147219453, "the unknown name gave " & e, 9

Set o = Nothing
WScript.Echo "DONE"
WScript.Quit 0
