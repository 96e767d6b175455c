"""End-to-end tests: the real quotewall binary in a tmux pane against feeds on
loopback, read back from the pane's screen.

Run by CTest with the paths of the programs in the environment:
  QUOTEWALL            the program
  QUOTEWALL_TESTROOTS  the program with the test CA compiled in as a trust anchor
  TEST_CA_CERT, TEST_CA_KEY   that CA, to issue the servers' certificates
  QW_TEST_CERTS        the kit's certificate issuer
  QUIC_FEED_SERVER     the scripted QUIC feed server (optional)
  QUOTEWALL_SIM        the demo feed simulator (optional)
"""

import json
import os
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testkit"))

from qwkit import FeedServer, Pane, QuicServer, Simulator, issue_server_certificate, market  # noqa: E402
from qwkit import Screen as TerminalScreen  # noqa: E402  (Screen is a group of tests here)
from qwkit import shell_command as quotewall_command  # noqa: E402
from qwkit.terminal import wait_until  # noqa: E402

COLS, ROWS = 120, 40  # the panes' size

QUOTEWALL = os.environ.get("QUOTEWALL", "")
DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "demo")
GREEN, RED, DARK_GRAY, YELLOW, CYAN = "32", "31", "90", "33", "36"
STRIPE_BG = "48;2;20;20;28"
HELP = "1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear  q:quit  "


def temp_dir(test_case):
    d = tempfile.TemporaryDirectory(prefix="qw-e2e-")
    test_case.addCleanup(d.cleanup)
    return d.name


def table(screen):
    """Symbols of the visible table rows, top to bottom."""
    header = screen.find(" Sym ")[0]
    rows = []
    for line in screen.lines[header + 1:]:
        inner = line[1:-1].strip()
        if not inner or inner.startswith("1-9:tabs"):
            break
        rows.append(inner.split()[0])
    return rows


def position(screen):
    """The help line's position indicator, "P/count"."""
    where = screen.find(HELP)
    if where is None:
        return None
    return screen.lines[where[0]][where[1] + len(HELP):].split()[0]


def bottom_line(screen):
    """The panel's last row: the help line, or the feed line in its place."""
    bottom = max(row for row, line in enumerate(screen.lines) if line.startswith("└"))
    return screen.inner(bottom - 1)


def tab_bar(screen):
    return screen.inner(screen.find("[1:Volume]")[0])


def sgr_colours(captured):
    """The colours set by the SGR sequences in `captured`, as (kind, code):
    kind "palette" (30-37, 90-97, 40-47, 100-107), "256" (38;5;N, 48;5;N) or
    "24-bit" (38;2;R;G;B, 48;2;R;G;B); defaults (39, 49) left out."""
    found = set()
    for params in re.findall(r"\x1b\[([0-9;:]*)m", captured):
        codes = re.split("[;:]", params)
        i = 0
        while i < len(codes):
            n = int(codes[i] or "0")
            if n in (38, 48) and i + 1 < len(codes):
                take = 3 if codes[i + 1] == "5" else 5
                found.add(("256" if take == 3 else "24-bit", ";".join(codes[i:i + take])))
                i += take
                continue
            if 30 <= n <= 37 or 90 <= n <= 97 or 40 <= n <= 47 or 100 <= n <= 107:
                found.add(("palette", str(n)))
            i += 1
    return found


# Two scans over the demo market, for the Demo tests.
SCANS_CONFIG = """\
max_rows = 500

[[scan]]
name    = "Runners"
filter  = "chg > 0"
sort    = "chg desc"
columns = ["sym", "chg", "last", "vol"]

[[scan]]
name    = "Cheap"
filter  = "last < 50"
sort    = "last asc"
columns = ["sym", "last", "chg", "rvol"]
"""


def scan_table(screen):
    """The shown table's column titles and its visible rows, each a list of
    cells (for tables whose cells hold no blanks)."""
    header = next(row for row, line in enumerate(screen.lines)
                  if line[1:-1].split()[:1] in (["Sym"], ["Sym▲"], ["Sym▼"]))
    rows = []
    for line in screen.lines[header + 1:]:
        inner = line[1:-1].strip()
        if not inner or re.match(r"\d-9:tabs", inner):
            break
        rows.append(inner.split())
    return screen.lines[header][1:-1].split(), rows


def cell_number(text):
    """A table cell's number: "+1.2%", "12.34", "1.5M"."""
    scale = {"K": 1e3, "M": 1e6, "B": 1e9, "T": 1e12}
    text = text.rstrip("%")
    if text and text[-1] in scale:
        return float(text[:-1]) * scale[text[-1]]
    return float(text)


class QuotewallCase(unittest.TestCase):
    """Starts quotewall in a fresh pane and stops everything afterwards."""

    def start(self, *args, binary=None, env=None):
        pane = Pane(quotewall_command(binary or QUOTEWALL, *args), env)
        self.addCleanup(pane.close)
        return pane

    def feed(self, ssl_context=None):
        server = FeedServer(market.MESSAGES, ssl_context)
        server.start()
        self.addCleanup(server.close)
        return server

    def wait_quit(self, pane, *keys):
        pane.keys(*keys)
        screen = pane.wait_text("EXIT=")
        self.assertIn("EXIT=0", screen.lines)
        return screen


# ---------------------------------------------------------------------------


