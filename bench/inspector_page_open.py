#!/usr/bin/python3
"""Keeps the inspector page open in headless Chromium until standard input
closes, then prints how many rows the page drew (so a caller can tell that it
was live all along). Used by inspector_load_ratio.sh. With --poller, no
browser: the page's own requests (new entries after the cursor, once a
second) from this script, to tell the inspector's cost from the browser's.

usage: inspector_page_open.py URL [--poller]
"""
import json
import shutil
import sys
import tempfile
import threading
import urllib.request

url = sys.argv[1]
if len(sys.argv) > 2 and sys.argv[2] == "--poller":
    done = threading.Event()
    seen = 0

    def poll():
        global seen
        after = 0
        while not done.wait(1.0):
            with urllib.request.urlopen(f"{url}api/requests?after={after}&limit=50") as res:
                data = json.load(res)
            seen += len(data["entries"])
            after = data["last_id"]

    t = threading.Thread(target=poll)
    t.start()
    print("page open", flush=True)
    sys.stdin.read()
    done.set()
    t.join()
    print(f"rows drawn: {seen}", flush=True)
    sys.exit(0)

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
profile = tempfile.mkdtemp(prefix="zentro_inspector_page_")
options = webdriver.ChromeOptions()
options.binary_location = shutil.which("chromium")
for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
            "--no-first-run", "--disable-extensions", f"--user-data-dir={profile}"):
    options.add_argument(arg)
driver = webdriver.Chrome(service=Service(executable_path=shutil.which("chromedriver")),
                          options=options)
try:
    driver.get(url)
    print("page open", flush=True)
    sys.stdin.read()
    rows = driver.find_elements(By.CSS_SELECTOR, "#rows tr.entry")
    print(f"rows drawn: {len(rows)}", flush=True)
finally:
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)
