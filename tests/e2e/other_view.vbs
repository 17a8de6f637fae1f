' A route written under HKLM by the 32-bit reg.exe of 64-bit Windows lands in
' the 32-bit registry view (WOW6432Node), which no router reads: ConnectTo
' fails with DZ_E_ROUTE_IN_OTHER_VIEW, not with a bare "no route", and
' DaZozozo.Status says how to write the route where it is read.
'
'   cscript //nologo other_view.vbs NETID
Option Explicit
Const DZ_E_ROUTE_IN_OTHER_VIEW = -2147219322   ' &H80040886

Dim o, st, e, d, failures
failures = 0
Set o = CreateObject("DaZozozo.DaZozozoSync")
Set st = CreateObject("DaZozozo.Status")
On Error Resume Next
o.ConnectTo WScript.Arguments(0), 7000
e = Err.Number
On Error GoTo 0
d = st.Describe(e)
If e <> DZ_E_ROUTE_IN_OTHER_VIEW Then
  WScript.Echo "FAIL ConnectTo gave " & d
  failures = failures + 1
End If
If InStr(d, "/reg:64") = 0 Then
  WScript.Echo "FAIL Describe says nothing of where to write the route: " & d
  failures = failures + 1
End If
Set o = Nothing
If failures = 0 Then
  WScript.Echo "E2E OTHER VIEW PASSED"
  WScript.Quit 0
End If
WScript.Quit 1
