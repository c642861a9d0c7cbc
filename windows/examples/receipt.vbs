' Prints a small receipt on the fiscal printer on COM1 through CorvaneControl, late bound as any
' script host or VBA does. Run it with: cscript //nologo receipt.vbs [PORT]
' Every command returns 0 when it succeeded; anything else stops the script with its description.
Option Explicit
Dim fp, port, level, code
port = 1
If WScript.Arguments.Count > 0 Then port = CInt(WScript.Arguments(0))

Set fp = CreateObject("Corvane.CorvaneControl")
fp.COMPort = port
fp.Settings = "9600,n,8,1"
fp.EuroSettings = 2   ' amounts in Euro
fp.PortOpen

Sub Run(result, what)
  If result <> 0 Then
    level = result
    code = fp.LastEERR
    WScript.Echo what & " failed: " & fp.GetLastErrorDescription(level, code)
    fp.PortClose
    WScript.Quit 1
  End If
End Sub

Run fp.opReparto(1, "CAFFE ESPRESSO", 1.2, 1), "CAFFE ESPRESSO"
Run fp.opReparto(1, "CORNETTO", 1.5, 1), "CORNETTO"
Run fp.opSubTot(1), "subtotal"
Run fp.opContante(1, 5), "cash"
WScript.Echo "Receipt " & fp.LastNumSF & " printed, change " & FormatNumber(fp.LastRest / 100, 2)
fp.PortClose
