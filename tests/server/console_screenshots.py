#!/usr/bin/python3
"""Takes the README's pictures of the operator's console, 1280x800, in Italian:

  server-paper-out.png  a receipt paused as the paper ran out: the printer's text, the remedy,
                        Riprendi and Abbandona;
  server-console.png    the same receipt resumed and printed, the printer idle again.

  console_screenshots.py BIN_DIR OUT_DIR
e.g. tests/server/console_screenshots.py build/bin docs/screenshots
"""
import os
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree for the harness

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait

from console_harness import PAPER_OUT_AT_SECOND_SALE, Rig, browser

WIDTH, HEIGHT = 1280, 800


def shoot(b, path):
    # The picture is the viewport, at one pixel per CSS pixel whatever the window's frame.
    b.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                      {"width": WIDTH, "height": HEIGHT, "deviceScaleFactor": 1, "mobile": False})
    b.execute_script("window.scrollTo(0, 0)")
    b.save_screenshot(path)
    print("wrote", path)


def main():
    bin_dir, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp, Rig(bin_dir, tmp, [PAPER_OUT_AT_SECOND_SALE]) as rig:
        b = browser(tmp, "it-IT", WIDTH, HEIGHT)
        try:
            wait = WebDriverWait(b, 30)
            b.get(rig.url)
            wait.until(lambda d: "cassa" in d.find_element(By.CSS_SELECTOR, "#printers tbody").text)
            job_id = rig.send_receipt("screenshot-1")
            rig.wait_job(job_id, {"waiting-for-printer"})
            wait.until(lambda d: d.find_element(By.CSS_SELECTOR, ".attention").is_displayed())
            wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#events .event[data-state]"))
            shoot(b, os.path.join(out_dir, "server-paper-out.png"))

            b.find_element(By.CSS_SELECTOR, "button.resume").click()
            rig.wait_job(job_id, {"done"})
            wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, ".receipt-status.printed"))
            wait.until(lambda d: not d.find_element(By.CSS_SELECTOR, ".attention").is_displayed())
            wait.until(lambda d: "Libera" in d.find_element(By.CSS_SELECTOR, "#printers tbody").text)
            shoot(b, os.path.join(out_dir, "server-console.png"))
        finally:
            b.quit()


if __name__ == "__main__":
    main()
