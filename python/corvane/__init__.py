"""Corvane for Python: a fiscal cash-register printer on a serial line.

    import corvane
    from decimal import Decimal

    with corvane.Control(device="/dev/ttyUSB0", settings="9600,n,8,1",
                         euro_settings=corvane.EPS_EUROSETTINGS_EURO) as fp:
        fp.opReparto(CodOpr=1, DescProd="CAFFÈ", Prezzo=Decimal("1.20"), Rep=1)
        fp.opContante(1, Decimal("2"))
        print(fp.LastRest)                        # Decimal('0.80')

corvane.Control has one method per printer command, with the parameters, types and defaults
of the command tables (docs/reference.md), and one read-only property per result register.
Amounts are decimal.Decimal (or int) in the currency's own unit, in and out, never float. A
failed command raises a corvane.Error (corvane.errors); check=False returns its result code.
While a command waits for the printer other Python threads run. The receipt layer runs whole
documents exactly once (run_receipt); corvane.aio has an asyncio Control, corvane.client a
client of corvane-server.
"""

from __future__ import annotations

import contextlib
import threading
from decimal import Decimal
from types import TracebackType
from typing import Any, Callable, Iterator, Optional, Union

from . import errors
from ._corvane import EPS_EUROSETTINGS_EURO, EPS_EUROSETTINGS_LIRE, EPS_EUROSETTINGS_UNKNOWN
from . import _corvane
from .errors import (ArgumentError, ArgumentTypeError, BusyError, CurrencyNotSetError, Error,
                     LineError, NotConnectedError, PortClosedError, PrinterError, ReplyError,
                     TimeoutError)
from .receipt import (Amount, AdjustmentKind, Item, ItemKind, Payment, PaymentKind, Progress, Receipt,
                      ReceiptOutcome, Reconciliation, Status, SubtotalAdjustment)
from . import receipt as _receipt

# corvane.TimeoutError stays out of `from corvane import *`, which would hide the builtin.
__all__ = [
    "Control", "ReceiptSession", "Amount", "EPS_EUROSETTINGS_UNKNOWN", "EPS_EUROSETTINGS_LIRE",
    "EPS_EUROSETTINGS_EURO", "Error", "PrinterError", "NotConnectedError", "PortClosedError",
    "ReplyError", "CurrencyNotSetError", "ArgumentError", "ArgumentTypeError",
    "LineError", "BusyError", "Receipt", "Item", "ItemKind", "Payment", "PaymentKind",
    "SubtotalAdjustment", "AdjustmentKind", "Progress", "Reconciliation", "ReceiptOutcome",
    "Status", "check_receipt", "summarize_steps",
]

_FINAL = (Status.PRINTED, Status.REFUSED, Status.VOIDED)


def check_receipt(document: Receipt) -> str:
    """The first problem of a document (naming its field), or "" when it can be run."""
    return _corvane.check_receipt(_receipt.document(document))


def summarize_steps(document: Receipt) -> list[dict[str, Any]]:
    """The steps a run of the document sends, in order, for a till's screen."""
    return _corvane.summarize_steps(_receipt.document(document))


