"""xra serve in a real browser: every view, the keyboard path, hostile text.

Usage: browser_test.py XRA SCREENSHOT_DIR
Runs Debian's chromium through chromium-driver, headless, with a fresh
profile; saves a screenshot of each view under SCREENSHOT_DIR.
"""

import http.server
import os
import shutil
import sys
import tempfile
import threading
import unittest
import urllib.parse

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import Select, WebDriverWait

from serve_fixture import (BIDI_LABEL, HOSTILE_IMG, HOSTILE_SCRIPT, HOSTILE_TOKENS, Server,
                           build_stack, temp_root)

XRA = None
SHOTS = None


class BrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = temp_root()
        paths = build_stack(XRA, cls.root.name, big_bytes=1024)
        cls.server = Server(XRA, paths["stack"])
        cls.profile = tempfile.mkdtemp(prefix="xra-serve-chromium-")
        cls.downloads = os.path.join(cls.profile, "downloads")
        os.makedirs(cls.downloads)
        options = webdriver.ChromeOptions()
        options.add_experimental_option("prefs", {"download.default_directory": cls.downloads,
                                                  "download.prompt_for_download": False})
        options.binary_location = "/usr/bin/chromium"
        for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", f"--user-data-dir={cls.profile}",
                     "--window-size=1280,900"):
            options.add_argument(flag)
        cls.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        cls.driver.set_page_load_timeout(30)
        cls.wait = WebDriverWait(cls.driver, 10)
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
        self.driver.get(f"http://127.0.0.1:{self.server.port}/{fragment}")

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

        other = http.server.HTTPServer(("127.0.0.1", 0), Recorder)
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
        notes2[0].click()
        self.wait_text("#hex-preview", "00000000  00 01 02 03")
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
        self.assertEqual(self.focused().get_attribute("id"), "prefix")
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


if __name__ == "__main__":
    XRA = os.path.abspath(sys.argv.pop(1))
    SHOTS = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
