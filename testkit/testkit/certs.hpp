// Test certificates, all with P-256 keys and made with the openssl command:
// the one issuer of the tests' loopback TLS and QUIC servers, used in
// process by the C++ tests and as the `qw_test_certs` program by the build
// (the end-to-end CA) and the Python tests (their server certificates).
//
// TestCerts is the set the C++ tests share, in a private temporary directory:
//   ca           the test CA a client is told to trust
//   good         from ca, for 127.0.0.1, ::1 and localhost
//   unknown_ca   the same names, from a CA nobody trusts
//   self_signed  the same names, signed by itself
//   wrong_name   from ca, for wrong.example and 127.0.0.2 only
//   cn_only      from ca, "localhost" in the subject but no alternative names
//   expired      from ca, the good names, but expired
#pragma once

#include <filesystem>
#include <string>

namespace qw::testkit {

// A certificate and its key, as PEM files.
struct CertFiles {
    std::string cert;
    std::string key;
};

// The subject alternative names of a server on loopback.
inline const std::string LOOPBACK_NAMES = "IP:127.0.0.1,IP:::1,DNS:localhost";

// Each writes `out` and throws std::runtime_error when openssl fails. `days`
// may be negative: a certificate that has already expired. `names` is an
// openssl subjectAltName value; empty for none.
void issue_ca(const CertFiles& out, const std::string& common_name, int days);
void issue_server(const CertFiles& out, const CertFiles& ca, const std::string& common_name, const std::string& names,
                  int days);
void issue_self_signed(const CertFiles& out, const std::string& common_name, const std::string& names, int days);

class TestCerts {
public:
    TestCerts();  // throws std::runtime_error when openssl fails
    ~TestCerts();
    TestCerts(const TestCerts&) = delete;
    TestCerts& operator=(const TestCerts&) = delete;

    std::string cert(const std::string& name) const { return (dir_ / (name + ".pem")).string(); }
    std::string key(const std::string& name) const { return (dir_ / (name + ".key")).string(); }

    std::string ca_pem;  // the test CA's certificate as PEM text

private:
    CertFiles files(const std::string& name) const { return {cert(name), key(name)}; }

    std::filesystem::path dir_;
};

// One set for the whole process, made on first use.
const TestCerts& test_certs();

}  // namespace qw::testkit
