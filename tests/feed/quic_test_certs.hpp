// Certificates for the QUIC tests, made once per test process with the
// openssl command-line tool in a temporary directory.
#pragma once

#include <string>

namespace qw::test {

struct TestPki {
    std::string dir;
    std::string root_pem;     // the trusted root, as PEM text
    std::string server_cert;  // files: from the root, for localhost, 127.0.0.1 and ::1
    std::string server_key;
    std::string stranger_cert;  // the same names, self-signed
    std::string stranger_key;
    std::string misnamed_cert;  // from the root, for feed.example only
    std::string misnamed_key;
};

const TestPki& test_pki();

}  // namespace qw::test
