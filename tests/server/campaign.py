#!/usr/bin/python3
"""Fault campaign: receipts through corvane-server to virtual printers that misbehave, with the
server killed (SIGKILL) at random moments and restarted, and clients that retry with the same
request ids. At the end the printers' paper is compared with what the clients were told:

  doubled  a line of a receipt printed twice, or a receipt printed in two documents
  lost     a receipt reported printed that is not on the paper, closed
  wrong    a receipt reported as anything other than what the paper shows (printed, voided or
           nothing), or with another receipt number or change than the paper's

  credited a command given another request's reply: a line of a job's command log whose reply
           opcode is not one its request can receive (REPLY_OPCODES below), and whose step the
           receipt was not then settled by asking the printer ("reply without figures")

All four must be 0. Some of the server kills come right after a printer was told to answer late
(its ACK or its reply seconds after the request), so that a reply is still owed when the server
dies and arrives while the restarted one probes the printer or sends its first commands. The
ambiguous cases met, and how they were resolved, are counted from the jobs' results and printed
with the figures.

  campaign.py BUILD_BIN_DIR [--receipts N] [--printers N] [--clients N] [--seed S]
              [--kill-every SECONDS] [--fault-every SECONDS]

The bounded run in the test command is the default; docs/robustness.md gives the long one.
"""
import argparse
import collections
import http.client
import json
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

RESTART_MARK = "=== printer restarted ==="
# Sale, sale of a whole quantity, subtotal discount, cash, subtotal.
RECEIPT_OPCODES = ["1003", "1004", "1024", "1036", "1051"]

# The opcodes a reply may carry, by the request's opcode, where they are not the request's own:
# the subtotal, and each payment's amount-due and closing codes (the card's 1177, or its own).
REPLY_OPCODES = {
    1051: {1051, 1181},  # opSubTot
    1036: {1171, 1172},  # opContante
    1035: {1173, 1174},  # opContanteVal
    1044: {1175, 1176},  # opAssegno
    1046: {1179, 1180},  # opTicket
    1045: {1177, 1045},  # opCredCC
}
# A command log line: "opReparto 1003... -> 0, reply 1003" (see receipts/runner.cpp).
LOG_REPLY = re.compile(r"^(op\w+) (\d{4})")

# Faults that leave a reply owed when the server is killed just after: the ACK, or the reply
# after the ACK, comes seconds after the request (beyond the 3 s ACK wait for the late ACK).
OWED_FAULTS = [("late-ack", 3300, 6000), ("late-reply", 1500, 6000)]

FAULTS = [
    ("bad-checksum", 3), ("no-ack", 2), ("late-ack=3300", 2), ("noise=7", 2), ("stx-restart", 2),
    ("error=21", 1), ("late-reply=40", 1),
    # A reply after the command's 10 s: it arrives while the reconciliation asks its question.
    ("late-reply=10500", 1),
    # An earlier reply (of any kind, printer errors included) sent again after the ACK under the
    # request's counter, one before the ACK, and the request's own reply in another form.
    ("foreign-reply", 2), ("foreign-reply=2", 1), ("foreign-reply=3", 1), ("stale-reply", 1),
    ("other-form", 2),
]


