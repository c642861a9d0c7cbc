"""The exceptions of the corvane package: one base class, corvane.Error.

A printer command that fails raises the class of its result code: PrinterError (-1, the
printer refused it; `code` is the printer's error code), NotConnectedError (1), PortClosedError
(2), TimeoutError (3), ReplyError (4), CurrencyNotSetError (5). Each carries `result`, the
printer's terse text (`text`, e.g. "CARTA SCONTRINO") and the operator's texts: `message` and
`remedy` in Italian, `message_en` and `remedy_en` in English.

TimeoutError and ReplyError mean the outcome is unknown: the printer may have booked the line
or taken the payment. Read the receipt back (opSubTot) before sending it again.

Errors of the call itself: ArgumentError (a value out of range, a control character in a
text; a ValueError), ArgumentTypeError (a value of the wrong type; a TypeError), LineError (the
system refused the serial line; `os_error` is its error number), BusyError (another thread's
command is waiting on the same control).
"""

from __future__ import annotations

import builtins
from typing import NoReturn, Optional


class Error(Exception):
    """Every failure of the corvane package."""

    result: Optional[int] = None

    def __init__(self, text: str = "", *, result: Optional[int] = None, code: int = 0,
                 message: str = "", remedy: str = "", message_en: str = "",
                 remedy_en: str = "") -> None:
        super().__init__(text)
        if result is not None:
            self.result = result
        self.text = text
        self.code = code
        self.message = message
        self.remedy = remedy
        self.message_en = message_en
        self.remedy_en = remedy_en

    def __str__(self) -> str:
        extra = ". ".join(t for t in (self.message, self.remedy) if t and t != self.text)
        if not self.text or not extra:
            return self.text or extra
        return f"{self.text} ({extra})"


class PrinterError(Error):
    """The printer refused the command (result -1); `code` is its error code (LastEERR)."""

    result = -1


class NotConnectedError(Error):
    """The printer does not hold CTS: switched off or not connected (result 1)."""

    result = 1


class PortClosedError(Error):
    """The port is not open (result 2)."""

    result = 2


class TimeoutError(Error, builtins.TimeoutError):  # noqa: A001 - corvane.TimeoutError
    """No answer in time (result 3): the printer may have carried the command out. Also a
    builtins.TimeoutError, so `except TimeoutError` catches it."""

    result = 3


class ReplyError(Error):
    """A damaged or unreadable reply (result 4): the printer may have carried the command out."""

    result = 4


class CurrencyNotSetError(Error):
    """EuroSettings is not set, so nothing was sent (result 5)."""

    result = 5


class ArgumentError(Error, ValueError):
    """An argument out of its parameter's range or not sendable; nothing was sent."""


class ArgumentTypeError(Error, TypeError):
    """An argument of the wrong type; nothing was sent."""


class LineError(Error, OSError):
    """The operating system refused an operation on the serial line."""

    os_error: int = 0

    def __init__(self, text: str = "") -> None:
        Error.__init__(self, text)

    def __str__(self) -> str:
        return self.text


class BusyError(Error):
    """Another thread's command waits for the printer on this control."""


_BY_RESULT: dict[int, type[Error]] = {
    cls.result: cls
    for cls in (PrinterError, NotConnectedError, PortClosedError, TimeoutError, ReplyError,
                CurrencyNotSetError)
    if cls.result is not None
}


def for_result(result: int, code: int, text: str) -> Error:
    """The exception of a command's result code (`code` the printer's error code for -1)."""
    from . import _corvane

    texts = _corvane.error_texts(result, code)
    cls = _BY_RESULT.get(result, Error)
    return cls(text, result=result, code=code if result == -1 else 0, **texts)


def _raise_result(result: int, code: int, text: str) -> NoReturn:
    raise for_result(result, code, text)
