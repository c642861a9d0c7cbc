"""A virtual printer, corvane-server on it and headless Chromium on the server's page: the set-up
shared by the console's browser test and the script that takes the README's screenshots.

The printer is corvane-sim in a process of its own, on a pseudo-terminal, as a real printer is
on its serial line; the server opens that terminal as it would open /dev/ttyUSB0.
"""
import json
import os
import shutil
import subprocess
import time
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service

# A three-line receipt; with the fault below the paper runs out at its second line.
RECEIPT = {
    "items": [
        {"department": 1, "description": "PIZZA MARGHERITA", "price": "8.00"},
        {"department": 2, "description": "BIRRA", "price": "2.50", "quantity": 2},
        {"department": 1, "description": "CAFFE", "price": "1.20"},
    ],
    "payments": [{"kind": "cash", "amount": "20.00"}],
}
RECEIPT_TOTAL = "14.20"
PAPER_OUT_AT_SECOND_SALE = "paper-out@1003+1"


def chromium_paths():
    chromium = shutil.which("chromium")
    driver = shutil.which("chromedriver")
    assert chromium and driver, "chromium and chromium-driver are needed (scripts/setup.sh)"
    return chromium, driver


class Rig:
    """corvane-sim and corvane-server, stopped on exit; `url` is the server's page."""

    def __init__(self, bin_dir, tmp, faults=(), printer_settings=""):
        """`printer_settings`: what follows the device in --printer (",serial=111111")."""
        self.tmp = tmp
        self.procs = []
        sim_args = [os.path.join(bin_dir, "corvane-sim"), "--paper", os.path.join(tmp, "paper.txt")]
        for fault in faults:
            sim_args += ["--fault", fault]
        sim = self._start(sim_args)
        self.device = sim.stdout.readline().strip()
        assert self.device.startswith("/dev/"), "corvane-sim said: %r" % self.device
        server = self._start([os.path.join(bin_dir, "corvane-server"),
                              "--printer", "cassa=" + self.device + printer_settings,
                              "--port", "0",
                              "--journal", os.path.join(tmp, "journal.sqlite")])
        first = server.stdout.readline()
        assert first.startswith("corvane-server: http://"), first
        self.url = first.split()[1]

    def _start(self, args):
        proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.procs.append(proc)
        return proc

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for proc in reversed(self.procs):
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def call(self, method, path, body=None):
        """The API's answer to a request, as (status, JSON)."""
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + path.lstrip("/"), data=data, method=method)
        if data is not None:
            req.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(req, timeout=60) as res:
                return res.status, json.loads(res.read())
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read())

    def send_receipt(self, request_id):
        status, job = self.call("POST", "api/printers/cassa/receipts",
                                dict(RECEIPT, request_id=request_id))
        assert status == 202, (status, job)
        return job["id"]

    def wait_job(self, job_id, states, timeout=60):
        """The job once it is in one of `states`."""
        deadline = time.monotonic() + timeout
        while True:
            status, job = self.call("GET", "api/jobs/%d" % job_id)
            assert status == 200, (status, job)
            if job["state"] in states:
                return job
            assert time.monotonic() < deadline, "job %d stayed %s" % (job_id, job["state"])
            time.sleep(0.2)


def browser(tmp, lang, width=1280, height=800):
    """Headless Chromium asking for pages in `lang` (e.g. "it-IT", "en-US")."""
    chromium, driver = chromium_paths()
    options = Options()
    options.binary_location = chromium
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--hide-scrollbars", f"--window-size={width},{height}", f"--lang={lang}",
                f"--user-data-dir={tmp}/profile-{lang}"):
        options.add_argument(arg)
    primary = lang.split("-")[0]
    options.add_experimental_option("prefs", {"intl.accept_languages": f"{lang},{primary}"})
    b = webdriver.Chrome(service=Service(driver), options=options)
    b.set_window_size(width, height)
    return b