class Screen(QuotewallCase):
    """One running quotewall, driven key by key; every test starts from the
    Volume tab without a search."""

    @classmethod
    def setUpClass(cls):
        cls.server = FeedServer(market.MESSAGES)
        cls.server.start()
        cls.pane = Pane(quotewall_command(QUOTEWALL, "--url", cls.server.url))
        try:
            cls.pane.wait_for(lambda s: s.has(market.STATUS_CONNECTED) and position(s) == "1/50",
                              what="the connected, filled screen")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.pane.close()
        cls.server.close()

    def setUp(self):
        # Esc and a key sent together would read as Alt with that key.
        self.pane.keys("Escape")
        self.pane.wait_for(lambda s: "Filter:" not in tab_bar(s) and "Search:" not in tab_bar(s),
                           what="no search")
        self.pane.keys("1")
        self.pane.wait_for(lambda s: "Filter:" not in tab_bar(s) and "Search:" not in tab_bar(s)
                           and table(s)[:1] == ["ZETA"] and position(s) == "1/50",
                           what="the Volume tab at the top, without a search")

    def wait(self, condition, what):
        return self.pane.wait_for(condition, what=what)

    def test_header_box(self):
        s = self.pane.screen()
        self.assertTrue(s.lines[0].startswith("┌ kestrune Scanner ─"), s.lines[0])
        version = subprocess.run([QUOTEWALL, "--version"], capture_output=True, text=True,
                                 stdin=subprocess.DEVNULL, check=True).stdout.split(" ", 1)[1].strip()
        self.assertRegex(version, r"^0\.9\.175 \([0-9a-f]{8}\)$")
        self.assertTrue(s.lines[5].startswith("└─"), s.lines[5])
        self.assertTrue(s.lines[5].endswith(f"─ v{version} ┘"), s.lines[5])
        self.assertEqual(s.style_of(f" v{version} ").fg, DARK_GRAY)

        self.assertEqual([s.inner(r) for r in range(1, 5)],
                         [market.STATUS_CONNECTED, market.SECTORS, market.LEADERS_LINE,
                          market.HOD_LINE])
        self.assertEqual(s.style_of("●").fg, GREEN)
        self.assertEqual(s.style_of("▲ 24").fg, GREEN)
        self.assertEqual(s.style_of("▼ 12").fg, RED)
        self.assertEqual(s.style_of("─ 23").fg, DARK_GRAY)
        self.assertEqual(s.style_of("Sectors:").fg, DARK_GRAY)
        self.assertEqual(s.style_of("+4.0%").fg, GREEN)
        self.assertEqual(s.style_of("-2.5%").fg, RED)
        alfa = s.style_of("ALFA $385.6M")
        self.assertEqual((alfa.fg, alfa.bold), ("97", True))
        top = s.style_of("ALFA 7x")
        self.assertEqual((top.fg, top.bold), (YELLOW, True))

    def test_volume_tab(self):
        s = self.pane.screen()
        volume = s.style_of("[1:Volume]")
        self.assertEqual((volume.fg, volume.bg, volume.bold), ("30", "107", True))
        self.assertEqual(s.style_of("[2:Gainers]").fg, DARK_GRAY)
        header_row = s.find(" Sym ")[0]
        self.assertEqual(s.inner(header_row),
                         " Sym     Last     Chg%     Vol      RVol    Gap%     HOD      HOD#    $Vol     VPM")
        header_style = s.styles[header_row][1]
        self.assertEqual((header_style.fg, header_style.bold, header_style.underline), ("97", True, True))
        # 40 rows: 6 header, 2 borders, tab bar, blank, help line, the table's header.
        self.assertEqual(table(s), market.VOLUME_ORDER[:28])
        self.assertEqual(s.inner(header_row + 1),
                         " ZETA      12.50    -4.0%     9.0M    3.2x    -2.0%    13.10       0  $112.5M     20K")
        self.assertEqual(s.styles[header_row + 1][2].bg, "49")
        self.assertEqual(s.styles[header_row + 2][2].bg, STRIPE_BG)
        self.assertEqual(s.styles[header_row + 1][20].fg, RED)  # ZETA's change
        self.assertEqual(s.inner(s.find(HELP)[0]), HELP + "1/50")

    def test_digits_switch_tabs(self):
        cases = [
            ("2", "[2:Gainers]", ["ALFA", "BRVO", "DLTA"], "1/23"),  # PENY has no price
            ("3", "[3:Losers]", ["ZETA", "CHRL"], "1/12"),
            ("6", "[6:HOD]", ["ALFA", "BRVO", "CHRL", "DLTA"], "1/4"),
            ("8", "[8:All]", ["ALFA", "BRVO", "CHRL", "DLTA", "F00"], "1/50"),
            ("1", "[1:Volume]", ["ZETA", "ALFA", "BRVO"], "1/50"),
        ]
        for key, label, first_rows, pos in cases:
            with self.subTest(key=key):
                self.pane.keys(key)
                s = self.wait(lambda s: s.style_of(label).bg == "107" and
                              table(s)[:len(first_rows)] == first_rows and position(s) == pos,
                              f"{label} with {first_rows} and {pos}")
                others = [m for m in re.findall(r"\[\d:[^\]]+\]", tab_bar(s)) if m != label]
                self.assertEqual(len(others), 8)
                for other in others:
                    self.assertEqual(s.style_of(other).fg, DARK_GRAY, other)

    def test_after_hours_view(self):
        self.pane.keys("9")
        s = self.wait(lambda s: table(s) == ["NITE", "OWLS", "LATE"] and position(s) == "1/3",
                      "the after-hours rows in the feed's order")
        ah = s.style_of("[9:AH]")
        self.assertEqual((ah.fg, ah.bg, ah.bold), ("30", "46", True))
        self.assertEqual(s.style_of("[1:Volume]").fg, DARK_GRAY)
        header_row = s.find(" Sym ")[0]
        self.assertEqual(s.inner(header_row), " Sym     Last     Chg%     Prev     Vol      $Vol")
        self.assertEqual(s.styles[header_row][1].fg, CYAN)
        self.assertEqual(s.inner(header_row + 1), " NITE       5.50   +10.0%     5.00     120K    $660K")
        self.assertEqual(s.inner(header_row + 3), " LATE          -    -3.0%     1.00      500       $0")

    def test_scrolling(self):
        # 40 rows leave a table of 28 rows under its header, and a page of 29
        # (40 - 11). Scrolling down stops where the 50th row is the last one
        # shown, so the last row of the view can always be reached.
        steps = [("j", "2/50", "ALFA"), ("j", "3/50", "BRVO"), ("k", "2/50", "ALFA"),
                 ("k", "1/50", "ZETA"), ("k", "1/50", "ZETA"),
                 ("PageDown", "23/50", "F17"), ("PageDown", "23/50", "F17"),
                 ("j", "23/50", "F17"), ("k", "22/50", "F16"), ("PageUp", "1/50", "ZETA")]
        for key, pos, top in steps:
            self.pane.keys(key)
            s = self.wait(lambda s: position(s) == pos and table(s)[:1] == [top],
                          f"{pos} with {top} on top after {key}")
            if pos == "23/50":
                self.assertEqual(table(s), market.VOLUME_ORDER[22:50])

    def test_search_filter_and_clear(self):
        self.pane.keys("j", "/")
        self.wait(lambda s: tab_bar(s).rstrip().endswith("]  Search: _") and position(s) == "1/50",
                  "an empty search line")
        self.pane.type("SEMI")  # matches ALFA's name, in any case
        s = self.wait(lambda s: "Search: SEMI_" in tab_bar(s) and table(s) == ["ALFA"], "the search")
        self.assertEqual(s.style_of("Search: SEMI_").fg, YELLOW)
        self.pane.keys("Enter")
        s = self.wait(lambda s: tab_bar(s).rstrip().endswith("]  Filter: SEMI") and position(s) == "1/1",
                      "the filter indicator")
        self.assertEqual(s.style_of("Filter: SEMI").fg, CYAN)
        self.pane.keys("8")  # the filter stays on other tabs
        self.wait(lambda s: s.style_of("[8:All]").bg == "107" and table(s) == ["ALFA"] and
                  "Filter: SEMI" in tab_bar(s), "the filter on the All tab")
        self.pane.keys("Escape")
        s = self.wait(lambda s: "Filter" not in tab_bar(s) and position(s) == "1/50", "no filter")
        self.assertEqual(table(s)[:2], ["ALFA", "BRVO"])

    def mouse(self, code, row, column):
        """An SGR mouse report, as a terminal sends it, at a zero-based cell."""
        self.pane.type(f"\x1b[<{code};{column + 1};{row + 1}M")

    def test_mouse_wheel_and_tab_clicks(self):
        wheel_up, wheel_down, left = 64, 65, 0
        self.mouse(wheel_down, 20, 50)
        self.wait(lambda s: position(s) == "4/50" and table(s)[:1] == [market.VOLUME_ORDER[3]],
                  "three rows down")
        self.mouse(wheel_up, 20, 50)
        self.wait(lambda s: position(s) == "1/50", "back up")
        self.pane.keys("/")  # while searching, too: nothing is typed
        self.wait(lambda s: "Search: _" in tab_bar(s), "the search line")
        row, column = self.pane.screen().find("[3:Losers]")
        self.mouse(left, row, column + 4)
        s = self.wait(lambda s: s.style_of("[3:Losers]").bg == "107" and table(s)[:2] == ["ZETA", "CHRL"] and
                      position(s) == "1/12", "the Losers tab after a click on its label")
        self.assertIn("Search: _", tab_bar(s))

    def test_command_keys_are_typed_while_searching(self):
        self.pane.keys("/", "q", "2", "C-c")
        self.wait(lambda s: "Search: q2c_" in tab_bar(s) and s.style_of("[1:Volume]").bg == "107",
                  "q, 2 and Ctrl+C typed into the search")
        self.pane.keys("Escape")
        self.wait(lambda s: "Search" not in tab_bar(s) and position(s) == "1/50", "the search cleared")


