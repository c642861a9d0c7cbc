#!/usr/bin/python3
"""The operator's console in headless Chromium, on a virtual printer that runs out of paper.

corvane-sim runs in a process of its own with its paper running out at the second sale;
corvane-server drives it over its pseudo-terminal. A three-line receipt pauses there: the page
shows the printer's text and the remedy with Riprendi and Abbandona; Abbandona dismissed sends
nothing; Riprendi takes the receipt up and the page shows it printed, with its lines and total,
while the last error of the pause is not shown as the receipt goes on. In English the labels are
English; the fiscal closure is sent only once confirmed. Under --virtual-time-budget the page
settles. A server pinned to another serial number than the printer's shows Stampante diversa with
both numbers, holds a receipt, and takes the printer once the operator confirmed it.

  console_test.py BIN_DIR   (the directory of corvane-server and corvane-sim)
"""
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree for the harness

from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait

from console_harness import (PAPER_OUT_AT_SECOND_SALE, RECEIPT, RECEIPT_TOTAL, Rig, browser,
                             chromium_paths)

# Records the printer's row at every render: its state and its last-error cell.
RECORD_ROWS = """
window.rows = [];
const render = window.renderPrinters;
window.renderPrinters = function () {
  render();
  for (const tr of document.querySelectorAll("#printers tbody tr"))
    window.rows.push([tr.className, tr.cells[8].textContent]);
};"""


def shown(b, css):
    return [e for e in b.find_elements(By.CSS_SELECTOR, css) if e.is_displayed()]


def text_of(b, css):
    return b.find_element(By.CSS_SELECTOR, css).text


def paper_out_and_resume(b, rig):
    """Italian: the pause with its remedy, Abbandona dismissed, Riprendi, the printed receipt."""
    wait = WebDriverWait(b, 30)
    b.get(rig.url)
    wait.until(lambda d: "cassa" in text_of(d, "#printers tbody"))
    assert b.execute_script("return document.documentElement.lang") == "it"
    assert text_of(b, "#printers thead") .startswith("Nome"), text_of(b, "#printers thead")
    b.execute_script(RECORD_ROWS)

    job_id = rig.send_receipt("console-test-1")
    job = rig.wait_job(job_id, {"waiting-for-printer"})
    result = job["result"]
    assert result["printer_text"] and result["remedy"], result

    # The pause in large type, in the server's own words, with the two buttons.
    wait.until(lambda d: shown(d, ".console[data-printer=cassa] .attention"))
    console = b.find_element(By.CSS_SELECTOR, ".console[data-printer=cassa]")
    assert console.find_element(By.CSS_SELECTOR, ".printer-text").text == result["printer_text"]
    assert console.find_element(By.CSS_SELECTOR, ".remedy").text == result["remedy"]
    resume = console.find_element(By.CSS_SELECTOR, "button.resume")
    abandon = console.find_element(By.CSS_SELECTOR, "button.abandon")
    assert (resume.text, abandon.text) == ("Riprendi", "Abbandona"), (resume.text, abandon.text)
    wait.until(lambda d: "In attesa della stampante" in text_of(d, "#printers tbody"))
    wait.until(lambda d: d.find_elements(
        By.CSS_SELECTOR, "#events .event[data-type=job][data-state=waiting-for-printer]"))
    assert job["result"]["printer_text"] in text_of(b, "#printers tbody")

    # Abbandona asks first; Annulla leaves the receipt waiting.
    abandon.click()
    wait.until(lambda d: d.find_element(By.ID, "confirm").get_attribute("open") is not None)
    assert str(job_id) in text_of(b, "#confirm-text"), text_of(b, "#confirm-text")
    b.find_element(By.ID, "confirm-no").click()
    wait.until(lambda d: d.find_element(By.ID, "confirm").get_attribute("open") is None)

    # Riprendi, clicked twice in a hurry: the receipt goes on from where it stopped and ends
    # printed (had Abbandona been sent, it would have been voided instead), and the second click
    # is no error.
    ActionChains(b).double_click(resume).perform()
    done = rig.wait_job(job_id, {"done", "failed", "needs-attention"})
    assert done["state"] == "done" and done["result"]["status"] == "printed", done
    number = done["result"]["receipt_number"]
    wait.until(lambda d: "stampato" in text_of(d, ".console[data-printer=cassa] .receipt-status"))
    receipt = text_of(b, ".console[data-printer=cassa] .receipt")
    for item in RECEIPT["items"]:
        assert item["description"] in receipt, receipt
    assert "scontrino n. %d" % number in receipt, receipt
    total = text_of(b, ".console[data-printer=cassa] .receipt tr.total")
    assert total.startswith("Totale") and total.endswith(RECEIPT_TOTAL.replace(".", ",")), total
    wait.until(lambda d: not shown(d, ".console[data-printer=cassa] .attention"))
    wait.until(lambda d: "Libera" in text_of(d, "#printers tbody"))
    said = text_of(b, ".console[data-printer=cassa] .action-result")
    assert said in ("", "lavoro %d: accettato" % job_id), said

    # The events in words: the pause and the end, each with its time and printer.
    wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#events .event[data-state=done]"))
    line = text_of(b, "#events .event[data-state=done]")
    assert re.match(r"\d\d:\d\d:\d\d\s+cassa\s+lavoro %d: stampato" % job_id, line), line
    assert "{" not in text_of(b, "#events"), "raw JSON in the events"

    # The pause's error was shown while the receipt waited, never while it printed after it.
    rows = b.execute_script("return window.rows")
    waiting = [err for cls, err in rows if cls == "state-waiting-for-printer"]
    printing = [err for cls, err in rows if cls == "state-printing"]
    assert any(result["printer_text"] in err for err in waiting), rows
    assert printing and not any(printing), rows
    return number


