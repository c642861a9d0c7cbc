"""corvane.aio: the printer commands as coroutines, for asyncio programs.

    import asyncio, corvane.aio
    from decimal import Decimal

    async def main() -> None:
        async with corvane.aio.Control(device="/dev/ttyUSB0",
                                       euro_settings=corvane.EPS_EUROSETTINGS_EURO) as fp:
            await fp.opReparto(1, "CAFFÈ", Decimal("1.20"), 1)
            await fp.opContante(1, Decimal("2"))
            print(fp.LastRest)

Each Control has one worker thread of its own: its commands run there one after another, in
the order they were awaited, while the event loop goes on (the extension releases the GIL
while the line is waited on). Controls on different printers run at the same time. The
registers are read directly (fp.LastRest); read them after the command's await, not while
another command of the same control runs (that raises corvane.BusyError).
"""

from __future__ import annotations

import asyncio
import concurrent.futures
import functools
from types import TracebackType
from typing import TYPE_CHECKING, Any, Callable, Optional

from . import Control as SyncControl
from . import _corvane
from .receipt import Progress, Receipt, ReceiptOutcome

if TYPE_CHECKING:
    from ._corvane import AsyncCommands as _Commands
else:
    _Commands = object

__all__ = ["Control"]


class Control(_Commands):
    """A corvane.Control whose printer commands are awaited; see the module's text."""

    def __init__(self, device: Optional[str] = None, *, settings: Optional[str] = None,
                 com_port: Optional[int] = None, euro_settings: int = 0,
                 on_error: Optional[Callable[[int, int], object]] = None) -> None:
        self.sync = SyncControl(device, settings=settings, com_port=com_port,
                                euro_settings=euro_settings, on_error=on_error)
        label = device if device is not None else f"COM{com_port or 1}"
        self._worker = concurrent.futures.ThreadPoolExecutor(
            max_workers=1, thread_name_prefix=f"corvane {label}")

    async def _run(self, call: Callable[..., Any], *args: Any, **kwargs: Any) -> Any:
        loop = asyncio.get_running_loop()
        return await loop.run_in_executor(self._worker, functools.partial(call, *args, **kwargs))

    def __getattr__(self, name: str) -> Any:
        # The printer commands, as coroutine functions; the registers and the rest as they are.
        if name in ("sync", "_worker"):  # not set: __init__ failed
            raise AttributeError(name)
        attr = getattr(self.sync, name)
        if name.startswith("op") and callable(attr):
            async def command(*args: Any, **kwargs: Any) -> int:
                result: int = await self._run(attr, *args, **kwargs)
                return result

            command.__name__ = name
            command.__doc__ = attr.__doc__
            return command
        return attr

    async def PortOpen(self) -> None:
        await self._run(self.sync.PortOpen)

    async def PortClose(self) -> None:
        await self._run(self.sync.PortClose)

    async def PrinterAnswers(self) -> bool:
        answers: bool = await self._run(self.sync.PrinterAnswers)
        return answers

    async def run_receipt(self, document: Receipt, *, request_id: Optional[str] = None,
                          on_progress: Optional[Callable[[Progress], object]] = None,
                          on_command: Optional[Callable[[str], object]] = None,
                          printer_known_idle: bool = False) -> ReceiptOutcome:
        outcome: ReceiptOutcome = await self._run(
            self.sync.run_receipt, document, request_id=request_id, on_progress=on_progress,
            on_command=on_command, printer_known_idle=printer_known_idle)
        return outcome

    async def resume_receipt(self, document: Receipt, progress: Progress) -> ReceiptOutcome:
        outcome: ReceiptOutcome = await self._run(self.sync.resume_receipt, document, progress)
        return outcome

    async def abandon_receipt(self, document: Receipt, progress: Progress) -> ReceiptOutcome:
        outcome: ReceiptOutcome = await self._run(self.sync.abandon_receipt, document, progress)
        return outcome

    async def aclose(self) -> None:
        """Closes the port and ends the worker thread once its queued commands ran."""
        try:
            await self._run(self.sync.PortClose)
        finally:
            self._worker.shutdown(wait=False)

    async def __aenter__(self) -> Control:
        await self.PortOpen()
        return self

    async def __aexit__(self, exc_type: Optional[type[BaseException]],
                        exc: Optional[BaseException], tb: Optional[TracebackType]) -> None:
        await self.aclose()


# The command names, for a program that lists them (help(corvane.Control) has their texts).
COMMANDS: tuple[str, ...] = tuple(n for n in dir(_corvane.Control) if n.startswith("op"))
