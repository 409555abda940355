#!/usr/bin/python3
"""The inspector page in a real browser (headless Chromium through Selenium).

The simulator serves the gateway and the inspector on free ports, and
ZENTRO_SIM_PORT points the example programs' library at the gateway; they call APIs through the library
and answer callbacks. The test checks in the browser that the rows show the
right verdicts and decrypted texts, that a callback sent from the page reaches
the example callback server and shows its verified reply, that a hostile
payload renders as text, and that a foreign Host name (as a DNS rebinding
attack would bring) is refused. It also checks the tables the page draws
of the phases of a call, the deliveries of a fan-out to replicas and the
tunnels through the proxy in front of the gateway. It leaves a screenshot in
the build tree.

usage: inspector_browser_test.py ZENTRO_SIM CALLBACK_SERVER INVOKE_DEMO KEY_FILE SCREENSHOT
"""
import base64
import http.client
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIP = 77  # ctest's SKIP_RETURN_CODE for this test
try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError:
    print("skipped: python3-selenium is not installed (make deps installs it)")
    sys.exit(SKIP)
if not (shutil.which("chromium") and shutil.which("chromedriver")):
    print("skipped: chromium or chromium-driver is not installed (make deps installs them)")
    sys.exit(SKIP)

SIM, CALLBACK_SERVER, INVOKE_DEMO, KEY_FILE, SCREENSHOT = sys.argv[1:6]
PORT = 0  # the gateway's, once the simulator listens
# Generous: under the sanitizers every program here runs several times slower.
WAIT = 60
AES = base64.b64encode(b"browser AES key, thirty-two byte").decode().rstrip("=")
SECRET = f"9,browser-signing-key,{AES},browser-program"
HOSTILE = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>'

procs = []
work = tempfile.mkdtemp(prefix="zentro_inspector_browser_")


def fail(message):
    print("FAIL:", message)
    for name in ("sim.out", "server.out", "demo.out", "remote.out"):
        path = os.path.join(work, name)
        if os.path.exists(path):
            print(f"--- {name}")
            print(open(path, errors="replace").read())
    sys.exit(1)


def start(name, argv):
    out = open(os.path.join(work, name), "w")
    p = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    procs.append(p)
    return p


def wait_for_line(name, pattern):
    path = os.path.join(work, name)
    deadline = time.time() + WAIT
    while time.time() < deadline:
        m = re.search(pattern, open(path, errors="replace").read(), re.M)
        if m:
            return m
        time.sleep(0.1)
    fail(f"no line /{pattern}/ in {name}")


def hostile_gateway_request():
    """A request no library would send: hostile path and header, wrong type."""
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    conn = http.client.HTTPSConnection("localhost", PORT, context=ctx, timeout=WAIT)
    conn.request("POST", "/cgi-bin/" + HOSTILE.replace(" ", "%20"), body="x",
                 headers={"Content-Type": "text/html", "zt-req-id": HOSTILE})
    status = conn.getresponse().status
    conn.close()
    if status != 404:
        fail(f"hostile request answered {status}, expected 404")


def tunnel_handshake(proxy_port):
    """A TLS handshake with the gateway through the proxy, and nothing else."""
    sock = socket.create_connection(("127.0.0.1", proxy_port), timeout=WAIT)
    sock.sendall(f"CONNECT localhost:{PORT} HTTP/1.1\r\nHost: localhost:{PORT}\r\n\r\n".encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        chunk = sock.recv(1)
        if not chunk:
            break
        answer += chunk
    if not answer.startswith(b"HTTP/1.1 200"):
        fail(f"proxy answered {answer!r}")
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    with ctx.wrap_socket(sock, server_hostname="localhost"):
        pass


def fan_out(inspect_port, url):
    """Two callbacks to one replica through the inspector, the second an exact replay."""
    body = json.dumps({"targets": [url], "fields": {"corpid": "demo-corp", "agentid": 1000001},
                       "count": 2, "replay_share": 50}).encode()
    req = urllib.request.Request(f"http://127.0.0.1:{inspect_port}/api/callbacks", data=body,
                                 headers={"Content-Type": "application/json"})
    report = json.load(urllib.request.urlopen(req, timeout=WAIT))
    if report["distinct"] != 1 or report["replays"] != 1 or report["failed"] != 0:
        fail(f"fan-out report: {report}")


def raw_get(port, path, host):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT)
    conn.putrequest("GET", path, skip_host=True)
    conn.putheader("Host", host)
    conn.endheaders()
    res = conn.getresponse()
    body = res.read().decode(errors="replace")
    conn.close()
    return res.status, body


