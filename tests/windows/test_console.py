"""quotewall.exe under Wine in a tmux pane, against the Linux demo simulator:
the program itself, as far as Wine's console lets it be checked off Windows.

Wine 8's console host in a Unix terminal shows escape sequences as text,
sends no resize or mouse records and ends the program on Ctrl+C, but its key
records are right. So the program's output goes to the pane through a pipe
(`quotewall.exe ... | cat`), which QW_TERMINAL_PIPE=1 tells it leads to a
terminal, while its keys come from the console as records; the screen is then
the size Wine's console reports for a program whose output is not the
console: 80 × 150, whatever the pane's, so the pane is made that size. What only a real Windows console shows (rendering, resize, mouse,
Ctrl+C) is listed in the README.

Run by CTest in the Windows build (tests/windows), under scripts/test-windows,
which sets WINEPREFIX and keeps one wineserver running. Environment:
  QUOTEWALL_EXE   the Windows program
  WAKER_CONSOLE   the waker's checks as a Windows program (tests/term)
  QUOTEWALL_SIM   the demo simulator of a Linux build
  WINE_RUN        runs a Windows program under Wine (scripts/wine-run)
"""

import os
import re
import shlex
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testkit"))

from qwkit import Pane, Simulator  # noqa: E402

QUOTEWALL_EXE = os.environ.get("QUOTEWALL_EXE", "")
QUOTEWALL_SIM = os.environ.get("QUOTEWALL_SIM", "")
WAKER_CONSOLE = os.environ.get("WAKER_CONSOLE", "")
WINE_RUN = os.environ.get("WINE_RUN", "/usr/lib/wine/wine64")
WINE_CONSOLE = (80, 150)  # columns, rows of Wine's console with the output piped
SELECTED_TAB_BG = "107"
# A program under Wine starts in seconds, more on a busy machine.
START_TIMEOUT = 90.0
KEY_TIMEOUT = 15.0


def position(screen):
    """The help line's "P/count", or None while there is none."""
    m = re.search(r"q:quit  (\d+)/(\d+)", str(screen))
    return (int(m.group(1)), int(m.group(2))) if m else None


def symbols(screen):
    """The symbols of the table's rows, top to bottom."""
    header = screen.find(" Sym ")
    if header is None:
        return []
    rows = []
    for line in screen.lines[header[0] + 1:]:
        inner = line[1:-1].strip()
        if not inner or inner.startswith("1-9:tabs"):
            break
        rows.append(inner.split()[0])
    return rows


class UnderWine(unittest.TestCase):

    def test_keys_reach_the_program_and_its_screen_shows_rows(self):
        sim = Simulator(QUOTEWALL_SIM, "--symbols", "400", seed="7")
        self.addCleanup(sim.close)
        program = " ".join(shlex.quote(a) for a in (WINE_RUN, QUOTEWALL_EXE, "--url", sim.url, "--max-rows", "1000"))
        # Under Wine the pipe is the way to the pane: the program is told so.
        program = "QW_TERMINAL_PIPE=1 " + program
        pane = Pane(f"( {program}; echo EXIT=$? ) | cat; exec sleep 600", cols=WINE_CONSOLE[0], rows=WINE_CONSOLE[1])
        self.addCleanup(pane.close)

        first = pane.wait_for(lambda s: s.has("● Connected") and len(symbols(s)) >= 20 and position(s),
                              START_TIMEOUT, "the connected screen with its rows")
        self.assertTrue(first.lines[0].startswith("┌ kestrune Scanner ─"), first.lines[0])
        self.assertEqual(first.style_of("[1:Volume]").bg, SELECTED_TAB_BG)
        total = position(first)[1]

        # Tabs.
        for key, label in (("2", "[2:Gainers]"), ("3", "[3:Losers]")):
            pane.keys(key)
            pane.wait_for(lambda s: s.style_of(label).bg == SELECTED_TAB_BG, KEY_TIMEOUT, f"the tab {label}")
        pane.keys("1")
        pane.wait_for(lambda s: s.style_of("[1:Volume]").bg == SELECTED_TAB_BG and position(s) == (1, total),
                      KEY_TIMEOUT, "back on the Volume tab")

        # Scrolling: arrows, letters and pages.
        pane.keys("Down", "j")
        pane.wait_for(lambda s: position(s) and position(s)[0] == 3, KEY_TIMEOUT, "two rows down")
        pane.keys("PageDown")
        pane.wait_for(lambda s: position(s) and position(s)[0] > 3, KEY_TIMEOUT, "a page down")
        pane.keys("PageUp", "Up", "k")
        pane.wait_for(lambda s: position(s) and position(s)[0] == 1, KEY_TIMEOUT, "back at the top")

        # Search: a symbol on the screen, typed; only matching rows stay.
        wanted = symbols(pane.screen())[4]
        pane.keys("/")
        pane.type(wanted)
        searched = pane.wait_for(lambda s: wanted in symbols(s) and position(s) and position(s)[1] < total,
                                 KEY_TIMEOUT, f"the search for {wanted}")
        self.assertLessEqual(len(symbols(searched)), position(searched)[1])
        pane.keys("BSpace")
        pane.keys("Escape")
        pane.wait_for(lambda s: position(s) and position(s)[1] > position(searched)[1], KEY_TIMEOUT,
                      "the search cleared")

        # Quit: the primary screen and the status, through the pipe.
        pane.keys("q")
        done = pane.wait_for(lambda s: s.has("EXIT="), KEY_TIMEOUT, "the program's end")
        self.assertIn("EXIT=0", done.lines)

    def test_the_waker_ends_the_console_wait_across_threads(self):
        # The console's input handle and the waker's event in one wait, as the
        # program's loop waits: wakes before and during it, from many threads,
        # a key beside a wake, and none lost under a producer's stream.
        program = " ".join(shlex.quote(a) for a in (WINE_RUN, WAKER_CONSOLE))
        pane = Pane(f"( {program}; echo EXIT=$? ) | cat; exec sleep 600", cols=80, rows=24)
        self.addCleanup(pane.close)
        done = pane.wait_for(lambda s: s.has("EXIT="), START_TIMEOUT, "the waker's checks to end")
        self.assertIn("WAKER DONE", done.lines, done.lines)
        self.assertIn("EXIT=0", done.lines)

    def test_a_pipe_is_no_terminal_unless_it_is_said_to_be(self):
        program = " ".join(shlex.quote(a) for a in (WINE_RUN, QUOTEWALL_EXE))
        pane = Pane(f"( {program}; echo EXIT=$? ) 2>&1 | cat; exec sleep 600", cols=80, rows=24)
        self.addCleanup(pane.close)
        done = pane.wait_for(lambda s: s.has("EXIT="), START_TIMEOUT, "the program's end")
        self.assertTrue(done.has("Error: standard input and output must be a terminal"), done.lines)
        self.assertIn("EXIT=1", done.lines)

    def test_without_a_console_it_says_so_with_status_1(self):
        run = subprocess.run([WINE_RUN, QUOTEWALL_EXE], stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn(b"Error: standard input and output must be a terminal", run.stderr)


if __name__ == "__main__":
    unittest.main()
