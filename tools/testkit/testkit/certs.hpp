// Certificates for the tests' loopback TLS and QUIC servers, made with the
// openssl command in a private temporary directory, all with P-256 keys:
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
    void make_ca(const std::string& name, const std::string& cn);
    void make_leaf(const std::string& name, const std::string& ca, const std::string& cn, const std::string& names,
                   const std::string& days);

    std::filesystem::path dir_;
    int serial_ = 1000;
};

// One set for the whole process, made on first use.
const TestCerts& test_certs();

}  // namespace qw::testkit
