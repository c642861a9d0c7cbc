' Errors as a script sees them: an automation error's number, source and text, and the Italian
' texts of result codes and printer errors (Chr(224) is "à" in the Western code page: Wine's
' VBScript has no ChrW). Prints "PASS errors.vbs" at the end.
Option Explicit
Dim fp, text
Set fp = CreateObject("Corvane.CorvaneControl")

Sub Check(cond, what)
  If Not cond Then
    WScript.Echo "FAIL " & what
    WScript.Quit 1
  End If
  WScript.Echo "ok " & what
End Sub

On Error Resume Next
fp.COMPort = 9
fp.PortOpen
Check Err.Number = &H80040A01, "opening a missing COM9 raises 0x80040A01 (" & Hex(Err.Number) & ")"
Check InStr(Err.Description, "COM9") > 0, "its text names the port: " & Err.Description
Check Err.Source = "Corvane.CorvaneControl", "its source is the control"
Err.Clear
fp.Settings = "9600,x,8,1"
Check Err.Number = &H80040A02, "bad settings raise 0x80040A02 (" & Hex(Err.Number) & ")"
Check InStr(Err.Description, "parity") > 0, "its text names the part: " & Err.Description
Err.Clear
fp.opNoSuchMember 1
Check Err.Number = 438, "an unknown member is 'Object doesn't support this property or method'"
Err.Clear
On Error GoTo 0
Check fp.Settings = "9600,n,8,1", "the refused settings left the old ones"

Check fp.GetLastErrorDescription(5, 0) = "Modalit" & Chr(224) & " Euro/Lire non impostata", "text of OP_ERR_EUROLOCK"
Check fp.GetLastErrorDescription(3, 0) = "Timeout in attesa risposta", "text of OP_ERR_TIMEOUT"
Check fp.GetLastErrorDescription(-1, 12) = "DATI INESISTENTI", "text of printer error 12"
Check fp.GetLastErrorDescription(-1, 32) = "", "no text for printer error 32"

' A printer error reply: a payment with no receipt open.
fp.COMPort = 1
fp.EuroSettings = 2
fp.PortOpen
Check fp.opContante(1) = -1, "payment without a receipt answers EERR"
Check fp.LastEERR = 11, "LastEERR 11"
Check fp.GetLastErrorDescription(-1, fp.LastEERR) = "SEQUENZA ERRATA", "its text"
fp.PortClose
WScript.Echo "PASS errors.vbs"
