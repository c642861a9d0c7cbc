"""corvane.Control against the virtual printer: a restaurant receipt with keyword arguments
and Decimal amounts, printer errors and time-outs as exceptions with the operator's texts,
FPError as a callback, bad arguments refused before anything is written, and the GIL left
free while the line is waited on."""

from __future__ import annotations

import re
import threading
import time
from decimal import Decimal

import pytest

import corvane


def squeezed(paper: str) -> list[str]:
    return [re.sub(r"\s+", " ", line).strip() for line in paper.splitlines()]


def test_restaurant_receipt_with_keywords_and_decimals(sim, fp):
    assert fp.LastPortProbe == "answered"
    assert fp.opReparto(CodOpr=1, DescProd="CAFFÈ", Prezzo=Decimal("1.20"), Rep=1) == 0
    assert fp.LastImp == Decimal("1.20") and isinstance(fp.LastImp, Decimal)
    fp.opRepartoQInt(1, "ACQUA", 2, Decimal("1.50"), 2)
    assert fp.LastImp == Decimal("3.00")
    fp.opReparto(1, "MARGHERITA", 7, 1)  # an int is a whole amount
    fp.opSubTotAbbuono(CodOpr=1, Importo=Decimal("0.70"))
    fp.opSubTot(1)
    assert fp.LastOPCode == 1051
    assert fp.LastSubTotFisc == Decimal("10.50")
    fp.opContante(1, Decimal("20"))
    assert fp.LastRest == Decimal("9.50")
    assert str(fp.LastRest) == "9.50"
    assert fp.FormatAmount(fp.LastRest) == "9.50"
    lines = squeezed(sim.paper())
    for expected in ("CAFFÈ 22% 1,20", "MARGHERITA 22% 7,00", "TOTALE EURO 10,50",
                     "CONTANTE 20,00", "RESTO 9,50"):
        assert expected in lines, lines


def test_optional_parameters_take_the_rows_defaults(fp):
    fp.opReparto(1, "PANE", Decimal("1"), 1)
    # TipoPrezzo 1 and the empty product code (forty zeros) went out.
    assert "0" * 40 in fp.PendingCommand
    fp.opReparto(1, "PANE", Decimal("1"), 1, CodProd="123")
    assert "0" * 40 not in fp.PendingCommand
    fp.opVoidTot(1)


def test_printer_error_raises_with_code_and_operator_texts(fp):
    events: list[tuple[int, int]] = []
    fp.on_error = lambda level, code: events.append((level, code))
    with pytest.raises(corvane.PrinterError) as caught:
        fp.opReparto(1, "NIENTE", Decimal("1"), 9)  # department 9 is not programmed
    err = caught.value
    assert isinstance(err, corvane.Error)
    assert err.result == -1 and err.code == 22
    assert err.text == "NON PROGRAMMATO"
    assert err.message and err.remedy and err.message_en and err.remedy_en
    assert events == [(-1, 22)]
    # check=False hands the result code back instead; the registers say the rest.
    assert fp.opReparto(1, "NIENTE", Decimal("1"), 9, check=False) == -1
    assert fp.LastEERR == 22


def test_paper_out_error_names_the_remedy(sim, fp):
    sim.fault("paper-out")
    with pytest.raises(corvane.PrinterError) as caught:
        fp.opReparto(1, "CAFFÈ", Decimal("1.20"), 1)
    assert caught.value.code == 2 and caught.value.text == "CARTA SCONTRINO"
    assert "rotolo" in caught.value.remedy
    assert "CARTA SCONTRINO" in str(caught.value)


def test_timeout_raises_and_reaches_the_callback(sim):
    events: list[tuple[int, int]] = []
    with corvane.Control(sim.device, euro_settings=corvane.EPS_EUROSETTINGS_EURO,
                         on_error=lambda level, code: events.append((level, code))) as fp:
        sim.fault("no-ack")
        with pytest.raises(corvane.TimeoutError) as caught:
            fp.opReparto(1, "CAFFÈ", Decimal("1.20"), 1)
        assert caught.value.result == 3
        assert isinstance(caught.value, TimeoutError)  # the builtin one too
        assert caught.value.message  # the operator's text of a printer that does not answer
        assert events == [(3, 0)]


def test_control_failures_are_their_own_classes(sim):
    fp = corvane.Control(sim.device)
    with pytest.raises(corvane.CurrencyNotSetError):
        fp.opReparto(1, "CAFFÈ", Decimal("1.20"), 1)
    fp.EuroSettings = corvane.EPS_EUROSETTINGS_EURO
    with pytest.raises(corvane.PortClosedError) as caught:
        fp.opReparto(1, "CAFFÈ", Decimal("1.20"), 1)
    assert caught.value.result == 2
    assert fp.opReparto(1, "CAFFÈ", Decimal("1.20"), 1, check=False) == 2
    with pytest.raises(corvane.LineError, match="/nonexistent/tty") as line:
        corvane.Control("/nonexistent/tty", euro_settings=2).PortOpen()
    assert isinstance(line.value, OSError) and line.value.os_error != 0


