#!/usr/bin/python3
"""The operator's page of `tavelo serve` in a real browser (Debian's chromium, chromium-driver
and python3-selenium).

A world in a temporary folder: a signed release of the demo's content served by `tavelo serve`,
one launch that downloads it and registers an account, one that fails on its manifest and posts
a failure report, and a hostile report posted by hand. The page must show all of it, take a new
request without a reload, render the hostile report as text, mark a staged release that rolls
back, and, off loopback, want its token.

usage: operator_page_test.py TAVELO SOURCE_DIR ARTEFACT_DIR
Exits 77 (a skip, with one line) when no browser can start; saves ARTEFACT_DIR/operator-page.png.
"""

import hashlib
import http.client
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

SKIP = 77
DOMAINS = ["a.page.test", "b.page.test", "c.page.test", "d.page.test"]
OVERSEAS = ["sea-a.page.test", "sea-b.page.test"]
REPORT_TOKEN = "0a1b2c3d4e5f60718293a4b5c6d7e8f9"
PUSH_CLIENT = "c1d2e3f4a5b6c7d8e9f0"
HOSTILE = '<script>window.pwned = 1</script>"><img src=x onerror="window.pwned = 2">'


def skip(reason):
    print("browser tests skipped: " + reason)
    sys.exit(SKIP)


