/*
 * Builds a set of certificates by running openssl through the shell, each as a key and a PEM file
 * in one temporary directory. The constructor makes both CAs before the leaves, because signing a
 * leaf reads its CA's files. The directory lives as long as the object, so paths from it must not
 * outlive it.
 */
#include "testkit/certs.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qw::testkit {
namespace {

void run(const std::string& command) {
    // Output is discarded, so the command text in the exception is the only clue to a failure.
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// -nodes leaves keys unencrypted, so openssl never stops for a passphrase.
const std::string NEW_KEY = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";

}  // namespace

TestCerts::TestCerts() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qw-certs-XXXXXX").string();
    // mkdtemp overwrites the X's in place, hence the writable string.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    make_ca("ca", "quotewall test CA");
    make_ca("other-ca", "untrusted test CA");
    const std::string names = "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost";
    make_leaf("good", "ca", "test server", names, "2");
    make_leaf("unknown_ca", "other-ca", "test server", names, "2");
    make_leaf("wrong_name", "ca", "test server", "subjectAltName=DNS:wrong.example,IP:127.0.0.2", "2");
    make_leaf("cn_only", "ca", "localhost", "", "2");
    // Minus one day puts the end date in the past.
    make_leaf("expired", "ca", "test server", names, "-1");
    run("openssl req -x509 " + NEW_KEY + " -days 2 -subj /CN=localhost -keyout " + key("self_signed") + " -out " +
        cert("self_signed") + " -addext " + names);
    ca_pem = read_file(cert("ca"));
}

TestCerts::~TestCerts() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void TestCerts::make_ca(const std::string& name, const std::string& cn) {
    run("openssl req -x509 " + NEW_KEY + " -days 2 -subj '/CN=" + cn + "' -keyout " + key(name) + " -out " +
        cert(name) + " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
}

void TestCerts::make_leaf(const std::string& name, const std::string& ca, const std::string& cn,
                          const std::string& names, const std::string& days) {
    const std::string ext = (dir_ / (name + ".ext")).string();
    // The temporary stream closes at the end of this statement, so the extensions are on disk
    // before openssl reads them.
    std::ofstream(ext) << "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                       << (names.empty() ? "" : names + "\n");
    const std::string csr = (dir_ / (name + ".csr")).string();
    run("openssl req -new " + NEW_KEY + " -subj '/CN=" + cn + "' -keyout " + key(name) + " -out " + csr);
    // Pre-increment gives each leaf its own serial: good gets 1001, unknown_ca 1002.
    run("openssl x509 -req -in " + csr + " -CA " + cert(ca) + " -CAkey " + key(ca) + " -set_serial " +
        std::to_string(++serial_) + " -days " + days + " -extfile " + ext + " -out " + cert(name));
}

const TestCerts& test_certs() {
    static const TestCerts certs;
    return certs;
}

}  // namespace qw::testkit