BAD_ARGUMENTS = [
    # (keyword arguments of opReparto over a good sale, the exception)
    ({"CodOpr": "1"}, corvane.ArgumentTypeError),
    ({"CodOpr": 1.0}, corvane.ArgumentTypeError),
    ({"CodOpr": True}, corvane.ArgumentTypeError),
    ({"CodOpr": 70000}, corvane.ArgumentError),
    ({"Rep": -40000}, corvane.ArgumentError),
    ({"Prezzo": 1.2}, corvane.ArgumentTypeError),
    ({"Prezzo": "1.20"}, corvane.ArgumentTypeError),
    ({"Prezzo": Decimal("1.005")}, corvane.ArgumentError),
    ({"Prezzo": Decimal("NaN")}, corvane.ArgumentError),
    ({"Prezzo": Decimal("Infinity")}, corvane.ArgumentError),
    ({"Prezzo": Decimal("1e30")}, corvane.ArgumentError),
    ({"DescProd": b"CAFFE"}, corvane.ArgumentTypeError),
    ({"DescProd": "CAF\x02FE"}, corvane.ArgumentError),
    ({"DescProd": "CAFFE\r\n"}, corvane.ArgumentError),
    ({"CodProd": "12\x0334"}, corvane.ArgumentError),
]


@pytest.mark.parametrize("bad,error", BAD_ARGUMENTS)
def test_bad_arguments_are_refused_before_anything_is_written(sim, fp, bad, error):
    fp.opReparto(1, "PANE", Decimal("1"), 1)
    frames = sim.status()["frames"]
    before = fp.PendingCommand
    args = {"CodOpr": 1, "DescProd": "CAFFE", "Prezzo": Decimal("1.20"), "Rep": 1} | bad
    with pytest.raises(error) as caught:
        fp.opReparto(**args)
    assert isinstance(caught.value, corvane.Error)
    assert isinstance(caught.value, ValueError if error is corvane.ArgumentError else TypeError)
    assert sim.status()["frames"] == frames
    assert fp.PendingCommand == before
    fp.opVoidTot(1)


def test_unknown_and_missing_keywords_are_type_errors(fp):
    with pytest.raises(TypeError):
        fp.opReparto(1, "CAFFE", Decimal("1.20"))  # Rep missing
    with pytest.raises(TypeError):
        fp.opReparto(1, "CAFFE", Decimal("1.20"), 1, Reparto=1)


# Calls of opReparto on a control whose port is closed: bound and converted as a def's arguments
# would be, then answered 2 (port closed) with check=False; or refused with a TypeError.
BINDINGS = [
    ((1, "PANE", Decimal("1"), 1), {"check": False}, 2),
    ((1, "PANE"), {"Prezzo": Decimal("1"), "Rep": 1, "check": False}, 2),
    ((), {"Rep": 1, "Prezzo": Decimal("1"), "DescProd": "PANE", "CodOpr": 1, "check": 0}, 2),
    ((1, "PANE", Decimal("1"), 1, 1, "123"), {"check": False}, 2),
    ((1, "PANE", Decimal("1"), 1), {}, corvane.PortClosedError),
    ((1, "PANE", Decimal("1"), 1), {"check": None}, 2),
    ((1, "PANE", Decimal("1"), 1, 1, "123", False), {}, TypeError),  # check by name only
    ((1, "PANE", Decimal("1")), {"check": False}, TypeError),  # Rep missing
    ((1, "PANE", Decimal("1"), 1), {"CodOpr": 1, "check": False}, TypeError),  # twice
    ((1, "PANE", Decimal("1"), 1), {"Reparto": 1, "check": False}, TypeError),  # unknown
    ((1, "PANE", Decimal("1"), 1), {"check": False, "Rep": 2}, TypeError),  # twice, after check
]


@pytest.mark.parametrize("args,kwargs,expected", BINDINGS)
def test_arguments_bind_as_a_defs_would(args, kwargs, expected):
    fp = corvane.Control(euro_settings=corvane.EPS_EUROSETTINGS_EURO)
    if isinstance(expected, type):
        with pytest.raises(expected) as caught:
            fp.opReparto(*args, **kwargs)
        if expected is TypeError:
            assert str(caught.value).startswith("opReparto() ")
            assert not isinstance(caught.value, corvane.Error)
    else:
        assert fp.opReparto(*args, **kwargs) == expected


def test_a_command_needs_an_initialised_control():
    class Unready(corvane.Control):
        def __init__(self) -> None:  # never calls corvane.Control.__init__
            pass

    with pytest.raises(TypeError, match="__init__"):
        Unready().opVoidTot(1)
    with pytest.raises(TypeError, match="__init__"):
        Unready().LastImp


