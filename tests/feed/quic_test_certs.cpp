/*
 * Makes throwaway keys and certificates by running openssl through the shell and gives every
 * caller of test_pki the same set. The constructor fixes the order: the directory, then the root,
 * then the leaves, because a leaf issued by the root needs root.pem and root.key on disk.
 * Destroying the static object at normal process exit deletes the directory.
 */
#include "quic_test_certs.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qw::test {
namespace {

void run(const std::string& command) {
    // Output is discarded, so the exception carries only the command. The status is nonzero both
    // when openssl fails and when the shell cannot find it.
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        throw std::runtime_error("failed: " + command);
    }
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::string NEW_KEY = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2";

void make_root(const std::string& dir) {
    run(NEW_KEY + " -subj '/CN=Test Root' -keyout " + dir + "/root.key -out " + dir + "/root.pem" +
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
}

// A server certificate for `sans`, issued by the test root or, without one,
// signed by its own key.
void make_leaf(const std::string& dir, const std::string& name, const std::string& sans, bool from_root) {
    std::string issuer = from_root ? " -CA " + dir + "/root.pem -CAkey " + dir + "/root.key" : "";
    run(NEW_KEY + issuer + " -subj '/CN=" + name + "' -keyout " + dir + "/" + name + ".key -out " + dir + "/" + name +
        ".pem -addext basicConstraints=critical,CA:FALSE -addext extendedKeyUsage=serverAuth -addext subjectAltName=" +
        sans);
}

struct OwnedPki : TestPki {
    OwnedPki() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quic-pki-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and
        // pattern holds the real path afterwards.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
        dir = pattern;
        make_root(dir);
        const std::string loopback = "DNS:localhost,IP:127.0.0.1,IP:::1";
        make_leaf(dir, "server", loopback, true);
        make_leaf(dir, "stranger", loopback, false);
        // Its chain leads to the root as the server's does, so only the name check can tell the
        // two apart.
        make_leaf(dir, "misnamed", "DNS:feed.example", true);
        root_pem = read_file(dir + "/root.pem");
        server_cert = dir + "/server.pem";
        server_key = dir + "/server.key";
        stranger_cert = dir + "/stranger.pem";
        stranger_key = dir + "/stranger.key";
        misnamed_cert = dir + "/misnamed.pem";
        misnamed_key = dir + "/misnamed.key";
    }
    ~OwnedPki() {
        std::error_code ignored;
        // The error_code overload reports failures through its argument, which keeps a failed
        // removal from throwing out of the destructor.
        std::filesystem::remove_all(dir, ignored);
    }
};

}  // namespace

const TestPki& test_pki() {
    static OwnedPki pki;
    return pki;
}

}  // namespace qw::test
