// The kit's certificate issuer as a program, for the build (the end-to-end
// test CA) and the Python tests (their servers' certificates):
//   qw_test_certs ca CERT KEY COMMON_NAME DAYS
//   qw_test_certs server CERT KEY CA_CERT CA_KEY COMMON_NAME NAMES DAYS
// NAMES is an openssl subjectAltName value ("IP:127.0.0.1,DNS:localhost").
#include "testkit/certs.hpp"

#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 5 && args[0] == "ca") {
            qw::testkit::issue_ca({args[1], args[2]}, args[3], std::stoi(args[4]));
            return 0;
        }
        if (args.size() == 8 && args[0] == "server") {
            qw::testkit::issue_server({args[1], args[2]}, {args[3], args[4]}, args[5], args[6], std::stoi(args[7]));
            return 0;
        }
    } catch (const std::exception& e) {
        std::cerr << "qw_test_certs: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: qw_test_certs ca CERT KEY COMMON_NAME DAYS\n"
                 "       qw_test_certs server CERT KEY CA_CERT CA_KEY COMMON_NAME NAMES DAYS\n";
    return 2;
}
