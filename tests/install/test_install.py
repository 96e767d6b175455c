"""What a user of quotewall gets besides the build tree: the man pages, the
bash completion and the tree that `cmake --install` makes.

Run by CTest (tests/install/CMakeLists.txt), which passes the programs, the
tools and the source and build folders in the environment. One group of
tests per CTest test: `test_install.py -v ManPages`.
"""

import os
import re
import subprocess
import tempfile
import unittest
from pathlib import Path
from typing import NamedTuple, Optional

SOURCE_DIR = Path(os.environ["SOURCE_DIR"])
BUILD_DIR = Path(os.environ["BUILD_DIR"])
PROGRAMS = {"quotewall": os.environ["QUOTEWALL"], "quotewall-sim": os.environ["QUOTEWALL_SIM"]}
MANDOC = os.environ["MANDOC"]
BASH = os.environ["BASH"]
CMAKE = os.environ["CMAKE"]

MAN_DIR = SOURCE_DIR / "docs" / "man"
COMPLETION = SOURCE_DIR / "completions" / "quotewall.bash"


class Option(NamedTuple):
    takes_value: bool
    value_name: Optional[str]
    default: Optional[str]


def run(*args, **kwargs) -> subprocess.CompletedProcess:
    return subprocess.run(args, capture_output=True, text=True, timeout=30, **kwargs)


# --- The programs' --help, as CLI11 prints it ----------------------------------

# "  -h,--help   Print ...", "  --url URL=wss://...", "  --symbols UINT:UINT in [0 - 2000000]=3000":
# the names, then the value's type, then "=" and the default, then the help text.
HELP_OPTION = re.compile(r"  (?P<names>-\S+)(?: (?P<value>\S.*?))?(?:\s{2,}.*)?\s*")
HELP_VALUE = re.compile(r"(?P<type>[^=\[]*(?:\[[^\]]*\])?)(?:=(?P<default>.*))?")


def help_options(program: str) -> dict[frozenset, Option]:
    result = run(PROGRAMS[program], "--help")
    assert result.returncode == 0, result.stderr
    options = {}
    for line in result.stdout.splitlines():
        match = HELP_OPTION.fullmatch(line)
        if not match:
            continue
        names = frozenset(match["names"].split(","))
        # CLI11 writes what an option needs or excludes after its value.
        value_text = re.sub(r"\s*(?:Needs|Excludes): .*$", "", match["value"] or "")
        if not value_text:
            options[names] = Option(False, None, None)
        else:
            value = HELP_VALUE.fullmatch(value_text)
            options[names] = Option(True, value["type"], value["default"])
    return options


# --- The man pages' roff, as far as they use it --------------------------------

ROFF_ESCAPES = {"-": "-", "~": " ", " ": " ", "&": "", "e": "\\", "(lq": '"', "(rq": '"', "(en": "\u2013"}
FONT_ALTERNATING = {"BR", "BI", "IB", "IR", "RB", "RI"}


def roff_unescape(text: str) -> str:
    def replace(match: re.Match) -> str:
        escape = match.group(1)
        return "" if escape.startswith("f") else ROFF_ESCAPES[escape]

    return re.sub(r"\\(f[BIRP]|\(..|.)", replace, text)


def roff_arguments(text: str) -> list[str]:
    """A macro's arguments: blank-separated, or in double quotes ("" is a quote)."""
    args, i = [], 0
    while i < len(text):
        if text[i] == " ":
            i += 1
        elif text[i] == '"':
            arg, i = "", i + 1
            while i < len(text) and (text[i] != '"' or text[i + 1 : i + 2] == '"'):
                arg += text[i]
                i += 2 if text[i] == '"' else 1
            args.append(arg)
            i += 1
        else:
            end = text.find(" ", i)
            end = len(text) if end < 0 else end
            args.append(text[i:end])
            i = end
    return args


def roff_text(line: str) -> Optional[str]:
    """The text of a line: plain text, or a font macro's; None for other requests."""
    if not line.startswith("."):
        return roff_unescape(line)
    macro, _, rest = line[1:].partition(" ")
    if macro in FONT_ALTERNATING:
        return roff_unescape("".join(roff_arguments(rest)))
    if macro in ("B", "I"):
        return roff_unescape(" ".join(roff_arguments(rest)))
    return None