# ---------------------------------------------------------------------------


class Session(QuotewallCase):

    def test_quit_gives_back_the_primary_screen(self):
        server = self.feed()
        pane = self.start("--url", server.url)
        pane.wait_text(market.STATUS_CONNECTED)
        self.assertEqual([pane.flag(f) for f in ("alternate_on", "mouse_any_flag", "cursor_flag")],
                         ["1", "1", "0"])
        s = self.wait_quit(pane, "q")
        self.assertEqual(s.lines[:2], ["BEFORE-QUOTEWALL", "EXIT=0"])
        self.assertFalse(s.has("kestrune"))
        self.assertEqual([pane.flag(f) for f in ("alternate_on", "mouse_any_flag", "cursor_flag")],
                         ["0", "0", "1"])

    def test_no_mouse_leaves_the_mouse_to_the_terminal(self):
        server = self.feed()
        pane = self.start("--url", server.url, "--no-mouse")
        pane.wait_text(market.STATUS_CONNECTED)
        self.assertEqual([pane.flag(f) for f in ("alternate_on", "mouse_any_flag")], ["1", "0"])
        self.wait_quit(pane, "q")

    def test_api_key_from_a_file_before_the_environment(self):
        server = self.feed()
        key_file = os.path.join(temp_dir(self), "key")
        with open(key_file, "w") as f:
            f.write("file-key\n")
        pane = self.start("--url", server.url, "--api-key-file", key_file, env={"KESTRUNE_API_KEY": "env-key"})
        pane.wait_text(market.STATUS_CONNECTED)
        self.wait_quit(pane, "q")
        pane = self.start("--url", server.url, env={"KESTRUNE_API_KEY": "env-key"})
        pane.wait_text(market.STATUS_CONNECTED)
        self.wait_quit(pane, "q")
        self.assertEqual(server.paths, ["/api/ws/scanner?api_key=file-key", "/api/ws/scanner?api_key=env-key"])

    def test_no_color(self):
        server = self.feed()
        pane = self.start("--url", server.url, env={"NO_COLOR": "1"})
        s = pane.wait_for(lambda s: s.has(market.STATUS_CONNECTED) and position(s) == "1/50",
                          what="the connected screen")
        header_row = s.find(" Sym ")[0]
        for style in (s.style_of("●"), s.style_of("▼ 12"), s.styles[header_row + 2][2]):
            self.assertEqual((style.fg, style.bg), ("39", "49"))
        volume = s.style_of("[1:Volume]")
        self.assertEqual((volume.fg, volume.bg, volume.bold), ("39", "49", True))
        self.assertTrue(s.styles[header_row][1].underline)
        self.wait_quit(pane, "q")

    def test_colour_depth_from_term_and_colorterm(self):
        # The pane keeps whatever colours it is sent, so its captured SGR
        # sequences are what quotewall wrote. TERM is set for quotewall alone:
        # tmux sets its own in the pane.
        server = self.feed()
        cases = [
            # (COLORTERM or None, TERM, the stripe's background, the kinds of colour allowed)
            (None, "screen", "49", {"palette"}),
            (None, "xterm-256color", "48;5;233", {"palette", "256"}),
            ("truecolor", "screen", STRIPE_BG, {"palette", "24-bit"}),
        ]
        for colorterm, term, stripe, allowed in cases:
            with self.subTest(COLORTERM=colorterm, TERM=term):
                env = ["-u", "COLORTERM", f"TERM={term}"] + ([f"COLORTERM={colorterm}"] if colorterm else [])
                pane = self.start(*env, QUOTEWALL, "--url", server.url, binary="env")
                s = pane.wait_for(lambda s: s.has(market.STATUS_CONNECTED) and position(s) == "1/50",
                                  what="the connected screen")
                colours = sgr_colours(pane.capture())
                self.assertLessEqual({kind for kind, _ in colours}, allowed, colours)
                header_row = s.find(" Sym ")[0]
                self.assertEqual(s.styles[header_row + 2][2].bg, stripe)
                self.assertEqual(s.style_of("-2.5%").fg, RED)
                if colorterm:  # today's screen: the one 24-bit colour is the stripe
                    self.assertEqual({code for kind, code in colours if kind == "24-bit"}, {STRIPE_BG})
                self.wait_quit(pane, "q")

    def test_alert_marks_a_symbol_entering_the_top_n(self):
        server = self.feed()
        pane = self.start("--url", server.url, "--alert", "hod:2", "--alert", "gainers")
        pane.wait_text(market.STATUS_CONNECTED)
        pane.keys("6")
        pane.wait_for(lambda s: table(s)[:4] == ["ALFA", "BRVO", "CHRL", "DLTA"], what="the HOD tab")
        time.sleep(0.5)  # a few frames: the first snapshot raises nothing
        s = pane.screen()
        first_row = s.find(" Sym ")[0] + 1
        self.assertFalse(any(s.styles[first_row + i][2].underline for i in range(4)))

        delta = next(r for r in market.SYMBOLS if r["sym"] == "DLTA")
        server.send(json.dumps({"type": "update", "symbols": [dict(delta, hodc=9)]}))
        s = pane.wait_for(lambda s: table(s)[:1] == ["DLTA"] and s.styles[first_row][2].underline,
                          what="DLTA first and marked")
        cell = s.styles[first_row][2]
        self.assertEqual((cell.fg, cell.bold), ("97", True))  # the symbol's own colour, underlined
        self.assertEqual([s.styles[first_row + i][2].underline for i in range(1, 4)], [False] * 3)
        pane.wait_for(lambda s: not s.styles[first_row][2].underline, timeout=12, what="the mark worn off")
        self.wait_quit(pane, "q")

    def test_detail_view_copy_and_open(self):
        """Enter, ↓ and Esc in the detail view, a click on a row, y's OSC 52
        (tmux keeps it as a paste buffer) and o running a script, reaped."""
        server = self.feed()
        d = temp_dir(self)
        opened = os.path.join(d, "opened")
        script = os.path.join(d, "open.sh")
        with open(script, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" > {opened}.tmp && mv {opened}.tmp {opened}\n")
        os.chmod(script, 0o755)
        config = os.path.join(d, "config.toml")
        with open(config, "w") as f:
            f.write(f'open_command = ["{script}", "chart/{{sym}}"]\n')
        pane = self.start("--url", server.url, "--config", config)
        pane.tmux("set-option", "-g", "set-clipboard", "on")
        pane.wait_for(lambda s: s.has(market.STATUS_CONNECTED) and position(s) == "1/50", what="the table")
        order = market.VOLUME_ORDER
        pane.keys("Enter")
        pane.wait_for(lambda s: s.has("↑↓jk:symbol") and s.has("│" + order[0] + "  "), what="the first row's view")
        pane.keys("Down")
        pane.wait_for(lambda s: s.has("│" + order[1] + "  ") and s.has("2/50"), what="the next symbol")
        pane.keys("Escape")
        s = pane.wait_for(lambda s: position(s) == "1/50" and table(s)[:1] == [order[0]], what="the table again")
        first_row = s.find(" Sym ")[0] + 1
        pane.type(f"\x1b[<0;10;{first_row + 2 + 1}M")  # a left click on the third row
        pane.wait_for(lambda s: s.has("│" + order[2] + "  ") and s.has("3/50"), what="the clicked row's view")

        pane.keys("y")
        pane.wait_for(lambda s: s.has("copied " + order[2]), what="copied in the help line")
        self.assertEqual(pane.tmux("show-buffer"), order[2])
        pane.wait_for(lambda s: s.has("↑↓jk:symbol"), timeout=4, what="the help line back after 2 s")

        pane.keys("o")
        wait_until(lambda: os.path.exists(opened), 5, "the open command's file", lambda: pane.screen())
        with open(opened) as f:
            self.assertEqual(f.read(), f"chart/{order[2]}\n")
        # Reaped: quotewall (the pane shell's child) keeps no ended child.
        shell = int(pane.flag("pane_pid"))

        def children(pid):
            with open(f"/proc/{pid}/task/{pid}/children") as f:
                return [int(c) for c in f.read().split()]

        program = children(shell)[0]

        def zombies():
            found = []
            for child in children(program):
                with open(f"/proc/{child}/stat") as f:
                    if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                        found.append(child)
            return found

        wait_until(lambda: not zombies() or None, 3, "no zombie child", lambda: zombies())
        self.wait_quit(pane, "q")

    def test_frames_follow_the_feed_at_most_max_fps_a_second(self):
        # Bounds only in the direction a loaded machine cannot break: a slow
        # machine draws fewer frames, never more, and waits are generous.
        server = self.feed()
        output = os.path.join(temp_dir(self), "output")
        go = output + ".go"
        # The pane's whole output is kept from the first byte on, so that the
        # screen model sees every frame as the terminal did.
        pane = Pane(f"until [ -e {go} ]; do sleep 0.02; done; "
                    + quotewall_command(QUOTEWALL, "--url", server.url, "--max-fps", "5"))
        self.addCleanup(pane.close)
        pane.tmux("pipe-pane", "-O", f"cat >> {output}")
        open(go, "w").close()
        pane.wait_for(lambda s: s.has(market.STATUS_CONNECTED) and position(s) == "1/50",
                      what="the connected, filled screen")
        zeta = next(r for r in market.SYMBOLS if r["sym"] == "ZETA")

        def frames(until=lambda shown: True):
            """The screen after each frame written so far, once `until` holds
            of them: tmux hands the output on a little after it shows it."""
            deadline = time.monotonic() + 10
            while True:
                with open(output, "rb") as f:
                    data = f.read()
                screen, shown = TerminalScreen(COLS, ROWS), []
                for frame in data.split(b"\x1b[?2026l")[:-1]:
                    screen.feed(frame.decode("utf-8", "replace"))
                    shown.append(list(screen.lines))
                if until(shown) or time.monotonic() > deadline:
                    return shown
                time.sleep(0.05)

        def zeta_price(lines):
            row = next((line for line in lines if line.startswith("│ ZETA ")), "")
            return row.split()[2] if row else None

        # Sparse updates show by themselves, no key pressed.
        for price in ("301.01", "302.02", "303.03"):
            server.send(json.dumps({"type": "update", "symbols": [dict(zeta, last=float(price))]}))
            pane.wait_for(lambda s: s.has(f" {price} "), what=f"the price {price} without a key")

        # A burst of 100 updates a second for 2 s: at most 5 frames a second
        # over the time from its first send to its last price on the screen,
        # and the last price is not lost on the way.
        burst = [f"{400 + i * 0.01:.2f}" for i in range(1, 201)]
        began = time.monotonic()
        for price in burst:
            server.send(json.dumps({"type": "update", "symbols": [dict(zeta, last=float(price))]}))
            time.sleep(0.01)
        pane.wait_for(lambda s: s.has(f" {burst[-1]} "), what="the burst's last price")
        elapsed = time.monotonic() - began
        shown = [zeta_price(lines) for lines in frames(lambda shown: zeta_price(shown[-1]) == burst[-1])]
        during = [p for p in shown if p in burst]
        self.assertEqual(during[-1], burst[-1])
        self.assertLessEqual(len(during), 5 * elapsed + 1, f"{len(during)} frames in {elapsed:.2f} s")

        # Keys are not held back by the pace: five at once, five frames.
        written = len(frames())
        pane.keys("j", "j", "j", "j", "j")
        pane.wait_for(lambda s: position(s) == "6/50", what="five rows down")
        def position_of(lines):
            return position(TerminalScreen.from_capture("\n".join(lines)))
        after = frames(lambda shown: position_of(shown[-1]) == "6/50")[written:]
        positions = [position_of(lines) for lines in after]
        self.assertEqual([p for p in positions if p != "1/50"], ["2/50", "3/50", "4/50", "5/50", "6/50"])

        # Nothing changes: nothing is written, the feed's pings included.
        time.sleep(0.5)
        before = os.path.getsize(output)
        time.sleep(1.5)
        self.assertEqual(os.path.getsize(output), before)
        self.wait_quit(pane, "q")

    def test_reconnects_after_the_feed_comes_back(self):
        server = self.feed()
        pane = self.start("--url", server.url, "--api-key", "k y&z#")
        pane.wait_text(market.STATUS_CONNECTED)
        self.assertEqual(server.paths, ["/api/ws/scanner?api_key=k%20y%26z%23"])

        server.stop()
        lost = time.monotonic()
        s = pane.wait_text(market.STATUS_DISCONNECTED, timeout=1.0)
        self.assertEqual(s.style_of("●").fg, RED)
        self.assertEqual(table(s)[:2], ["ZETA", "ALFA"])  # the last data stays

        server.start()  # same port
        pane.wait_text(market.STATUS_CONNECTED, timeout=7.0)
        self.assertEqual(len(server.connect_times), 2)
        self.assertGreater(server.connect_times[1] - lost, 4.5)  # not before the 5 s wait
        self.wait_quit(pane, "q")


    def test_feed_line_across_a_server_restart(self):
        server = self.feed()
        pane = self.start("--url", server.url, "--api-key", "SECRET-KEY")
        pane.wait_text(market.STATUS_CONNECTED)
        self.assertTrue(bottom_line(pane.screen()).startswith(HELP))
        endpoint = re.escape(f"ws 127.0.0.1:{server.port}")
        up = re.compile(endpoint + r"  up (\d+)s  (\d+\.\d) msg/s  last (<1s|1s) ago")
        # Down, with why: the server's close code, then the retries refused.
        down = re.compile(endpoint + r"  down (\d+)s  (closed by server \(1001\)|refused by host)  retry in (\d)s"
                          r"  (\d+) tr(?:y|ies)  \d+\.\d msg/s  last \d+s ago")

        def line(pattern, holds=lambda m: True, timeout=3.0):
            """Waits for a feed line that matches `pattern` and of which `holds`; returns the match."""
            screen = pane.wait_for(lambda s: (m := pattern.fullmatch(bottom_line(s))) and holds(m), timeout,
                                   f"a feed line matching {pattern.pattern!r}")
            return screen, pattern.fullmatch(bottom_line(screen))

        # Connected: the feed's pings (two a second) show in the rate.
        pane.keys("i")
        s, _ = line(up, lambda m: float(m[2]) > 0, timeout=5.0)
        self.assertTrue(s.has(market.STATUS_CONNECTED))
        for hidden in ("SECRET", "api_key", "/api/ws/scanner", "1-9:tabs"):
            self.assertFalse(s.has(hidden), hidden)

        # Lost: down, counting down to the retry, no attempt made yet. The
        # countdown runs from the moment of the loss: the two add up to 5 s.
        server.stop()
        s, m = line(down, lambda m: m[4] == "0")
        self.assertEqual(int(m[1]) + int(m[3]), 5, bottom_line(s))
        self.assertEqual(m[2], "closed by server (1001)", bottom_line(s))
        self.assertTrue(s.has(market.STATUS_DISCONNECTED))
        first = int(m[3])
        line(down, lambda m: m[4] == "0" and int(m[3]) < first, timeout=4.0)
        # The retry finds nobody: one attempt, the next one counted down from 5 s again.
        s, m = line(down, lambda m: m[4] == "1", timeout=7.0)
        self.assertGreaterEqual(int(m[1]), 5, bottom_line(s))
        self.assertEqual(m[2], "refused by host", bottom_line(s))

        # Back: up again, the attempts gone from the line.
        server.start()  # same port
        s, m = line(up, timeout=8.0)
        self.assertLessEqual(int(m[1]), 2, bottom_line(s))
        self.assertTrue(s.has(market.STATUS_CONNECTED))
        self.assertEqual(len(server.connect_times), 2)

        # Pressed again, the help line is back.
        pane.keys("i")
        pane.wait_for(lambda s: bottom_line(s).startswith(HELP) and position(s) == "1/50", what="the help line")
        self.wait_quit(pane, "q")


