"""Enough of a terminal for this program's output (cursor moves, clear,
colours and text), fed either the raw output or a tmux capture."""

import re
import unicodedata

ESCAPE = re.compile(r"\x1b\[([0-9;?:]*)([ -/]*[@-~])|\x1b\][^\x07]*\x07|\x1b[()][0-9A-Za-z]|\x1b[=>78]")


class Style:
    """The SGR attributes a character was drawn with; colours as their SGR
    parameters ("31", "97", "38;5;214", "48;2;20;20;28"). Never changed in
    place: `with_sgr` gives a new one."""

    __slots__ = ("fg", "bg", "bold", "underline")

    def __init__(self, fg="39", bg="49", bold=False, underline=False):
        self.fg, self.bg, self.bold, self.underline = fg, bg, bold, underline

    def with_sgr(self, params):
        s = Style(self.fg, self.bg, self.bold, self.underline)
        codes = re.split("[;:]", params) if params else ["0"]
        i = 0
        while i < len(codes):
            c = codes[i] or "0"
            n = int(c)
            if n == 0:
                s = Style()
            elif n == 1:
                s.bold = True
            elif n == 22:
                s.bold = False
            elif n == 4:
                s.underline = True
            elif n == 24:
                s.underline = False
            elif n in (38, 48):  # extended colour: 5;n or 2;r;g;b
                take = 3 if codes[i + 1] == "5" else 5
                value = ";".join([c] + codes[i + 1:i + take])
                if n == 38:
                    s.fg = value
                else:
                    s.bg = value
                i += take - 1
            elif 30 <= n <= 37 or 90 <= n <= 97 or n == 39:
                s.fg = c
            elif 40 <= n <= 47 or 100 <= n <= 107 or n == 49:
                s.bg = c
            i += 1
        return s

    def __repr__(self):
        return f"Style(fg={self.fg}, bg={self.bg}, bold={self.bold}, underline={self.underline})"


PLAIN = Style()


class Screen:
    """Rows of cells, each a character (with any combining marks) and its
    style; the cell after a wide character is empty. A screen of `cols` ×
    `rows` is fed the program's output; `from_capture` builds one from the
    lines of `tmux capture-pane -p -e`, each row as long as its line.

    `lines` and `styles` count characters, not cells: `styles[row][i]` is the
    style of `lines[row][i]`."""

    def __init__(self, cols=None, rows=0):
        self.cols, self.rows = cols, rows
        self.style = PLAIN
        self.clear()

    @classmethod
    def from_capture(cls, escaped):
        screen = cls()
        for line in escaped.split("\n"):
            screen.cells.append([])
            screen.y, screen.x = len(screen.cells) - 1, 0
            screen.feed(line)
        return screen

    def clear(self):
        self.cells = [[[" ", PLAIN] for _ in range(self.cols)] for _ in range(self.rows)]
        self.x = self.y = 0
        self._lines = self._styles = None

    def feed(self, text):
        self._lines = self._styles = None
        pos = 0
        for m in ESCAPE.finditer(text):
            self._text(text[pos:m.start()])
            pos = m.end()
            final = m.group(2)
            if final == "m":
                self.style = self.style.with_sgr(m.group(1))
            elif final == "H":
                parts = (m.group(1) or "").split(";")
                row = int(parts[0]) if parts[0] else 1
                col = int(parts[1]) if len(parts) > 1 and parts[1] else 1
                self.y, self.x = row - 1, col - 1
            elif final == "J" and m.group(1) == "2":
                self.cells = [[[" ", PLAIN] for _ in range(self.cols)] for _ in range(self.rows)]
        self._text(text[pos:])

    def _put(self, ch, style):
        if not 0 <= self.y < len(self.cells) or self.x < 0:
            return
        row = self.cells[self.y]
        if self.cols is None:
            while len(row) <= self.x:
                row.append([" ", PLAIN])
        if self.x < len(row):
            row[self.x] = [ch, style]

    def _text(self, text):
        for ch in text:
            if ch < " ":
                continue
            if unicodedata.combining(ch):
                if self.x > 0 and 0 <= self.y < len(self.cells) and self.x <= len(self.cells[self.y]):
                    self.cells[self.y][self.x - 1][0] += ch
                continue
            wide = unicodedata.east_asian_width(ch) in "WF"
            self._put(ch, self.style)
            self.x += 1
            if wide:
                self._put("", self.style)
                self.x += 1

    @property
    def lines(self):
        if self._lines is None:
            self._lines = ["".join(cell[0] for cell in row) for row in self.cells]
        return self._lines

    @property
    def styles(self):
        if self._styles is None:
            self._styles = [[cell[1] for cell in row for _ in cell[0]] for row in self.cells]
        return self._styles

    def text(self):
        return "\n".join(self.lines)

    def __str__(self):
        return self.text()

    def find(self, needle):
        """(row, column) of the first occurrence of `needle`, or None."""
        for row, line in enumerate(self.lines):
            col = line.find(needle)
            if col >= 0:
                return row, col
        return None

    def has(self, needle):
        return self.find(needle) is not None

    def style_of(self, needle):
        """Style of the first character of `needle` on the screen."""
        where = self.find(needle)
        if where is None:
            raise AssertionError(f"{needle!r} is not on the screen:\n{self}")
        row, col = where
        return self.styles[row][col]

    def inner(self, row):
        """Text of a row inside the box borders, right-trimmed."""
        line = self.lines[row]
        return line[1:-1].rstrip() if line.startswith(("│", "┌", "└")) else line.rstrip()
