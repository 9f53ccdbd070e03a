"""xra serve in a real browser: every view, the keyboard path, hostile text.

Usage: browser_test.py XRA SCREENSHOT_DIR
Runs Debian's chromium through chromium-driver, headless, with a fresh
profile; saves a screenshot of each view under SCREENSHOT_DIR.
"""

import http.server
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import zlib

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import Select, WebDriverWait

from serve_fixture import (BIDI_LABEL, HOSTILE_IMG, HOSTILE_SCRIPT, HOSTILE_TOKENS, Server,
                           _run, _write, build_stack, pack_archive, temp_root)

XRA = None
SHOTS = None
AXE_VERSION = "4.14.1"


def axe_source():
    """axe-core's script, installed with npm beside the screenshots on first use."""
    prefix = os.path.join(os.path.dirname(SHOTS), "axe-core-" + AXE_VERSION)
    script = os.path.join(prefix, "node_modules", "axe-core", "axe.min.js")
    if not os.path.exists(script):
        npm = shutil.which("npm")
        if npm is None:
            raise RuntimeError("the accessibility checks need npm to install axe-core "
                               "(scripts/install-deps --test installs it)")
        subprocess.run([npm, "install", "--no-save", "--no-audit", "--no-fund", "--prefix",
                        prefix, "axe-core@" + AXE_VERSION], check=True,
                       stdout=subprocess.DEVNULL)
    with open(script, encoding="utf-8") as f:
        return f.read()


class BrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = temp_root()
        cls.paths = paths = build_stack(XRA, cls.root.name, big_bytes=1024)
        cls.server = Server(XRA, paths["stack"])
        cls.profile = tempfile.mkdtemp(prefix="xra-serve-chromium-")
        cls.downloads = os.path.join(cls.profile, "downloads")
        os.makedirs(cls.downloads)
        options = webdriver.ChromeOptions()
        options.add_experimental_option("prefs", {"download.default_directory": cls.downloads,
                                                  "download.prompt_for_download": False})
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        options.binary_location = "/usr/bin/chromium"
        for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", f"--user-data-dir={cls.profile}",
                     "--window-size=1280,900"):
            options.add_argument(flag)
        cls.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        cls.driver.set_page_load_timeout(30)
        # Polled often: the default half second is most of a short wait.
        cls.wait = WebDriverWait(cls.driver, 10, poll_frequency=0.05)
        # For what waits on the server's watch of the disk as well.
        cls.long_wait = WebDriverWait(cls.driver, 15, poll_frequency=0.05)
        os.makedirs(SHOTS, exist_ok=True)
        cls.driver.get(cls.server.url)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.profile, ignore_errors=True)
        status = cls.server.stop()
        cls.root.cleanup()
        assert status == 0, f"xra serve exited with {status}"

    # Helpers -----------------------------------------------------------

    def go(self, fragment):
        self.go_to(self.server, fragment)

    def leave_and_stop(self, server):
        """Stops a second server once the browser has left its page: the page
        asks its server now and then what changed on disk, and a server
        stopped under it would be a refused request in the next test's log."""
        self.go("#/stack")
        return server.stop()

    def go_to(self, server, fragment):
        self.driver.get(f"http://127.0.0.1:{server.port}/{fragment}")

    def rows(self):
        return self.driver.find_elements(By.CSS_SELECTOR, "main tbody tr[data-href]")

    def wait_rows(self, count=None):
        if count is None:
            self.wait.until(lambda d: len(self.rows()) > 0)
        else:
            self.wait.until(lambda d: len(self.rows()) == count)
        return self.rows()

    def wait_text(self, css, text):
        self.wait.until(EC.text_to_be_present_in_element((By.CSS_SELECTOR, css), text))

    def hash(self):
        return urllib.parse.unquote(self.driver.execute_script("return location.hash"))

    def shot(self, name):
        self.driver.save_screenshot(os.path.join(SHOTS, name + ".png"))

    def assert_nothing_ran(self):
        d = self.driver
        self.assertIsNone(d.execute_script("return window.__pwned === undefined ? null : window.__pwned"))
        self.assertEqual(d.execute_script("return document.images.length"), 0)
        self.assertEqual(d.execute_script("return document.scripts.length"), 1)  # app.js only
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "main b, main script, main img"), [])
        with self.assertRaises(NoAlertPresentException):
            d.switch_to.alert.text

    def focused(self):
        return self.driver.switch_to.active_element

    def key(self, *keys):
        webdriver.ActionChains(self.driver).send_keys(*keys).perform()

    def settle(self):
        """Waits out the search fields' delayed address updates and a click's wait."""
        time.sleep(0.6)

    def api_requests(self, path):
        return self.driver.execute_script(
            "return performance.getEntriesByType('resource')"
            ".filter((e) => new URL(e.name).pathname === arguments[0]).length", path)

    def axe(self, rules=None):
        """Runs axe-core on the page; returns its serious and critical violations."""
        d = self.driver
        if not d.execute_script("return typeof window.axe === 'object'"):
            d.execute_script(axe_source())
        options = {"runOnly": {"type": "rule", "values": rules}} if rules else {}
        result = d.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "axe.run(document, arguments[0]).then((r) => done(JSON.stringify(r.violations)),"
            " (e) => done(JSON.stringify([{id: 'axe failed', impact: 'critical', nodes: [String(e)]}])));",
            options)
        return [(v["id"], v["impact"], [n.get("target") if isinstance(n, dict) else n
                                        for n in v["nodes"]])
                for v in json.loads(result) if v["impact"] in ("serious", "critical")]

    def dark(self, on):
        features = [{"name": "prefers-color-scheme", "value": "dark"}] if on else []
        self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": features})

    def narrow(self, width=700):
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                    {"width": width, "height": 900, "deviceScaleFactor": 1,
                                     "mobile": False})

    def wide(self):
        self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def shots(self, name):
        """Light, dark and 700 pixels wide."""
        self.shot(name)
        self.dark(True)
        try:
            self.shot(name + "-dark")
        finally:
            self.dark(False)
        self.narrow()
        try:
            self.shot(name + "-700")
        finally:
            self.wide()

    # Tests (run in name order) ------------------------------------------

    def test_1_token_leaves_the_address_and_no_cookie_is_kept(self):
        self.wait_rows()
        self.assertNotIn("token", self.driver.current_url)
        self.assertNotIn(self.server.token, self.driver.current_url)
        self.assertEqual(self.driver.get_cookies(), [])
        self.assertEqual(self.driver.execute_script("return sessionStorage.length"), 1)
        history = self.driver.execute_script("return history.length")
        self.driver.refresh()
        self.wait_rows(3)
        self.assertNotIn(self.server.token, self.driver.current_url)
        self.assertEqual(self.driver.execute_script("return history.length"), history)

    def test_1_another_local_server_is_sent_no_credential(self):
        seen = []

        class Recorder(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                seen.append(str(self.headers))
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.end_headers()
                self.wfile.write(b"<p>other</p>")

            def log_message(self, *args):
                pass

            timeout = 5

        # A thread per connection: the browser may open a connection it
        # never sends on, and one thread would then wait on it until the
        # browser gives it up.
        other = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
        other.block_on_close = False
        thread = threading.Thread(target=other.serve_forever)
        thread.start()
        try:
            self.go("#/stack")
            self.wait_rows(3)
            self.driver.get(f"http://127.0.0.1:{other.server_address[1]}/")
            self.wait_text("p", "other")
        finally:
            other.shutdown()
            thread.join()
            other.server_close()
        self.assertTrue(seen)
        for headers in seen:
            self.assertNotIn(self.server.token, headers)
            self.assertNotIn("xra_session", headers)
        # Back to the page: it still reads the API.
        self.driver.back()
        self.wait_rows(3)

    def test_2_click_path_stack_archive_entry_hex(self):
        self.go("#/stack")
        rows = self.wait_rows(3)
        main = self.driver.find_element(By.ID, "main").text
        self.assertIn(HOSTILE_SCRIPT, main)
        self.assertIn(HOSTILE_IMG, main)
        # The bidi controls of a label are shown, not obeyed.
        marks = [m.text for m in self.driver.find_elements(By.CSS_SELECTOR, "main .ctl")]
        self.assertIn("U+202E", marks)
        self.assertIn("U+2066", marks)
        self.assert_nothing_ran()
        self.shot("stack")

        rows[1].click()  # base.xra
        self.wait.until(lambda d: self.hash().startswith("#/archive/1"))
        rows = self.wait_rows(4)
        self.shot("archive")
        notes2 = [r for r in rows if "0x00000002" in r.text]
        # The entry record's numbers, shown as the terminal shows them.
        notes1 = [r.text.split() for r in rows if "zuz/notes 0x00000001" in r.text]
        self.assertEqual(notes1, [["zuz/notes", "0x00000001", "0x00000007", "25", "B", "25", "B", "100", "%", "-"]])
        self.assertEqual(notes2[0].text.split()[-1], "compressed")
        notes2[0].click()
        self.wait_text("#hex-preview", "00000000  00 01 02 03")
        details = self.driver.find_element(By.ID, "main").text
        self.assertRegex(details, r"10240 bytes \(\d+ stored\)")
        self.assertRegex(details, r"Flags\s+compressed\s+Type id\s+0x00000000")
        self.assertTrue(self.hash().startswith("#/entry/1/zuz/notes/0x00000002"))
        self.shot("entry-hex")
        self.driver.find_element(By.XPATH, "//button[contains(., 'Next')]").click()
        self.wait_text("#hex-preview", "00001000  00 01 02 03")

        self.go("#/entry/1/zuz%2Fnotes/0x00000001?tab=text")
        self.wait_text("#text-preview", "hello, world")
        self.assertIn("bad byte: \ufffd", self.driver.find_element(By.ID, "text-preview").text)
        self.assertIn("no checksums", self.driver.find_element(By.ID, "checksum-note").text)
        self.driver.find_element(By.ID, "download").click()
        saved = os.path.join(self.downloads, "zuz_notes_0x00000001.bin")
        self.wait.until(lambda d: os.path.exists(saved))
        with open(saved, "rb") as f:
            self.assertEqual(f.read(), "hello, world\nbad byte: \xff\n".encode("latin-1"))
        self.shot("entry-text")

        self.go("#/entry/0/zuz%2Fnotes/0x00000001?tab=text")
        self.wait_text("#text-preview", HOSTILE_SCRIPT)
        self.assert_nothing_ran()

        self.go("#/entry/1/zuz%2Fportal/0x0E000007?tab=table")
        self.wait_text("main", "Tokens (5)")
        self.assertIn("<b onmouseover=x>bows</b>", self.driver.find_element(By.ID, "main").text)
        self.assert_nothing_ran()
        self.shot("entry-table")

    def test_3_back_forward_and_reload_keep_the_view(self):
        self.go("#/stack")
        self.wait_rows(3)
        self.go("#/archive/1?ns=zuz%2Fnotes")
        self.wait_rows(2)
        self.driver.back()
        self.wait.until(lambda d: self.hash() == "#/stack")
        self.wait_rows(3)
        self.driver.forward()
        self.wait.until(lambda d: self.hash() == "#/archive/1?ns=zuz/notes")
        self.wait_rows(2)
        self.driver.refresh()
        self.wait_rows(2)
        self.assertEqual(Select(self.driver.find_element(By.ID, "ns")).first_selected_option.text,
                         "zuz/notes (2)")

    def test_4_catalog_search_and_token(self):
        self.go("#/catalog")
        self.wait_rows(5)
        search = self.driver.find_element(By.ID, "catalog-search")
        search.send_keys("wav")
        self.wait_rows(3)
        self.assertEqual(self.hash(), "#/catalog?q=wav")
        tokens = [r.find_element(By.TAG_NAME, "td").text for r in self.rows()]
        self.assertEqual(tokens[0], HOSTILE_TOKENS[0])
        self.assertIn("evil", tokens[1])
        self.rows()[0].click()
        self.wait_text("#token-lines", "token: ")
        lines = self.driver.find_element(By.ID, "token-lines").text.split("\n")
        self.assertEqual(lines, [f"token: {HOSTILE_TOKENS[0]}", "pose: wave",
                                 "my_emote: You wave.", "other_emote: waves at you."])
        self.assert_nothing_ran()
        self.shot("catalog")
        search = self.driver.find_element(By.ID, "catalog-search")
        search.clear()
        search.send_keys("script")
        self.wait_rows(1)
        self.rows()[0].click()
        self.wait_text("#token-lines", HOSTILE_TOKENS[1])
        self.assert_nothing_ran()

    def test_5_conflicts_filter(self):
        self.go("#/conflicts")
        rows = self.wait_rows(2)
        self.assertIn("first regular copy", rows[0].text)
        self.shot("conflicts")
        self.driver.find_element(By.ID, "conflict-filter").send_keys("portal")
        rows = self.wait_rows(1)
        self.assertIn("zuz/portal:0x0E000007", rows[0].text)
        rows[0].click()
        self.wait.until(lambda d: self.hash().startswith("#/entry/1/zuz/portal/0x0E000007"))

    def test_6_diff_two_archives(self):
        self.go("#/diff")
        Select(self.wait.until(EC.presence_of_element_located((By.ID, "diff-old")))).select_by_index(1)
        Select(self.driver.find_element(By.ID, "diff-new")).select_by_index(2)
        self.driver.find_element(By.ID, "diff-compare").click()
        self.wait.until(lambda d: self.hash() == "#/diff?old=1&new=2")
        rows = self.wait_rows(4)
        self.assertEqual([r.find_element(By.TAG_NAME, "td").text for r in rows],
                         ["removed", "changed", "removed", "changed"])
        self.shot("diff")

    def test_7_keyboard_path(self):
        self.go("#/stack")
        self.driver.refresh()  # forget the rows opened before
        self.wait_rows(3)
        self.key(Keys.ARROW_DOWN)
        self.assertEqual(self.focused().get_attribute("data-href"), "#/archive/0")
        outline = self.driver.execute_script(
            "return getComputedStyle(document.activeElement).outlineStyle")
        self.assertNotEqual(outline, "none")  # focus is visible
        self.key(Keys.ARROW_DOWN)
        self.key(Keys.ENTER)
        self.wait.until(lambda d: self.hash() == "#/archive/1")
        self.wait_rows(4)
        self.key("/")
        self.assertEqual(self.focused().get_attribute("id"), "find")
        self.key(Keys.ESCAPE)  # leaves the empty find box
        self.driver.find_element(By.ID, "prefix").click()
        self.key("0E")
        self.wait_rows(1)
        self.key(Keys.ARROW_DOWN)
        self.assertEqual(self.focused().get_attribute("data-href"),
                         "#/entry/1/zuz%2Fportal/0x0E000007")
        self.key(Keys.ENTER)
        self.wait_text("#hex-preview", "00000000")
        self.key(Keys.ESCAPE)
        self.wait.until(lambda d: self.hash().startswith("#/archive/1"))
        # Back where it was: the row opened has the focus again.
        self.wait.until(lambda d: self.focused().get_attribute("data-href")
                        == "#/entry/1/zuz%2Fportal/0x0E000007")
        self.key(Keys.ESCAPE)
        self.wait.until(lambda d: self.hash() == "#/stack")
        self.wait_rows(3)
        self.shot("keyboard")

    def test_8_dark_scheme_and_200_percent_zoom(self):
        d = self.driver
        d.execute_cdp_cmd("Emulation.setEmulatedMedia",
                          {"features": [{"name": "prefers-color-scheme", "value": "dark"}]})
        self.go("#/stack")
        self.wait_rows(3)
        background = d.execute_script("return getComputedStyle(document.body).backgroundColor")
        self.assertEqual(background, "rgb(21, 24, 28)")
        self.shot("stack-dark")
        d.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
        # 200 % zoom of a 1280-pixel window: 640 CSS pixels at twice the density.
        d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                          {"width": 640, "height": 450, "deviceScaleFactor": 2, "mobile": False})
        try:
            for view in ("#/stack", "#/archive/1", "#/entry/1/zuz%2Fnotes/0x00000002",
                         "#/conflicts", "#/catalog", "#/diff?old=1&new=2"):
                with self.subTest(view):
                    self.go(view)
                    self.wait_rows()
                    overflow = d.execute_script(
                        "return document.documentElement.scrollWidth - window.innerWidth")
                    self.assertLessEqual(overflow, 0)
            self.go("#/archive/1")
            self.wait_rows(4)
            self.shot("archive-zoom-200")
        finally:
            d.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def test_9a_escape_in_a_search_field_stays_in_the_view(self):
        cases = [("#/catalog", "catalog-search", "wa", "#/catalog"),
                 ("#/conflicts", "conflict-filter", "portal", "#/conflicts"),
                 ("#/archive/1", "prefix", "0E", "#/archive/1")]
        for view, field, typed, cleared in cases:
            with self.subTest(view):
                self.go("#/stack")
                self.wait_rows(3)
                self.go(view)
                self.wait_rows()
                search = self.driver.find_element(By.ID, field)
                search.click()
                # Escape before the delayed address update: it clears the field.
                self.key(typed, Keys.ESCAPE)
                self.settle()
                self.assertEqual(self.hash(), cleared)
                self.assertEqual(search.get_attribute("value"), "")
                self.assertEqual(self.focused().get_attribute("id"), field)
                # A second Escape leaves the field, not the view.
                self.key(Keys.ESCAPE)
                self.settle()
                self.assertEqual(self.hash(), cleared)
                self.assertNotEqual(self.focused().get_attribute("id"), field)
                # A view left while an update waits keeps its own address.
                search.click()
                self.key(typed)
                self.driver.find_element(By.CSS_SELECTOR, "nav a[data-view='stack']").click()
                self.settle()
                self.assertEqual(self.hash(), "#/stack")
                self.wait_rows(3)

    def test_9b_escape_never_leaves_the_page(self):
        cases = [("#/stack", "#/stack"), ("#/entry/1/zuz%2Fnotes/0x00000002", "#/stack")]
        for start, lands in cases:
            with self.subTest(start):
                self.driver.get("about:blank")
                self.go(start)
                self.wait_rows()
                self.key(Keys.ESCAPE)
                self.settle()
                self.assertTrue(self.driver.current_url.startswith(
                    f"http://127.0.0.1:{self.server.port}/"), self.driver.current_url)
                self.assertEqual(self.hash(), lands)
                self.wait_rows()
                # Pressed again on the landing view, it still stays.
                self.key(Keys.ESCAPE)
                self.settle()
                self.assertEqual(self.hash(), "#/stack")
                self.wait_rows(3)

    def test_9c_cell_text_can_be_selected(self):
        self.go("#/archive/1?ns=zuz%2Fnotes")
        self.wait_rows(2)
        selection = "return window.getSelection().toString()"
        id_cell = lambda: self.rows()[0].find_elements(By.TAG_NAME, "td")[1]
        # On the text, which sits at the cell's left.
        webdriver.ActionChains(self.driver).move_to_element_with_offset(
            id_cell(), -id_cell().size["width"] // 2 + 12, 0).double_click().perform()
        self.settle()
        self.assertEqual(self.hash(), "#/archive/1?ns=zuz/notes")
        self.assertIn("0x00000001", self.driver.execute_script(selection))
        cell = id_cell()
        width = cell.size["width"]
        (webdriver.ActionChains(self.driver)
         .move_to_element_with_offset(cell, -width // 2 + 4, 0).click_and_hold()
         .move_by_offset(width - 8, 0).release().perform())
        self.settle()
        self.assertEqual(self.hash(), "#/archive/1?ns=zuz/notes")
        self.assertNotEqual(self.driver.execute_script(selection), "")
        # A plain click, with no selection left, still opens the row.
        self.driver.execute_script("window.getSelection().removeAllRanges()")
        self.rows()[1].click()
        self.wait.until(lambda d: self.hash().startswith("#/entry/1/zuz/notes/0x00000002"))

    def test_9d_a_new_namespace_keeps_the_file_id_filter(self):
        self.go("#/archive/1")
        self.wait_rows(4)
        self.driver.find_element(By.ID, "prefix").send_keys("0E")
        self.wait_rows(1)
        Select(self.driver.find_element(By.ID, "ns")).select_by_value("zuz/notes")
        self.wait.until(lambda d: "ns=zuz/notes" in self.hash())
        self.wait_text("main [aria-label='Pages'] span", "0 of 0")
        self.assertIn("prefix=0E", self.hash())
        self.assertEqual(self.driver.find_element(By.ID, "prefix").get_attribute("value"), "0E")
        self.assertEqual(self.rows(), [])
        Select(self.driver.find_element(By.ID, "ns")).select_by_value("zuz/portal")
        self.wait_rows(1)
        self.assertIn("prefix=0E", self.hash())

    def test_9e_an_offset_past_the_end_shows_the_last_page(self):
        cases = [("#/archive/1?offset=1000000", "#/archive/1", 4, "1–4 of 4"),
                 ("#/archive/1?ns=zuz%2Fnotes&offset=99", "#/archive/1?ns=zuz/notes", 2, "1–2 of 2"),
                 ("#/conflicts?offset=1000000", "#/conflicts", 2, "1–2 of 2"),
                 ("#/archive/1?offset=-5", "#/archive/1?offset=-5", 4, "1–4 of 4"),
                 ("#/archive/1?offset=junk", "#/archive/1?offset=junk", 4, "1–4 of 4")]
        for start, lands, count, counter in cases:
            with self.subTest(start):
                self.go("#/stack")
                self.wait_rows(3)
                self.go(start)
                self.wait_rows(count)
                self.wait_text("main [aria-label='Pages'] span", counter)
                self.assertEqual(self.hash(), lands)
                self.assertNotIn("1000001", self.driver.find_element(By.ID, "main").text)

    def test_9f_a_conflicts_key_stays_on_one_line(self):
        for width in (700, 480, 360, 320):
            with self.subTest(width):
                self.narrow(width)
                try:
                    self.go("#/conflicts")
                    self.wait_rows(2)
                    heights = self.driver.execute_script(
                        "return [...document.querySelectorAll('main tbody td:first-child')]"
                        ".map((td) => { const r = document.createRange(); r.selectNodeContents(td);"
                        " return r.getBoundingClientRect().height"
                        " / parseFloat(getComputedStyle(td).lineHeight); })")
                    self.assertEqual(len(heights), 2)
                    # One line's glyphs are shorter than the line height; two reach 1.8.
                    for lines in heights:
                        self.assertLess(lines, 1.5)
                    if width == 700:
                        self.shots("conflicts-keys")
                finally:
                    self.wide()

    def test_9f_b_a_copy_s_standing_is_never_split_inside_a_word(self):
        for width in (700, 480):
            with self.subTest(width):
                self.narrow(width)
                try:
                    self.go("#/entry/1/zuz%2Fnotes/0x00000001?tab=text")
                    self.wait_text("#text-preview", "hello, world")
                    # The Serves column: "serves", "shadowed" or "this copy, shadowed".
                    cells = self.driver.execute_script(
                        "return [...document.querySelectorAll('main tbody td:nth-child(4)')]"
                        ".map((td) => { const r = document.createRange(); r.selectNodeContents(td);"
                        " return [td.textContent, r.getBoundingClientRect().height"
                        " / parseFloat(getComputedStyle(td).lineHeight)]; })")
                    self.assertIn("shadowed", [text for text, _ in cells])
                    for text, lines in cells:
                        if " " not in text:
                            self.assertLess(lines, 1.5, text)
                finally:
                    self.wide()

    def test_9g_the_icon_request_logs_no_error(self):
        d = self.driver
        d.get_log("performance")
        d.get_log("browser")
        d.get("about:blank")
        self.go("#/stack")
        self.wait_rows(3)
        time.sleep(1.0)  # the icon is fetched after the load
        asked = [json.loads(e["message"])["message"] for e in d.get_log("performance")]
        urls = [m["params"]["request"]["url"] for m in asked
                if m["method"] == "Network.requestWillBeSent"]
        self.assertIn(f"http://127.0.0.1:{self.server.port}/app.js", urls)
        # The icon's answer is empty and not an error.
        status, _, body = self.server.request("GET", "/favicon.ico", auth=False)
        self.assertEqual((status, body), (204, b""))
        errors = [e for e in d.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(errors, [])

    def test_9h_scrolling_previews_are_focusable(self):
        views = [("#/entry/1/zuz%2Fnotes/0x00000002", "hex-preview", "entry-hex"),
                 ("#/entry/1/zuz%2Fnotes/0x00000002?tab=text", "text-preview", "entry-text-long"),
                 ("#/entry/1/zuz%2Fnotes/0x00000001?tab=text", "text-preview", None)]
        for view, region, name in views:
            for width in (1280, 700):
                with self.subTest(view=view, width=width):
                    if width != 1280:
                        self.narrow(width)
                    try:
                        self.go("#/stack")
                        self.wait_rows(3)
                        self.go(view)
                        self.wait.until(EC.presence_of_element_located((By.ID, region)))
                        self.assertEqual(self.axe(["scrollable-region-focusable"]), [])
                        pre = self.driver.find_element(By.ID, region)
                        self.assertTrue(pre.get_attribute("aria-label"))
                        self.driver.execute_script("arguments[0].focus()", pre)
                        self.assertEqual(self.focused().get_attribute("id"), region)
                    finally:
                        self.wide()
                    if name and width == 1280:
                        self.shots(name)

    def test_9i_diff_waits_for_compare_and_draws_a_page_at_a_time(self):
        d = self.driver
        self.go("#/stack")
        self.wait_rows(3)
        d.execute_script("performance.clearResourceTimings()")
        self.go("#/diff")
        self.wait.until(EC.presence_of_element_located((By.ID, "diff-compare")))
        self.settle()
        self.assertEqual(self.api_requests("/api/diff"), 0)
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "main tbody tr"), [])
        self.shots("diff-form")
        d.find_element(By.ID, "diff-compare").click()
        self.wait.until(lambda _: self.hash() == "#/diff?old=0&new=1")
        self.wait.until(lambda _: d.find_elements(By.CSS_SELECTOR, "main tbody tr"))
        self.assertEqual(self.api_requests("/api/diff"), 1)

        # Two paths of 151 entries and 1: 150 added keys, paged.
        root = temp_root()
        src = root.name
        _write(os.path.join(src, "one.txt"), "one\n")
        _write(os.path.join(src, "old.manifest"), "zuz/notes 1 one.txt no no\n")
        _write(os.path.join(src, "new.manifest"), "".join(
            f"zuz/notes {n} one.txt no no\n" for n in range(1, 152)))
        for side in ("old", "new"):
            _run(XRA, "pack", os.path.join(src, side + ".xra"), os.path.join(src, side + ".manifest"))
        two = Server(XRA, os.path.join(src, "old.xra"), os.path.join(src, "new.xra"))
        try:
            d.get(two.url)
            self.wait.until(lambda _: self.hash() == "#/stack")
            d.execute_script("performance.clearResourceTimings()")
            self.go_to(two, "#/diff")
            self.wait.until(EC.presence_of_element_located((By.ID, "diff-cli")))
            self.settle()
            self.assertEqual(self.api_requests("/api/diff"), 0)
            d.find_element(By.ID, "diff-cli").click()
            self.wait_text("main [aria-label='Pages'] span", "1–100 of 150")
            self.assertEqual(len(self.rows()), 100)
            self.shots("diff-paged")
            d.find_element(By.XPATH, "//button[contains(., 'Next')]").click()
            self.wait_text("main [aria-label='Pages'] span", "101–150 of 150")
            self.assertEqual(len(self.rows()), 50)
            self.assertEqual(self.hash(), "#/diff?cli=1&offset=100")
            # Back to the first page reads the page already fetched.
            d.back()
            self.wait_text("main [aria-label='Pages'] span", "1–100 of 150")
            self.assertEqual(self.api_requests("/api/diff"), 2)
        finally:
            status = self.leave_and_stop(two)
            root.cleanup()
        self.assertEqual(status, 0)

    def assert_accessible(self):
        self.assertEqual(self.axe(), [])

    def test_9j_both_command_line_paths_can_be_browsed_and_compared(self):
        d = self.driver
        stack = self.paths["stack"]
        two = Server(XRA, os.path.join(stack, "legacy.xra"), os.path.join(stack, "base.xra"))
        try:
            d.get(two.url)
            self.wait.until(lambda _: self.hash() == "#/stack")
            # Both sides are listed, numbered as the selectors number them.
            rows = self.wait_rows(2)
            self.assertEqual([r.get_attribute("data-href") for r in rows],
                             ["#/archive/0", "#/archive/1"])
            self.assertIn("base.xra", rows[1].text)
            self.assert_accessible()
            self.shots("stack-two-paths")
            rows[1].click()
            self.wait.until(lambda _: self.hash() == "#/archive/1")
            self.assertEqual(len(self.wait_rows(4)), 4)

            self.go_to(two, "#/diff")
            old = self.wait.until(EC.presence_of_element_located((By.ID, "diff-old")))
            for select in (old, d.find_element(By.ID, "diff-new")):
                options = [o.text for o in Select(select).options]
                self.assertEqual(len(options), 2)
                self.assertTrue(options[0].startswith("0: ") and options[0].endswith("legacy.xra"))
                self.assertTrue(options[1].startswith("1: ") and options[1].endswith("base.xra"))
            self.assertEqual(Select(d.find_element(By.ID, "diff-new"))
                             .first_selected_option.text[:2], "1:")

            # By number, and by the command line's pair: the same changes, each opens its key.
            for start in ("#/diff?old=0&new=1", "#/diff?cli=1"):
                with self.subTest(start):
                    self.go_to(two, start)
                    rows = self.wait_rows(4)
                    self.assertEqual([r.find_element(By.TAG_NAME, "td").text for r in rows],
                                     ["added", "changed", "added", "changed"])
                    self.assertEqual([r.get_attribute("data-href") for r in rows][:3],
                                     ["#/entry/1/zuz%2Fbig/0x00000001",
                                      "#/entry/1/zuz%2Fnotes/0x00000001",
                                      "#/entry/1/zuz%2Fnotes/0x00000002"])
            self.assert_accessible()
            self.shots("diff-two-paths")
            self.rows()[2].click()
            self.wait_text("#hex-preview", "00000000  00 01 02 03")
            self.assertTrue(self.hash().startswith("#/entry/1/zuz/notes/0x00000002"))
            # Its copies are those of the NEW side.
            holders = self.wait_rows()
            self.assertEqual([r.get_attribute("data-href") for r in holders],
                             ["#/entry/1/zuz%2Fnotes/0x00000002"])
        finally:
            status = self.leave_and_stop(two)
        self.assertEqual(status, 0)

    def test_9k_an_entry_link_to_an_archive_without_the_key_shows_its_holders(self):
        # Archive 2 is legacy.xra: it holds neither zuz/notes:2 nor any zuz/big key.
        cases = [("#/entry/2/zuz%2Fnotes/0x00000002", "zuz/notes", "0x00000002",
                  ["#/entry/1/zuz%2Fnotes/0x00000002"]),
                 ("#/entry/2/zuz%2Fbig/0x00000001", "zuz/big", "0x00000001",
                  ["#/entry/1/zuz%2Fbig/0x00000001"]),
                 ("#/entry/1/zuz%2Fnone/0x00000005", "zuz/none", "0x00000005", [])]
        for start, ns, file_id, holders in cases:
            with self.subTest(start):
                self.go(start)
                self.wait_text("main h2", f"Holders of {ns}:{file_id}")
                self.assertEqual(self.hash(), f"#/which/{ns}/{file_id}?missing={start[8]}")
                missing = self.driver.find_element(By.ID, "which-missing").text
                self.assertTrue(missing.endswith(".xra holds no copy of this key."), missing)
                self.assertEqual([r.get_attribute("data-href") for r in self.rows()], holders)
        self.assert_accessible()
        self.go("#/entry/2/zuz%2Fnotes/0x00000002")
        self.wait_rows(1)[0].click()
        self.wait_text("#hex-preview", "00000000  00 01 02 03")
        self.assertTrue(self.hash().startswith("#/entry/1/zuz/notes/0x00000002"))

        # Every copy of a key held three times, the serving one first in words.
        self.go("#/which/zuz%2Fnotes/0x00000001")
        rows = self.wait_rows(3)
        self.assertEqual([r.find_elements(By.TAG_NAME, "td")[-1].text for r in rows],
                         ["shadowed", "serves", "shadowed"])
        summary = self.driver.find_element(By.ID, "which-summary").text
        self.assertIn("Held by 3 archives; served by", summary)
        self.assertIn("base.xra (first regular copy)", summary)
        self.assert_accessible()
        self.shots("which")

    def test_9l_diff_counts_filters_and_old_and_new_values(self):
        d = self.driver
        d.execute_script("performance.clearResourceTimings()")
        self.go("#/diff?old=1&new=2")
        self.wait_rows()
        caption = d.find_element(By.CSS_SELECTOR, "main table caption").text
        self.assertEqual(caption, "4 changes: 0 added, 2 removed, 2 changed")
        summary = [r.text.split() for r in d.find_elements(By.CSS_SELECTOR, "main table")[0]
                   .find_elements(By.CSS_SELECTOR, "tbody tr")]
        self.assertEqual(summary, [["zuz/big", "0", "1", "0"], ["zuz/notes", "0", "1", "1"],
                                   ["zuz/portal", "0", "0", "1"], ["All", "0", "2", "2"]])
        self.assert_accessible()

        def changes():
            # Read at once: a filter redraws the view, tables included.
            return d.execute_script(
                "const t = document.querySelectorAll('main table');"
                "return t.length < 2 ? [] : [...t[1].querySelectorAll('tbody tr')]"
                ".map((r) => [...r.cells].map((c) => c.innerText))")

        self.wait.until(lambda _: len(changes()) == 4)
        Select(d.find_element(By.ID, "diff-kind")).select_by_value("changed")
        self.wait.until(lambda _: self.hash() == "#/diff?old=1&new=2&kind=changed")
        self.wait.until(lambda _: [c[0] for c in changes()] == ["changed", "changed"])
        Select(d.find_element(By.ID, "diff-ns")).select_by_value("zuz/notes")
        self.wait.until(lambda _: self.hash() == "#/diff?old=1&new=2&kind=changed&ns=zuz/notes")
        self.wait.until(lambda _: len(changes()) == 1)
        self.assertEqual(changes()[0], ["changed", "zuz/notes:0x00000001", "25 → 10", "25 → 10",
                                        "- → fallback", "size, flags, type_id, contents"])
        self.wait_text("main [aria-label='Pages'] span", "1–1 of 1")
        self.shots("diff-filtered")
        # A namespace row of the counts filters by it.
        self.go("#/diff?old=1&new=2")
        self.wait.until(lambda _: len(changes()) == 4)
        d.find_element(By.LINK_TEXT, "zuz/big").click()
        self.wait.until(lambda _: self.hash() == "#/diff?old=1&new=2&ns=zuz/big")
        self.wait.until(lambda _: len(changes()) == 1)
        self.assertEqual(changes()[0][:3], ["removed", "zuz/big:0x00000001", "1024"])
        # A removed key opens the old copy.
        self.rows()[-1].click()
        self.wait.until(lambda _: self.hash().startswith("#/entry/1/zuz/big/0x00000001"))
        # Every request asked for one page.
        asked = d.execute_script(
            "return performance.getEntriesByType('resource').map((e) => new URL(e.name))"
            ".filter((u) => u.pathname === '/api/diff').map((u) => u.searchParams.get('limit'))")
        self.assertTrue(asked)
        self.assertEqual(set(asked), {"100"})

    def test_9m_find_a_key_from_any_view(self):
        d = self.driver
        d.get_log("browser")
        views = [("#/stack", "Stack"), ("#/archive/1", "Archive"),
                 ("#/entry/1/zuz%2Fnotes/0x00000001", "zuz/notes:0x00000001"),
                 ("#/conflicts", "Conflicts"), ("#/catalog", "Soul-emote catalog"),
                 ("#/diff", "Diff"), ("#/which/zuz%2Fnotes/0x00000001", "Holders of")]
        for view, heading in views:
            with self.subTest(view):
                self.go(view)
                self.wait_text("main h2", heading)
                self.settle()
                self.key("/")
                self.assertEqual(self.focused().get_attribute("id"), "find")

        def find(text):
            self.go("#/stack")
            self.wait_text("main h2", "Stack")
            self.driver.execute_script("document.activeElement.blur()")
            self.key("/")
            self.key(text, Keys.ENTER)
            self.wait.until(lambda _: self.driver.execute_script(
                "return location.hash.startsWith('#/find?')"
                " && new URLSearchParams(location.hash.slice(7)).get('q')") == text)

        # A key as the CLI prints it: every holder, the serving copy and why.
        find("zuz/notes:0x00000001")
        self.wait_text("main h2", "Holders of zuz/notes:0x00000001")
        rows = self.wait_rows(3)
        self.assertEqual([r.find_elements(By.TAG_NAME, "td")[-1].text for r in rows],
                         ["shadowed", "serves", "shadowed"])
        self.assertIn("base.xra (first regular copy)",
                      d.find_element(By.ID, "which-summary").text)
        self.assertEqual(d.find_elements(By.ID, "find-token"), [])
        # A namespace and an id prefix: each key with its serving and shadowed copies.
        cases = [("zuz/notes 0", ["0x00000001", "0x00000002"]),
                 ("zuz/portal:0e", ["0x0E000007"]),
                 ("zuz/notes", ["0x00000001", "0x00000002"]),
                 ("zuz/notes:0x7", [])]
        for text, ids in cases:
            with self.subTest(text):
                find(text)
                self.wait_text("main h2", "Find " + text)
                self.wait.until(lambda _: [r.text.split()[0].split(":")[1] for r in self.rows()] == ids)
        find("zuz/notes 0")
        self.wait_text("main h2", "Find zuz/notes 0")
        rows = self.wait_rows(2)
        self.assertIn("base.xra", rows[0].text)
        self.assertIn("hostile.xra (71 B, fallback)", rows[0].text)
        self.assertIn("legacy.xra (10 B, fallback)", rows[0].text)
        self.assert_accessible()
        self.shots("find-prefix")
        rows[1].click()
        self.wait.until(lambda _: self.hash() == "#/which/zuz/notes/0x00000002")
        self.wait_rows(1)

        # A catalog token is offered as one, hostile text as text.
        for token in ("wave", HOSTILE_TOKENS[0]):
            with self.subTest(token):
                find(token)
                self.wait_text("#find-token", token)
                self.assertTrue(d.find_element(By.ID, "find-help").is_displayed())
                self.assert_nothing_ran()
        self.assert_accessible()
        self.shots("find-token")
        d.find_element(By.CSS_SELECTOR, "#find-token a").click()
        self.wait_text("#token-lines", "pose: wave")
        find("no-such-thing")
        self.wait.until(EC.presence_of_element_located((By.ID, "find-help")))
        self.assertEqual(d.find_elements(By.ID, "find-token"), [])
        # No request on these paths failed, the missing key's included.
        self.go("#/entry/2/zuz%2Fnotes/0x00000002")
        self.wait_text("main h2", "Holders of")
        errors = [e for e in d.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(errors, [])

    def search_contents(self, text):
        d = self.driver
        Select(d.find_element(By.ID, "find-mode")).select_by_value("contents")
        find = d.find_element(By.ID, "find")
        find.clear()
        find.send_keys(text, Keys.ENTER)

    def test_9n_contents_search_shows_matches_as_text_and_opens_them(self):
        d = self.driver
        self.go("#/stack")
        self.wait_rows()
        self.search_contents("alert(")
        self.wait_text("#grep-status", "Done")
        lines = [r.find_elements(By.TAG_NAME, "td")[3].text for r in self.rows()]
        self.assertIn(HOSTILE_SCRIPT, lines)
        self.assertIn(HOSTILE_IMG, lines)
        self.assert_nothing_ran()
        self.shots("find-contents")
        self.assert_accessible()
        # A text match opens the text preview; a binary one the hex page of its offset.
        cases = [("hello, world", "#/entry/1/zuz/notes/0x00000001?tab=text", "text-preview",
                  "hello, world"),
                 ("ABCDEFGH", "#/entry/1/zuz/notes/0x00000002?tab=hex&hex=11", "hex-preview",
                  "00000000  00 01 02")]
        for text, address, region, shown in cases:
            with self.subTest(text):
                self.search_contents(text)
                self.wait_text("#grep-status", "Done")
                self.rows()[0].click()
                self.wait.until(lambda _: self.hash() == address)
                self.wait_text("#" + region, shown)
        # The options are kept in the address.
        self.search_contents("HELLO, WORLD")
        self.wait_text("#grep-status", "Done: 1 matching")
        d.find_element(By.ID, "grep-case").click()
        self.wait_text("#grep-status", "Done: 0 matching")
        self.assertIn("case=1", self.hash())
        Select(d.find_element(By.ID, "find-mode")).select_by_value("keys")

    def test_9o_a_new_contents_search_cancels_the_one_running(self):
        d = self.driver
        self.go("#/stack")
        self.wait_rows()
        # Searches for "slow" never answer unless aborted; every abort is noted.
        d.execute_script("""
            window.__aborted = [];
            const real = window.fetch;
            window.fetch = (url, options) => {
              const signal = options && options.signal;
              if (signal) signal.addEventListener('abort', () => window.__aborted.push(String(url)));
              if (!String(url).includes('pattern=slow')) return real(url, options);
              return new Promise((_, reject) => signal.addEventListener('abort',
                () => reject(new DOMException('aborted', 'AbortError'))));
            };""")
        self.search_contents("slow")
        self.wait_text("#grep-status", "Searching")
        self.search_contents("hello, world")
        self.wait_text("#grep-status", "Done: 1 matching")
        aborted = d.execute_script("return window.__aborted")
        self.assertEqual(len(aborted), 1)
        self.assertIn("pattern=slow", aborted[0])
        self.assertEqual(len(self.rows()), 1)
        # Leaving the view cancels too.
        self.search_contents("slow")
        self.wait_text("#grep-status", "Searching")
        d.find_element(By.CSS_SELECTOR, "nav a[data-view='stack']").click()
        self.wait.until(lambda _: len(d.execute_script("return window.__aborted")) == 2)
        self.assertIn("pattern=slow", d.execute_script("return window.__aborted")[1])
        # The wrapped fetch goes with the page.
        self.driver.refresh()
        self.wait_rows()
        Select(d.find_element(By.ID, "find-mode")).select_by_value("keys")

    # Tables people can work with -----------------------------------------

    def test_9n_archive_columns_sort_on_the_server_with_readable_sizes(self):
        d = self.driver
        self.go("#/archive/1")
        self.wait_rows(4)
        self.assertEqual(d.find_element(By.CSS_SELECTOR, "th[aria-sort]").text, "File id ▲")

        def column(n, what="textContent"):
            # One read of the whole column: a redraw cannot leave it half old.
            return d.execute_script(
                "return [...document.querySelectorAll('main tbody tr[data-href]')]"
                ".map((r) => r.cells[arguments[0]][arguments[1]])", n, what)

        def sizes():
            return [int(t.split()[0]) for t in column(3, "title")]

        def press(sort):
            d.find_element(By.CSS_SELECTOR, f"th button[data-sort='{sort}']").click()

        press("size")
        self.wait.until(lambda _: "sort=size" in self.hash())
        self.wait.until(lambda _: sizes() == sorted(sizes()) and len(sizes()) == 4)
        press("size")
        self.wait.until(lambda _: "sort=-size" in self.hash())
        self.wait.until(lambda _: sizes() == sorted(sizes(), reverse=True) and len(sizes()) == 4)
        self.assertEqual(d.find_element(By.CSS_SELECTOR, "th[aria-sort]").get_attribute("aria-sort"),
                         "descending")
        # Readable sizes, the exact count in the title, and the ratio.
        top = self.rows()[0].find_elements(By.TAG_NAME, "td")
        self.assertEqual((top[1].text, top[3].text, top[3].get_attribute("title")),
                         ("0x00000002", "10 KiB", "10240 bytes"))
        stored = int(top[4].get_attribute("title").split()[0])
        self.assertEqual(top[5].text, f"{round(stored / 10240 * 100)} %")
        self.assertLess(stored, 10240)
        # The order survives a namespace and a reload; the server pages it.
        Select(d.find_element(By.ID, "ns")).select_by_value("zuz/notes")
        self.wait.until(lambda _: "ns=zuz/notes" in self.hash() and "sort=-size" in self.hash())
        self.wait.until(lambda _: column(1) == ["0x00000002", "0x00000001"])
        d.refresh()
        self.wait.until(lambda _: column(1) == ["0x00000002", "0x00000001"])
        self.assertEqual(self.axe(), [])
        self.shots("archive-sorted")
        status, _, body = self.server.request("GET", "/api/archive?archive=1&sort=-ratio&limit=1")
        self.assertEqual(status, 200)
        self.assertEqual(len(json.loads(body)["entries"]), 1)
        status, _, body = self.server.request("GET", "/api/archive?archive=1&sort=bogus")
        self.assertEqual(status, 400)


    def test_9o_copy_buttons_and_go_to_offset_in_hex(self):
        d = self.driver
        d.execute_cdp_cmd("Browser.grantPermissions", {
            "origin": f"http://127.0.0.1:{self.server.port}",
            "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
        self.go("#/entry/1/zuz%2Fnotes/0x00000002")
        self.wait.until(EC.presence_of_element_located((By.ID, "hex-preview")))
        read = ("const done = arguments[arguments.length - 1];"
                "navigator.clipboard.readText().then(done, (e) => done('failed: ' + e));")
        for button, copied in (("copy-key", "zuz/notes:0x00000002"), ("copy-path", "base.xra")):
            with self.subTest(button):
                d.find_element(By.ID, button).click()
                self.wait.until(lambda _: d.find_element(
                    By.CSS_SELECTOR, f"#{button} + .copied").text == "Copied")
                self.assertTrue(d.execute_async_script(read).endswith(copied))
        # Hexadecimal, with or without 0x; the page starts at the offset's line.
        cases = [("0x1F05", "hex=7936", "00001f00"), ("10", "hex=16", "00000010"),
                 ("0", "hex=", "00000000")]
        for typed, param, line in cases:
            with self.subTest(typed):
                field = d.find_element(By.ID, "hex-goto")
                field.clear()
                field.send_keys(typed, Keys.ENTER)
                self.wait.until(lambda _: (param in self.hash()) if param != "hex=" else
                                ("hex=" not in self.hash()))
                self.wait.until(lambda _: d.execute_script(
                    "const p = document.getElementById('hex-preview');"
                    " return p ? p.textContent : ''").startswith(line))
        self.wait_text("main .bar[aria-label='Hex pages'] span", "bytes 0–4096 of 10240")
        for typed, said in (("0x2800", "Past the end: the entry is 10240 bytes"),
                            ("zz", "Type a hexadecimal offset")):
            with self.subTest(typed):
                before = self.hash()
                field = d.find_element(By.ID, "hex-goto")
                field.clear()
                field.send_keys(typed, Keys.ENTER)
                self.wait_text("#hex-goto-said", said)
                self.assertEqual(self.hash(), before)
        self.assertEqual(self.axe(), [])
        self.shots("entry-goto")


    def test_9p_conflicts_filter_by_flag_and_link_every_shadowed_copy(self):
        d = self.driver
        cases = [("fallback", ["zuz/notes:0x00000001", "zuz/portal:0x0E000007"]),
                 ("compressed", ["zuz/portal:0x0E000007"]),
                 ("none", ["zuz/notes:0x00000001"])]
        for flag, keys in cases:
            with self.subTest(flag):
                self.go("#/conflicts")
                self.wait_rows(2)
                Select(d.find_element(By.ID, "conflict-flag")).select_by_value(flag)
                self.wait.until(lambda _: f"flag={flag}" in self.hash())
                self.wait.until(lambda _: d.execute_script(
                    "return [...document.querySelectorAll('main tbody td.key')]"
                    ".map((td) => td.textContent)") == keys)
        # The filter and the flag together; every shadowed copy is a link.
        self.go("#/conflicts?flag=fallback&q=notes")
        self.wait_rows(1)
        links = d.find_elements(By.CSS_SELECTOR, "main tbody a.shadowed")
        self.assertEqual([urllib.parse.unquote(a.get_attribute("href")).split("#")[1] for a in links],
                         ["/entry/0/zuz/notes/0x00000001", "/entry/2/zuz/notes/0x00000001"])
        self.assertEqual(self.axe(), [])
        self.shots("conflicts-flag")
        links[1].click()
        self.wait.until(lambda _: self.hash() == "#/entry/2/zuz/notes/0x00000001")
        self.wait_text("main h2", "zuz/notes:0x00000001")
        self.settle()  # the row's own click must not follow the link
        self.assertEqual(self.hash(), "#/entry/2/zuz/notes/0x00000001")
        status, _, _ = self.server.request("GET", "/api/conflicts?flag=bogus")
        self.assertEqual(status, 400)

    def test_9q_the_catalog_is_paged(self):
        d = self.driver
        src = os.path.join(self.root.name, "paged")
        os.makedirs(src, exist_ok=True)
        _write(os.path.join(src, "tokens.tsv"),
               "".join(f"t{i:03d}\twave\n" for i in range(250)))
        _write(os.path.join(src, "emotes.tsv"), "wave\tYou wave.\twaves at you.\n")
        _run(XRA, "chat-poses", "encode", os.path.join(src, "tokens.tsv"),
             os.path.join(src, "emotes.tsv"), os.path.join(src, "table.bin"))
        _write(os.path.join(src, "m"), "zuz/portal 0x0E000007 table.bin yes no\n")
        os.makedirs(os.path.join(src, "stack"))
        _run(XRA, "pack", os.path.join(src, "stack", "a.xra"), os.path.join(src, "m"))
        big = Server(XRA, os.path.join(src, "stack"))
        try:
            d.get(big.url)
            self.wait_rows()
            self.go_to(big, "#/catalog")
            self.wait_rows(100)
            pages = "main .bar[aria-label='Pages'] span"
            self.wait_text(pages, "1–100 of 250")
            d.find_element(By.XPATH, "//button[contains(., 'Next')]").click()
            self.wait.until(lambda _: self.hash() == "#/catalog?offset=100")
            self.wait_text(pages, "101–200 of 250")
            self.assertEqual(self.rows()[0].find_element(By.TAG_NAME, "td").text, "t100")
            # A token opened from a page comes back to that page.
            self.rows()[1].click()
            self.wait_text("#token-lines", "token: t101")
            self.assertEqual(self.hash(), "#/catalog?token=t101&offset=100")
            self.go_to(big, "#/catalog?offset=9999")
            self.wait_text(pages, "201–250 of 250")
            self.wait.until(lambda _: self.hash() == "#/catalog?offset=200")
            # The table view pages each list apart.
            self.go_to(big, "#/entry/0/zuz%2Fportal/0x0E000007?tab=table")
            tokens = "main .bar[aria-label='Token pages'] span"
            self.wait_text(tokens, "1–100 of 250")
            self.wait_text("main .bar[aria-label='Pose pages'] span", "1–1 of 1")
            d.find_element(By.CSS_SELECTOR, "main .bar[aria-label='Token pages'] button:last-child").click()
            self.wait.until(lambda _: "trow=100" in self.hash())
            self.wait_text(tokens, "101–200 of 250")
            self.assertEqual(d.find_element(
                By.CSS_SELECTOR, "main .bar[aria-label='Token pages'] + .table-wrap td").text, "t100")
            self.go_to(big, "#/entry/0/zuz%2Fportal/0x0E000007?tab=table&trow=999")
            self.wait_text(tokens, "201–250 of 250")
            self.assertEqual(self.axe(), [])
            self.go_to(big, "#/catalog")
            search = self.wait.until(EC.presence_of_element_located((By.ID, "catalog-search")))
            self.wait_rows(100)
            search.send_keys("t24")
            self.wait_rows(10)
            self.wait_text(pages, "1–10 of 10")
            self.assertEqual(self.axe(), [])
            self.shots("catalog-paged")
        finally:
            self.assertEqual(self.leave_and_stop(big), 0)


    def test_9r_compare_the_served_copy_with_a_shadowed_one(self):
        d = self.driver
        # From the entry view: each shadowed copy links to the comparison.
        self.go("#/entry/1/zuz%2Fnotes/0x00000001")
        self.wait_text("main h2", "zuz/notes:0x00000001")
        links = d.find_elements(By.CSS_SELECTOR, "main a.compare-link")
        self.assertEqual(len(links), 2)
        links[1].click()
        self.wait.until(lambda _: self.hash() == "#/compare/zuz/notes/0x00000001?a=1&b=2")
        self.wait_text("#compare-summary", "They differ first at byte 0 (0x0); their sizes differ by 15 bytes.")
        self.assertIn("(served copy): 25 bytes", d.find_element(By.ID, "compare-a").text)
        self.assertIn("(shadowed copy): 10 bytes", d.find_element(By.ID, "compare-b").text)
        self.assertIsNotNone(d.find_element(By.ID, "compare-next").get_attribute("disabled"))
        self.assertEqual(self.axe(), [])
        self.shots("compare-small")

        # Two copies of 10 KiB that differ at two bytes: jump from one to the next.
        src = os.path.join(self.root.name, "compare")
        stack = os.path.join(src, "stack")
        os.makedirs(stack)
        data = bytes((i * 7) % 251 for i in range(10240))
        changed = bytearray(data)
        changed[5000] ^= 0xFF
        changed[9500] ^= 0xFF
        for name, contents, compress in (("a", data, "no"), ("b", bytes(changed), "yes")):
            _write(os.path.join(src, name + ".bin"), contents)
            _write(os.path.join(src, name + ".m"), f"zuz/notes 1 {name}.bin {compress} no\n")
            _run(XRA, "pack", os.path.join(stack, name + ".xra"), os.path.join(src, name + ".m"))
        two = Server(XRA, stack)
        try:
            d.get(two.url)
            self.wait_rows()
            self.go_to(two, "#/compare/zuz%2Fnotes/0x00000001?a=0&b=1")
            self.wait_text("#compare-summary", "They differ first at byte 5000 (0x1388).")

            def marks(side):
                return d.execute_script(
                    "return [...document.querySelectorAll(arguments[0] + ' mark')].map((m) => m.textContent)",
                    f"#compare-{side}-hex")

            self.assertEqual((marks("a"), marks("b")), ([], []))
            self.assertEqual(d.find_element(By.ID, "compare-range").text, "bytes 0–4096 of 10240")
            stops = [("at=5000", "bytes 4992–9088 of 10240", f"{data[5000]:02x}", f"{changed[5000]:02x}"),
                     ("at=9500", "bytes 9488–10240 of 10240", f"{data[9500]:02x}", f"{changed[9500]:02x}")]
            for param, shown, left, right in stops:
                with self.subTest(param):
                    d.find_element(By.ID, "compare-next").click()
                    self.wait.until(lambda _: self.hash().endswith(param))
                    self.wait_text("#compare-range", shown)
                    self.assertEqual((marks("a"), marks("b")), ([left], [right]))
            # The marked dump reads like the plain one.
            line = d.execute_script(
                "return document.getElementById('compare-a-hex').textContent.split('\\n')[1]")
            self.assertRegex(line, r"^00002520  ([0-9a-f]{2} ){8} ([0-9a-f]{2} ){8} \|.{16}\|$")
            self.assertIsNotNone(d.find_element(By.ID, "compare-next").get_attribute("disabled"))
            d.find_element(By.ID, "compare-first").click()
            self.wait.until(lambda _: self.hash().endswith("at=5000"))
            self.assertEqual(self.axe(), [])
            self.shots("compare")
        finally:
            self.assertEqual(self.leave_and_stop(two), 0)


    def test_9s_preview_by_content(self):
        d = self.driver
        d.get_log("browser")

        def png(width, height):
            rows = b"".join(b"\0" + b"\xff\x00\x00" * width for _ in range(height))

            def chunk(kind, data):
                return (struct.pack(">I", len(data)) + kind + data
                        + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

            return (b"\x89PNG\r\n\x1a\n"
                    + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))

        src = os.path.join(self.root.name, "media")
        stack = os.path.join(src, "stack")
        os.makedirs(stack)
        files = {1: png(3, 2),
                 2: b'<svg xmlns="http://www.w3.org/2000/svg"><script>window.__pwned = 1</script>'
                    b'<rect width="9" height="9"/></svg>\n',
                 3: "\ufeffh\u00e9llo w\u00f6rld\n".encode("utf-16-le"),
                 4: "hi there\n".encode("utf-16-be"),
                 5: b"caf\xe9 \x80 5\n"}
        lines = []
        for key, data in files.items():
            _write(os.path.join(src, f"{key}.dat"), data)
            lines.append(f"zuz/media {key} {key}.dat {'yes' if key % 2 else 'no'} no")
        _write(os.path.join(src, "m"), "\n".join(lines) + "\n")
        _run(XRA, "pack", os.path.join(stack, "media.xra"), os.path.join(src, "m"))
        media = Server(XRA, stack)
        try:
            d.get(media.url)
            self.wait_rows()
            # An image by its magic bytes: its own tab, drawn from the raw answer.
            self.go_to(media, "#/entry/0/zuz%2Fmedia/0x00000001")
            self.wait.until(lambda _: d.execute_script(
                "const i = document.getElementById('image-preview');"
                " return i !== null && i.complete && i.naturalWidth") == 3)
            self.assertTrue(d.find_element(By.ID, "image-preview").get_attribute("src").startswith("blob:"))
            self.assertEqual(d.find_element(By.CSS_SELECTOR, ".tabs a[aria-current]").text, "Image")
            self.assertEqual(self.axe(), [])
            self.shots("entry-image")
            d.find_element(By.ID, "download").click()
            saved = os.path.join(self.downloads, "zuz_media_0x00000001.png")
            self.wait.until(lambda _: os.path.exists(saved))
            with open(saved, "rb") as f:
                self.assertEqual(f.read(), files[1])
            raws = [(1, "image/png", "png"), (2, "text/plain; charset=utf-8", "svg.txt"),
                    (3, "text/plain; charset=utf-16le", "txt"), (4, "application/octet-stream", "bin")]
            for key, kind, extension in raws:
                with self.subTest(key):
                    status, headers, _ = media.request("GET", f"/api/raw?archive=0&ns=zuz/media&id={key}")
                    self.assertEqual((status, headers["Content-Type"], headers["X-Content-Type-Options"]),
                                     (200, kind, "nosniff"))
                    self.assertTrue(headers["Content-Disposition"].endswith(f'.{extension}"'))
            # SVG is text: shown as its source, never drawn, its script never run.
            self.go_to(media, "#/entry/0/zuz%2Fmedia/0x00000002")
            self.wait.until(EC.presence_of_element_located((By.ID, "hex-preview")))
            self.assertEqual([a.text for a in d.find_elements(By.CSS_SELECTOR, ".tabs a")], ["Hex", "Text"])
            self.go_to(media, "#/entry/0/zuz%2Fmedia/0x00000002?tab=text")
            self.wait_text("#text-preview", "<script>window.__pwned = 1</script>")
            self.assert_nothing_ran()
            # UTF-16 by its mark, or as chosen.
            self.go_to(media, "#/entry/0/zuz%2Fmedia/0x00000003?tab=text")
            self.wait_text("#text-preview", "h\u00e9llo w\u00f6rld")
            self.assertEqual(d.find_element(By.ID, "text-encoding-used").text, "decoded as UTF-16LE")
            self.go_to(media, "#/entry/0/zuz%2Fmedia/0x00000004?tab=text")
            self.wait_text("#text-encoding-used", "decoded as UTF-8")
            Select(d.find_element(By.ID, "text-encoding")).select_by_value("utf-16be")
            self.wait.until(lambda _: "enc=utf-16be" in self.hash())
            self.wait_text("#text-preview", "hi there")
            self.assertEqual(self.axe(), [])
            self.shots("entry-utf16")
            self.go_to(media, "#/entry/0/zuz%2Fmedia/0x00000005?tab=text&enc=windows-1252")
            self.wait_text("#text-preview", "caf\u00e9 \u20ac 5")
        finally:
            self.assertEqual(self.leave_and_stop(media), 0)
        errors = [e for e in d.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(errors, [])

    def test_9u_a_repacked_archive_is_announced_and_remounted_in_place(self):
        d = self.driver
        with temp_root() as root:
            paths = build_stack(XRA, root, big_bytes=16)
            base = os.path.join(paths["stack"], "base.xra")

            def repack(text):
                made = pack_archive(XRA, paths["src"], os.path.join(root, "repacked.xra"), [
                    "zuz/portal 0x0E000007 table.bin yes no", ("zuz/notes 1", text),
                    "zuz/notes 2 binary.bin yes no", "zuz/big 1 big.bin no no"])
                os.replace(made, base)

            live = Server(XRA, paths["stack"])
            try:
                d.get(live.url)
                self.wait.until(lambda _: self.hash() == "#/stack")
                d.get_log("browser")
                self.go_to(live, "#/entry/1/zuz%2Fnotes/0x00000001?tab=text")
                self.wait_text("#text-preview", "hello, world")
                # Marks this document: a reload would lose it.
                d.execute_script("window.__sameDocument = 1")
                self.assertEqual(d.find_elements(By.ID, "remount"), [])

                repack("repacked hello\n")
                remount = self.long_wait.until(EC.element_to_be_clickable((By.ID, "remount")))
                banner = d.find_element(By.ID, "live")
                self.assertEqual(banner.get_attribute("role"), "status")
                self.assertIn(f"{base} was replaced", banner.text)
                self.assertEqual(remount.get_attribute("aria-keyshortcuts"), "R")
                self.assert_accessible()
                self.dark(True)
                try:
                    self.assert_accessible()
                finally:
                    self.dark(False)
                self.shots("live-banner")

                # The R key remounts; the view on show reads the new file.
                d.execute_script("document.getElementById('main').focus()")
                self.key("r")
                self.wait_text("#text-preview", "repacked hello")
                self.wait.until(lambda _: d.find_elements(By.ID, "remount") == [])
                self.assertIn("Remounted", banner.text)
                self.shots("live-remounted")

                # Again, by a click, on the Stack view.
                self.go_to(live, "#/stack")
                self.wait_rows(3)
                repack("clicked hello\n")
                self.long_wait.until(EC.element_to_be_clickable((By.ID, "remount"))).click()
                self.wait.until(lambda _: d.find_elements(By.ID, "remount") == [])
                self.go_to(live, "#/entry/1/zuz%2Fnotes/0x00000001?tab=text")
                self.wait_text("#text-preview", "clicked hello")
                self.assertEqual(d.execute_script("return window.__sameDocument"), 1)
                self.assertEqual(d.execute_script("return location.port"), str(live.port))
                errors = [e for e in d.get_log("browser") if e["level"] == "SEVERE"]
                self.assertEqual(errors, [])
            finally:
                status = self.leave_and_stop(live)
            self.assertEqual(status, 0)


    def test_9t_every_view_passes_axe_without_a_console_error(self):
        d = self.driver
        d.get_log("browser")
        views = [("#/stack", "main tbody tr"),
                 ("#/archive/1?sort=-ratio", "main tbody tr"),
                 ("#/entry/1/zuz%2Fnotes/0x00000002", "#hex-preview"),
                 ("#/entry/1/zuz%2Fnotes/0x00000001?tab=text", "#text-preview"),
                 ("#/entry/1/zuz%2Fportal/0x0E000007?tab=table", "main table"),
                 ("#/which/zuz%2Fnotes/0x00000001", "#which-summary"),
                 ("#/find?q=zuz%2Fnotes%200", "main tbody tr"),
                 ("#/conflicts?flag=fallback", "main tbody tr"),
                 ("#/catalog?q=wa", "main tbody tr"),
                 ("#/diff", "#diff-compare"),
                 ("#/diff?old=1&new=2", "#diff-kind"),
                 ("#/compare/zuz%2Fnotes/0x00000001?a=1&b=0", "#compare-a-hex")]
        for view, ready in views:
            with self.subTest(view):
                self.go(view)
                self.wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, ready)))
                for dark in (False, True):
                    self.dark(dark)
                    try:
                        self.assertEqual(self.axe(), [])
                    finally:
                        self.dark(False)
        errors = [e for e in d.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(errors, [])


if __name__ == "__main__":
    XRA = os.path.abspath(sys.argv.pop(1))
    SHOTS = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
