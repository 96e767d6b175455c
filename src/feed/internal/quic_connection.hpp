// Inside the QUIC feed client (not part of the module's interface): the TLS
// settings for QUIC on GnuTLS, and one client connection on ngtcp2, driven by
// an Asio UDP socket and timer from the coroutine that uses it.
#pragma once

#include "feed.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace qw::quic {

// ---------------------------------------------------------------------------
// TLS.

struct CredentialsDeleter {
    void operator()(gnutls_certificate_credentials_st* credentials) const;
};
struct SessionDeleter {
    void operator()(gnutls_session_int* session) const;
};
using TlsSession = std::unique_ptr<gnutls_session_int, SessionDeleter>;

// The client settings shared by the connections of one attempt: TLS 1.3 only,
// GnuTLS's defaults within it, and `trust_pem` as the only trust anchors.
struct QuicTlsConfig {
    std::unique_ptr<gnutls_certificate_credentials_st, CredentialsDeleter> credentials;
};

Result<QuicTlsConfig> quic_tls_config(std::string_view trust_pem);

// The name the server's certificate is checked against: an IP address (matched
// against IP address SANs, no SNI) or a DNS name (DNS SANs, sent as SNI).
struct ServerIdentity {
    std::string name;
    std::optional<boost::asio::ip::address> ip;
};

// Refuses a text that is neither an IP address nor a valid DNS name.
Result<ServerIdentity> server_identity(std::string_view server_name);

// What the TLS session and ngtcp2's crypto helper reach through the session's
// user pointer (`ref`, whose user_data is this link).
struct TlsLink {
    ngtcp2_crypto_conn_ref ref{};
    ngtcp2_conn* conn = nullptr;
    ServerIdentity identity;
    std::optional<Error> refusal;  // why the server was refused, when it was
};

// A client session for one connection, set up for QUIC by ngtcp2's crypto
// helper, offering exactly ALPN_PROTOCOL and verifying the server for `link`.
Result<TlsSession> make_tls_session(const QuicTlsConfig& config, TlsLink& link);

// ---------------------------------------------------------------------------
// Connection.

// Bytes a stream delivered that the application has not taken yet.
struct StreamBuffer {
    std::vector<std::uint8_t> bytes;
    std::size_t taken = 0;
    bool fin = false;
    std::optional<std::uint64_t> reset_code;
    // Seen by `on_stream_open`: only such a stream gives the server a new one
    // when released. ngtcp2 does that by itself for a stream reset before it
    // was ever opened.
    bool opened = false;
    // Its opening or first byte, whichever came first: the time limit counts
    // from here.
    std::optional<std::chrono::steady_clock::time_point> began;
};

// One QUIC client connection. Every operation runs the connection (sends what
// is due, reads datagrams, handles timers) until it can complete, so the one
// coroutine that owns the connection drives it; nothing runs in between.
// Destruction closes the connection (CONNECTION_CLOSE, no error) when it is
// still open, and releases everything.
class QuicConnection {
public:
    // Binds a UDP socket to the unspecified address of the server's family and
    // an ephemeral port, and completes the QUIC handshake within
    // `handshake_time_limit`. A stream still unfinished `stream_time_limit`
    // after it began ends the connection.
    static boost::asio::awaitable<Result<std::unique_ptr<QuicConnection>>> connect(
        const QuicEndpoint& endpoint, const QuicTlsConfig& tls,
        std::chrono::steady_clock::duration handshake_time_limit = HANDSHAKE_TIME_LIMIT,
        std::chrono::steady_clock::duration stream_time_limit = STREAM_TIME_LIMIT);

    ~QuicConnection();
    QuicConnection(const QuicConnection&) = delete;
    QuicConnection& operator=(const QuicConnection&) = delete;

    Result<std::int64_t> open_bidi_stream();

    // Hands all of `bytes` to the transport (which keeps it until the run ends).
    boost::asio::awaitable<Status> write_all(std::int64_t stream_id, std::string bytes);

    // Fills all of `out`, or fails when the stream ends or is reset first, or
    // the connection fails with data still missing. When the stream's time
    // limit passes first, the connection is closed and fails.
    boost::asio::awaitable<Status> read_exact(std::int64_t stream_id, std::span<char> out);

    // The next unidirectional stream the server opened, in stream order.
    boost::asio::awaitable<Result<std::int64_t>> accept_uni_stream();

    // Done with a server stream: asks the server to stop sending (STOP_SENDING,
    // code 0) unless it has finished, forgets what is buffered, and lets the
    // server open one more stream if this one counted against its limit.
    void release_stream(std::int64_t stream_id);

private:
    explicit QuicConnection(boost::asio::any_io_executor executor);

    Status open(const QuicEndpoint& endpoint, const QuicTlsConfig& tls);
    // One turn of the connection; returns by `deadline` at the latest.
    boost::asio::awaitable<void> progress(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
    void receive_datagrams();
    void handle_expiry();
    void send_due_packets();
    void send_datagram(std::size_t size);
    // The first failure is the connection's; later ones change nothing.
    void fail(Error error);
    // Closes the connection from this side (application error 0) and fails it.
    void give_up(Error error);
    void fail_with_library_error(int code);
    void send_connection_close(const ngtcp2_connection_close_error& close);
    static std::string describe_peer_close(const ngtcp2_connection_close_error& close);
    // The idle timeout in force, in whole seconds.
    std::uint64_t idle_seconds() const;

    StreamBuffer* stream_buffer(std::int64_t stream_id, bool create);

    static int on_stream_open(ngtcp2_conn* conn, std::int64_t stream_id, void* user_data);
    static int on_stream_data(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t stream_id, std::uint64_t offset,
                              const std::uint8_t* data, std::size_t size, void* user_data, void* stream_user_data);
    static int on_stream_reset(ngtcp2_conn* conn, std::int64_t stream_id, std::uint64_t final_size,
                               std::uint64_t app_error_code, void* user_data, void* stream_user_data);
    static int on_handshake_completed(ngtcp2_conn* conn, void* user_data);

    boost::asio::ip::udp::socket socket_;
    boost::asio::steady_timer timer_;
    boost::asio::ip::udp::endpoint local_;
    boost::asio::ip::udp::endpoint remote_;

    TlsLink link_;
    TlsSession tls_;
    ngtcp2_conn* conn_ = nullptr;

    std::unordered_map<std::int64_t, StreamBuffer> streams_;
    std::int64_t next_uni_stream_ = 3;  // server-initiated unidirectional: 3, 7, 11, ...
    std::int64_t bidi_stream_ = -1;

    struct PendingWrite {
        std::int64_t stream_id = -1;
        std::string bytes;
        std::size_t handed = 0;
        std::optional<Error> failure;
    } write_;

    std::optional<Error> error_;
    bool closed_ = false;
    bool given_up_ = false;  // by `give_up`
    std::chrono::steady_clock::duration handshake_time_limit_ = HANDSHAKE_TIME_LIMIT;
    std::chrono::steady_clock::duration stream_time_limit_ = STREAM_TIME_LIMIT;

    std::array<std::uint8_t, 65536> rx_{};
    std::array<std::uint8_t, 1500> tx_{};
};

// The reply line of the authentication stream, read one byte at a time so that
// nothing after its line feed is taken.
boost::asio::awaitable<Result<std::string>> read_line(QuicConnection& connection, std::int64_t stream_id);

}  // namespace qw::quic