def split_bill_in_the_form(b, tmp):
    """The test receipt's form pays cash first and the card last: a card amount that is not what
    is then due is refused in Italian, its field named once, nothing printed; the right one
    prints each payment as sent."""
    wait = WebDriverWait(b, 30)

    def fill(element_id, value):
        e = b.find_element(By.ID, element_id)
        e.clear()
        e.send_keys(value)

    fill("description", "CENA")
    fill("price", "30")
    fill("pay-cash", "10")
    fill("pay-card", "30")
    b.find_element(By.ID, "send").click()
    refused = ("payments[1].amount: la carta paga esattamente quanto resta da pagare (20,00), "
               "non 30,00")
    wait.until(lambda d: text_of(d, "#sent") == refused)
    fill("pay-card", "20")
    b.find_element(By.ID, "send").click()
    paper_path = tmp + "/paper.txt"

    def paper():
        with open(paper_path, encoding="utf-8", errors="replace") as f:
            return f.read()
    wait.until(lambda d: re.search(r"CARTA CARTA DI CREDITO +20,00", paper()))
    printed = paper()
    assert printed.count("CENA") == 1, printed
    cash = re.search(r"CONTANTE +10,00", printed)
    card = re.search(r"CARTA CARTA DI CREDITO +20,00", printed)
    assert cash and cash.start() < card.start(), printed


# A split bill as a till sends it, prices as JSON numbers: a line discount, a void, a discount on
# the subtotal, cash and the card for the rest.
SPLIT_BILL = {
    "items": [
        {"department": 1, "description": "PIZZA", "price": 8, "percent": -10},
        {"department": 2, "description": "BIRRA", "price": 3.5, "quantity": 2},
        {"kind": "void", "department": 2, "description": "BIRRA", "price": 3.5},
    ],
    "adjustments": [{"kind": "discount", "amount": 0.7}],
    "payments": [{"kind": "cash", "amount": 4}, {"kind": "card", "amount": 6, "number": 1}],
}
# The receipt box's lines: what takes money off is negative, the card shows what it paid.
SPLIT_BILL_BOX = [
    ("PIZZA", "8,00"), ("Sconto 10%", "-0,80"), ("2 x BIRRA", "7,00"), ("BIRRA", "-3,50"),
    ("Abbuono", "-0,70"), ("Totale", "10,00"), ("Contanti", "4,00"), ("Carta", "6,00"),
]
ENGLISH_WORDS = re.compile(r"\b(job|printer|receipt|error|the|failed|must|is required)\b", re.I)


