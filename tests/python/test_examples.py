"""The example programs of the README run against the virtual printer."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

EXAMPLES = Path(__file__).resolve().parents[2] / "examples" / "python"


def run(program: str, device: str) -> str:
    done = subprocess.run([sys.executable, str(EXAMPLES / program), device],
                          capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_the_ten_line_receipt(sim):
    assert run("receipt.py", sim.device) == "change 1.30\n"
    assert sim.paper().count("MARGHERITA") == 1


def test_the_threaded_till(sim):
    assert run("threaded_till.py", sim.device).splitlines() == [
        "table 1: printed, receipt 1, total 9.00, change 1.00",
        "table 2: printed, receipt 2, total 9.00, change 1.00"]
    assert sim.paper().count("MARGHERITA") == 2
