"""A receipt on the printer at /dev/ttyUSB0 (or the device given), from Python."""
import sys
from decimal import Decimal

import corvane

device = sys.argv[1] if len(sys.argv) > 1 else "/dev/ttyUSB0"
with corvane.Control(device, settings="9600,n,8,1",
                     euro_settings=corvane.EPS_EUROSETTINGS_EURO) as fp:
    fp.opReparto(CodOpr=1, DescProd="MARGHERITA", Prezzo=Decimal("7.50"), Rep=1)
    fp.opReparto(CodOpr=1, DescProd="CAFFÈ", Prezzo=Decimal("1.20"), Rep=1)
    fp.opSubTot(1)
    fp.opContante(1, Decimal("10"))
    print("change", fp.LastRest)  # change 1.30
