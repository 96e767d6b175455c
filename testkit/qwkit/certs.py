"""Server certificates for the Python tests' loopback TLS feeds, made by the
kit's one issuer, the program qw_test_certs (testkit/certs_main.cpp), whose
path the build gives in QW_TEST_CERTS."""

import os
import subprocess


def issue_server_certificate(ca_cert, ca_key, directory, issuer=None):
    """A server certificate for 127.0.0.1, ::1 and localhost from the CA in
    `ca_cert` and `ca_key`, written into `directory`; returns (certificate
    file, key file)."""
    cert, key = (os.path.join(directory, n) for n in ("server.pem", "server.key"))
    subprocess.run([issuer or os.environ["QW_TEST_CERTS"], "server", cert, key, ca_cert, ca_key, "127.0.0.1",
                    "IP:127.0.0.1,IP:::1,DNS:localhost", "2"],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL, timeout=30)
    return cert, key
