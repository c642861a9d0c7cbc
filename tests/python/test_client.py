"""corvane.client against corvane-server on a virtual printer: a receipt submitted with a
request id, submitted again safely, waited for, and seen in the event stream."""

from __future__ import annotations

import asyncio
import os
import subprocess
from decimal import Decimal

import pytest

import corvane
from corvane import Item, Payment, Receipt
from corvane.client import Server, ServerError, receipt_json


@pytest.fixture
def server(sim, tmp_path):
    proc = subprocess.Popen(
        [os.environ["CORVANE_SERVER"], "--printer", "cassa=" + sim.device, "--port", "0",
         "--journal", str(tmp_path / "journal.sqlite"), "--presence-interval", "0"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    assert proc.stdout is not None
    first = proc.stdout.readline()
    assert first.startswith("corvane-server: http://"), first
    yield Server(first.split()[1])
    proc.terminate()
    proc.wait(timeout=10)


def test_receipt_json_keeps_amounts_exact():
    body = receipt_json(Receipt(items=[Item("CAFFÈ", Decimal("1.20"))],
                                payments=[Payment(Decimal("5"))]))
    assert body["items"][0]["price"] == "1.20" and body["payments"][0]["amount"] == "5"
    with pytest.raises(TypeError):
        receipt_json(Receipt(items=[Item("CAFFÈ", 1.2)], payments=[]))  # type: ignore[arg-type]


def test_submit_wait_resubmit_and_events(sim, server):
    receipt = Receipt(items=[Item("MARGHERITA", Decimal("7.50")), Item("CAFFÈ", Decimal("1.20"))],
                      payments=[Payment(Decimal("10"))])

    async def main() -> None:
        events = server.events(since=0)
        job = await server.submit_receipt("cassa", receipt, request_id="till-7")
        done = await server.wait(job["id"], timeout=20)
        assert done["state"] == "done", done
        assert Decimal(done["result"]["change"]) == Decimal("1.30")
        # The same request again (its answer lost, say): the same job, not a second receipt.
        again = await server.submit_receipt("cassa", receipt, request_id="till-7")
        assert again["id"] == job["id"]
        assert (await server.find("till-7"))["id"] == job["id"]

        async def job_done() -> dict:
            async for event in events:
                if event.get("type") == "job" and event.get("id") == job["id"] \
                        and event.get("state") == "done":
                    return event
            raise AssertionError("the stream ended")

        event = await asyncio.wait_for(job_done(), timeout=20)
        assert event["result"]["status"] == "printed"
        await events.aclose()

    asyncio.run(main())
    assert sim.paper().count("MARGHERITA") == 1


def test_refusals_name_the_field(server):
    async def main() -> None:
        with pytest.raises(ServerError) as caught:
            await server.submit_receipt(
                "cassa", Receipt(items=[Item("PANE", Decimal("1.005"))], payments=[Payment()]),
                request_id="bad-1")
        assert caught.value.status == 400
        assert caught.value.field == "items[0].price"
        assert isinstance(caught.value, corvane.Error)

    asyncio.run(main())