# ---------------------------------------------------------------------------


def server_tls_context(test_case):
    cert, key = issue_server_certificate(os.environ["TEST_CA_CERT"], os.environ["TEST_CA_KEY"],
                                         temp_dir(test_case))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


@unittest.skipUnless(os.environ.get("QUOTEWALL_TESTROOTS"), "no build with test roots")
class SecureWebSocket(QuotewallCase):

    def test_wss_with_the_test_root_compiled_in(self):
        server = self.feed(server_tls_context(self))
        pane = self.start("--url", server.url, binary=os.environ["QUOTEWALL_TESTROOTS"])
        s = pane.wait_for(lambda s: s.has(market.STATUS_CONNECTED) and position(s) == "1/50",
                          what="the connected screen over wss")
        self.assertEqual(table(s)[:3], ["ZETA", "ALFA", "BRVO"])
        self.wait_quit(pane, "C-c")

    def test_wss_refused_without_the_test_root(self):
        server = self.feed(server_tls_context(self))
        pane = self.start("--url", server.url)
        pane.wait_text("● Disconnected  │  0 symbols")
        time.sleep(1.0)  # the handshake has long failed by now
        s = pane.screen()
        self.assertTrue(s.has("● Disconnected  │  0 symbols"), str(s))
        self.assertEqual(server.paths, [])
        self.wait_quit(pane, "q")


