' A restaurant receipt through the registered control on COM1, late bound as script hosts do.
' Prints one line per step and "PASS receipt.vbs" at the end: the script host itself reports
' success whatever happens, so the caller looks for that line.
Option Explicit
Dim fp, r, op, desc
Set fp = CreateObject("Corvane.CorvaneControl")

Sub Check(cond, what)
  If Not cond Then
    WScript.Echo "FAIL " & what
    WScript.Quit 1
  End If
  WScript.Echo "ok " & what
End Sub

Check fp.COMPort = 1, "fresh COMPort is 1"
Check fp.Settings = "9600,n,8,1", "fresh Settings"
Check fp.EuroSettings = 0, "fresh EuroSettings"
Check fp.Major = 1 And fp.Minor = 0 And fp.Revision = 21, "version 1.0.21"
Check fp.opApriCassetto(1) = 5, "commands refused while the currency mode is unset"

fp.EuroSettings = 2
fp.PortOpen
Check fp.PortIsOpen, "port open"

' Variables pass by reference (VT_BYREF|VT_VARIANT), literals by value; both must work.
op = 1
desc = "PIZZA MARGHERITA"
Check fp.opReparto(op, desc, 7.5, 1) = 0, "opReparto PIZZA MARGHERITA 7.50"
' Amounts come back in the printer's smallest unit: cents in Euro mode.
Check fp.LastImp = 750, "LastImp 750 after the sale"
Check fp.opRepartoQInt(1, "ACQUA NATURALE", 2, 1.5, 2) = 0, "opRepartoQInt 2 x ACQUA NATURALE"
Check fp.opReparto(1, "TIRAMISU", 4, 1, 1) = 0, "opReparto TIRAMISU with TipoPrezzo"
Check fp.opSubTot(1) = 0, "opSubTot"
Check fp.opContante(1, 20) = 0, "opContante 20"
Check fp.LastRest = 550, "LastRest 550"
Check fp.LastOPCode = 1172, "paid with change (OP_CODE_CONT_REST)"
Check fp.LastNumSF > 0, "a fiscal receipt number"
fp.PortClose
Check Not fp.PortIsOpen, "port closed"
WScript.Echo "PASS receipt.vbs"
