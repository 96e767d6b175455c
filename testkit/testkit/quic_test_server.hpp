// A scriptable QUIC feed server for tests and benchmarks, on ngtcp2's server
// API with GnuTLS, serving on a loopback UDP port from a thread of its own.
// Each connection follows a script: wait for the authentication line, answer
// it, then send the scripted unidirectional streams.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qw::testkit {

struct QuicServerScript {
    std::string alpn = "kestrune-scanner";  // empty: the server offers no protocol
    std::string auth_reply = "{\"status\":\"ok\"}\n";
    bool end_auth_stream = false;         // FIN on the authentication stream after the reply
    std::vector<std::string> streams;     // raw content of each unidirectional stream, FIN after each
    std::vector<std::size_t> unfinished;  // indexes into `streams` sent without their FIN: they never end
    int reset_unopened = 0;  // before `streams`: this many streams opened and reset at once, no data ever sent
    std::chrono::milliseconds keep_alive{0};         // a PING after this long without traffic; 0: none
    std::chrono::milliseconds idle_timeout{30'000};  // the server's max_idle_timeout
    bool close_when_done = false;                    // CONNECTION_CLOSE once every stream is finished or stopped
};

// A 4-byte big-endian length.
std::string length_prefix(std::uint32_t size);
// One feed message as it travels on its stream.
std::string framed(std::string_view body);

class QuicTestServer {
public:
    // Serves `scripts[k]` to the k-th connection (the last one to any later
    // connection). `address` is "127.0.0.1" or "::1"; `port` 0 picks a free one.
    QuicTestServer(std::string cert_file, std::string key_file, std::vector<QuicServerScript> scripts,
                   std::string address = "127.0.0.1", std::uint16_t port = 0);
    ~QuicTestServer();
    QuicTestServer(const QuicTestServer&) = delete;
    QuicTestServer& operator=(const QuicTestServer&) = delete;

    std::uint16_t port() const;
    int connections() const;                      // handshakes started
    std::vector<std::string> auth_lines() const;  // authentication lines received, without line feeds
    int streams_stopped() const;                  // streams the client stopped before their end
    // Most of the streams that never finish (`unfinished`) one connection had
    // open at once: exactly what the client's stream limit let it open.
    int held_open_streams() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qw::testkit
