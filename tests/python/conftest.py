"""Fixtures of the Python tests: virtual printers (corvane-sim on a pseudo-terminal) and
controls opened on them. ctest passes the programs' paths in CORVANE_SIM and CORVANE_SERVER,
and the rows of the command tables in CORVANE_ROWS."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path
from typing import Iterator

import pytest

import corvane


class Sim:
    """A corvane-sim process: its device, its paper, and its control channel on stdin."""

    def __init__(self, tmp: Path, *faults: str) -> None:
        self.paper_file = tmp / f"paper-{id(self)}.txt"
        args = [os.environ["CORVANE_SIM"], "--paper", str(self.paper_file), "--control", "-"]
        for fault in faults:
            args += ["--fault", fault]
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, bufsize=1)
        assert self.proc.stdout is not None
        self.device = self.proc.stdout.readline().strip()
        assert self.device.startswith("/dev/"), f"corvane-sim said {self.device!r}"

    def command(self, line: str) -> str:
        assert self.proc.stdin is not None and self.proc.stdout is not None
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().strip()
        assert answer.startswith("ok"), answer
        return answer

    def fault(self, text: str) -> None:
        self.command("fault " + text)

    def status(self) -> dict[str, str]:
        words = self.command("status").split()[2:]
        return dict(w.split("=", 1) for w in words)

    def paper(self) -> str:
        return self.paper_file.read_text(encoding="utf-8") if self.paper_file.exists() else ""

    def stop(self) -> None:
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


@pytest.fixture
def make_sim(tmp_path: Path) -> Iterator[object]:
    sims: list[Sim] = []

    def make(*faults: str) -> Sim:
        sims.append(Sim(tmp_path, *faults))
        return sims[-1]

    yield make
    for sim in sims:
        sim.stop()


@pytest.fixture
def sim(make_sim) -> Sim:  # type: ignore[no-untyped-def]
    return make_sim()


@pytest.fixture
def fp(sim: Sim) -> Iterator[corvane.Control]:
    with corvane.Control(device=sim.device, euro_settings=corvane.EPS_EUROSETTINGS_EURO) as c:
        yield c