def main():
    global PORT
    os.makedirs(os.path.dirname(KEY_FILE), exist_ok=True)
    with open(KEY_FILE, "w") as f:
        f.write(SECRET + "\n")

    start("sim.out", [SIM, "serve", "--port", "0", "--secret", SECRET, "--inspect", "0",
                      "--fault", "knowledge_base_create=bad-signature", "--via-proxy"])
    inspect_port = int(wait_for_line("sim.out", r"^zentro-sim inspector on http://127\.0\.0\.1:(\d+)/$")
                       .group(1))
    proxy_port = int(wait_for_line("sim.out", r"^zentro-sim proxy on http://127\.0\.0\.1:(\d+) ")
                     .group(1))
    PORT = int(wait_for_line("sim.out", r"^zentro-sim listening on 127\.0\.0\.1:(\d+)$").group(1))
    # Every program started from now on sends its calls there.
    os.environ["ZENTRO_SIM_PORT"] = str(PORT)
    page = f"http://127.0.0.1:{inspect_port}/"
    start("server.out", [CALLBACK_SERVER, "0"])
    callback_port = int(wait_for_line("server.out", r"listening on 127\.0\.0\.1:(\d+)$").group(1))

    # Calls through the library: sync_msg and knowledge_base_list accepted,
    # knowledge_base_create accepted but answered with a bad signature.
    demo = subprocess.run([INVOKE_DEMO], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=WAIT * 2)
    open(os.path.join(work, "demo.out"), "wb").write(demo.stdout)
    demo_out = demo.stdout.decode(errors="replace")
    if "== sync_msg -> 0" not in demo_out or "== knowledge_base_create -> -10005" not in demo_out:
        fail("invoke_demo did not get the expected results")
    tunnel_handshake(proxy_port)
    hostile_gateway_request()

    # The inspector refuses a foreign Host outright, whatever the path.
    for path in ("/", "/api/requests"):
        status, body = raw_get(inspect_port, path, f"rebind.test:{inspect_port}")
        if status != 403 or "demo-corp" in body:
            fail(f"foreign Host on {path}: {status}")

    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                "--window-size=1400,1200", "--no-first-run", "--disable-extensions",
                f"--user-data-dir={work}/profile",
                # A name that resolves to the inspector's own address: what a
                # DNS rebinding attack achieves.
                "--host-resolver-rules=MAP rebind.test 127.0.0.1"):
        options.add_argument(arg)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    # The driver is named, so Selenium never looks one up on the network.
    service = Service(executable_path=shutil.which("chromedriver"))
    driver = webdriver.Chrome(service=service, options=options)
    try:
        browse(driver, page, inspect_port, callback_port)
        browse_remote(driver)
    except TimeoutException as e:
        try:
            driver.save_screenshot(SCREENSHOT)
            for entry in driver.get_log("browser"):
                print("console:", entry["level"], entry["message"])
            print("status line:", driver.find_element(By.ID, "status").text)
        except Exception:
            pass
        fail(f"timed out in the browser waiting for: {e.msg}")
    finally:
        driver.quit()


def wait(driver, what, condition):
    try:
        return WebDriverWait(driver, WAIT, poll_frequency=0.2).until(condition)
    except TimeoutException:
        raise TimeoutException(what)


def rows(driver, **attrs):
    sel = "#rows tr.entry" + "".join(f'[data-{k}="{v}"]' for k, v in attrs.items())
    return driver.find_elements(By.CSS_SELECTOR, sel)


