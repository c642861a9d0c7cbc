"""A threaded till driver: the printer has a thread of its own that takes orders from a queue,
so the till's screen (here the main thread) never waits for the printer. While the printer
thread waits for the line, the GIL is free and the screen thread runs.

    python3 threaded_till.py /dev/pts/N
"""
from __future__ import annotations

import queue
import sys
import threading
from dataclasses import dataclass
from decimal import Decimal
from typing import Optional

import corvane
from corvane import Item, Payment, Receipt, Status


@dataclass
class Order:
    table: int
    receipt: Receipt
    request_id: str


@dataclass
class Done:
    order: Order
    outcome: corvane.ReceiptOutcome


class PrinterDriver(threading.Thread):
    """Owns one corvane.Control; runs the orders one after another."""

    def __init__(self, device: str, results: queue.Queue[Done]) -> None:
        super().__init__(name=f"printer {device}", daemon=True)
        self.device = device
        self.orders: queue.Queue[Optional[Order]] = queue.Queue()
        self.results = results

    def run(self) -> None:
        with corvane.Control(self.device, euro_settings=corvane.EPS_EUROSETTINGS_EURO,
                             on_error=self.fperror) as fp:
            while (order := self.orders.get()) is not None:
                outcome = fp.run_receipt(order.receipt, request_id=order.request_id)
                while outcome.status is Status.WAITING_FOR_PRINTER:
                    print(f"{outcome.printer_text}: {outcome.remedy}")
                    input("Riprendi? [Invio] ")
                    outcome = fp.run_receipt(order.receipt, request_id=order.request_id)
                self.results.put(Done(order, outcome))

    def fperror(self, level: int, code: int) -> None:
        print(f"FPError {level} {code}", file=sys.stderr)


def main() -> None:
    results: queue.Queue[Done] = queue.Queue()
    driver = PrinterDriver(sys.argv[1] if len(sys.argv) > 1 else "/dev/ttyUSB0", results)
    driver.start()
    for table in (1, 2):
        driver.orders.put(Order(table, Receipt(
            items=[Item("MARGHERITA", Decimal("7.50")), Item("ACQUA", Decimal("1.50"), 2)],
            payments=[Payment(Decimal("10"))]), request_id=f"table-{table}"))
    driver.orders.put(None)
    for _ in range(2):
        done = results.get()  # the screen thread would keep drawing meanwhile
        out = done.outcome
        print(f"table {done.order.table}: {out.status.value}, receipt {out.receipt_number}, "
              f"total {out.total}, change {out.change}")
    driver.join()


if __name__ == "__main__":
    main()
