' After unregistration the ProgID no longer resolves. Prints "PASS unregistered.vbs".
On Error Resume Next
Set fp = CreateObject("Corvane.CorvaneControl")
If Err.Number = 429 Then
  WScript.Echo "PASS unregistered.vbs"
Else
  WScript.Echo "FAIL CreateObject gave error " & Err.Number
End If
