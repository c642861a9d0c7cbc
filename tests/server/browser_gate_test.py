#!/usr/bin/python3
"""corvane-server against hostile web pages, in a real browser (headless Chromium, Selenium).

A page on another loopback port tries what any web page the till's browser opens could try:
an auto-submitted form, no-cors fetches (a receipt, the fiscal closure, a member call), a JSON
fetch that needs CORS, and a page whose name was rebound to 127.0.0.1 (DNS rebinding, played
with Chromium's host resolver rules) posting to its "own" origin. None of them may print or run
anything: the journal stays empty. A page that asks for a path and sends headers that are not
UTF-8 (an image, a no-cors fetch) stops nothing: the server answers on. A page that starts and
aborts long-polls by the hundred takes no wait from the till. Then the server's own page still
works, and with a token its login form lets the page and its event stream in.

  browser_gate_test.py CORVANE_SERVER
"""
import http.server
import json
import os
import pty
import shutil
import subprocess
import sys
import tempfile
import socket
import threading
import time
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

TOKEN = "a-token-of-some-length-0123456789"
RECEIPT = {"items": [{"department": 1, "description": "RUBATO", "price": "999"}],
           "payments": [{"kind": "cash", "amount": "999"}]}

HOSTILE_PAGE = """<!doctype html><html><body>
<form id="f" method="POST" enctype="text/plain" target="sink"
      action="http://127.0.0.1:{port}/api/printers/cassa/receipts">
<input name='{{"items":[{{"department":1,"description":"RUBATO","price":"999"}}],"payments":[],"x":"' value='"}}'>
</form>
<iframe name="sink"></iframe>
<script>
const base = "http://127.0.0.1:{port}";
const body = JSON.stringify({receipt});
window.results = [];
async function attempt(name, url, options) {{
  try {{
    const res = await fetch(url, options);
    window.results.push(name + ":" + res.type + ":" + res.status);
  }} catch (e) {{
    window.results.push(name + ":blocked");
  }}
}}
(async () => {{
  document.getElementById("f").submit();
  await attempt("no-cors receipt", base + "/api/printers/cassa/receipts",
                {{method: "POST", mode: "no-cors", body: body}});
  await attempt("no-cors closure", base + "/api/printers/cassa/closure",
                {{method: "POST", mode: "no-cors", body: "{{}}"}});
  await attempt("no-cors call", base + "/api/printers/cassa/calls",
                {{method: "POST", mode: "no-cors",
                  body: JSON.stringify({{member: "opProgDataOra", args: ["01012030", "0000"]}})}});
  await attempt("no-cors test page", base + "/api/printers/cassa/test-page",
                {{method: "POST", mode: "no-cors", body: "{{}}"}});
  await attempt("no-cors kitchen ticket", base + "/api/printers/cassa/kitchen-tickets",
                {{method: "POST", mode: "no-cors",
                  body: JSON.stringify({{lines: [{{description: "RUBATO"}}]}})}});
  await attempt("cors json receipt", base + "/api/printers/cassa/receipts",
                {{method: "POST", headers: {{"Content-Type": "application/json"}}, body: body}});
  await attempt("cors read", base + "/api/printers", {{}});
  window.done = true;
}})();
</script></body></html>"""


# Bytes that are no UTF-8 in a path, as an image, a no-cors fetch and a link would ask for them.
NOT_UTF8_PAGE = """<!doctype html><html><body>
<img src="http://127.0.0.1:{port}/%ff">
<img src="http://127.0.0.1:{port}/api/printers/%ff/receipts">
<script>
window.results = [];
(async () => {{
  for (const path of ["/%ff", "/%c0%af", "/api/jobs?request_id=%fe%ff", "/api/printers/%ff"]) {{
    try {{
      const res = await fetch("http://127.0.0.1:{port}" + path, {{mode: "no-cors"}});
      window.results.push(path + ":" + res.type);
    }} catch (e) {{
      window.results.push(path + ":failed");
    }}
  }}
  window.done = true;
}})();
</script></body></html>"""