def receipt_box_and_italian(b, rig):
    """The receipt box of a split bill, the day's figures, the clock, and the page's texts in
    Italian: a refused request, a refused printer command and the events."""
    wait = WebDriverWait(b, 30)
    console = ".console[data-printer=cassa] "
    status, job = rig.call("POST", "api/printers/cassa/receipts",
                           dict(SPLIT_BILL, request_id="console-split-bill"))
    assert status == 202, (status, job)
    done = rig.wait_job(job["id"], {"done", "failed", "needs-attention"})
    assert done["state"] == "done" and done["result"]["total"] == "10.00", done

    def box():
        rows = b.find_elements(By.CSS_SELECTOR, console + ".receipt tbody tr")
        return [tuple(c.text for c in r.find_elements(By.TAG_NAME, "td")) for r in rows]
    wait.until(lambda d: "lavoro %d" % job["id"] in text_of(d, console + ".receipt h4")
               and "stampato" in text_of(d, console + ".receipt-status"))
    wait.until(lambda d: box() == SPLIT_BILL_BOX)

    # The day since the closure: this receipt and the form's split bill (30,00: cash 10, card 20).
    status, day = rig.call("GET", "api/printers/cassa/day")
    assert status == 200 and day["receipts"] == 2 and day["total"] == "40.00", day
    assert day["payments"]["cash"] == "14.00" and day["payments"]["card"] == "26.00", day
    b.find_element(By.CSS_SELECTOR, console + "button.report-x").click()  # refreshes the page
    wait.until(lambda d: "40,00" in text_of(d, console + ".day"))
    figures = text_of(b, console + ".day")
    for words in ("Giornata", "Scontrini 2 40,00", "Storni 1 -3,50", "Contanti 14,00",
                  "Carta 26,00", "Annullati 0 0,00"):
        assert words in figures, figures

    # The clock: read; set after a confirmation in Italian, refused first.
    b.find_element(By.CSS_SELECTOR, console + "button.clock-read").click()
    wait.until(lambda d: re.fullmatch(r"\d\d/\d\d/20\d\d \d\d:\d\d",
                                      text_of(d, console + ".clock .time")))

    def clock_calls():
        status, jobs = rig.call("GET", "api/jobs")
        return [j for j in jobs if j["kind"] == "call" and j["request"]["member"] == "opProgDataOra"]
    b.find_element(By.CSS_SELECTOR, console + "button.clock-set").click()
    wait.until(lambda d: d.find_element(By.ID, "confirm").get_attribute("open") is not None)
    asked = text_of(b, "#confirm-text")
    assert asked.startswith("Impostare l'orologio della stampante cassa a "), asked
    b.find_element(By.ID, "confirm-no").click()
    wait.until(lambda d: d.find_element(By.ID, "confirm").get_attribute("open") is None)
    assert clock_calls() == []
    b.find_element(By.CSS_SELECTOR, console + "button.clock-set").click()
    wait.until(lambda d: d.find_element(By.ID, "confirm").get_attribute("open") is not None)
    b.find_element(By.ID, "confirm-yes").click()
    wait.until(lambda d: clock_calls() and clock_calls()[0]["state"] == "done")
    day_, month, year, hour, minute = clock_calls()[0]["request"]["args"]
    set_to = "%02d/%02d/20%02d %02d:%02d" % (day_, month, year, hour, minute)
    assert set_to in asked, (set_to, asked)
    wait.until(lambda d: text_of(d, console + ".clock .time") == set_to)

    # A request the server refuses in English only is told in Italian, its field named once.
    fill = b.find_element(By.ID, "department")
    fill.clear()
    fill.send_keys("x")
    b.find_element(By.ID, "send").click()
    wait.until(lambda d: text_of(d, "#sent"))
    said = text_of(b, "#sent")
    assert said.startswith("items[0].department: ") and said.count("items[0]") == 1, said
    assert not ENGLISH_WORDS.search(said), said
    fill.clear()
    fill.send_keys("1")

    # A command the printer refuses: the job's outcome, the last error and the events in Italian.
    status, call = rig.call("POST", "api/printers/cassa/calls", {"member": "opSubTot", "args": [1]})
    assert status == 202, call
    failed = rig.wait_job(call["id"], {"failed", "done"})
    assert failed["state"] == "failed", failed
    italian = failed["result"]["error"]["message"]
    wait.until(lambda d: italian in text_of(d, "#printers tbody"))
    wait.until(lambda d: italian in text_of(d, "#jobs tbody tr[data-job='%d']" % call["id"]))
    for css in ("#printers tbody", "#jobs tbody", "#events", console + ".receipt", console + ".day"):
        words = text_of(b, css)
        assert not ENGLISH_WORDS.search(words), (css, ENGLISH_WORDS.search(words), words)


