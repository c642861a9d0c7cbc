// A restaurant receipt through the registered control on COM1, from JScript. Prints one line per
// step and "PASS receipt.js" at the end: the script host reports success whatever happens, so
// the caller looks for that line.
var fp = WScript.CreateObject("Corvane.CorvaneControl");

function check(cond, what) {
  if (!cond) {
    WScript.Echo("FAIL " + what);
    WScript.Quit(1);
  }
  WScript.Echo("ok " + what);
}

fp.EuroSettings = 2;
fp.PortOpen();
check(fp.PortIsOpen(), "port open");
check(fp.opReparto(1, "LASAGNE AL FORNO", 9, 1) == 0, "opReparto LASAGNE AL FORNO 9.00");
check(fp.LastImp == 900, "LastImp 900");
check(fp.opRepartoQInt(1, "VINO ROSSO CALICE", 2, 4.5, 1) == 0, "opRepartoQInt 2 x VINO ROSSO CALICE");
check(fp.opDescAgg(1, "SERVIZIO AL TAVOLO") == 0, "opDescAgg");
check(fp.opCredCC(1, 1) == 0, "opCredCC card 1");
check(fp.LastNumSF > 0, "a fiscal receipt number");
fp.PortClose();
check(!fp.PortIsOpen(), "port closed");
WScript.Echo("PASS receipt.js");
