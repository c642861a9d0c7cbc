#!/usr/bin/env python3
"""What a call through Python costs against the same call through C++, on a virtual printer.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_call.py build/bin [ROUNDS=200] [BAUD]

Starts corvane-sim (at BAUD when given, else at full speed), then alternates blocks of 20
rounds through corvane-bench-python-call (corvane::Control in C++) and through corvane.Control
in this process, on the same printer. A round is four calls, each timed alone with its result
checked and a register read after it: the clock read (opReadDataOra), a department read
(opReadReparto 1), a sale (opReparto with keyword arguments and a Decimal price) and its void
(opVoidTot). Both sides run two rounds first that are not counted. Prints p50 and p90 per call
and their ratios Python / C++ (the mean follows the neighbours' load on a shared machine more than
the code), and the CPU time this process spent while the Python calls ran; then the CPU time of
three sales whose replies come 1.5 s late.
"""
from __future__ import annotations

import os
import resource
import statistics
import subprocess
import sys
import time
from decimal import Decimal

import corvane

NAMES = ["opReadDataOra", "opReadReparto", "opReparto", "opVoidTot"]
BLOCK = 20


def python_block(fp: corvane.Control, rounds: int) -> list[list[int]]:
    price = Decimal("1.20")
    out = []
    for _ in range(rounds):
        row = []
        t = time.perf_counter_ns()
        fp.opReadDataOra()
        assert fp.LastGG > 0
        row.append(time.perf_counter_ns() - t)
        t = time.perf_counter_ns()
        fp.opReadReparto(1)
        assert fp.LastPrezzo1 >= 0
        row.append(time.perf_counter_ns() - t)
        t = time.perf_counter_ns()
        fp.opReparto(CodOpr=1, DescProd="CAFFE", Prezzo=price, Rep=1)
        assert fp.LastImp == price
        row.append(time.perf_counter_ns() - t)
        t = time.perf_counter_ns()
        fp.opVoidTot(1)
        row.append(time.perf_counter_ns() - t)
        out.append(row)
    return out


def percentile(values: list[float], share: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def cpp_block(binary: str, device: str, rounds: int) -> list[list[int]]:
    done = subprocess.run([binary, device, str(rounds)], capture_output=True, text=True,
                          check=True)
    return [[int(v) for v in line.split()] for line in done.stdout.splitlines()]


def main() -> None:
    bin_dir = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    baud = sys.argv[3] if len(sys.argv) > 3 else None
    sim_args = [os.path.join(bin_dir, "corvane-sim"), "--paper", "/dev/null"]
    if baud:
        sim_args += ["--baud", baud]
    sim = subprocess.Popen(sim_args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        assert sim.stdout is not None
        device = sim.stdout.readline().strip()
        binary = os.path.join(bin_dir, "corvane-bench-python-call")
        cpp: list[list[int]] = []
        py: list[list[int]] = []
        cpu = 0.0
        cpp_block(binary, device, 2)  # the first start of the program, not counted
        while len(py) < rounds:
            cpp += cpp_block(binary, device, BLOCK)
            with corvane.Control(device, euro_settings=corvane.EPS_EUROSETTINGS_EURO) as fp:
                python_block(fp, 2)  # warm-up
                before = resource.getrusage(resource.RUSAGE_SELF)
                py += python_block(fp, BLOCK)
                after = resource.getrusage(resource.RUSAGE_SELF)
                cpu += (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        print(f"{rounds} rounds, {'full speed' if not baud else baud + ' baud'}")
        print("| Call | C++ p50 / p90 | Python p50 / p90 | Ratio p50 / p90 |")
        print("|---|---|---|---|")
        for i, name in enumerate(NAMES):
            c = [r[i] / 1e6 for r in cpp]
            p = [r[i] / 1e6 for r in py]
            cm, pm = statistics.median(c), statistics.median(p)
            c9, p9 = percentile(c, 0.9), percentile(p, 0.9)
            print(f"| {name} | {cm:.3f} / {c9:.3f} ms | {pm:.3f} / {p9:.3f} ms | "
                  f"{pm / cm:.3f} / {p9 / c9:.3f} |")
        wall = sum(sum(r) for r in py) / 1e9
        print(f"Python process CPU while its calls ran: {cpu:.3f} s of {wall:.3f} s "
              f"({100 * cpu / wall:.1f} %)")
    finally:
        sim.terminate()
        sim.wait()
    wait_cost(bin_dir)


def wait_cost(bin_dir: str) -> None:
    """CPU time of this process while three sales wait 1.5 s each for their replies."""
    sim = subprocess.Popen([os.path.join(bin_dir, "corvane-sim"), "--paper", "/dev/null",
                            "--fault", "late-reply=1500@1003*always"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        assert sim.stdout is not None
        device = sim.stdout.readline().strip()
        with corvane.Control(device, euro_settings=corvane.EPS_EUROSETTINGS_EURO) as fp:
            before = resource.getrusage(resource.RUSAGE_SELF)
            start = time.perf_counter()
            for _ in range(3):
                fp.opReparto(1, "CAFFE", Decimal("1.20"), 1)
            wall = time.perf_counter() - start
            after = resource.getrusage(resource.RUSAGE_SELF)
            fp.opVoidTot(1)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        print(f"Waiting: three sales answered 1.5 s late took {wall:.2f} s and "
              f"{cpu * 1000:.1f} ms of CPU")
    finally:
        sim.terminate()
        sim.wait()


if __name__ == "__main__":
    main()