@unittest.skipUnless(os.environ.get("QUIC_FEED_SERVER") and os.environ.get("QUOTEWALL_TESTROOTS"),
                     "no QUIC test server")
class Quic(QuotewallCase):

    def quic_server(self, directory):
        cert, key = issue_server_certificate(os.environ["TEST_CA_CERT"], os.environ["TEST_CA_KEY"],
                                             directory)
        messages = os.path.join(directory, "messages.jsonl")
        with open(messages, "w") as f:
            f.write("\n".join(market.MESSAGES) + "\n")
        server = QuicServer(os.environ["QUIC_FEED_SERVER"], cert, key, messages)
        self.addCleanup(server.close)
        return server.port

    def test_quic_feed(self):
        port = self.quic_server(temp_dir(self))
        pane = self.start("--protocol", "quic", "--quic-url", f"quic://127.0.0.1:{port}",
                          "--api-key", "e2e-key", binary=os.environ["QUOTEWALL_TESTROOTS"])
        s = pane.wait_for(lambda s: s.has(market.STATUS_CONNECTED) and position(s) == "1/50",
                          what="the connected screen over QUIC")
        self.assertEqual(table(s)[:3], ["ZETA", "ALFA", "BRVO"])
        pane.keys("9")
        pane.wait_for(lambda s: table(s) == ["NITE", "OWLS", "LATE"], what="the after-hours rows")
        self.wait_quit(pane, "C-c")


