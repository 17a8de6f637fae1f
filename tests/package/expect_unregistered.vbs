' After uninstall.cmd: creating the class by its ProgID must fail with 429
' ("ActiveX component can't create object"), as for any unknown class.
' Prints the marker and exits 0 only then.
Option Explicit
Dim o, e
On Error Resume Next
Set o = CreateObject("DaZozozo.DaZozozoSync")
e = Err.Number
On Error GoTo 0
If e = 0 Then
  WScript.Echo "DaZozozo.DaZozozoSync was created after uninstall"
  WScript.Quit 1
End If
If e <> 429 Then
  WScript.Echo "CreateObject failed with " & e & " (0x" & Hex(e) & "), expected 429"
  WScript.Quit 2
End If
WScript.Echo "NOT REGISTERED AS EXPECTED"
WScript.Quit 0
