"""The Windows build checked from Linux (run by Debian's Python, which sees
python3-websockets):

  Imports     each program imports Windows' own DLLs alone (objdump -p)
  Zip         make windows-zip's archive: both programs, stripped and still
              running, the README and the licence of everything linked in
  Transports  the program's WebSocket and QUIC transports (feed_probe.exe)
              under Wine against loopback test servers: ws, wss trusting the
              test CA only, QUIC with its login

Environment (tests/windows/CMakeLists.txt):
  OBJDUMP, WINDOWS_PROGRAMS (":"-separated), FEED_PROBE, WINE_RUN (the
  command that runs a Windows program), WINDOWS_BUILD, WINDOWS_ZIP (the
  script), QW_TEST_CERTS, QUIC_FEED_SERVER
"""

import os
import re
import ssl
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testkit"))

from qwkit import FEED_PATH, FeedServer, QuicServer, issue_server_certificate, market  # noqa: E402

# What a program may import: DLLs every Windows 10 has.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "crypt32.dll", "gdi32.dll", "iphlpapi.dll", "kernel32.dll", "msvcrt.dll",
    "mswsock.dll", "ncrypt.dll", "ntdll.dll", "ole32.dll", "secur32.dll", "shell32.dll", "user32.dll",
    "userenv.dll", "ws2_32.dll",
}


class Imports(unittest.TestCase):

    def test_programs_import_system_dlls_only(self):
        for program in os.environ["WINDOWS_PROGRAMS"].split(":"):
            with self.subTest(program=os.path.basename(program)):
                dump = subprocess.run([os.environ["OBJDUMP"], "-p", program], check=True, capture_output=True,
                                      text=True).stdout
                dlls = {name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)}
                self.assertIn("kernel32.dll", dlls, "not a program's import table")
                self.assertEqual(dlls - SYSTEM_DLLS, set())


class Zip(unittest.TestCase):

    # A licence for each package whose code is linked into the programs, ours first.
    LICENCES = {
        "quotewall", "openssl", "gnutls28", "nettle", "gmp", "ngtcp2", "libzstd", "simdjson", "utf8proc",
        "libboost1.81-dev", "libcli11-dev", "libtomlplusplus-dev", "libz-mingw-w64-dev",
        "gcc-mingw-w64-x86-64-posix-runtime", "mingw-w64-x86-64-dev",
    }

    def test_both_programs_the_readme_and_every_licence(self):
        with tempfile.TemporaryDirectory(prefix="qw-zip-") as out:
            made = subprocess.run([os.environ["WINDOWS_ZIP"], os.environ["WINDOWS_BUILD"], out], check=True,
                                  capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120).stdout.strip()
            name = os.path.basename(made)[:-len(".zip")]
            version = re.fullmatch(r"quotewall-(\d+\.\d+\.\d+)-windows-x86_64", name)
            self.assertIsNotNone(version, made)
            with zipfile.ZipFile(made) as archive:
                files = {n for n in archive.namelist() if not n.endswith("/")}
                self.assertEqual({n.split("/")[0] for n in files}, {name}, "one folder named as the zip")
                inside = {n[len(name) + 1:] for n in files}
                self.assertLessEqual({"quotewall.exe", "quotewall-sim.exe", "README.md"}, inside)
                licences = {n.split("/")[1] for n in inside if n.startswith("licenses/") and n.endswith("/copyright")}
                self.assertLessEqual(self.LICENCES, licences)
                archive.extractall(out)
            # Stripped, and still programs.
            for program, args, expected in (("quotewall", ["--version"], f"quotewall {version.group(1)} "),
                                            ("quotewall-sim", ["--help"], "Usage: quotewall-sim")):
                run = subprocess.run([os.environ["WINE_RUN"], os.path.join(out, name, f"{program}.exe"), *args],
                                     stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn(expected, run.stdout)


def probe(*args, timeout=90):
    """feed_probe.exe under Wine: (status, the lines it printed)."""
    run = subprocess.run([os.environ["WINE_RUN"], os.environ["FEED_PROBE"], *args], stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, encoding="utf-8", timeout=timeout)
    return run.returncode, run.stdout.splitlines()


def issue_ca(directory, name):
    cert, key = (os.path.join(directory, f"{name}.{ext}") for ext in ("pem", "key"))
    subprocess.run([os.environ["QW_TEST_CERTS"], "ca", cert, key, f"quotewall {name}", "2"], check=True,
                   capture_output=True, stdin=subprocess.DEVNULL, timeout=30)
    return cert, key


@unittest.skipUnless(os.environ.get("QW_TEST_CERTS") and os.environ.get("QUIC_FEED_SERVER"),
                     "no Linux build with the test servers")
class Transports(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory(prefix="qw-windows-")
        d = cls.directory.name
        cls.ca_cert, cls.ca_key = issue_ca(d, "test-ca")
        cls.foreign_ca, _ = issue_ca(d, "foreign-ca")
        cls.server_cert, cls.server_key = issue_server_certificate(cls.ca_cert, cls.ca_key, d)
        cls.messages = os.path.join(d, "messages.jsonl")
        with open(cls.messages, "w") as f:
            f.write("\n".join(market.MESSAGES) + "\n")

    @classmethod
    def tearDownClass(cls):
        cls.directory.cleanup()

    def ws_server(self, tls):
        context = None
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(self.server_cert, self.server_key)
        server = FeedServer(market.MESSAGES, ssl_context=context)
        self.addCleanup(server.close)
        server.start()
        return server

    def quic_server(self, reply=None):
        server = QuicServer(os.environ["QUIC_FEED_SERVER"], self.server_cert, self.server_key, self.messages, reply)
        self.addCleanup(server.close)
        return server.url

    def assert_whole_feed(self, status, lines):
        self.assertEqual(status, 0, lines[-3:])
        self.assertEqual(lines, [f"message {m}" for m in market.MESSAGES] + [f"symbols {len(market.SYMBOLS)}"])

    def test_websocket(self):
        server = self.ws_server(tls=False)
        self.assert_whole_feed(*probe("ws", server.url, "-", str(len(market.MESSAGES)), "30"))

    def test_secure_websocket_trusting_the_test_ca(self):
        server = self.ws_server(tls=True)
        self.assert_whole_feed(*probe("ws", server.url, self.ca_cert, str(len(market.MESSAGES)), "30"))
        self.assertEqual(server.paths, [FEED_PATH])

    def test_secure_websocket_refuses_a_foreign_ca(self):
        server = self.ws_server(tls=True)
        status, lines = probe("ws", server.url, self.foreign_ca, "1", "5")
        self.assertEqual((status, lines), (1, ["timeout"]))
        # No handshake got as far as the request.
        self.assertEqual(server.paths, [])

    def test_quic_with_login(self):
        url = self.quic_server()
        self.assert_whole_feed(*probe("quic", url, "windows-key", self.ca_cert, str(len(market.MESSAGES)), "30"))

    def test_quic_refused_login(self):
        url = self.quic_server(reply='{"status":"denied"}')
        status, lines = probe("quic", url, "windows-key", self.ca_cert, "1", "30")
        self.assertEqual(status, 1)
        self.assertEqual(len(lines), 1)
        self.assertTrue(lines[0].startswith("ended "), lines)

    def test_quic_refuses_a_foreign_ca(self):
        url = self.quic_server()
        status, lines = probe("quic", url, "windows-key", self.foreign_ca, "1", "30")
        self.assertEqual(status, 1)
        self.assertTrue(lines and lines[0].startswith("ended "), lines)


if __name__ == "__main__":
    unittest.main()
