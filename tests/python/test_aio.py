"""corvane.aio: two printers driven at once from one event loop, each on its own worker
thread, while the loop itself stays free."""

from __future__ import annotations

import asyncio
import time
from decimal import Decimal

import pytest

import corvane
import corvane.aio
from corvane import Item, Payment, Receipt, Status


def test_two_printers_at_once(make_sim):
    bar, kitchen = make_sim(), make_sim()
    # Each printer takes 1.5 s to answer its first sale.
    bar.fault("late-reply=1500@1003")
    kitchen.fault("late-reply=1500@1003")

    async def till(device: str, name: str, spans: dict[str, tuple[float, float]]) -> None:
        async with corvane.aio.Control(device, euro_settings=corvane.EPS_EUROSETTINGS_EURO) as fp:
            start = time.monotonic()
            assert await fp.opReparto(CodOpr=1, DescProd=name, Prezzo=Decimal("2.50"), Rep=1) == 0
            spans[name] = (start, time.monotonic())
            assert fp.LastImp == Decimal("2.50")
            out = await fp.run_receipt(Receipt(items=[Item("ALTRO", Decimal("1"))],
                                               payments=[Payment(Decimal("5"))]),
                                       request_id=name)
            # The receipt layer voids the leftover sale first, then prints its own receipt.
            assert out.status is Status.PRINTED, out.message
            assert out.change == Decimal("4.00")

    async def main() -> int:
        spans: dict[str, tuple[float, float]] = {}
        ticks = 0

        async def ticker() -> None:
            nonlocal ticks
            while True:
                await asyncio.sleep(0.01)
                ticks += 1

        tick = asyncio.create_task(ticker())
        await asyncio.gather(till(bar.device, "BAR", spans), till(kitchen.device, "CUCINA", spans))
        tick.cancel()
        (s1, e1), (s2, e2) = spans["BAR"], spans["CUCINA"]
        assert s1 < e2 and s2 < e1, "the two printers did not wait at the same time"
        return ticks

    ticks = asyncio.run(main())
    assert ticks >= 20, "the event loop was blocked while the printers were waited on"
    assert "BAR" in bar.paper() and "CUCINA" in kitchen.paper()
    assert "CUCINA" not in bar.paper()


def test_errors_arrive_as_exceptions(sim):
    async def main() -> None:
        async with corvane.aio.Control(sim.device, euro_settings=2) as fp:
            with pytest.raises(corvane.PrinterError) as caught:
                await fp.opReparto(1, "X", Decimal("1"), 9)
            assert caught.value.code == 22
            assert await fp.opReparto(1, "X", Decimal("1"), 9, check=False) == -1

    asyncio.run(main())