# Long-polls started and abandoned at once, for three seconds: each is a place the till's own
# wait would need, until the server sees its client gone.
ABORTED_POLLS_PAGE = """<!doctype html><html><body><script>
window.started = 0;
const end = Date.now() + 3000;
// As many at a time as the browser opens connections to one server, each long-poll abandoned a
// moment after it went out.
async function worker() {{
  while (Date.now() < end) {{
    const stop = new AbortController();
    const poll = fetch("http://127.0.0.1:{port}/api/jobs/{job}?wait=40",
                       {{mode: "no-cors", signal: stop.signal}}).catch(() => null);
    window.started++;
    await new Promise(r => setTimeout(r, 50));
    stop.abort();
    await poll;
  }}
}}
Promise.all([1, 2, 3, 4, 5, 6].map(worker)).then(() => {{ window.done = true; }});
</script></body></html>"""


def start_server(binary, tmp, *extra, printer="sim", journal=None):
    journal = journal or "journal-%d.sqlite" % len(extra)
    server = subprocess.Popen(
        [binary, "--printer", "cassa=" + printer, "--port", "0",
         "--journal", os.path.join(tmp, journal), *extra],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    first = server.stdout.readline()
    assert first.startswith("corvane-server: http://127.0.0.1:"), first
    return server, first.split()[1]


def jobs(url, token=None):
    req = urllib.request.Request(url + "api/jobs")
    if token:
        req.add_header("Authorization", "Bearer " + token)
    with urllib.request.urlopen(req, timeout=10) as res:
        return json.loads(res.read())


def hostile_site(port, page=None):
    page = (page or HOSTILE_PAGE.format(port=port, receipt=json.dumps(RECEIPT))).encode()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.end_headers()
            self.wfile.write(page)

        def log_message(self, *args):
            pass

    site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=site.serve_forever, daemon=True).start()
    return site


def browser(tmp):
    chromium = shutil.which("chromium")
    driver = shutil.which("chromedriver")
    assert chromium and driver, "chromium and chromium-driver are needed (scripts/setup.sh)"
    options = Options()
    options.binary_location = chromium
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                f"--user-data-dir={tmp}/profile",
                # evil.example resolves to this machine, as a rebound name would.
                "--host-resolver-rules=MAP evil.example 127.0.0.1"):
        options.add_argument(arg)
    # The page's English labels ("not accepted"), whatever the machine's language.
    options.add_experimental_option("prefs", {"intl.accept_languages": "en-US,en"})
    return webdriver.Chrome(service=Service(driver), options=options)


def hostile_pages_do_nothing(b, url):
    port = int(url.rsplit(":", 1)[1].strip("/"))
    site = hostile_site(port)
    try:
        b.get("http://127.0.0.1:%d/" % site.server_address[1])
        WebDriverWait(b, 30).until(lambda d: d.execute_script("return window.done === true"))
        results = b.execute_script("return window.results")
        print("hostile page:", results)
        # The readable attempts were refused; the opaque ones cannot be read, the journal tells.
        assert "cors json receipt:blocked" in results, results
        assert "cors read:blocked" in results, results
    finally:
        site.shutdown()
    # DNS rebinding: the attacker's page now at the server's address, under its own name, posts
    # to its own origin.
    rebound = "http://evil.example:%d/" % port
    b.get(rebound)
    status = b.execute_async_script("""
        const done = arguments[arguments.length - 1];
        fetch("/api/printers/cassa/receipts", {method: "POST",
            headers: {"Content-Type": "application/json"}, body: arguments[0]})
          .then(r => done(r.status), e => done("error " + e));""", json.dumps(RECEIPT))
    assert status == 421, status
    assert "Corvane" not in b.page_source, "the page was served under a rebound name"
    time.sleep(1)
    assert jobs(url) == [], jobs(url)


def not_utf8_stops_nothing(b, url, server):
    port = int(url.rsplit(":", 1)[1].strip("/"))
    site = hostile_site(port, NOT_UTF8_PAGE.format(port=port))
    try:
        b.get("http://127.0.0.1:%d/" % site.server_address[1])
        WebDriverWait(b, 30).until(lambda d: d.execute_script("return window.done === true"))
        print("not-UTF-8 page:", b.execute_script("return window.results"))
    finally:
        site.shutdown()
    # A raw 0xff in the path and in Host and Origin, as a local process would send them.
    for raw in (b"GET /\xff HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                b"GET / HTTP/1.1\r\nHost: 127.0.0.\xff\r\nConnection: close\r\n\r\n",
                b"GET /api/printers HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://\xff\r\n"
                b"Connection: close\r\n\r\n"):
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            s.sendall(raw)
            answer = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
        assert answer.startswith(b"HTTP/1.1 4"), answer
        json.loads(answer.split(b"\r\n\r\n", 1)[1])
    assert server.poll() is None, "the server stopped"
    assert jobs(url) == [], jobs(url)


