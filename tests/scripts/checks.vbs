' The checks that the VBScript suites share (tests/e2e, tests/modbus). The
' runner puts this file before a suite's own text (run_script.sh --with):
' Wine's VBScript can neither include a file nor run one with Execute or
' ExecuteGlobal, and knows no .wsf jobs.
'
' Every check counts itself in `checks`; a failed one prints a FAIL line and
' counts in `failures`. A suite ends with its summary and its marker line.
' Option Explicit is here, as a script's first statement, for every suite.
Option Explicit

Dim failures, checks
failures = 0
checks = 0

Sub Fail(label, message)
  failures = failures + 1
  WScript.Echo "FAIL " & label & ": " & message
End Sub

' One condition.
Sub Check(label, ok, message)
  checks = checks + 1
  If Not ok Then Fail label, message
End Sub

Function Show(v)
  If IsArray(v) Then
    Show = "array"
  ElseIf IsObject(v) Then
    Show = "object"
  ElseIf IsNull(v) Then
    Show = "Null"
  ElseIf IsEmpty(v) Then
    Show = "Empty"
  Else
    Show = TypeName(v) & " " & v
  End If
End Function

' A value of the right automation type and value (an Empty one has no value
' to compare).
Sub Expect(label, actual, typeName_, expected)
  checks = checks + 1
  If IsArray(actual) Or IsObject(actual) Then
    Fail label, "expected " & typeName_ & " " & expected & ", got an array or object"
  ElseIf TypeName(actual) <> typeName_ Then
    Fail label, "expected " & typeName_ & " " & expected & ", got " & Show(actual)
  ElseIf typeName_ <> "Empty" Then
    If actual <> expected Then Fail label, "expected " & typeName_ & " " & expected & ", got " & Show(actual)
  End If
End Sub

' The error number of a call: 0, or what the script saw.
Sub ExpectErr(label, actual, expected)
  checks = checks + 1
  If actual <> expected Then
    Fail label, "expected error " & expected & " (0x" & Hex(expected) & "), got " & actual & _
         " (0x" & Hex(actual) & ")"
  End If
End Sub

' An array as the array reads hand it out: lower bound 0, elements of one
' type, these values.
Sub ExpectArray(label, actual, typeName_, expected)
  Dim i
  checks = checks + 1
  If Not IsArray(actual) Then
    Fail label, "expected an array, got " & Show(actual)
    Exit Sub
  End If
  If LBound(actual) <> 0 Or UBound(actual) <> UBound(expected) Then
    Fail label, "expected bounds 0.." & UBound(expected) & ", got " & LBound(actual) & ".." & UBound(actual)
    Exit Sub
  End If
  For i = 0 To UBound(expected)
    If TypeName(actual(i)) <> typeName_ Then
      Fail label & "(" & i & ")", "expected " & typeName_ & ", got " & Show(actual(i))
    ElseIf actual(i) <> expected(i) Then
      Fail label & "(" & i & ")", "expected " & expected(i) & ", got " & actual(i)
    End If
  Next
End Sub

' ---- the suite ----