def english_and_closure(b, rig, number):
    """English labels; the fiscal closure is sent only once confirmed."""
    wait = WebDriverWait(b, 30)
    b.get(rig.url)
    wait.until(lambda d: "cassa" in text_of(d, "#printers tbody"))
    assert b.execute_script("return document.documentElement.lang") == "en"
    assert text_of(b, "#printers thead").startswith("Name"), text_of(b, "#printers thead")
    console = ".console[data-printer=cassa] "
    labels = [e.text for e in b.find_elements(By.CSS_SELECTOR, console + ".actions button")]
    assert labels == ["Reprint", "X report", "Z report", "Fiscal closure"], labels
    hidden = b.execute_script(
        "return [...document.querySelectorAll(arguments[0])].map(e => e.textContent)",
        console + ".attention button")
    # The attention box's buttons, hidden while nothing waits: the accept button shows only
    # for another printer behind the port.
    assert hidden == ["Resume", "Abandon", "Accept this printer"], hidden
    wait.until(lambda d: "printed — receipt no. %d" % number in text_of(d, console + ".receipt"))
    assert text_of(b, console + ".receipt tr.total").endswith(RECEIPT_TOTAL)
    wait.until(lambda d: "Idle" in text_of(d, "#printers tbody"))

    def calls():
        status, jobs = rig.call("GET", "api/jobs")
        assert status == 200, jobs
        return [j["request"]["member"] for j in jobs if j["kind"] == "call"]

    # Dismissed (Cancel, then Esc), the closure is not sent: the X report after it is the first
    # call the server gets. Confirmed, it is.
    # The Z report asks as the closure does; dismissed, it is not sent either.
    b.find_element(By.CSS_SELECTOR, console + "button.report-z").click()
    wait.until(lambda d: d.find_element(By.ID, "confirm").get_attribute("open") is not None)
    assert "resets the totals" in text_of(b, "#confirm-text"), text_of(b, "#confirm-text")
    b.find_element(By.ID, "confirm-no").click()
    wait.until(lambda d: d.find_element(By.ID, "confirm").get_attribute("open") is None)
    for dismiss in ("#confirm-no", None):
        b.find_element(By.CSS_SELECTOR, console + "button.closure").click()
        wait.until(lambda d: d.find_element(By.ID, "confirm").get_attribute("open") is not None)
        assert "cannot be undone" in text_of(b, "#confirm-text"), text_of(b, "#confirm-text")
        if dismiss:
            b.find_element(By.CSS_SELECTOR, dismiss).click()
        else:
            b.find_element(By.ID, "confirm-no").send_keys("\ue00c")  # Esc
        wait.until(lambda d: d.find_element(By.ID, "confirm").get_attribute("open") is None)
    b.find_element(By.CSS_SELECTOR, console + "button.report-x").click()
    wait.until(lambda d: calls())
    assert calls() == ["opXTotFinGior"], calls()
    b.find_element(By.CSS_SELECTOR, console + "button.closure").click()
    wait.until(lambda d: d.find_element(By.ID, "confirm").get_attribute("open") is not None)
    b.find_element(By.ID, "confirm-yes").click()
    wait.until(lambda d: len(calls()) == 2)
    assert calls() == ["opZChiusuraFisc", "opXTotFinGior"], calls()
    wait.until(lambda d: "accepted" in text_of(d, console + ".action-result"))

    # Ristampa: the page says what the server answered, the reprint's job or its refusal.
    b.execute_script("document.querySelector(arguments[0]).textContent = ''", console + ".action-result")
    b.find_element(By.CSS_SELECTOR, console + "button.reprint").click()
    wait.until(lambda d: text_of(d, console + ".action-result"))
    said = text_of(b, console + ".action-result")
    status, jobs = rig.call("GET", "api/jobs")
    reprints = [j for j in jobs if j["kind"] == "call" and j["request"]["member"] == "opRistampaScontr"]
    if reprints:
        assert said == "job %d: accepted" % reprints[0]["id"], said
    else:
        status, refusal = rig.call("POST", "api/printers/cassa/reprint", {})
        assert status == 404 and said == refusal["detail"], (said, status, refusal)