# "--url URL", "-h, --help", "--static"
MAN_TAG = re.compile(r"(?P<names>-[\w-]+(?:, -[\w-]+)*)(?: (?P<value>\S+))?")
MAN_DEFAULT = re.compile(r"Default: (\S+)\.(?:\s|$)")


def man_section(program: str, title: str) -> list[str]:
    """The source lines of one section of the program's man page."""
    lines, inside = [], False
    for line in (MAN_DIR / f"{program}.1").read_text().splitlines():
        if line.startswith(".SH"):
            inside = roff_arguments(line[3:]) == [title]
        elif inside:
            lines.append(line)
    return lines


def man_entries(program: str, title: str) -> list[tuple[str, list[str]]]:
    """The .TP entries of a section: each one's tag and the lines of its text."""
    entries, current, expect_tag = [], None, False
    for line in man_section(program, title):
        if line.startswith(".TP"):
            current, expect_tag = None, True
        elif expect_tag:
            current, expect_tag = (roff_text(line), []), False
            entries.append(current)
        elif re.match(r"\.(PP|P|LP|RS|RE)\b", line):
            current = None
        elif current is not None and (text := roff_text(line)) is not None:
            current[1].append(text)
    return entries


def man_options(program: str) -> dict[frozenset, Option]:
    """The OPTIONS section; the convention is in the page's header comment."""
    options = {}
    for tag, body in man_entries(program, "OPTIONS"):
        match = MAN_TAG.fullmatch(tag or "")
        assert match, f"{program}(1): OPTIONS entry {tag!r} is not an option"
        default = MAN_DEFAULT.search(" ".join(body))
        options[frozenset(match["names"].split(", "))] = Option(
            match["value"] is not None, match["value"], default.group(1) if default else None
        )
    return options


def help_environment(program: str) -> list[str]:
    """The variables that --help lists under "Environment:", if it has that part."""
    lines = run(PROGRAMS[program], "--help").stdout.splitlines()
    if "Environment:" not in lines:
        return []
    part = lines[lines.index("Environment:") + 1 :]
    return sorted(m[1] for line in part if (m := re.match(r"  ([A-Z][A-Z0-9_]*)\s", line)))


def describe(options: dict[frozenset, Option]) -> dict[str, tuple]:
    """What both sources must agree on, keyed by a readable name."""
    return {
        ",".join(sorted(names)): (("value" if o.takes_value else "flag"), o.default)
        for names, o in options.items()
    }


