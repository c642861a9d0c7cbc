#!/usr/bin/python3
"""corvane-server against hostile web pages, in a real browser (headless Chromium, Selenium).

A page on another loopback port tries what any web page the till's browser opens could try:
an auto-submitted form, no-cors fetches (a receipt, the fiscal closure, a member call), a JSON
fetch that needs CORS, and a page whose name was rebound to 127.0.0.1 (DNS rebinding, played
with Chromium's host resolver rules) posting to its "own" origin. None of them may print or run
anything: the journal stays empty. Then the server's own page still works, and with a token
its login form lets the page and its event stream in.

  browser_gate_test.py CORVANE_SERVER
"""
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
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
  await attempt("cors json receipt", base + "/api/printers/cassa/receipts",
                {{method: "POST", headers: {{"Content-Type": "application/json"}}, body: body}});
  await attempt("cors read", base + "/api/printers", {{}});
  window.done = true;
}})();
</script></body></html>"""


def start_server(binary, tmp, *extra):
    server = subprocess.Popen(
        [binary, "--printer", "cassa=sim", "--port", "0",
         "--journal", os.path.join(tmp, "journal-%d.sqlite" % len(extra)), *extra],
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


def hostile_site(port):
    page = HOSTILE_PAGE.format(port=port, receipt=json.dumps(RECEIPT)).encode()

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


def own_page_works(b, url):
    wait = WebDriverWait(b, 30)
    b.get(url)
    wait.until(lambda d: "cassa" in d.find_element(By.CSS_SELECTOR, "#printers tbody").text)
    b.find_element(By.ID, "send").click()
    wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#jobs tbody tr.done"))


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
        plain, url = start_server(binary, tmp)
        guarded, token_url = start_server(binary, tmp, "--token-file", token_file)
        b = browser(tmp)
        try:
            hostile_pages_do_nothing(b, url)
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
