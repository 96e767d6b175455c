/*
 * Builds openssl command lines, runs them through the shell and leaves the results as PEM files on
 * disk. The TestCerts constructor makes a new temporary directory and fills it through the issue
 * functions, and its destructor removes the directory. Order matters there: a CA must be issued
 * before the server certificates it signs, since openssl reads its certificate and key back from
 * disk.
 */
#include "testkit/certs.hpp"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace qw::testkit {
namespace {

void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Arguments go through the shell: quoted, with any quote inside escaped.
std::string quoted(const std::string& text) {
    std::string out = "'";
    // A quote closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// With -nodes the key is written unencrypted, so a server loads it without a passphrase.
const std::string NEW_KEY = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";

// Serials differ between certificates of one CA, whichever run made them.
std::string random_serial() {
    std::random_device random;
    // The mask keeps the number below 2^62, and setting the lowest bit afterwards rules out zero.
    const std::uint64_t serial = (std::uint64_t{random()} << 30 ^ random()) & ((std::uint64_t{1} << 62) - 1);
    return std::to_string(serial | 1);
}

}  // namespace

void issue_ca(const CertFiles& out, const std::string& common_name, int days) {
    run("openssl req -x509 " + NEW_KEY + " -days " + std::to_string(days) + " -subj " + quoted("/CN=" + common_name) +
        " -keyout " + quoted(out.key) + " -out " + quoted(out.cert) +
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
}

void issue_server(const CertFiles& out, const CertFiles& ca, const std::string& common_name, const std::string& names,
                  int days) {
    const std::string ext = out.cert + ".ext";
    const std::string csr = out.cert + ".csr";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // openssl reads it. Empty names write no subjectAltName line.
    std::ofstream(ext) << "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                       << (names.empty() ? "" : "subjectAltName=" + names + "\n");
    run("openssl req -new " + NEW_KEY + " -subj " + quoted("/CN=" + common_name) + " -keyout " + quoted(out.key) +
        " -out " + quoted(csr));
    // The extensions are given here, not in the request, because openssl takes them from -extfile
    // when it signs.
    run("openssl x509 -req -in " + quoted(csr) + " -CA " + quoted(ca.cert) + " -CAkey " + quoted(ca.key) +
        " -set_serial " + random_serial() + " -days " + std::to_string(days) + " -extfile " + quoted(ext) + " -out " +
        quoted(out.cert));
    std::error_code ignored;
    std::filesystem::remove(ext, ignored);
    std::filesystem::remove(csr, ignored);
}

void issue_self_signed(const CertFiles& out, const std::string& common_name, const std::string& names, int days) {
    run("openssl req -x509 " + NEW_KEY + " -days " + std::to_string(days) + " -subj " + quoted("/CN=" + common_name) +
        " -keyout " + quoted(out.key) + " -out " + quoted(out.cert) +
        (names.empty() ? "" : " -addext " + quoted("subjectAltName=" + names)));
}

TestCerts::TestCerts() {
    // mkdtemp overwrites the six X in place, so it needs a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "qw-certs-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    issue_ca(files("ca"), "quotewall test CA", 2);
    issue_ca(files("other-ca"), "untrusted test CA", 2);
    issue_server(files("good"), files("ca"), "test server", LOOPBACK_NAMES, 2);
    issue_server(files("unknown_ca"), files("other-ca"), "test server", LOOPBACK_NAMES, 2);
    issue_server(files("wrong_name"), files("ca"), "test server", "DNS:wrong.example,IP:127.0.0.2", 2);
    issue_server(files("cn_only"), files("ca"), "localhost", "", 2);
    // Minus one day puts the end of validity in the past.
    issue_server(files("expired"), files("ca"), "test server", LOOPBACK_NAMES, -1);
    issue_self_signed(files("self_signed"), "localhost", LOOPBACK_NAMES, 2);
    ca_pem = read_file(cert("ca"));
}

TestCerts::~TestCerts() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

const TestCerts& test_certs() {
    // Built on the first call, even with several threads calling, and destroyed at normal exit,
    // which removes the directory.
    static const TestCerts certs;
    return certs;
}

}  // namespace qw::testkit
