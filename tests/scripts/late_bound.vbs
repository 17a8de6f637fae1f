' A first script client: creates the class by its ProgIDs and calls it
' late-bound. Before ConnectTo every access method reports the missing
' connection as E_POINTER.
'
' Wine's cscript ends a script silently with exit code 0 on an uncaught
' error, so the script checks each result itself, quits with a distinct code
' on the first wrong one, and prints the marker line only at the very end.
Option Explicit

Const E_POINTER = &H80004003
Const NOT_A_METHOD = 438   ' what VBScript makes of an unknown name

Sub Check(what, actual, expected)
    If actual <> expected Then
        WScript.Echo "FAIL " & what & ": got " & Hex(actual) & ", expected " & Hex(expected)
        WScript.Quit 10
    End If
    WScript.Echo "ok " & what
End Sub

Dim progIds, progId, o, v
progIds = Array("DaZozozo.DaZozozoSync", "DaZozozo.DaZozozoSync.1")
For Each progId In progIds
    On Error Resume Next
    Set o = CreateObject(progId)
    Check "CreateObject(""" & progId & """)", Err.Number, 0
    Err.Clear

    v = o.ReadInt32(&H2000, 0)
    Check "ReadInt32 before ConnectTo", Err.Number, E_POINTER
    Err.Clear

    o.WriteCommand &H2000, 0
    Check "WriteCommand before ConnectTo", Err.Number, E_POINTER
    Err.Clear

    v = o.ReadVar("Line.nCounter")
    Check "ReadVar before ConnectTo", Err.Number, E_POINTER
    Err.Clear

    o.NoSuchMethod 1
    Check "a name the class does not have", Err.Number, NOT_A_METHOD
    Err.Clear
    On Error GoTo 0
    Set o = Nothing
Next

WScript.Echo "DAZOZOZO SCRIPT CLIENT PASSED"
WScript.Quit 0