def cell(row, name):
    return row.find_element(By.CSS_SELECTOR, "td.c-" + name).text


def row_with(driver, column, text):
    for r in rows(driver):
        if text in cell(r, column):
            return r
    return None


def detail_text(driver, element_id):
    return driver.find_element(By.ID, element_id).text


def browse(driver, page, inspect_port, callback_port):
    driver.get(page)
    wait(driver, "four gateway rows", lambda d: len(rows(d, kind="request")) >= 4)

    # Library calls: verdicts, checks and fault in the list.
    sync = row_with(driver, "api", "sync_msg")
    create = row_with(driver, "api", "knowledge_base_create")
    if sync is None or create is None:
        fail("rows of the library's calls missing")
    for r in (sync, create):
        if cell(r, "verdict") != "accepted" or "\u2717" in cell(r, "checks"):
            fail(f"library call not shown as accepted with every check passed: {r.text}")
    if cell(create, "fault") != "bad-signature" or cell(sync, "fault") != "":
        fail("fault column wrong")
    if not re.fullmatch(r"[0-9A-Za-z]{16}", cell(sync, "reqid")):
        fail(f"request id not shown: {cell(sync, 'reqid')!r}")
    # Newest first: the hostile request was the last one made.
    if "rejected: unknown API path" not in cell(rows(driver)[0], "verdict"):
        fail("newest row is not on top")

    # Detail: decrypted envelope and answer.
    sync.click()
    wait(driver, "sync_msg detail", lambda d: d.find_elements(By.ID, "d-envelope"))
    envelope = detail_text(driver, "d-envelope")
    if '"corpid": "demo-corp"' not in envelope or '"agentid": 1000001' not in envelope:
        fail(f"decrypted envelope not shown pretty-printed: {envelope}")
    if '"limit": 2' not in detail_text(driver, "d-data"):
        fail("envelope data not unwrapped")
    if '"corpid": "demo-corp"' not in detail_text(driver, "d-answer"):
        fail("decrypted answer (the echo) not shown")
    phases = detail_text(driver, "d-phases")
    if "bytes in (socket)" not in phases or "handling" not in phases:
        fail(f"phases of the call not shown: {phases}")
    if not re.fullmatch(r"conn \d+ #\d+( \(kept\))?", cell(sync, "where")) or not cell(sync, "took"):
        fail(f"connection or time of the call not in its row: {sync.text}")

    # The hostile request: every part shows as text, nothing runs.
    hostile = row_with(driver, "api", "<script>")
    if hostile is None or HOSTILE not in cell(hostile, "reqid"):
        fail("hostile payload not shown as text in the list")
    hostile.click()
    wait(driver, "hostile detail", lambda d: d.find_elements(By.ID, "d-headers"))
    if HOSTILE not in detail_text(driver, "d-headers"):
        fail("hostile header not shown as text in the detail")
    if "content type" not in " ".join(b.text for b in driver.find_elements(By.CSS_SELECTOR, "#d-checks .bad")):
        fail("failed content type check not shown")

    # Filters.
    Select(driver.find_element(By.ID, "f-verdict")).select_by_value("failed")
    wait(driver, "only failed rows", lambda d: rows(d) and all(
        "failed" in r.get_attribute("class") for r in rows(d)) and len(rows(d)) == 1)
    Select(driver.find_element(By.ID, "f-verdict")).select_by_value("")
    Select(driver.find_element(By.ID, "f-api")).select_by_value("knowledge_base_create")
    wait(driver, "only knowledge_base_create", lambda d: len(rows(d)) == 1 and
         "knowledge_base_create" in cell(rows(d)[0], "api"))
    Select(driver.find_element(By.ID, "f-api")).select_by_value("")
    wait(driver, "all rows back", lambda d: len(rows(d)) >= 4)

    # A callback from the page to the example server, with a hostile field.
    driver.find_element(By.CSS_SELECTOR, "#send > summary").click()
    fields = ('{"corpid":"demo-corp","agentid":1000001,"call_type":3,"is_async":false,'
              '"data":"' + HOSTILE.replace('"', '\\"') + '","job_info":"demo-job",'
              '"ability_id":"demo-ability","notify_id":"00112233445566778899aabbccddeeff"}')
    url = f"http://127.0.0.1:{callback_port}/callback"
    driver.execute_script("arguments[0].value = arguments[1]",
                          driver.find_element(By.ID, "cb-fields"), fields)
    driver.find_element(By.ID, "cb-url").send_keys(url)
    driver.find_element(By.ID, "cb-reqid").send_keys("browserReq000001")
    driver.find_element(By.ID, "cb-send").click()
    wait(driver, "callback result", lambda d: "as expected" in d.find_element(By.ID, "cb-result").text)
    if "not as expected" in detail_text(driver, "cb-result"):
        fail("callback from the page: " + detail_text(driver, "cb-result"))
    wait(driver, "callback detail", lambda d: d.find_elements(By.ID, "d-reply"))
    reply = detail_text(driver, "d-reply")
    if '"api_ret": 0' not in reply or '"errcode": 0' not in reply:
        fail(f"verified reply of the example server not shown decrypted: {reply}")
    badges = driver.find_elements(By.CSS_SELECTOR, "#d-checks .badge")
    if len(badges) != 4 or any("ok" not in b.get_attribute("class") for b in badges):
        fail("reply checks not all passed: " + " ".join(b.text for b in badges))
    if HOSTILE.replace('"', '\\"') not in detail_text(driver, "d-fields"):
        fail("hostile callback field not shown as text")
    wait(driver, "callback row", lambda d: row_with(d, "reqid", "browserReq000001") is not None)
    # The example server calls an API under the callback's request id.
    wait(driver, "API call of the callback server", lambda d: any(
        r.get_attribute("data-kind") == "request" and cell(r, "reqid") == "browserReq000001"
        for r in rows(d)))

    command = detail_text(driver, "d-command")
    if not command.startswith(f"zentro-sim callback --url '{url}' --secret \"$ZENTRO_SIM_SECRET\""):
        fail(f"command line: {command}")
    if SECRET in driver.page_source or "browser-signing-key" in driver.page_source:
        fail("the secret reached the page")
    driver.find_element(By.ID, "copy-command").click()
    wait(driver, "copy feedback", lambda d: "cop" in d.find_element(By.ID, "copy-note").text
         or "selected" in d.find_element(By.ID, "copy-note").text)

    # The screenshot: list and the callback's detail.
    driver.execute_script("document.getElementById('send').open = false; window.scrollTo(0, 0)")
    time.sleep(0.3)
    driver.save_screenshot(SCREENSHOT)

    # Replay from the page.
    first_id = driver.find_element(By.ID, "detail").get_attribute("data-id")
    driver.find_element(By.ID, "replay").click()
    wait(driver, "replay detail", lambda d: d.find_element(By.ID, "detail").get_attribute("data-id")
         != first_id and f"replay of\n#{first_id}" in d.find_element(By.ID, "detail").text
         and d.find_elements(By.ID, "d-reply"))
    if '"api_ret": 0' not in detail_text(driver, "d-reply"):
        fail("replayed callback's reply not verified")

    # Byte for byte: the very request again (same nonce and signature).
    fresh_id = driver.find_element(By.ID, "detail").get_attribute("data-id")
    fresh_headers = detail_text(driver, "d-headers")
    driver.find_element(By.ID, "replay-exact").click()
    wait(driver, "exact replay detail", lambda d: f"#{fresh_id}, byte for byte"
         in d.find_element(By.ID, "detail").text and d.find_elements(By.ID, "d-headers"))
    if detail_text(driver, "d-headers") != fresh_headers:
        fail("byte-for-byte replay sent other headers")
    if not detail_text(driver, "d-command").endswith(" --replay"):
        fail("byte-for-byte replay's command lacks --replay")

    # A fan-out to replicas (one here): a row per delivery with its replica.
    fan_out(inspect_port, url)
    wait(driver, "fan-out rows", lambda d: len([r for r in rows(d, kind="callback")
                                                if cell(r, "where").startswith("replica 1")]) == 2)
    fanned = [r for r in rows(driver, kind="callback") if cell(r, "where").startswith("replica 1")]
    if cell(fanned[0], "where") != "replica 1 (replay)" or cell(fanned[1], "where") != "replica 1":
        fail("fan-out rows: " + " | ".join(r.text for r in fanned))
    for r in fanned:
        if cell(r, "verdict") != "accepted by replica 1" or not cell(r, "took"):
            fail(f"fan-out delivery: {r.text}")
    fanned[0].click()
    wait(driver, "fan-out detail", lambda d: "an exact replay" in d.find_element(By.ID, "detail").text)

    # The tunnel through the proxy: what the CONNECT carried and how it went.
    wait(driver, "tunnel row", lambda d: d.find_elements(By.CSS_SELECTOR, "#tunnel-rows tr"))
    # Read in one go: the table is redrawn when a tunnel changes.
    texts = driver.execute_script(
        "return Array.from(document.querySelectorAll('#tunnel-rows tr:first-child td'))"
        ".map(td => td.textContent)")
    if texts[2] != f"localhost:{PORT}" or texts[3] != "absent" or texts[4] != "200" \
            or texts[8] != "no" or int(texts[6]) <= 0:
        fail(f"tunnel row: {texts}")

    # Nothing hostile ran or became markup.
    if driver.execute_script("return window.__pwned") is not None:
        fail("a hostile payload ran")
    if driver.find_elements(By.CSS_SELECTOR, "#rows img, #rows script, #detail img, #detail script"):
        fail("a hostile payload became markup")
    # Script errors and refusals by the page's own security policy. (A poll
    # that meets a closing keep-alive connection under load may log a
    # network error; the page retries, and that is no fault of it.)
    problems = [e["message"] for e in driver.get_log("browser")
                if "Uncaught" in e["message"] or "Content Security Policy" in e["message"]]
    if problems:
        fail("browser console: " + " | ".join(problems))

    # DNS rebinding: the browser reaches the inspector's address under a
    # foreign name and gets nothing but the refusal.
    driver.get(f"http://rebind.test:{inspect_port}/")
    body = driver.find_element(By.TAG_NAME, "body").text
    if "refused" not in body or driver.find_elements(By.ID, "rows"):
        fail(f"foreign Host not refused in the browser: {body[:200]}")
    print(f"inspector in the browser: rows, detail, filters, callback, replay, escaping and "
          f"Host check as expected; screenshot {SCREENSHOT}")