def aborted_polls_take_no_wait(b, binary, tmp):
    # A printer that never answers: the receipt waits for it, and so does a long-poll on it.
    master, slave = pty.openpty()
    server, url = start_server(binary, tmp, printer=os.ttyname(slave), journal="silent.sqlite")
    try:
        req = urllib.request.Request(url + "api/printers/cassa/receipts",
                                     data=json.dumps(RECEIPT).encode(),
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as res:
            job = json.loads(res.read())["id"]
        port = int(url.rsplit(":", 1)[1].strip("/"))
        site = hostile_site(port, ABORTED_POLLS_PAGE.format(port=port, job=job))
        try:
            b.get("http://127.0.0.1:%d/" % site.server_address[1])
            WebDriverWait(b, 60).until(lambda d: d.execute_script("return window.done === true"))
            started = b.execute_script("return window.started")
        finally:
            site.shutdown()
        print("aborted long-polls:", started)
        assert started > 128, started
        # The till's own wait is served (it waits its second), not refused as too many waits;
        # the server may take a moment to see the last clients gone.
        status = None
        for _ in range(40):
            try:
                with urllib.request.urlopen(url + "api/jobs/%d?wait=1" % job, timeout=10) as res:
                    status = res.status
                    state = json.loads(res.read())["state"]
                    break
            except urllib.error.HTTPError as e:
                status = e.code
                time.sleep(0.5)
        assert status == 200, status
        assert state not in ("done", "failed"), state
    finally:
        server.terminate()
        server.wait(timeout=10)
        os.close(master)
        os.close(slave)


def own_page_works(b, url):
    wait = WebDriverWait(b, 30)
    b.get(url)
    wait.until(lambda d: "cassa" in d.find_element(By.CSS_SELECTOR, "#printers tbody").text)
    b.find_element(By.ID, "send").click()
    wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#jobs tbody tr.done"))
    # The page's own non-fiscal test page goes through as well.
    b.find_element(By.ID, "test-page").click()
    wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#jobs tbody tr.done")) == 2)


def token_page_works(b, url):
    wait = WebDriverWait(b, 30)
    b.get(url)
    wait.until(lambda d: d.find_element(By.ID, "login").is_displayed())
    field = b.find_element(By.ID, "token")
    field.send_keys("not-the-token-at-all-000")
    b.find_element(By.ID, "enter").click()
    wait.until(lambda d: "not accepted" in d.find_element(By.ID, "login-error").text)
    field.send_keys(TOKEN)
    b.find_element(By.ID, "enter").click()
    wait.until(lambda d: "cassa" in d.find_element(By.CSS_SELECTOR, "#printers tbody").text)
    b.find_element(By.ID, "send").click()
    wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#jobs tbody tr.done"))
    # The event stream carries the token too.
    wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#events .event[data-state=done]"))
    # Kept in the page's memory only: nothing in storage or cookies.
    assert b.get_cookies() == [], b.get_cookies()
    assert b.execute_script("return localStorage.length + sessionStorage.length") == 0
    assert len(jobs(url, TOKEN)) == 1


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        token_file = os.path.join(tmp, "token")
        with open(token_file, "w") as f:
            f.write(TOKEN + "\n")
        os.chmod(token_file, 0o600)
        plain, url = start_server(binary, tmp)
        guarded, token_url = start_server(binary, tmp, "--token-file", token_file)
        b = browser(tmp)
        try:
            hostile_pages_do_nothing(b, url)
            not_utf8_stops_nothing(b, url, plain)
            aborted_polls_take_no_wait(b, binary, tmp)
            own_page_works(b, url)
            token_page_works(b, token_url)
        finally:
            b.quit()
            for s in (plain, guarded):
                s.terminate()
                s.wait(timeout=10)
    print("browser gate test: passed")


if __name__ == "__main__":
    main()
