"""The module against the command tables: every row is a method of corvane.Control with the
row's parameter names, types, defaults and meaning; every register a read-only property; the
type stub says the same. The rows come from corvane_write_python --rows, which reads the
tables themselves."""

from __future__ import annotations

import ast
import inspect
import json
import os
import pydoc
from decimal import Decimal
from pathlib import Path

import pytest

import corvane
import corvane.aio
from corvane import _corvane

ROWS = json.loads(Path(os.environ["CORVANE_ROWS"]).read_text(encoding="utf-8"))
COMMANDS = ROWS["commands"]
REGISTERS = ROWS["registers"]
ANNOTATION = {"Integer": "int", "Enum": "int", "Single": "float", "Double": "float",
              "Currency": "Amount", "String": "str"}
SAMPLE = {"Integer": 1, "Enum": 1, "Single": 1.0, "Double": 1.0, "Currency": Decimal("1"),
          "String": "X"}


def stub_class(name: str) -> ast.ClassDef:
    tree = ast.parse(Path(_corvane.__file__).with_name("_corvane.pyi").read_text("utf-8"))
    return next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == name)


def test_every_row_is_a_method_and_nothing_else_is():
    members = {n for n in dir(corvane.Control) if n.startswith("op")}
    assert members == {c["member"] for c in COMMANDS}
    assert len(COMMANDS) > 60


@pytest.mark.parametrize("row", COMMANDS, ids=lambda r: r["member"])
def test_method_reads_as_its_row(row):
    doc = getattr(corvane.Control, row["member"]).__doc__
    first = doc.splitlines()[0]
    assert first.startswith(row["member"] + "(")
    assert row["meaning"] in doc and f"Time-out {row['timeout']} s." in doc
    for p in row["params"]:
        assert f"{p['name']}: {ANNOTATION[p['type']]}" in first
        assert f"    {p['name']}: {p['meaning']}" in doc
    assert first.endswith("*, check: bool = True) -> int")


@pytest.mark.parametrize("row", COMMANDS, ids=lambda r: r["member"])
def test_every_parameter_is_taken_by_name(row):
    """All arguments by keyword on a closed port: converted, checked and run up to the port,
    which answers 2 (port closed) with check=False."""
    fp = corvane.Control(euro_settings=corvane.EPS_EUROSETTINGS_EURO)
    kwargs = {p["name"]: SAMPLE[p["type"]] for p in row["params"]}
    assert getattr(fp, row["member"])(**kwargs, check=False) == 2
    required = {p["name"]: SAMPLE[p["type"]] for p in row["params"] if not p["optional"]}
    with pytest.raises(corvane.PortClosedError):
        getattr(fp, row["member"])(**required)


@pytest.mark.parametrize("row", COMMANDS, ids=lambda r: r["member"])
def test_stub_signature_is_the_rows(row):
    fn = next(n for n in stub_class("Control").body
              if isinstance(n, ast.FunctionDef) and n.name == row["member"])
    args = fn.args.args[1:]
    assert [a.arg for a in args] == [p["name"] for p in row["params"]]
    assert [ast.unparse(a.annotation) for a in args] == [ANNOTATION[p["type"]]
                                                          for p in row["params"]]
    defaults = [ast.literal_eval(d) if not isinstance(d, ast.Call) else
                Decimal(ast.literal_eval(d.args[0])) for d in fn.args.defaults]
    optional = [p for p in row["params"] if p["optional"]]
    assert len(defaults) == len(optional)
    for value, p in zip(defaults, optional):
        expected = {"Currency": Decimal, "String": str, "Single": float, "Double": float}.get(
            p["type"], int)(p["default"])
        assert value == expected
    assert [a.arg for a in fn.args.kwonlyargs] == ["check"]
    assert ast.unparse(fn.returns) == "int"
    assert ast.get_docstring(fn) == row["meaning"]
    afn = next(n for n in stub_class("AsyncCommands").body
               if isinstance(n, ast.AsyncFunctionDef) and n.name == row["member"])
    assert ast.dump(afn.args) == ast.dump(fn.args)


@pytest.mark.parametrize("reg", REGISTERS, ids=lambda r: r["name"])
def test_every_register_is_a_read_only_property(reg):
    prop = getattr(corvane.Control, reg["name"])
    assert reg["meaning"] in prop.__doc__
    fp = corvane.Control()
    with pytest.raises(AttributeError):
        setattr(fp, reg["name"], 0)
    value = getattr(fp, reg["name"])
    expected = {"Integer": int, "Long": int, "Single": float, "Double": float,
                "Currency": Decimal, "String": str}.get(reg["type"])
    if expected is not None:
        assert isinstance(value, expected)


def test_help_reads_well():
    text = pydoc.render_doc(corvane.Control.opReparto, renderer=pydoc.plaintext)
    assert "opReparto(CodOpr: int, DescProd: str, Prezzo: Amount, Rep: int, TipoPrezzo: int = 1" \
        in text
    assert "Sells one item in a department." in text
    assert "Prezzo: unit price" in text
    assert "corvane.PrinterError" in text
    assert inspect.getdoc(corvane.Control).startswith("A fiscal printer")


def test_asyncio_control_offers_every_command():
    assert set(corvane.aio.COMMANDS) == {c["member"] for c in COMMANDS}
