#!/usr/bin/python3
"""Keeps the inspector page open in headless Chromium until standard input
closes, then prints how many rows the page drew (so a caller can tell that it
was live all along). Used by inspector_load_ratio.sh.

usage: inspector_page_open.py URL
"""
import shutil
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

url = sys.argv[1]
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