def other_printer(b, rig):
    """Another printer behind the port (the server pinned to another serial number): the page
    says so in Italian with both numbers, and accepting it asks first."""
    wait = WebDriverWait(b, 30)
    b.get(rig.url)
    wait.until(lambda d: "Stampante diversa" in text_of(d, "#printers tbody"))
    console = ".console[data-printer=cassa] "
    said = text_of(b, console + ".printer-text")
    assert said == "MATRICOLA 970042", said
    assert "attesa la matricola 111111, trovata la matricola 970042" in text_of(b, console + ".remedy")
    assert [e.text for e in shown(b, console + ".attention button")] == ["Accetta questa stampante"]
    # A receipt sent meanwhile waits; nothing reaches the printer.
    job = rig.send_receipt("other-1")
    status, found = rig.call("GET", "api/jobs/%d" % job)
    assert found["state"] == "accepted", found
    assert "stampante diversa" in found["waiting_reason"], found["waiting_reason"]
    b.find_element(By.CSS_SELECTOR, console + "button.accept").click()
    wait.until(lambda d: d.find_element(By.ID, "confirm").get_attribute("open") is not None)
    assert "matricola 970042" in text_of(b, "#confirm-text"), text_of(b, "#confirm-text")
    b.find_element(By.ID, "confirm-no").click()
    wait.until(lambda d: d.find_element(By.ID, "confirm").get_attribute("open") is None)
    assert rig.call("GET", "api/printers")[1][0]["state"] == "other-printer"
    b.find_element(By.CSS_SELECTOR, console + "button.accept").click()
    wait.until(lambda d: d.find_element(By.ID, "confirm").get_attribute("open") is not None)
    b.find_element(By.ID, "confirm-yes").click()
    assert rig.wait_job(job, ["done"])["result"]["status"] == "printed"
    wait.until(lambda d: "Libera" in text_of(d, "#printers tbody"))
    assert rig.call("GET", "api/printers")[1][0]["serial"] == "970042"


def settles(rig):
    """The page settles under a virtual time budget, the event stream open meanwhile."""
    chromium, _ = chromium_paths()
    with tempfile.TemporaryDirectory() as profile:
        dom = subprocess.run(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--lang=it-IT",
             f"--user-data-dir={profile}", "--virtual-time-budget=5000", "--dump-dom", rig.url],
            capture_output=True, text=True, timeout=90, check=True).stdout
    assert 'data-printer="cassa"' in dom, dom[-2000:]
    assert 'class="event' in dom, "the events had not come in: " + dom[-2000:]


def main():
    bin_dir = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp, Rig(bin_dir, tmp, [PAPER_OUT_AT_SECOND_SALE]) as rig:
        b = browser(tmp, "it-IT")
        try:
            number = paper_out_and_resume(b, rig)
        finally:
            b.quit()
        b = browser(tmp, "en-US")
        try:
            english_and_closure(b, rig, number)
        finally:
            b.quit()
        b = browser(tmp, "it-IT")
        try:
            b.get(rig.url)
            WebDriverWait(b, 30).until(lambda d: "cassa" in text_of(d, "#printers tbody"))
            split_bill_in_the_form(b, tmp)
            receipt_box_and_italian(b, rig)
        finally:
            b.quit()
        settles(rig)
    with tempfile.TemporaryDirectory() as tmp, Rig(bin_dir, tmp, (), ",serial=111111") as rig:
        b = browser(tmp, "it-IT")
        try:
            other_printer(b, rig)
        finally:
            b.quit()
    print("console test: passed")


if __name__ == "__main__":
    main()