class Sim:
    def __init__(self, bin_dir, work, index):
        self.bin_dir = bin_dir
        self.link = os.path.join(work, f"printer{index}")
        self.state = os.path.join(work, f"printer{index}.state")
        self.paper = os.path.join(work, f"printer{index}.paper")
        self.control = os.path.join(work, f"printer{index}.control")
        self.lock = threading.Lock()
        self.proc = None
        self.fifo = None
        self.start()

    def start(self):
        self.proc = subprocess.Popen(
            [os.path.join(self.bin_dir, "corvane-sim"), "--link", self.link, "--state", self.state,
             "--paper", self.paper, "--control", self.control],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.proc.stdout.readline()  # the device path: serving
        # Keep the FIFO open for writing; the answers on stdout are drained.
        self.fifo = open(self.control, "w", buffering=1)
        threading.Thread(target=self._drain, args=(self.proc,), daemon=True).start()

    @staticmethod
    def _drain(proc):
        for _ in proc.stdout:
            pass

    def inject(self, fault):
        with self.lock:
            try:
                self.fifo.write(f"fault {fault}\n")
            except OSError:
                pass

    def stall(self, seconds):
        with self.lock:
            self.proc.send_signal(signal.SIGSTOP)
            time.sleep(seconds)
            self.proc.send_signal(signal.SIGCONT)

    def _end(self):
        """Stops the printer (a stalled one first resumes); the caller holds the lock."""
        self.proc.send_signal(signal.SIGCONT)
        self.proc.terminate()
        self.proc.wait(timeout=10)
        try:
            self.fifo.close()
        except OSError:
            pass

    def restart(self):
        """The pty closes under the server: the printer goes away and comes back on a new one,
        its fiscal state kept, an open receipt lost (as a printer switched off and on)."""
        with self.lock:
            self._end()
            with open(self.paper, "a", encoding="utf-8") as paper:
                paper.write(RESTART_MARK + "\n")
            self.start()

    def stop(self):
        with self.lock:
            self._end()


class Server:
    def __init__(self, bin_dir, work, sims):
        self.args = [os.path.join(bin_dir, "corvane-server"), "--port", "0",
                     "--journal", os.path.join(work, "journal.sqlite")]
        for i, sim in enumerate(sims):
            self.args += ["--printer", f"p{i}={sim.link}"]
        self.lock = threading.Lock()
        self.url = None
        self.proc = None
        self.kills = 0
        self.start()

    def start(self):
        self.proc = subprocess.Popen(self.args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True)
        first = self.proc.stdout.readline()
        if not first.startswith("corvane-server: http://"):
            raise RuntimeError("server did not start: " + first)
        self.url = first.split()[1].rstrip("/")

    def kill_and_restart(self):
        with self.lock:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
            self.kills += 1
            self.start()

    def base(self):
        with self.lock:
            return self.url

    def stop(self):
        with self.lock:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()


def call(server, method, path, body=None, timeout=60):
    """One request, retried across server restarts until it gets an HTTP answer."""
    data = json.dumps(body).encode() if body is not None else (b"" if method == "POST" else None)
    for _ in range(600):
        req = urllib.request.Request(server.base() + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as res:
                return res.status, json.loads(res.read())
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read() or b"{}")
        except (urllib.error.URLError, http.client.HTTPException, ConnectionError, TimeoutError,
                OSError, ValueError):
            # The server was killed under the request: ask again.
            time.sleep(0.2)
    raise RuntimeError(f"{method} {path}: no answer")


def make_receipt(rng, rid):
    items = []
    for n in range(rng.randint(1, 4)):
        items.append({"department": rng.randint(1, 2), "description": f"{rid}{chr(65 + n)}",
                      "price": f"{rng.randint(50, 2500) / 100:.2f}",
                      "quantity": rng.choice([1, 1, 1, 2, 3])})
    receipt = {"request_id": rid, "items": items}
    if rng.random() < 0.3:
        receipt["adjustments"] = [{"kind": "discount", "amount": "0.10"}]
    total = sum(round(float(i["price"]) * 100) * i["quantity"] for i in items)
    if rng.random() < 0.5:
        receipt["payments"] = [{"kind": "cash", "amount": "0"}]
    else:
        receipt["payments"] = [{"kind": "cash", "amount": f"{(total // 100 + 1) * 100 / 100:.2f}"}]
    return receipt


def holds(server, printer, job_id):
    """Whether the job still holds its printer."""
    _, status = call(server, "GET", "/api/printers")
    return any(p.get("name") == f"p{printer}" and p.get("held_by") == job_id for p in status)


def client(server, printers, rng, ids, results, counts):
    for rid in ids:
        time.sleep(rng.uniform(0, 0.4))  # a till's pace, so faults and kills fall among receipts
        printer = rng.randrange(printers)
        body = make_receipt(rng, rid)
        results[rid] = {"printer": printer, "body": body}
        status, job = call(server, "POST", f"/api/printers/p{printer}/receipts", body)
        if status not in (200, 202):
            results[rid]["final"] = {"state": "rejected", "error": job}
            continue
        # Retrying the same request id must give the same job.
        if rng.random() < 0.2:
            status2, job2 = call(server, "POST", f"/api/printers/p{printer}/receipts", body)
            if job2.get("id") != job["id"]:
                counts["wrong"] += 1
                print(f"{rid}: a retry with the same id got job {job2.get('id')}, not {job['id']}")
        resumes = 0
        abandons = 0
        while True:
            status, job = call(server, "GET", f"/api/jobs/{job['id']}?wait=30")
            if job["state"] in ("accepted", "running", "abandoning"):
                continue
            if job["state"] in ("needs-attention", "waiting-for-printer") and \
                    job["kind"] == "receipt":
                # A person looks at it (or at the printer that stopped): tries again a few
                # times, then gives it up (which voids
                # a receipt still open and frees the printer for the jobs behind it).
                if resumes < 3:
                    resumes += 1
                    counts["resumed by a person"] += 1
                    time.sleep(1)
                    call(server, "POST", f"/api/jobs/{job['id']}/resume")
                    continue
                # Abandoning asks the printer too; while it cannot be asked the receipt keeps
                # its printer, and the person tries again.
                if abandons == 0 or (abandons < 30 and holds(server, printer, job["id"])):
                    if abandons == 0:
                        counts["abandoned by a person"] += 1
                    else:
                        time.sleep(1)
                    abandons += 1
                    call(server, "POST", f"/api/jobs/{job['id']}/abandon")
                    continue
            break
        results[rid]["final"] = job


def chaos(stop, server, sims, rng, kill_every, fault_every, counts):
    next_kill = time.time() + rng.uniform(0.5, 2) * kill_every
    while not stop.is_set():
        time.sleep(rng.uniform(0.5, 1.5) * fault_every)
        if stop.is_set():
            break
        if time.time() >= next_kill:
            if rng.random() < 0.5:
                # A reply owed across the restart: the next request to this printer is answered
                # late, and the server dies soon after it went out.
                name, low, high = rng.choice(OWED_FAULTS)
                counts["kill with a reply owed: " + name] += 1
                rng.choice(sims).inject(f"{name}={rng.randint(low, high)}")
                time.sleep(rng.uniform(0.3, 1.5))
            server.kill_and_restart()
            next_kill = time.time() + rng.uniform(0.5, 1.5) * kill_every
            continue
        sim = rng.choice(sims)
        roll = rng.random()
        if roll < 0.02:
            counts["pty closed"] += 1
            sim.restart()
        elif roll < 0.1:
            seconds = rng.uniform(1.0, 4.0)
            counts["stall"] += 1
            threading.Thread(target=sim.stall, args=(seconds,), daemon=True).start()
        else:
            names = [f for f, _ in FAULTS]
            weights = [w for _, w in FAULTS]
            fault = rng.choices(names, weights)[0]
            if fault == "other-form":
                fault += f"={rng.randint(1, 7)}"
            if rng.random() < 0.7:
                # Aimed at a command of the receipts, so that it lands inside one; opSubTot is
                # also the reconciliation's own question.
                fault += "@" + rng.choice(RECEIPT_OPCODES)
            counts["fault " + fault.split("@")[0]] += 1
            sim.inject(fault)


def read_documents(paper_file):
    """The fiscal documents on a paper roll: lines up to each footer "SCONTRINO N. nnnn"."""
    docs, lines = [], []
    try:
        text = open(paper_file, encoding="utf-8", errors="replace").read()
    except FileNotFoundError:
        return docs
    for line in text.splitlines():
        if line == RESTART_MARK:
            if lines:
                docs.append({"number": None, "lines": lines, "voided": True, "change": None})
            lines = []
            continue
        lines.append(line)
        m = re.search(r"SCONTRINO N\. (\d+)", line)
        if m:
            docs.append({"number": int(m.group(1)), "lines": lines,
                         "voided": any("SCONTRINO ANNULLATO" in l for l in lines),
                         "change": next((l.split()[-1] for l in lines if l.startswith("RESTO")),
                                        None)})
            lines = []
    if lines:
        docs.append({"number": None, "lines": lines, "voided": True, "change": None,
                     "unfinished": True})
    return docs


def check_replies(rid, log, counts):
    """Every command of a job's log that got a reply got one its request can receive."""
    for line in log:
        sent, _, answer = line.rpartition(" -> ")
        m = LOG_REPLY.match(sent)
        if not m or not answer.startswith("0, reply "):
            continue
        request = int(m.group(2))
        reply = int(answer[len("0, reply "):])
        counts["commands with a reply checked"] += 1
        member = m.group(1)
        # A reply in another form: the subtotal's question gives up on it, and a step answered so
        # is settled by asking the printer; neither builds on it.
        # 9999 is the virtual printer's unknown opcode (other-form=3): the request's own reply;
        # 0, a reply that stored nothing. A step answered so is settled by asking the printer
        # (a reconciliation of it follows in the log, "reply without figures", or "resumed" when
        # the server was killed before it).
        settled = member == "opSubTot" or reply in (0, 9999) or any(
            later.startswith("step ") and f" {member}: " in later for later in log)
        if reply not in REPLY_OPCODES.get(request, {request}) and not settled:
            counts["credited"] += 1
            print(f"{rid}: {m.group(1)} (request {request}) was given a reply {reply}: {line}")


def judge(results, sims, counts):
    papers = [read_documents(sim.paper) for sim in sims]
    for rid, r in results.items():
        final = r.get("final", {})
        check_replies(rid, final.get("log", []), counts)
        markers = [i["description"] for i in r["body"]["items"]]
        docs = papers[r["printer"]]
        closed = [d for d in docs if not d["voided"] and any(
            any(m in l.split() for l in d["lines"]) for m in markers)]
        for d in closed:
            for m in markers:
                if sum(1 for l in d["lines"] if m in l.split()) > 1:
                    counts["doubled"] += 1
                    print(f"{rid}: {m} printed twice in receipt {d['number']}")
        if len(closed) > 1:
            counts["doubled"] += 1
            print(f"{rid}: printed in {len(closed)} receipts")
        result = final.get("result") or {}
        status = result.get("status", final.get("state"))
        counts["outcome " + str(status)] += 1
        if os.environ.get("CAMPAIGN_VERBOSE") and status != "printed":
            print(f"{rid}: {status}: {result.get('message', final.get('error'))}")
        for rec in result.get("reconciliations", []):
            counts[f"ambiguous: {rec['cause'].split(':')[0]} -> {rec['finding']}"] += 1
        if status == "printed":
            if not closed:
                counts["lost"] += 1
                print(f"{rid}: reported printed, not on the paper: {json.dumps(final)}")
                for d in docs:
                    if any(any(m in l.split() for l in d["lines"]) for m in markers):
                        print("  on paper: " + " | ".join(d["lines"]))
                continue
            d = closed[0]
            if result.get("receipt_number") not in (None, d["number"]):
                counts["wrong"] += 1
                print(f"{rid}: reported number {result['receipt_number']}, paper {d['number']}")
            if d["change"] is not None and d["change"].replace(",", ".") != \
                    f"{float(result.get('change', '0')):.2f}":
                counts["wrong"] += 1
                print(f"{rid}: reported change {result.get('change')}, paper {d['change']}")
        elif status in ("voided", "refused", "rejected"):
            if closed:
                counts["wrong"] += 1
                print(f"{rid}: reported {status}, printed in receipt {closed[0]['number']}")
        elif status in ("needs-attention", "waiting-for-printer"):
            counts["left for a person"] += 1
        else:
            counts["wrong"] += 1
            print(f"{rid}: no final state ({status})")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin_dir")
    ap.add_argument("--receipts", type=int, default=int(os.environ.get("CAMPAIGN_RECEIPTS", 100)))
    ap.add_argument("--printers", type=int, default=3)
    ap.add_argument("--clients", type=int, default=6)
    ap.add_argument("--seed", type=int, default=int(os.environ.get("CAMPAIGN_SEED", "0")) or
                    random.randrange(1, 1 << 30))
    ap.add_argument("--kill-every", type=float, default=5.0)
    ap.add_argument("--fault-every", type=float, default=0.3)
    a = ap.parse_args()
    print(f"campaign: {a.receipts} receipts, {a.printers} printers, {a.clients} clients, "
          f"seed {a.seed}")
    rng = random.Random(a.seed)
    counts = collections.Counter()
    started = time.time()
    with tempfile.TemporaryDirectory() as work:
        sims = [Sim(a.bin_dir, work, i) for i in range(a.printers)]
        server = Server(a.bin_dir, work, sims)
        results = {}
        stop = threading.Event()
        chaos_thread = threading.Thread(
            target=chaos, args=(stop, server, sims, random.Random(rng.random()), a.kill_every,
                                a.fault_every, counts))
        chaos_thread.start()
        ids = [f"R{a.seed % 1000:03d}{n:05d}" for n in range(a.receipts)]
        clients = []
        for c in range(a.clients):
            t = threading.Thread(target=client, args=(server, a.printers,
                                                      random.Random(rng.random()),
                                                      ids[c::a.clients], results, counts))
            t.start()
            clients.append(t)
        for t in clients:
            t.join()
        stop.set()
        chaos_thread.join()
        server.stop()
        for sim in sims:
            sim.stop()
        judge(results, sims, counts)
    counts["server kills"] = server.kills
    elapsed = time.time() - started
    print(f"campaign: {len(results)} receipts in {elapsed:.0f} s")
    for key in sorted(counts):
        print(f"  {key}: {counts[key]}")
    if counts["commands with a reply checked"] == 0:
        counts["wrong"] += 1
        print("campaign: no command log with replies in the jobs")
    bad = counts["doubled"] + counts["lost"] + counts["wrong"] + counts["credited"]
    print("campaign: " + ("PASSED" if bad == 0 else "FAILED") +
          f" (doubled {counts['doubled']}, lost {counts['lost']}, wrong {counts['wrong']}, "
          f"credited another's reply {counts['credited']})")
    sys.exit(0 if bad == 0 else 1)


if __name__ == "__main__":
    main()
