// The QUIC test server as a program, for end-to-end runs of the client:
//   quic_test_server CERT KEY [--address A] [--port P] [--messages FILE] [--reply TEXT]
// Answers every authentication with TEXT (default {"status":"ok"}), then sends
// each line of FILE as one feed message on a stream of its own and keeps the
// connection open. Prints "port N" once listening; runs until standard input
// ends.
#include "testkit/quic_test_server.hpp"

#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: quic_test_server CERT KEY [--address A] [--port P] [--messages FILE] [--reply TEXT]\n";
        return 2;
    }
    std::string address = "127.0.0.1";
    int port = 0;
    qw::testkit::QuicServerScript script;
    for (int i = 3; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        std::string value = argv[i + 1];
        if (option == "--address") {
            address = value;
        } else if (option == "--port") {
            port = std::stoi(value);
        } else if (option == "--reply") {
            script.auth_reply = value + "\n";
        } else if (option == "--messages") {
            std::ifstream in(value);
            if (!in) {
                std::cerr << "cannot read " << value << "\n";
                return 2;
            }
            for (std::string line; std::getline(in, line);) {
                if (!line.empty()) script.streams.push_back(qw::testkit::framed(line));
            }
        } else {
            std::cerr << "unknown option " << option << "\n";
            return 2;
        }
    }
    try {
        qw::testkit::QuicTestServer server(argv[1], argv[2], {script}, address, static_cast<std::uint16_t>(port));
        std::cout << "port " << server.port() << std::endl;
        for (std::string ignored; std::getline(std::cin, ignored);) {}
    } catch (const std::exception& e) {
        std::cerr << "quic_test_server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