def start_browser(profile):
    """A headless Chromium through chromedriver, or a skip saying why there is none."""
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        skip("python3-selenium is not installed (apt-get install python3-selenium)")
    chromium = os.environ.get("TAVELO_CHROMIUM") or shutil.which("chromium")
    driver = os.environ.get("TAVELO_CHROMEDRIVER") or shutil.which("chromedriver")
    if not chromium or not driver:
        skip("no chromium or chromedriver on PATH (apt-get install chromium chromium-driver)")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    # Without the background services a closed network costs nothing at start.
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + profile, "--window-size=1400,1000"]:
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to start as root otherwise
    try:
        return webdriver.Chrome(service=Service(executable_path=driver), options=options)
    except Exception as error:  # whatever stops it, the reason is one line
        skip("chromium did not start: " + str(error).strip().splitlines()[0])


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Server:
    """`tavelo serve` with its stdout's first line (the port) and its stderr kept."""

    def __init__(self, tavelo, args, cwd):
        self.process = subprocess.Popen([tavelo, "serve"] + args, cwd=cwd, text=True,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines = queue.Queue()
        threading.Thread(target=self._read_errors, daemon=True).start()
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError("tavelo serve did not start: " + self.process.stderr.read())
        self.port = int(line)

    def _read_errors(self):
        for line in self.process.stderr:
            self.lines.put(line)

    def page_address(self):
        """The page's address as the server printed it."""
        deadline = time.time() + 10
        while time.time() < deadline:
            line = self.lines.get(timeout=10)
            match = re.search(r"operator page: (\S+)", line)
            if match:
                return match.group(1)
        raise RuntimeError("tavelo serve printed no operator page address")

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


class World:
    """The release, the server and the launches, in one temporary folder."""

    def __init__(self, tavelo, source):
        self.tavelo, self.source = tavelo, source
        self.dir = tempfile.mkdtemp(prefix="tavelo-page-")
        os.makedirs(self.path("package"))
        with open(self.path("package/assetinfo.bundle"), "w") as manifest:
            manifest.write("JWGame Version = 1.14.222|android|0\n")  # nothing packaged
        keys = self.run("keygen", "--out", self.path("release.key")).stdout
        self.public_key = re.search(r"public key: (\S+)", keys).group(1)
        self.write_config("serve.toml", DOMAINS, 0)
        self.run("content", "build", os.path.join(source, "demo/bundles"), "--out",
                 self.path("root"), "--version", "1.14.223", "--sign-key", self.path("release.key"))
        # The second domain's content server is down: a launch on it fails at the manifest.
        self.server = Server(tavelo, ["--root", self.path("root"), "--config", self.path("serve.toml"),
                                      "--fixed-code", "246810",
                                      "--fault", "update.b.page.test/release/*=status:503"], self.dir)

    def path(self, relative):
        return os.path.join(self.dir, relative)

    def run(self, *args, check=True):
        result = subprocess.run([self.tavelo] + list(args), cwd=self.dir, text=True,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        if check and result.returncode != 0:
            raise RuntimeError(" ".join(args) + " ended with " + str(result.returncode) + ": "
                               + result.stderr)
        return result

    def write_config(self, name, primary, port):
        lines = [
            "[paths]",
            "data_dir = " + quoted(self.path("data-" + name)),
            "package_dir = " + quoted(self.path("package")),
            "assets_dir = " + quoted(os.path.join(self.source, "demo/assets")),
            "[domains]",
            "primary = [" + ", ".join(map(quoted, primary)) + "]",
            "overseas = [" + ", ".join(map(quoted, OVERSEAS)) + "]",
            'switch_host = "switch.page.test"',
            'probe_host = "probe.page.test"',
            'list_host = "list.page.test"',
            'fallback_host = "fallback.page.test"',
            "[keys]",
            "report_token = " + quoted(REPORT_TOKEN),
            "[report]",
            'url = "http://collect.page.test/collect"',
            "[sdk]",
            'inprocess_url = "http://sdk.page.test/"',
            'test_address = "http://nuva-test.page.test"',
            "[content]",
            "public_key = " + quoted(self.public_key),
        ]
        if port:
            lines += ["[resolve]", '"*.page.test" = ' + quoted("127.0.0.1:%d" % port)]
        with open(self.path(name), "w") as config:
            config.write("\n".join(lines) + "\n")
        return self.path(name)

    def launch(self, name, primary):
        config = self.write_config(name, primary, self.server.port)
        return self.run("launch", "--config", config, "--yes", check=False)

    def request(self, host, method, path, body=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=10)
        connection.request(method, path, body, dict(headers or {}, Host=host))
        answer = connection.getresponse()
        answer.read()
        connection.close()
        return answer.status

    def post_report(self, uri, code):
        fields = {"uri": uri, "code": code, "channel": "android_quiver", "version": "1.14.222",
                  "time": str(int(time.time()))}
        signed = "".join(fields[name] for name in ["uri", "code", "channel", "version", "time"])
        fields["sign"] = hashlib.md5((signed + REPORT_TOKEN).encode()).hexdigest()
        return self.request("collect.page.test", "POST", "/collect", urllib.parse.urlencode(fields),
                            {"Content-Type": "application/x-www-form-urlencoded"})

    def close(self):
        self.server.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


class OperatorPageInABrowser(unittest.TestCase):
    browser = None
    world = None
    artefacts = None

    @classmethod
    def setUpClass(cls):
        world = cls.world
        ok = world.launch("launch-ok.toml", DOMAINS)
        assert ok.returncode == 0, "the launch that downloads ended with %d: %s" % (
            ok.returncode, ok.stderr)
        failed = world.launch("launch-fail.toml", DOMAINS[1:] + DOMAINS[:1])
        assert failed.returncode == 3, "the launch that fails ended with %d: %s" % (
            failed.returncode, failed.stderr)
        assert world.post_report(HOSTILE + "_4_" + HOSTILE, HOSTILE) == 200
        assert world.request("nuva-card.a.page.test", "POST", "/push/save",
                             "uid=100000001&clientId=" + PUSH_CLIENT,
                             {"Content-Type": "application/x-www-form-urlencoded"}) == 200

    def page(self):
        self.browser.get("http://127.0.0.1:%d/_tavelo/" % self.world.server.port)

    def section(self, name):
        from selenium.webdriver.common.by import By
        return self.browser.find_element(By.ID, name).text

    def wait_for(self, condition, what):
        from selenium.webdriver.support.ui import WebDriverWait
        WebDriverWait(self.browser, 30, poll_frequency=0.1).until(lambda _: condition(), what)

    def test_the_page_shows_the_release_the_downloads_the_reports_and_the_account(self):
        self.page()
        releases = self.section("releases")
        self.assertIn("1.14.223", releases)
        self.assertIn("signed, verifies", releases)
        requests = self.section("requests")
        self.assertIn("/release/1.14.223/android/hybridscripts.bundle", requests)
        self.assertIn("update.a.page.test", requests)
        self.assertRegex(requests, r"update\.b\.page\.test /release/1\.14\.223/android/"
                                   r"assetinfo\.bundle 503")
        reports = self.section("reports")
        self.assertRegex(reports, r"\b4 b\.page\.test\b")
        accounts = self.section("accounts")
        self.assertRegex(accounts, r"1 in all: 1 by mobile number")
        self.assertRegex(accounts, r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \d{9} mobile \d+\*+\d+")
        push = self.section("push")
        self.assertIn("c1d" + "*" * 15 + "f0", push)
        self.assertNotIn(PUSH_CLIENT, self.browser.page_source)
        self.assertIn("update.b.page.test/release/*", self.section("faults"))
        # A page as long as its content, for the artefact.
        height = self.browser.execute_script("return document.documentElement.scrollHeight")
        self.browser.set_window_size(1400, min(height + 200, 6000))
        os.makedirs(self.artefacts, exist_ok=True)
        self.browser.save_screenshot(os.path.join(self.artefacts, "operator-page.png"))
        self.browser.set_window_size(1400, 1000)

    def test_a_new_request_appears_without_a_reload(self):
        self.page()
        self.wait_for(lambda: "Live" in self.section("live"), "the page's script to poll")
        self.browser.execute_script("window.sameDocument = true")
        path = "/no-such-file-%d" % time.time_ns()
        self.assertEqual(self.world.request("update.a.page.test", "GET", path), 404)
        self.wait_for(lambda: path in self.section("requests"), "the new request on the page")
        self.assertTrue(self.browser.execute_script("return window.sameDocument === true"))

    def test_a_hostile_report_renders_as_text_with_and_without_script(self):
        from selenium.webdriver.common.by import By
        for script in [False, True]:
            self.browser.execute_cdp_cmd("Emulation.setScriptExecutionDisabled",
                                         {"value": not script})
            self.page()
            if script:
                self.wait_for(lambda: "Live" in self.section("live"), "the page's script to poll")
            self.assertIn(HOSTILE, self.section("reports"))
            self.assertEqual(self.browser.find_elements(By.CSS_SELECTOR, "img[onerror]"), [])
            self.assertEqual(self.browser.find_elements(By.CSS_SELECTOR, "main script"), [])
        self.assertIsNone(self.browser.execute_script("return window.pwned"))

    def test_a_staged_release_that_rolls_back_is_marked_without_a_reload(self):
        from selenium.webdriver.common.by import By
        self.page()
        self.wait_for(lambda: "Live" in self.section("live"), "the page's script to poll")
        world = self.world
        world.run("content", "build", os.path.join(world.source, "demo/bundles"), "--out",
                  world.path("root"), "--version", "1.14.224", "--sign-key",
                  world.path("release.key"), "--rollout", "50")
        for device in ["00000000000000b1", "00000000000000b2", "00000000000000b3"]:
            for data in ["release 1.14.224 installed on " + device,
                         "release 1.14.224 rolled back on " + device + ": the game is broken"]:
                kind = "6" if "rolled back" in data else "7"
                self.assertEqual(world.post_report("a.page.test_%s_%s" % (kind, data), "77"), 200)
        self.wait_for(lambda: "tavelo content rollout" in self.section("releases"),
                      "the halting command on the page")
        releases = self.section("releases")
        self.assertIn("1.14.224 to 50 % of the devices and 1.14.223 to the others", releases)
        self.assertIn("rolled back on 3 of the 3 devices that installed it: halt it with "
                      "tavelo content rollout " + world.path("root") + " 0 --sign-key KEY_FILE",
                      releases)
        # Drawn by the script as the server draws it: the share, and the alarm in red.
        self.assertEqual([cell.text for cell in self.browser.find_elements(
            By.CSS_SELECTOR, "#releases td.percent")], ["50 %", "50 %"])
        self.assertEqual([cell.text for cell in self.browser.find_elements(
            By.CSS_SELECTOR, "#releases td.alarm.bad")], ["yes"])

    def test_off_loopback_the_page_wants_the_token_it_printed(self):
        server = Server(self.world.tavelo, ["--root", self.world.path("root"), "--config",
                                            self.world.path("serve.toml"), "--host", "0.0.0.0"],
                        self.world.dir)
        try:
            address = server.page_address()
            self.assertIn("?token=", address)
            self.browser.get("http://127.0.0.1:%d/_tavelo/" % server.port)
            self.assertIn("needs the token", self.browser.page_source)
            self.assertNotIn("Releases", self.browser.page_source)
            self.browser.get(address)
            # The token goes into a cookie and out of the address bar.
            self.assertEqual(self.browser.current_url, "http://127.0.0.1:%d/_tavelo/" % server.port)
            self.assertIn("1.14.223", self.section("releases"))
            self.wait_for(lambda: "Live" in self.section("live"), "the views with the cookie")
        finally:
            server.stop()


def main():
    tavelo, source, artefacts = sys.argv[1:4]
    profile = tempfile.mkdtemp(prefix="tavelo-chromium-")
    browser = start_browser(profile)
    world = None
    try:
        world = World(tavelo, source)
        OperatorPageInABrowser.browser = browser
        OperatorPageInABrowser.world = world
        OperatorPageInABrowser.artefacts = artefacts
        result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
        return 0 if result.wasSuccessful() else 1
    finally:
        browser.quit()
        if world:
            world.close()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
