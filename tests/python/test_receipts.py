"""The receipt layer from Python: a document run exactly once, the outcome as a dataclass,
paper running out and the run resumed, request ids, and the `with fp.receipt()` form that voids
what it opened when its block raises."""

from __future__ import annotations

from decimal import Decimal

import pytest

import corvane
from corvane import Item, Payment, Receipt, Status


def dinner() -> Receipt:
    return Receipt(
        items=[Item("MARGHERITA", Decimal("7.50"), department=1),
               Item("BIRRA MEDIA", Decimal("4.50"), department=2, quantity=2),
               Item("CAFFÈ", Decimal("1.20"), department=1)],
        adjustments=[corvane.SubtotalAdjustment(amount=Decimal("1.70"))],
        payments=[Payment(Decimal("20"))])


def test_a_document_prints_once(sim, fp):
    progress: list[corvane.Progress] = []
    log: list[str] = []
    out = fp.run_receipt(dinner(), on_progress=progress.append, on_command=log.append)
    assert out.status is Status.PRINTED and out.printed
    assert out.total == Decimal("16.00") and out.change == Decimal("4.00")
    assert isinstance(out.total, Decimal)
    assert out.receipt_number is not None and out.receipt_number > 0
    assert out.lines_booked == 3
    assert progress and progress[-1].phase == "closed"
    assert any(line.startswith("opReparto") for line in log)
    assert sim.paper().count("MARGHERITA") == 1


def test_a_refused_document_names_its_field_and_sends_nothing(sim, fp):
    doc = Receipt(items=[Item("PANE", Decimal("1"), quantity=0)], payments=[Payment()])
    assert corvane.check_receipt(doc).startswith("items[0].quantity")
    frames = sim.status()["frames"]
    out = fp.run_receipt(doc)
    assert out.status is Status.REFUSED and "items[0].quantity" in out.message
    assert sim.status()["frames"] == frames
    with pytest.raises(corvane.ArgumentTypeError):
        fp.run_receipt(Receipt(items=[Item("PANE", 1.5)], payments=[Payment()]))  # type: ignore[arg-type]


def test_paper_out_pauses_and_resume_finishes_the_receipt(sim, fp):
    sim.fault("paper-out@1003+1")  # the second sale finds the roll empty
    doc = Receipt(items=[Item("PIZZA", Decimal("8")), Item("ACQUA", Decimal("1.50"), 2),
                         Item("DOLCE", Decimal("4"))],
                  payments=[Payment(Decimal("20"))])
    out = fp.run_receipt(doc, request_id="till-1")
    assert out.status is Status.WAITING_FOR_PRINTER
    assert out.printer_text == "CARTA SCONTRINO"
    assert out.remedy == "Cambiare il rotolo, poi premere Riprendi"
    assert out.lines_booked == 1
    # The operator changes the roll and presses "Riprendi": the same request id goes on.
    out = fp.run_receipt(doc, request_id="till-1")
    assert out.status is Status.PRINTED, out.message
    assert out.change == Decimal("6.50")
    paper = sim.paper()
    assert paper.count("PIZZA") == 1 and paper.count("ACQUA") == 1
    # Asked again, the finished run is not printed again.
    again = fp.run_receipt(doc, request_id="till-1")
    assert again == out and sim.paper() == paper
    with pytest.raises(corvane.ArgumentError):
        fp.run_receipt(dinner(), request_id="till-1")


def test_resume_and_abandon_from_a_stored_progress(sim, fp):
    sim.fault("paper-out@1003+1")
    doc = Receipt(items=[Item("PIZZA", Decimal("8")), Item("ACQUA", Decimal("1.50"), 2)],
                  payments=[Payment()])
    out = fp.run_receipt(doc)
    assert out.status is Status.WAITING_FOR_PRINTER
    voided = fp.abandon_receipt(doc, out.progress)
    assert voided.status is Status.VOIDED


def test_with_receipt_prints_line_by_line(sim, fp):
    with fp.receipt() as r:
        assert r.sale("CAFFÈ", Decimal("1.20")) == Decimal("1.20")
        r.sale("CORNETTO", Decimal("1.30"), department=2, quantity=2)
        assert r.subtotal() == Decimal("3.80")
        assert r.pay(Decimal("5")) == Decimal("1.20")
    assert r.closed
    assert sim.status()["receipt"] == "idle"


def test_with_receipt_voids_when_the_block_raises(sim, fp):
    with pytest.raises(KeyError) as caught:
        with fp.receipt() as r:
            r.sale("CAFFÈ", Decimal("1.20"))
            raise KeyError("the till crashed")
    assert "the open receipt was voided" in caught.value.__notes__
    assert sim.status()["receipt"] == "idle"
    assert "ANNULLATO" in sim.paper()


def test_with_receipt_voids_a_receipt_left_unpaid(sim, fp):
    with pytest.raises(corvane.Error, match="not paid in full"):
        with fp.receipt() as r:
            r.sale("CAFFÈ", Decimal("1.20"))
    assert sim.status()["receipt"] == "idle"