class ManPages(unittest.TestCase):
    maxDiff = None

    def test_mandoc_finds_nothing_to_say(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                result = run(MANDOC, "-Tlint", "-W", "style", str(MAN_DIR / f"{program}.1"))
                self.assertEqual(result.stdout + result.stderr, "")
                self.assertEqual(result.returncode, 0)

    def test_options_and_defaults_are_those_of_help(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                man = describe(man_options(program))
                self.assertGreater(len(man), 2, "the OPTIONS section was not found")
                self.assertEqual(man, describe(help_options(program)))

    def test_environment_is_that_of_help(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                variables = sorted(tag for tag, _ in man_entries(program, "ENVIRONMENT"))
                self.assertEqual(variables, help_environment(program))

    def test_value_names_are_those_of_help(self):
        # quotewall's value names are its own (URL, MAX_ROWS ...); quotewall-sim's
        # --help shows only types (TEXT, UINT), which its page replaces.
        man, helped = man_options("quotewall"), help_options("quotewall")
        for names, option in man.items():
            with self.subTest(option=sorted(names)):
                self.assertEqual(option.value_name, helped[names].value_name)

    def test_synopsis_names_every_option_of_quotewall(self):
        synopsis = "\n".join(man_section("quotewall", "SYNOPSIS"))
        words = set(re.findall(r"-[\w-]+", roff_unescape(synopsis)))
        for names in help_options("quotewall"):
            with self.subTest(option=sorted(names)):
                self.assertTrue(names & words)


# --- The bash completion ---------------------------------------------------------

# The function that bash runs for TAB, as it runs it: the line up to the
# cursor in COMP_LINE and COMP_POINT, the default COMP_WORDBREAKS.
COMPLETE = r"""
source "$1" || exit 1
program=$2 COMP_LINE=$3 COMP_POINT=${#3}
spec=$(complete -p "$program") || exit 1
function=${spec#*-F } function=${function%% *}
"$function"
printf '%s\n' "${COMPREPLY[@]}"
"""


def complete(program: str, line: str, cwd: Optional[str] = None) -> list[str]:
    result = run(BASH, "--norc", "--noprofile", "-c", COMPLETE, "bash", str(COMPLETION), program, line, cwd=cwd)
    assert result.returncode == 0, result.stderr
    return sorted(word for word in result.stdout.splitlines() if word)


class Completion(unittest.TestCase):
    maxDiff = None

    def test_option_names_are_those_of_help(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                names = sorted(name for option in help_options(program) for name in option)
                self.assertEqual(complete(program, f"{program} -"), names)

    def test_values(self):
        cases = [
            ("quotewall", "quotewall --pro", ["--protocol"]),
            ("quotewall", "quotewall --protocol ", ["quic", "ws"]),
            ("quotewall", "quotewall --protocol q", ["quic"]),
            ("quotewall", "quotewall --protocol=", ["quic", "ws"]),
            ("quotewall", "quotewall --protocol=w", ["ws"]),
            # Values nobody can guess, and no positional arguments: no file names either.
            ("quotewall", "quotewall --url ", []),
            ("quotewall", "quotewall --max-rows ", []),
            ("quotewall", "quotewall --alert h", ["hod"]),
            ("quotewall", "quotewall --alert=vol", ["vol/min", "volume"]),
            ("quotewall", "quotewall ", []),
            ("quotewall", "quotewall --url -", complete("quotewall", "quotewall -")),
            ("quotewall-sim", "quotewall-sim --host ", ["127.0.0.1", "::1", "localhost"]),
            # Readline replaces only what follows the last ":", so that is all it is given.
            ("quotewall-sim", "quotewall-sim --host ::", ["1"]),
            ("quotewall-sim", "quotewall-sim --host=lo", ["localhost"]),
            ("quotewall-sim", "quotewall-sim --st", ["--static"]),
            ("quotewall-sim", "quotewall-sim --port ", []),
        ]
        with tempfile.TemporaryDirectory() as folder:
            Path(folder, "feed.json").write_text("{}")
            for program, line, expected in cases:
                with self.subTest(line=line):
                    self.assertEqual(complete(program, line, cwd=folder), sorted(expected))

    def test_file_options_complete_file_names(self):
        # An option whose value the man page calls FILE or PATH (or *_FILE) takes a file name.
        with tempfile.TemporaryDirectory() as folder:
            Path(folder, "feed.json").write_text("{}")
            for program in PROGRAMS:
                for names, option in man_options(program).items():
                    if not re.search(r"(FILE|PATH)$", option.value_name or ""):
                        continue
                    for name in names:
                        with self.subTest(option=name):
                            self.assertEqual(complete(program, f"{program} {name} fe", cwd=folder), ["feed.json"])


# --- cmake --install -------------------------------------------------------------

INSTALLED = {
    "bin/quotewall",
    "bin/quotewall-sim",
    "share/man/man1/quotewall.1",
    "share/man/man1/quotewall-sim.1",
    "share/bash-completion/completions/quotewall",
    "share/bash-completion/completions/quotewall-sim",
    "share/doc/quotewall/README.md",
    "share/doc/quotewall/performance.md",
}


class InstallTree(unittest.TestCase):
    def test_install_into_a_prefix(self):
        with tempfile.TemporaryDirectory() as prefix:
            result = run(CMAKE, "--install", str(BUILD_DIR), "--prefix", prefix)
            self.assertEqual(result.returncode, 0, result.stderr)

            files = {str(p.relative_to(prefix)) for p in Path(prefix).rglob("*") if not p.is_dir()}
            self.assertEqual(files, INSTALLED)  # and so no test, benchmark or test server

            version = run(f"{prefix}/bin/quotewall", "--version")
            self.assertEqual(version.returncode, 0)
            self.assertEqual(version.stdout, run(PROGRAMS["quotewall"], "--version").stdout)
            self.assertRegex(version.stdout, r"^quotewall \d+\.\d+\.\d+ \([0-9a-f]{8}\)\n$")
            self.assertEqual(run(f"{prefix}/bin/quotewall-sim", "--help").returncode, 0)

            for program in PROGRAMS:
                completion = Path(prefix, "share/bash-completion/completions", program)
                self.assertEqual(completion.read_text(), COMPLETION.read_text())
                self.assertTrue(os.access(Path(prefix, "bin", program), os.X_OK))


if __name__ == "__main__":
    unittest.main()