@pytest.mark.parametrize("amount,text", [
    (Decimal("1.20"), "1.20"), (Decimal("120E-2"), "1.20"), (Decimal("1.2E+1"), "12.00"),
    (Decimal("-0.05"), "-0.05"), (Decimal("1E+3"), "1000.00"), (7, "7.00"),
])
def test_amounts_in_any_notation_are_their_value(amount, text):
    assert corvane.Control(euro_settings=corvane.EPS_EUROSETTINGS_EURO).FormatAmount(amount) == text


def test_a_decimal_subclass_is_taken_at_its_value_not_its_text():
    class Shown(Decimal):
        def __str__(self) -> str:
            return "5"

    fp = corvane.Control(euro_settings=corvane.EPS_EUROSETTINGS_EURO)
    assert fp.FormatAmount(Shown("1.20")) == "1.20"


def test_text_that_is_not_unicode_is_refused(sim, fp):
    frames = sim.status()["frames"]
    with pytest.raises(corvane.ArgumentError, match="DescProd"):
        fp.opReparto(1, "CAF\ud800FE", Decimal("1"), 1)
    assert sim.status()["frames"] == frames


def test_lire_amounts_are_whole(sim):
    with corvane.Control(sim.device, euro_settings=corvane.EPS_EUROSETTINGS_LIRE) as fp:
        assert fp.AmountDecimals == 0
        with pytest.raises(corvane.ArgumentError, match="decimals"):
            fp.opReparto(1, "CAFFE", Decimal("1500.5"), 1)


def test_the_gil_is_released_while_the_line_is_waited_on(sim, fp):
    """A command that waits 3 s for an acknowledgement that never comes: meanwhile another
    Python thread keeps running, a third thread is told the control is busy at once, and the
    waiting thread spends almost no CPU."""
    sim.fault("no-ack")
    started = threading.Event()
    span: dict[str, float] = {}

    def waiting() -> None:
        cpu = time.thread_time()
        span["start"] = time.monotonic()
        started.set()
        with pytest.raises(corvane.TimeoutError):
            fp.opReparto(1, "CAFFE", Decimal("1.20"), 1)
        span["end"] = time.monotonic()
        span["cpu"] = time.thread_time() - cpu

    worker = threading.Thread(target=waiting)
    worker.start()
    started.wait()
    ticks: list[float] = []
    busy: list[BaseException] = []
    while worker.is_alive():
        ticks.append(time.monotonic())
        if len(ticks) == 100:
            time.sleep(0.3)  # well inside the wait
            try:
                fp.opSubTot(1)
            except corvane.BusyError as err:
                busy.append(err)
        time.sleep(0.01)
    worker.join()
    assert span["end"] - span["start"] >= 2.5  # the acknowledgement's 3 s
    inside = [t for t in ticks if span["start"] + 0.5 < t < span["end"] - 0.5]
    assert len(inside) >= 10, "no Python ran while the command waited"
    assert len(busy) == 1
    assert span["cpu"] < 0.5, f"the wait cost {span['cpu']:.2f} s of CPU"


def test_the_callback_may_read_the_control_and_its_errors_do_not_hide_the_result(fp, monkeypatch):
    seen: list[str] = []
    unraisable: list[BaseException] = []
    monkeypatch.setattr("sys.unraisablehook", lambda u: unraisable.append(u.exc_value))

    def callback(level: int, code: int) -> None:
        seen.append(fp.PendingCommand)  # inside the command, on its thread: allowed
        raise RuntimeError("the till's handler failed")

    fp.on_error = callback
    with pytest.raises(corvane.PrinterError) as caught:
        fp.opReparto(1, "NIENTE", Decimal("1"), 9)
    assert caught.value.code == 22
    assert seen and seen[0].startswith("1003")
    assert [str(e) for e in unraisable] == ["the till's handler failed"]
    # A command started from the callback is refused: the control is busy with the first.
    fp.on_error = lambda level, code: fp.opSubTot(1)
    with pytest.raises(corvane.PrinterError):
        fp.opReparto(1, "NIENTE", Decimal("1"), 9)
    assert isinstance(unraisable[-1], corvane.BusyError)


def test_exceptions_are_made_as_a_host_would_make_them():
    err = corvane.PrinterError(code=2, message="Carta esaurita", remedy="Cambiare il rotolo")
    assert (err.result, err.code, err.message, err.remedy) == (-1, 2, "Carta esaurita",
                                                                "Cambiare il rotolo")
    assert str(err) == "Carta esaurita. Cambiare il rotolo"
    made = corvane.errors.for_result(3, 0, "Timeout in attesa risposta")
    assert type(made) is corvane.TimeoutError and made.remedy
    assert str(made).startswith("Timeout in attesa risposta (")