@unittest.skipUnless(os.environ.get("QUOTEWALL_SIM"), "no simulator")
class Demo(QuotewallCase):
    """quotewall against the demo simulator, as `make demo` runs them."""

    def test_live_demo_feed(self):
        sim = Simulator(os.environ["QUOTEWALL_SIM"], "--symbols", "2000", seed="7")
        self.addCleanup(sim.close)
        self.assertRegex(sim.url, r"^ws://127\.0\.0\.1:\d+/api/ws/scanner$")
        pane = self.start("--url", sim.url)

        def filled(s):
            m = re.search(r"● Connected  │  (\d+) symbols  │  ▲ \d+  ▼ \d+  ─ \d+", str(s))
            return m and 1000 < int(m.group(1)) <= 2000 and len(table(s)) == 28
        first = pane.wait_for(filled, what="the connected demo market")
        self.assertRegex(first.inner(2), r"^Sectors:  \S")
        self.assertRegex(first.inner(3), r"^\$ Leaders:  [A-Z]{1,5} \$")
        # The market moves: the table changes while nobody touches a key.
        pane.wait_for(lambda s: filled(s) and s.lines[10:38] != first.lines[10:38],
                      what="an update of the table")
        pane.keys("9")
        pane.wait_for(lambda s: s.style_of("[9:AH]").bg == "46" and len(table(s)) > 0,
                      what="the after-hours rows")
        self.wait_quit(pane, "q")

    def test_a_configuration_with_two_scans(self):
        """Two scans from a configuration file against a still demo market:
        0 selects the first, Tab the next, > moves the sort to the next
        column, r reverses it, and a click on a column title sorts by it."""
        sim = Simulator(os.environ["QUOTEWALL_SIM"], "--symbols", "400", "--static", seed="11")
        self.addCleanup(sim.close)
        config = os.path.join(temp_dir(self), "config.toml")
        with open(config, "w") as f:
            f.write(SCANS_CONFIG)
        pane = self.start("--config", config, "--url", sim.url)

        def titles(s):
            return scan_table(s)[0]

        def column(s, title):
            """The numbers (or texts) of the visible rows in the column whose title starts with `title`."""
            header, rows = scan_table(s)
            at = next(i for i, t in enumerate(header) if t.rstrip("▲▼") == title)
            return [cell_number(row[at]) if title != "Sym" else row[at] for row in rows]

        def ordered(values, descending):
            pairs = list(zip(values, values[1:]))
            return all(a >= b for a, b in pairs) if descending else all(a <= b for a, b in pairs)

        s = pane.wait_for(lambda s: s.has("● Connected") and s.has("[0:Runners]") and s.has("[Cheap]")
                          and len(scan_table(s)[1]) > 5, what="the scans' labels after [9:AH], the table filled")
        self.assertLess(s.find("[9:AH]")[1], s.find("[0:Runners]")[1])
        self.assertLess(s.find("[0:Runners]")[1], s.find("[Cheap]")[1])

        # 0: the first scan, its columns, its filter and its own order (no arrow).
        pane.keys("0")
        s = pane.wait_for(lambda s: titles(s) == ["Sym", "Chg%", "Last", "Vol"], what="the Runners scan's columns")
        chg = column(s, "Chg%")
        self.assertGreater(len(chg), 5)
        self.assertTrue(all(x > 0 for x in chg), chg)
        self.assertTrue(ordered(chg, descending=True), chg)

        # --once prints the rows the screen shows, in the same order, with the scan's columns.
        import csv
        import io
        done = subprocess.run([QUOTEWALL, "--config", config, "--url", sim.url, "--once", "Runners", "--format", "csv"],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=30, start_new_session=True)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        printed = list(csv.reader(io.StringIO(done.stdout.decode("utf-8"), newline="")))
        self.assertEqual(printed[0], ["sym", "chg", "last", "vol"])
        shown = column(s, "Sym")
        self.assertEqual([r[0] for r in printed[1:1 + len(shown)]], shown)
        for r, x in zip(printed[1:], chg):
            self.assertAlmostEqual(float(r[1]), x, delta=0.051, msg=r)  # the screen shows one decimal

        # Tab: the next tab, the second scan, in its own order.
        pane.keys("Tab")
        s = pane.wait_for(lambda s: titles(s) == ["Sym", "Last", "Chg%", "RVol"], what="the Cheap scan's columns")
        last = column(s, "Last")
        self.assertGreater(len(last), 5)
        self.assertTrue(all(x < 50 for x in last), last)
        self.assertTrue(ordered(last, descending=False), last)

        # >: the sort moves from Last to the next column shown, Chg%.
        pane.keys(">")
        s = pane.wait_for(lambda s: titles(s)[2] in ("Chg%▼", "Chg%▲"), what="the sort on Chg%")
        descending = titles(s)[2] == "Chg%▼"
        self.assertTrue(ordered(column(s, "Chg%"), descending), column(s, "Chg%"))
        self.assertTrue(all(x < 50 for x in column(s, "Last")))

        # r: reversed.
        pane.keys("r")
        s = pane.wait_for(lambda s: titles(s)[2] == ("Chg%▲" if descending else "Chg%▼"), what="the sort reversed")
        self.assertTrue(ordered(column(s, "Chg%"), not descending), column(s, "Chg%"))

        # A click on the Sym title: sorted by symbol.
        row, col = s.find("Sym ")
        pane.type(f"\x1b[<0;{col + 2};{row + 1}M")
        s = pane.wait_for(lambda s: titles(s)[0] in ("Sym▲", "Sym▼"), what="the sort on Sym after a click")
        self.assertTrue(ordered(column(s, "Sym"), titles(s)[0] == "Sym▼"), column(s, "Sym"))
        self.assertEqual(titles(s)[2], "Chg%")
        self.wait_quit(pane, "q")

    def test_a_replayed_recording_ends_on_the_same_screen(self):
        rec = os.path.join(temp_dir(self), "morning.jsonl.zst")
        sim = Simulator(os.environ["QUOTEWALL_SIM"], "--symbols", "400", "--rate", "300", "--ah-interval", "0.5",
                        "--ping-interval", "0.5", seed="11")
        self.addCleanup(sim.close)
        first = self.start("--url", sim.url, "--record", rec)
        first.wait_for(lambda s: s.has("● Connected") and len(table(s)) == 28, what="the connected demo market")
        time.sleep(2)
        sim.close()
        first.wait_text("● Disconnected", timeout=2.0)

        # The views after the feed has gone: the volume, HOD and after-hours tabs.
        # The screens but for the connection status.
        def screen_text(s):
            return re.sub(r"● (?:Disc|C)onnected(.*?) *│$", r"●\1│", str(s), flags=re.M)
        views = {}
        for key in ("1", "6", "9"):
            first.keys(key)
            time.sleep(0.3)
            views[key] = screen_text(first.screen())
        self.wait_quit(first, "q")

        # Replayed as `make demo SIM_ARGS="--replay FILE --speed 4"` does.
        build = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(QUOTEWALL))))
        second = Pane(quotewall_command(DEMO, build, "--replay", rec, "--speed", "4"))
        self.addCleanup(second.close)
        for key in ("1", "6", "9"):
            second.keys(key)
            try:
                second.wait_for(lambda s: screen_text(s) == views[key], timeout=10.0)
            except AssertionError:
                self.maxDiff = None
                self.assertEqual(screen_text(second.screen()), views[key], f"tab {key}")

    def test_the_demo_refuses_a_file_that_is_not_a_recording(self):
        path = os.path.join(temp_dir(self), "notes.txt")
        with open(path, "w") as f:
            f.write("symbol,last\nABC,1.5\n")
        build = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(QUOTEWALL))))
        done = subprocess.run([DEMO, build, "--replay", path], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=30)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn(f"{path}: line 1: not a quotewall recording", done.stderr)

    def test_market_larger_than_a_message(self):
        # 20,000 symbols in messages of at most 300 kB: a snapshot of about
        # 1,400 rows, then updates that add the rest. Every symbol arrives and
        # the keys still work.
        sim = Simulator(os.environ["QUOTEWALL_SIM"], "--static", "--symbols", "20000", "--max-message", "300000",
                        seed="7")
        self.addCleanup(sim.close)
        pane = self.start("--url", sim.url)

        def symbols(s):
            m = re.search(r"● Connected  │  (\d+) symbols", str(s))
            return int(m.group(1)) if m else 0
        pane.wait_for(lambda s: symbols(s) > 15000 and position(s) == "1/50", timeout=30.0,
                      what="most of the 20,000 symbols")
        pane.keys("j")
        pane.wait_for(lambda s: position(s) == "2/50", what="the key's effect")
        self.wait_quit(pane, "q")


