"""mypy (Debian's) with the package's type stub: the example programs pass strict checking,
and a program that passes a float for an amount, a misspelt keyword or a missing argument is
refused."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

EXAMPLES = Path(__file__).resolve().parents[2] / "examples" / "python"

BAD = '''
from decimal import Decimal
import corvane
import corvane.aio

fp = corvane.Control("/dev/null", euro_settings=corvane.EPS_EUROSETTINGS_EURO)
fp.opReparto(1, "CAFFE", 1.20, 1)
fp.opReparto(1, "CAFFE", Decimal("1.20"), Reparto=1)
fp.opContante()
total: str = fp.LastRest

async def till(a: corvane.aio.Control) -> None:
    result: str = await a.opSubTot(1)
'''


def mypy(*args: str) -> subprocess.CompletedProcess[str]:
    env = dict(os.environ, MYPYPATH=os.environ["PYTHONPATH"])
    cache = Path(os.environ.get("CORVANE_MYPY_CACHE", "/tmp/corvane-mypy-cache"))
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(cache),
                           "--no-error-summary", *args], env=env, capture_output=True, text=True)


def test_the_examples_type_check():
    done = mypy(str(EXAMPLES / "receipt.py"), str(EXAMPLES / "threaded_till.py"))
    assert done.returncode == 0, done.stdout + done.stderr


def test_wrong_uses_are_found(tmp_path):
    bad = tmp_path / "bad_till.py"
    bad.write_text(BAD, encoding="utf-8")
    done = mypy(str(bad))
    out = done.stdout
    assert done.returncode == 1, out + done.stderr
    lines = {int(line.split(":")[1]) for line in out.splitlines() if ": error:" in line}
    # float for Prezzo; unknown keyword Reparto; opContante without CodOpr; Decimal into a str;
    # the coroutine's int into a str.
    assert lines == {7, 8, 9, 10, 13}, out
    assert 'Argument 3 to "opReparto" of "Control" has incompatible type "float"' in out, out
    assert '"Reparto"' in out, out
