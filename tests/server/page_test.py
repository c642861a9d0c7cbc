#!/usr/bin/python3
"""The server's web page in a real browser: headless Chromium, driven by Selenium.

Starts corvane-server on a built-in virtual printer, opens the page, checks the printer is
listed, sends a test receipt from the form and waits for its job to show as done in the job log,
its description (markup in it) as text on the printer's console, and for its events to arrive
live. Filtering the log by state hides the done job. The pre-bill, the kitchen ticket and the
non-fiscal test page print from their buttons and leave the last fiscal receipt number alone.

  page_test.py CORVANE_SERVER
Exits 77 (skipped) when Chromium, its driver or Selenium is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError:
    print("selenium is not installed: skipped")
    sys.exit(77)

CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")
if not CHROMIUM or not DRIVER:
    print("chromium or chromedriver is not installed: skipped")
    sys.exit(77)


def main():
    server_binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        server = subprocess.Popen(
            [server_binary, "--printer", "cassa=sim", "--port", "0",
             "--journal", os.path.join(tmp, "journal.sqlite")],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            first = server.stdout.readline()
            assert first.startswith("corvane-server: http://"), first
            url = first.split()[1]

            options = Options()
            options.binary_location = CHROMIUM
            for arg in ("--headless=new", "--no-sandbox", "--disable-gpu",
                        "--disable-dev-shm-usage", "--lang=it-IT",
                        f"--user-data-dir={tmp}/profile"):
                options.add_argument(arg)
            # Italian, as the browser of an Italian till asks for it.
            options.add_experimental_option("prefs", {"intl.accept_languages": "it-IT,it"})
            browser = webdriver.Chrome(service=Service(DRIVER), options=options)
            try:
                run(browser, url)
            finally:
                browser.quit()
        finally:
            server.terminate()
            server.wait(timeout=10)
    print("page test: passed")


def run(browser, url):
    wait = WebDriverWait(browser, 20)
    browser.get(url)
    wait.until(lambda b: "cassa" in b.find_element(By.CSS_SELECTOR, "#printers tbody").text)

    description = browser.find_element(By.ID, "description")
    description.clear()
    # Markup in a description is text on the page, never markup.
    description.send_keys("<i>PIZZA</i>")
    price = browser.find_element(By.ID, "price")
    price.clear()
    price.send_keys("8.00")
    browser.find_element(By.ID, "send").click()

    # The job shows as done in the log (in Italian), and the events came in live.
    wait.until(lambda b: b.find_elements(By.CSS_SELECTOR, "#jobs tbody tr.done"))
    row = browser.find_element(By.CSS_SELECTOR, "#jobs tbody tr.done").text
    assert "scontrino" in row and "stampato — scontrino n. 1" in row, row
    wait.until(lambda b: b.find_elements(By.CSS_SELECTOR, "#events .event[data-state=done]"))
    wait.until(lambda b: "1" in b.find_elements(By.CSS_SELECTOR, "#printers tbody td")[7].text)
    wait.until(lambda b: "<i>PIZZA</i>" in b.find_element(By.CSS_SELECTOR, ".console .receipt").text)
    assert not browser.find_elements(By.CSS_SELECTOR, "#main i"), "markup from a receipt was parsed"

    # Filtering by state: no failed jobs, and the done one is back under "done".
    Select(browser.find_element(By.ID, "state")).select_by_value("failed")
    wait.until(lambda b: not b.find_elements(By.CSS_SELECTOR, "#jobs tbody tr"))
    Select(browser.find_element(By.ID, "state")).select_by_value("done")
    wait.until(lambda b: b.find_elements(By.CSS_SELECTOR, "#jobs tbody tr.done"))

    # A bad price is refused with the field named, and nothing is queued.
    price.clear()
    price.send_keys("otto")
    browser.find_element(By.ID, "send").click()
    wait.until(lambda b: "items[0].price" in b.find_element(By.ID, "sent").text)
    # The field is named once, before what is wrong with it.
    said = browser.find_element(By.ID, "sent").text
    assert said.startswith("items[0].price: ") and said.count("items[0].price") == 1, said

    # The non-fiscal documents of the item in the form: a pre-bill, a kitchen ticket, and the
    # test page, which says it is non-fiscal and leaves the last fiscal receipt number as it is.
    test_page = browser.find_element(By.ID, "test-page")
    assert "non fiscale" in test_page.text, test_page.text
    assert "non conta nei totali" in test_page.get_attribute("title"), test_page.get_attribute("title")
    assert "fiscale" in browser.find_element(By.ID, "send").get_attribute("title")
    price.clear()
    price.send_keys("8.00")
    Select(browser.find_element(By.ID, "state")).select_by_value("")
    for button, kind in (("prebill", "preconto"), ("kitchen-ticket", "comanda"),
                         ("test-page", "pagina di prova")):
        browser.find_element(By.ID, button).click()
        # The rows are read in one step: the log replaces them as jobs change.
        wait.until(lambda b, kind=kind: any(
            kind in r and "stampato" in r for r in b.execute_script(
                "return [...document.querySelectorAll('#jobs tbody tr.done')]"
                ".map(r => r.innerText)")))
    assert "lavoro" in browser.find_element(By.ID, "documents-sent").text
    last = browser.execute_script("return document.querySelectorAll('#printers tbody td')[7].innerText")
    assert last == "1", last
    # A document the printer cannot print is refused with the field named, in Italian.
    description.clear()
    description.send_keys("PIZZA\u2713")
    browser.find_element(By.ID, "kitchen-ticket").click()
    wait.until(lambda b: "lines[0].description" in b.find_element(By.ID, "documents-sent").text)
    said = browser.find_element(By.ID, "documents-sent").text
    assert "non può stampare" in said, said


if __name__ == "__main__":
    main()
