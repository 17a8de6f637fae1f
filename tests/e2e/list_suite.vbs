' End-to-end suite of DaZozozoList in VBScript: variables of mixed types
' and areas read and written together, one bad name among good ones, the
' values checked against what DaZozozoSync's own methods read (the unsigned
' ones as the numbers they are), the error descriptions of failing calls
' and DaZozozo.Status explaining what the script meets, against a soft
' controller that runs tests/e2e/e2e.json. list_dead.vbs has the server that
' dies.
'
' Wine's cscript ends a script silently, with exit code 0, at any uncaught
' error; so every call that may fail goes through a wrapper that returns
' Err.Number, and the script prints its marker and quits with 0 only after
' its last check.
'
'   cscript //nologo list_suite.vbs [net id] [target port]

Const DATA = &H2000
Const BITS = &H2001
Const TYPE_UINT16 = 18
Const TYPE_INT16 = 2
Const TYPE_BOOL = 33
Const DZ_E_UNKNOWN_SYMBOL = -2147219453
' With an error object (the list's), Wine's VBScript shows the HRESULT
' itself, where it would show its own small number for the bare HRESULT.
Const DISP_E_BADINDEX = -2147352565   ' &H8002000B
Const E_INVALIDARG = -2147024809      ' &H80070057
Const DZ_E_ITEMS_NOT_WRITTEN = -2147219264   ' &H800408C0

Dim netId, port
netId = "127.0.0.1.1.1"
port = 7000
If WScript.Arguments.Count > 0 Then netId = WScript.Arguments(0)
If WScript.Arguments.Count > 1 Then port = CLng(WScript.Arguments(1))

' The checks (Fail, Check, Show, Expect, ExpectErr, ExpectArray) are
' tests/scripts/checks.vbs, put before this text by the runner.

Function ConnectE(obj, id, p)
  On Error Resume Next
  obj.ConnectTo id, p
  ConnectE = Err.Number
End Function

Function AddVarE(l, name, ByRef index)
  On Error Resume Next
  index = l.AddVar(name)
  AddVarE = Err.Number
End Function

Function AddAreaE(l, grp, off, kind, count, ByRef index)
  On Error Resume Next
  index = l.AddArea(grp, off, kind, count)
  AddAreaE = Err.Number
End Function

Function ReadAllE(l, ByRef values)
  On Error Resume Next
  values = l.ReadAll()
  ReadAllE = Err.Number
End Function

Dim lastDescription, lastSource

' Err.Number of the call, and its description and source kept.
Function WriteAllE(l, values)
  On Error Resume Next
  l.WriteAll values
  WriteAllE = Err.Number
  lastDescription = Err.Description
  lastSource = Err.Source
End Function