class Once(QuotewallCase):
    """--once: the program in a pipe, without a terminal (no controlling one
    either), printing one view of the scripted market and exiting."""

    KEYS = ["sym", "last", "chg", "vol", "rvol", "gap", "hod", "hodc", "dvol", "vpm"]

    @classmethod
    def setUpClass(cls):
        cls.server = FeedServer(market.MESSAGES)
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def once(self, *args, url=None, timeout=30):
        return subprocess.run([QUOTEWALL, "--url", url or self.server.url, "--once", *args],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout,
                              start_new_session=True)

    def printed(self, *args):
        done = self.once(*args)
        self.assertEqual((done.returncode, done.stderr), (0, b""), args)
        self.assertNotIn(b"\x1b", done.stdout, "no terminal sequences")
        return done.stdout.decode("utf-8")

    def test_csv_is_rfc_4180_with_the_feeds_keys_and_numbers(self):
        import csv
        import io
        text = self.printed("volume", "--format", "csv")
        self.assertTrue(text.endswith("\r\n"))
        rows = list(csv.reader(io.StringIO(text, newline="")))
        self.assertEqual(rows[0], self.KEYS)
        self.assertEqual([r[0] for r in rows[1:]], market.VOLUME_ORDER[:50])
        fed = {r["sym"]: r for r in market.SYMBOLS}
        for r in rows[1:]:
            for key, value in zip(self.KEYS, r):
                want = fed[r[0]][key]
                if want is None:
                    self.assertEqual(value, "", (r[0], key))
                elif key != "sym":
                    self.assertEqual(float(value), want, (r[0], key))
        # The row limit and the search narrow it as on the screen.
        rows = list(csv.DictReader(io.StringIO(self.printed("2", "--format=csv", "--search", "ALFA"),
                                               newline="")))
        self.assertEqual([r["sym"] for r in rows], ["ALFA"])
        self.assertEqual((rows[0]["dvol"], rows[0]["rvol"], rows[0]["hodc"]), ("385600000", "2.5", "7"))

    def test_json_is_an_array_of_rows_with_the_feeds_keys(self):
        rows = json.loads(self.printed("HOD", "--format", "json"))
        fed = {r["sym"]: r for r in market.SYMBOLS}
        self.assertEqual([r["sym"] for r in rows], ["ALFA", "BRVO", "CHRL", "DLTA"])
        for r in rows:
            self.assertEqual(r, {key: fed[r["sym"]][key] for key in self.KEYS})
        rows = json.loads(self.printed("after-hours", "--format", "json"))
        self.assertEqual(rows, [{k: r[k] for k in ("sym", "last", "chg", "prev", "vol", "dvol")}
                                for r in market.AFTER_HOURS])
        self.assertEqual(json.loads(self.printed("all", "--format", "json", "--search", "no such")), [])

    def test_table_is_the_screens_text(self):
        text = self.printed("1")
        lines = text.split("\n")
        self.assertEqual(lines[-1], "")
        self.assertEqual(len(lines), 52)  # the titles, 50 rows and the last line feed
        self.assertEqual([line.split()[0] for line in lines[1:-1]], market.VOLUME_ORDER[:50])
        # The same lines as the screen's table, up to what the screen holds.
        pane = self.start("--url", self.server.url)
        s = pane.wait_for(lambda s: position(s) == "1/50", what="the filled screen")
        header = s.find(" Sym ")[0]
        self.assertEqual([s.inner(r).rstrip() for r in range(header, header + 29)], lines[:29])
        self.wait_quit(pane, "q")
        ah = self.printed("9", "--format", "table").split("\n")
        self.assertEqual(ah[:2], [" Sym     Last     Chg%     Prev     Vol      $Vol",
                                  " NITE       5.50   +10.0%     5.00     120K    $660K"])

    def test_a_bad_tab_lists_the_tabs(self):
        done = self.once("gainer", "--format", "csv")
        self.assertEqual((done.returncode, done.stdout), (2, b""))
        self.assertIn(b'unknown tab "gainer"; the tabs are volume, gainers, losers, gaps, active, hod, '
                      b'vol/min, all, ah', done.stderr)

    def test_no_snapshot_in_time_says_what_and_where(self):
        silent = FeedServer([])  # connects and pings, never a snapshot
        silent.start()
        self.addCleanup(silent.close)
        url = silent.url.replace("ws://", "ws://trader:pw@") + "?api_key=inurl"
        started = time.monotonic()
        done = self.once("gainers", "--timeout", "0.5", "--api-key", "k3y", url=url)
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual((done.returncode, done.stdout), (1, b""))
        self.assertEqual(done.stderr.decode(),
                         f"quotewall: --once gainers: no snapshot from ws 127.0.0.1:{silent.port} within 0.5 s"
                         " (connected)\n")
        self.assertTrue(silent.clients, "it did connect")

    def test_never_connected_says_why_in_a_few_words(self):
        with socket.socket() as probe:  # bound, never listening: the connection is refused
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
            url = f"ws://trader:pw@127.0.0.1:{port}/feed/path?api_key=inurl"
            done = self.once("gainers", "--timeout", "0.5", "--api-key", "k3y", url=url)
        self.assertEqual((done.returncode, done.stdout), (1, b""))
        self.assertEqual(done.stderr.decode(),
                         f"quotewall: --once gainers: no snapshot from ws 127.0.0.1:{port} within 0.5 s"
                         " (never connected: refused by host)\n")

    def test_in_a_shell_pipe(self):
        done = subprocess.run(f"'{QUOTEWALL}' --url '{self.server.url}' --once losers --format csv | "
                              "/usr/bin/python3 -c 'import csv,sys; print(*[r[0] for r in csv.reader(sys.stdin)])'",
                              shell=True, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30,
                              start_new_session=True)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        syms = done.stdout.split()
        # The ten equal losses come in no particular order.
        self.assertEqual((syms[:3], sorted(syms[3:])), (["sym", "ZETA", "CHRL"], [f"F{i}" for i in range(20, 30)]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