def browse_remote(driver):
    """Served on every address: nothing without the token, the one-time link
    logs the browser in (a cookie), and the link is spent afterwards."""
    start("remote.out", [SIM, "serve", "--port", "0", "--secret", SECRET,
                         "--inspect", "0.0.0.0:0", "--inspect-allow-remote"])
    link = wait_for_line("remote.out", r"^zentro-sim inspector login link \(works once\): (\S+)$").group(1)
    page = wait_for_line("remote.out", r"^zentro-sim inspector on (\S+)$").group(1)
    driver.get(page)
    body = driver.find_element(By.TAG_NAME, "body").text
    if "access token" not in body or driver.find_elements(By.ID, "rows"):
        fail(f"remote inspector served the page without its token: {body[:200]}")
    driver.get(link)
    wait(driver, "page after login", lambda d: d.find_elements(By.ID, "rows") and
         "gateway on port" in d.find_element(By.ID, "status").text)
    driver.get(link)
    if "used already" not in driver.find_element(By.TAG_NAME, "body").text:
        fail("the login link worked twice")
    driver.get(page)
    wait(driver, "page with the cookie", lambda d: "gateway on port" in
         d.find_element(By.ID, "status").text)
    print("remote inspector: refused without the token, one-time login link, cookie kept")


if __name__ == "__main__":
    try:
        main()
    finally:
        for p in procs:
            p.terminate()
        for p in procs:
            try:
                p.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)