class Control(_corvane.Control):
    """A fiscal printer on a serial line.

    `with corvane.Control(...) as fp:` opens the port and closes it at the end of the block.
    Use a control from one thread at a time; another thread's call while a command waits
    raises corvane.BusyError (corvane.aio.Control queues calls on one thread instead).
    """

    def __init__(self, device: Optional[str] = None, *, settings: Optional[str] = None,
                 com_port: Optional[int] = None, euro_settings: int = EPS_EUROSETTINGS_UNKNOWN,
                 on_error: Optional[Callable[[int, int], object]] = None) -> None:
        super().__init__(device, settings=settings, com_port=com_port,
                         euro_settings=euro_settings, on_error=on_error)
        self._runs: dict[str, tuple[Receipt, ReceiptOutcome]] = {}
        self._runs_lock = threading.Lock()

    def __enter__(self) -> Control:
        self.PortOpen()
        return self

    def __exit__(self, exc_type: Optional[type[BaseException]],
                 exc: Optional[BaseException], tb: Optional[TracebackType]) -> None:
        self.PortClose()

    # --- The receipt layer ---

    def run_receipt(self, document: Receipt, *, request_id: Optional[str] = None,
                    on_progress: Optional[Callable[[Progress], object]] = None,
                    on_command: Optional[Callable[[str], object]] = None,
                    printer_known_idle: bool = False) -> ReceiptOutcome:
        """Runs a receipt document exactly once and says what the printer did.

        Never raises for the printer's or the line's sake: the outcome tells (status, message,
        printer_text, remedy, total, change, receipt_number). A document the layer refuses ends
        REFUSED with the field named and nothing sent. With `request_id`, a second call with the
        same id on this control does not print again: it returns the first run's outcome when
        that run ended, or resumes it when it waits for the printer or needs attention.
        on_progress is called with the Progress before each step and after it settles (store it
        to resume after a crash); on_command with one log line per command sent.
        """
        doc = _receipt.document(document)
        if request_id is not None:
            with self._runs_lock:
                earlier = self._runs.get(request_id)
            if earlier is not None:
                if earlier[0] != document:
                    raise ArgumentError(
                        f"request_id {request_id!r} was used for another document")
                if earlier[1].status in _FINAL:
                    return earlier[1]
                return self._layer(document, doc, earlier[1].progress, "resume", on_progress,
                                   on_command, printer_known_idle, request_id)
        return self._layer(document, doc, None, "run", on_progress, on_command,
                           printer_known_idle, request_id)

    def resume_receipt(self, document: Receipt, progress: Progress, *,
                       on_progress: Optional[Callable[[Progress], object]] = None,
                       on_command: Optional[Callable[[str], object]] = None,
                       request_id: Optional[str] = None) -> ReceiptOutcome:
        """Goes on from a run's progress: once the operator cleared the stop (paper, off
        line), or after the host was stopped mid-run. The document must be the same one."""
        return self._layer(document, _receipt.document(document), progress, "resume",
                           on_progress, on_command, False, request_id)

    def abandon_receipt(self, document: Receipt, progress: Progress, *,
                        on_command: Optional[Callable[[str], object]] = None,
                        request_id: Optional[str] = None) -> ReceiptOutcome:
        """Gives up a run that waits or needs attention: voids the receipt open on the
        printer."""
        return self._layer(document, _receipt.document(document), progress, "abandon", None,
                           on_command, False, request_id)

    def _layer(self, document: Receipt, doc: dict[str, Any], progress: Optional[Progress],
               mode: str, on_progress: Optional[Callable[[Progress], object]],
               on_command: Optional[Callable[[str], object]], printer_known_idle: bool,
               request_id: Optional[str]) -> ReceiptOutcome:
        sink = None
        if on_progress is not None:
            callback = on_progress

            def sink(p: dict[str, Any]) -> None:
                callback(_receipt.progress_of(p))

        raw = _corvane.run_receipt(self, doc, None if progress is None else vars(progress),
                                   mode, sink, on_command, printer_known_idle)
        outcome = _receipt.outcome_of(raw)
        if request_id is not None:
            with self._runs_lock:
                self._runs[request_id] = (document, outcome)
        return outcome

    @contextlib.contextmanager
    def receipt(self, operator: int = 1) -> Iterator[ReceiptSession]:
        """A receipt sent line by line inside a `with` block:

            with fp.receipt() as r:
                r.sale("CAFFÈ", Decimal("1.20"))
                r.pay()                      # cash, exactly what is due

        When the block raises, or ends before a payment closed the receipt, the receipt it
        opened is voided (opVoidTot), so that no receipt is left open on the printer; the
        exception then carries a note saying whether the void was confirmed.
        """
        session = ReceiptSession(self, operator)
        try:
            yield session
        except BaseException as exc:
            if session.opened and not session.closed:
                exc.add_note(session.void())
            raise
        if session.opened and not session.closed:
            raise Error("the receipt was not paid in full: " + session.void())


# The reply opcodes of a payment that closed the receipt (change given), and the card's.
_CLOSING_OPCODES = {1172, 1174, 1176, 1180, 1177}


class ReceiptSession:
    """The lines of one receipt, sent as they are called (see Control.receipt)."""

    def __init__(self, control: Control, operator: int) -> None:
        self.control = control
        self.operator = operator
        self.opened = False  # a line may have reached the printer
        self.closed = False  # a payment closed the receipt

    def sale(self, description: str, price: Amount, department: int = 1,
             quantity: Union[int, float, Decimal] = 1) -> Decimal:
        """Sells an item; returns the line's amount as the printer booked it."""
        fp = self.control
        self.opened = True
        if quantity == 1:
            fp.opReparto(self.operator, description, price, department)
        elif isinstance(quantity, int) or (isinstance(quantity, Decimal)
                                           and quantity == quantity.to_integral_value()):
            fp.opRepartoQInt(self.operator, description, int(quantity), price, department)
        else:
            fp.opRepartoQDec(self.operator, description, float(quantity), price, department)
        return fp.LastImp

    def discount(self, amount: Amount) -> None:
        """Takes an amount off the subtotal."""
        self.control.opSubTotAbbuono(self.operator, amount)

    def subtotal(self) -> Decimal:
        """The receipt's subtotal (or what is still due once payment began)."""
        fp = self.control
        fp.opSubTot(self.operator)
        return fp.LastSubTotFisc if fp.LastOPCode == 1051 else fp.LastRim

    def pay(self, amount: Amount = 0) -> Decimal:
        """Pays in cash (0 pays exactly what is due); returns the change, 0 while some is
        still due."""
        fp = self.control
        fp.opContante(self.operator, amount)
        if fp.LastOPCode in _CLOSING_OPCODES:
            self.closed = True
            return fp.LastRest
        return Decimal(0)

    def pay_card(self, card: int = 1) -> None:
        """Pays what is due with card `card` of the printer's card table."""
        fp = self.control
        fp.opCredCC(self.operator, card)
        self.closed = True

    def void(self) -> str:
        """Voids the receipt; says what the printer answered."""
        try:
            result = self.control.opVoidTot(self.operator, check=False)
        except Error as err:
            return f"voiding the open receipt failed: {err}"
        self.closed = True
        if result == 0:
            return "the open receipt was voided"
        return f"voiding the open receipt returned {result}: check the printer"
