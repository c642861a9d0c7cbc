"""Receipt documents and their outcomes as dataclasses, for corvane.Control.run_receipt.

A document says what goes on one fiscal receipt; the run sends it one command at a time and
never sends a command again whose outcome is unknown before the printer was asked whether it
booked it (docs/receipts.md). Amounts are decimal.Decimal (or int) in the currency's own unit.
"""

from __future__ import annotations

import dataclasses
import enum
from dataclasses import dataclass, field
from decimal import Decimal
from typing import Any, Optional, Union

Amount = Union[Decimal, int]


class ItemKind(str, enum.Enum):
    SALE = "sale"
    RETURN = "return"
    VOID = "void"


class AdjustmentKind(str, enum.Enum):
    DISCOUNT = "discount"
    PERCENT_SURCHARGE = "percent-surcharge"
    PERCENT_DISCOUNT = "percent-discount"


class PaymentKind(str, enum.Enum):
    CASH = "cash"
    CHEQUE = "cheque"
    CARD = "card"
    TICKET = "ticket"
    CURRENCY = "currency"


class Status(str, enum.Enum):
    PRINTED = "printed"                          # the receipt closed as the document says
    REFUSED = "refused"                          # nothing was booked
    VOIDED = "voided"                            # opened, then voided: it could not be finished
    NEEDS_ATTENTION = "needs-attention"          # the printer's state could not be settled
    WAITING_FOR_PRINTER = "waiting-for-printer"  # paper out, off line, silent: resume it


@dataclass
class Item:
    """One item line: a sale, a return or a void by department."""

    description: str
    price: Amount
    department: int = 1
    quantity: Union[int, float, Decimal] = 1
    kind: ItemKind = ItemKind.SALE
    product_code: str = ""
    percent: float = 0.0  # above 0 a surcharge on this line, below 0 a discount
    descriptions: list[str] = field(default_factory=list)


@dataclass
class SubtotalAdjustment:
    kind: AdjustmentKind = AdjustmentKind.DISCOUNT
    amount: Amount = 0
    percent: float = 0.0


@dataclass
class Payment:
    amount: Amount = 0  # cash 0 pays exactly what is due; a card pays what is due
    kind: PaymentKind = PaymentKind.CASH
    number: int = 0  # the card, ticket type or currency number


@dataclass
class Receipt:
    items: list[Item] = field(default_factory=list)
    payments: list[Payment] = field(default_factory=list)
    adjustments: list[SubtotalAdjustment] = field(default_factory=list)
    trailer_lines: list[str] = field(default_factory=list)
    display_text: str = ""
    operator_number: int = 1
    open_drawer: bool = False


@dataclass(frozen=True)
class Progress:
    """Where a run stands; store it to resume the run after a crash."""

    phase: str = "not-started"
    next_step: int = 0
    in_flight: bool = False
    sends: int = 0
    subtotal: int = 0
    due: int = 0
    last_sale: int = 0
    total: int = 0
    waiting_on: int = 0


@dataclass(frozen=True)
class Reconciliation:
    step: int
    command: str
    cause: str
    finding: str
    action: str


@dataclass(frozen=True)
class ReceiptOutcome:
    status: Status
    message: str
    result: int
    printer_error: int
    receipt_number: Optional[int]
    total: Decimal
    change: Decimal
    voided_leftover: bool
    line_failed: bool
    drawer_opened: bool
    drawer_problem: str
    reconciliations: tuple[Reconciliation, ...]
    progress: Progress
    printer_text: str
    remedy: str
    remedy_en: str
    lines_booked: int
    action: str
    action_en: str

    @property
    def printed(self) -> bool:
        return self.status is Status.PRINTED


def _value(v: Any) -> Any:
    return v.value if isinstance(v, enum.Enum) else v


def document(receipt: Receipt) -> dict[str, Any]:
    """The document as the extension reads it: plain values, kinds as their names."""
    if not isinstance(receipt, Receipt):
        from .errors import ArgumentTypeError

        raise ArgumentTypeError(f"a corvane.Receipt is needed, not {type(receipt).__name__}")

    def plain(obj: Any) -> dict[str, Any]:
        return {f.name: _value(getattr(obj, f.name)) for f in dataclasses.fields(obj)}

    out = plain(receipt)
    out["items"] = [plain(i) for i in receipt.items]
    out["payments"] = [plain(p) for p in receipt.payments]
    out["adjustments"] = [plain(a) for a in receipt.adjustments]
    for item in out["items"]:
        if isinstance(item["quantity"], Decimal):
            item["quantity"] = float(item["quantity"])
    return out


def progress_of(d: dict[str, Any]) -> Progress:
    return Progress(**d)


def outcome_of(d: dict[str, Any]) -> ReceiptOutcome:
    d = dict(d)
    d["status"] = Status(d["status"])
    d["progress"] = Progress(**d["progress"])
    d["reconciliations"] = tuple(Reconciliation(**r) for r in d["reconciliations"])
    return ReceiptOutcome(**d)