' A failing list call fills Err.Description with the method, the name of
' the HRESULT and what to do; Err.Source names the list.
Sub ExpectDescription(label, start)
  checks = checks + 1
  If Left(lastDescription, Len(start)) <> start Then
    Fail label, "Err.Description is """ & lastDescription & """, not """ & start & "..."""
  ElseIf InStr(lastDescription, "What to do: ") = 0 Then
    Fail label, "Err.Description says nothing of what to do: " & lastDescription
  End If
  If lastSource <> "DaZozozo.DaZozozoList" Then Fail label, "Err.Source is """ & lastSource & """"
End Sub

Function ResultE(l, i, ByRef r)
  On Error Resume Next
  r = l.Result(i)
  ResultE = Err.Number
  lastDescription = Err.Description
  lastSource = Err.Source
End Function

Function BrowseE(l, name, ByRef rows)
  On Error Resume Next
  rows = l.Browse(name)
  BrowseE = Err.Number
  lastDescription = Err.Description
  lastSource = Err.Source
End Function

' The rows' names, types and children flags: "name:type[+]" joined by spaces.
Function RowsText(rows)
  Dim i, s
  s = ""
  For i = 0 To UBound(rows, 1)
    If i > 0 Then s = s & " "
    s = s & rows(i, 0) & ":" & rows(i, 1)
    If rows(i, 2) Then s = s & "+"
  Next
  RowsText = s
End Function

Function ReadVarE(obj, name, ByRef value)
  On Error Resume Next
  value = obj.ReadVar(name)
  ReadVarE = Err.Number
End Function

Dim l, o, i, r, v, values
Set l = CreateObject("DaZozozo.DaZozozoList")
Set o = CreateObject("DaZozozo.DaZozozoSync")
ExpectErr "ConnectTo of the list", ConnectE(l, netId, port), 0
ExpectErr "ConnectTo of an object on the same thread", ConnectE(o, netId, port), 0
Expect "Count of a new list", l.Count, "Long", 0

' ---- mixed items, one bad name among them -----------------------------------
Dim names
names = Array("Line.nInt16", "Line.nUInt16", "Line.fReal64", "No.such.variable", "Line.sText", "Line.bFlag", "Line.nInt8")
For i = 0 To UBound(names)
  ExpectErr "AddVar " & names(i), AddVarE(l, names(i), v), 0
  Expect "index of " & names(i), v, "Long", i
Next
ExpectErr "AddArea of Line.aWords", AddAreaE(l, DATA, 64, TYPE_INT16, 4, v), 0
Expect "index of the word area", v, "Long", 7
ExpectErr "AddArea of IO.bBits", AddAreaE(l, BITS, 0, TYPE_BOOL, 8, v), 0
Expect "Count", l.Count, "Long", 9
ExpectErr "Result of the bad name", ResultE(l, 3, r), 0
Expect "Result of the bad name", r, "Long", DZ_E_UNKNOWN_SYMBOL

ExpectErr "ReadAll", ReadAllE(l, values), 0
checks = checks + 1
If Not IsArray(values) Then
  Fail "ReadAll", "no array: " & Show(values)
Else
  Expect "ReadAll Line.nInt16", values(0), "Integer", -2
  Expect "ReadAll Line.nUInt16", values(1), "Long", 40000
  Expect "ReadAll Line.fReal64", values(2), "Double", 3.25
  Expect "ReadAll of the bad name", values(3), "Empty", Empty
  Expect "ReadAll Line.sText", values(4), "String", "hello"
  Expect "ReadAll Line.bFlag", values(5), "Boolean", True
  Expect "ReadAll Line.nInt8", values(6), "Byte", 255
  ExpectArray "ReadAll Line.aWords", values(7), "Integer", Array(10, 20, 30, 40)
  ExpectArray "ReadAll IO.bBits", values(8), "Boolean", Array(True, False, True, False, False, False, False, True)
  ' Each variable reads as ReadVar reads it, but the unsigned one, which
  ' ReadVar gives as the signed number of the same bits.
  For i = 0 To 6
    If i <> 1 And i <> 3 Then
      ExpectErr "ReadVar " & names(i), ReadVarE(o, names(i), v), 0
      Expect "list and ReadVar agree on " & names(i), values(i), TypeName(v), v
    End If
  Next
End If
For i = 0 To 8
  ExpectErr "Result " & i, ResultE(l, i, r), 0
  If i = 3 Then
    Expect "Result of the bad name after ReadAll", r, "Long", DZ_E_UNKNOWN_SYMBOL
  Else
    Expect "Result " & i & " after ReadAll", r, "Long", 0
  End If
Next
Expect "Item(4)", l.Item(4), "String", "hello"
ExpectErr "Result(9)", ResultE(l, 9, r), DISP_E_BADINDEX
ExpectDescription "Result(9)", "Result: DISP_E_BADINDEX (0x8002000B): "

' ---- WriteAll: every item at once, the bad one skipped ------------------------
Dim words(3)
words(0) = 1 : words(1) = -2 : words(2) = 3.9 : words(3) = 40000
' The bad name is not written: WriteAll says so once it wrote the others.
ExpectErr "WriteAll", WriteAllE(l, Array(-300, 40001, 0.125, 0, "world", False, 7, words, _
                                      Array(False, True, False, True, False, True, False, True))), _
          DZ_E_ITEMS_NOT_WRITTEN
ExpectDescription "WriteAll", "WriteAll: 1 of 9 items were not written (Result(i) tells which); the first, item 3: DZ_E_UNKNOWN_SYMBOL"
Expect "Failed after WriteAll", l.Failed, "Long", 1
ExpectErr "ReadVar Line.nInt16 after WriteAll", ReadVarE(o, "Line.nInt16", v), 0
Expect "Line.nInt16 after WriteAll", v, "Integer", -300
ExpectErr "ReadVar Line.nUInt16 after WriteAll", ReadVarE(o, "Line.nUInt16", v), 0
Expect "Line.nUInt16 after WriteAll", v, "Integer", 40001 - 65536
ExpectErr "ReadVar Line.sText after WriteAll", ReadVarE(o, "Line.sText", v), 0
Expect "Line.sText after WriteAll", v, "String", "world"
ExpectArray "Line.aWords after WriteAll", o.ReadArrayOfInt16(DATA, 64, 4), "Integer", Array(1, -2, 3, -25536)
ExpectArray "IO.bBits after WriteAll", o.ReadArrayOfBool(BITS, 0, 8), "Boolean", _
            Array(False, True, False, True, False, True, False, True)
ExpectErr "Result of the bad name after WriteAll", ResultE(l, 3, r), 0
Expect "Result of the bad name after WriteAll", r, "Long", DZ_E_UNKNOWN_SYMBOL

ExpectErr "WriteAll of too few values", WriteAllE(l, Array(1, 2)), E_INVALIDARG
ExpectDescription "WriteAll of too few values", "WriteAll: E_INVALIDARG (0x80070057): "
ExpectErr "WriteAll of a wrong-sized area", WriteAllE(l, Array(1, 2, 3, 0, "x", True, 7, Array(1, 2), words)), _
          E_INVALIDARG
ExpectErr "Line.nInt16 unchanged by the refused WriteAll", ReadVarE(o, "Line.nInt16", v), 0
Expect "Line.nInt16 unchanged by the refused WriteAll", v, "Integer", -300

'' ---- Browse: the controller's names, one level at a time ---------------------
Dim rows
ExpectErr "Browse of the root", BrowseE(l, "", rows), 0
Expect "Browse of the root: columns", UBound(rows, 2), "Long", 3
Expect "Browse of the root", RowsText(rows), "String", "IO:0+ Line:0+"
Expect "Browse of the root: full name", rows(1, 3), "String", "Line"
ExpectErr "Browse of Line", BrowseE(l, "line", rows), 0
Expect "Browse of Line", RowsText(rows), "String", _
       "aWords:2 bFlag:33 fReal32:4 fReal64:5 nInt16:2 nInt32:3 nInt8:16 nUInt16:18 nUInt32:19 nUInt8:17 sText:30"
Expect "Browse of Line: full name", rows(4, 3), "String", "Line.nInt16"
Expect "Browse of Line: no children", rows(4, 2), "Boolean", False
ExpectErr "ReadVar of a browsed full name", ReadVarE(o, rows(4, 3), v), 0
Expect "ReadVar of a browsed full name", v, "Integer", -300
ExpectErr "Browse of a variable", BrowseE(l, "Line.nInt16", rows), 0
Expect "Browse of a variable: no rows", UBound(rows, 1), "Long", -1
ExpectErr "Browse of an unknown name", BrowseE(l, "No.such", rows), DZ_E_UNKNOWN_SYMBOL
ExpectDescription "Browse of an unknown name", "Browse: DZ_E_UNKNOWN_SYMBOL (0x80040803): "

l.Clear
Expect "Count after Clear", l.Count, "Long", 0

' ---- unsigned values write back as they read ------------------------------
ExpectErr "AddVar Line.nUInt16", AddVarE(l, "Line.nUInt16", v), 0
ExpectErr "AddArea of UInt16", AddAreaE(l, DATA, 64, TYPE_UINT16, 2, v), 0
ExpectErr "WriteAll of unsigned values", WriteAllE(l, Array(65535, Array(40000, 1))), 0
ExpectErr "ReadAll of unsigned values", ReadAllE(l, values), 0
If IsArray(values) Then
  Expect "ReadAll Line.nUInt16 after WriteAll", values(0), "Long", 65535
  ExpectArray "ReadAll of the UInt16 area", values(1), "Long", Array(40000, 1)
End If
l.Clear

' ---- DaZozozo.Status explains what a script meets -------------------------
Dim st, d, bogus
Set st = CreateObject("DaZozozo.Status")
Expect "Describe of DZ_E_ITEMS_NOT_WRITTEN", Left(st.Describe(DZ_E_ITEMS_NOT_WRITTEN), 35), "String", _
       "DZ_E_ITEMS_NOT_WRITTEN (0x800408C0)"
Expect "Name of 429", st.Name(429), "String", "script error 429"
checks = checks + 1
If InStr(st.Describe(429), "install.cmd") = 0 Then Fail "Describe(429)", st.Describe(429)
On Error Resume Next
Set bogus = CreateObject("DaZozozo.NoSuchClass")
d = st.Describe(Err.Number)
On Error GoTo 0
checks = checks + 1
If InStr(d, "not registered for the bitness") = 0 Then Fail "Describe of CreateObject's failure", d
Set st = Nothing

Set l = Nothing
Set o = Nothing

If failures = 0 Then
  WScript.Echo checks & " checks passed"
  WScript.Echo "E2E LIST VBSCRIPT PASSED"
  WScript.Quit 0
End If
WScript.Echo failures & " of " & checks & " checks failed"
WScript.Quit 1
