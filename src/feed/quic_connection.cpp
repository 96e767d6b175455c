// One QUIC client connection on ngtcp2, in the manner of ngtcp2's example
// client: packets are read and written by the owner's coroutine, which waits
// on the UDP socket and on a timer set to the connection's next expiry.
#include "quic_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <gnutls/crypto.h>

#include <chrono>
#include <cstring>

namespace qw::quic {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;

// The client's own transport parameters.
constexpr ngtcp2_duration IDLE_TIMEOUT = 30 * NGTCP2_SECONDS;
constexpr std::uint64_t MAX_OPEN_UNI_STREAMS = 100;
// A whole feed message (length prefix and body) fits one stream's window, so a
// message never waits for the application to make room on its stream.
constexpr std::uint64_t UNI_STREAM_WINDOW = 2 * 1024 * 1024;
// The reply line is at most a few kilobytes; this leaves room to spare.
constexpr std::uint64_t AUTH_STREAM_WINDOW = 64 * 1024;
// Connection-level credit is returned as data arrives (buffering is bounded by
// the stream windows and the stream limit), so this only needs to cover what
// can be in flight at once.
constexpr std::uint64_t CONNECTION_WINDOW = 16 * 1024 * 1024;
// Datagrams taken per wake-up before timers get their turn.
constexpr int MAX_DATAGRAMS_PER_WAKE = 64;

ngtcp2_tstamp timestamp() {
    return static_cast<ngtcp2_tstamp>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

bool remote_uni_stream(std::int64_t stream_id) { return (stream_id & 0x3) == 0x3; }

void random_bytes(std::uint8_t* out, std::size_t size, const ngtcp2_rand_ctx*) {
    (void)gnutls_rnd(GNUTLS_RND_RANDOM, out, size);
}

int new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cid_size, void*) {
    if (gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, cid_size) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
    cid->datalen = cid_size;
    if (gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN) != 0) {
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
}

ngtcp2_addr addr_of(udp::endpoint& endpoint) {
    return ngtcp2_addr{endpoint.data(), static_cast<ngtcp2_socklen>(endpoint.size())};
}

// A limit in the whole seconds its words show, at least 1.
std::uint64_t whole_seconds(std::chrono::steady_clock::duration limit) {
    const auto rounded = std::chrono::round<std::chrono::seconds>(limit).count();
    return rounded < 1 ? 1 : static_cast<std::uint64_t>(rounded);
}

}  // namespace

QuicConnection::QuicConnection(asio::any_io_executor executor) : socket_(executor), timer_(executor) {}

QuicConnection::~QuicConnection() {
    if (conn_ && !error_ && !closed_) {
        ngtcp2_connection_close_error close;
        ngtcp2_connection_close_error_default(&close);
        ngtcp2_connection_close_error_set_application_error(&close, 0, nullptr, 0);
        send_connection_close(close);
    }
    if (conn_) ngtcp2_conn_del(conn_);
}

asio::awaitable<Result<std::unique_ptr<QuicConnection>>> QuicConnection::connect(
    const QuicEndpoint& endpoint, const QuicTlsConfig& tls, std::chrono::steady_clock::duration handshake_time_limit,
    std::chrono::steady_clock::duration stream_time_limit) {
    std::unique_ptr<QuicConnection> connection(new QuicConnection(co_await asio::this_coro::executor));
    connection->handshake_time_limit_ = handshake_time_limit;
    connection->stream_time_limit_ = stream_time_limit;
    if (Status opened = connection->open(endpoint, tls); !opened) co_return opened.error();
    while (!ngtcp2_conn_get_handshake_completed(connection->conn_)) {
        if (connection->error_) co_return *connection->error_;
        co_await connection->progress();
    }
    co_return connection;
}

Status QuicConnection::open(const QuicEndpoint& endpoint, const QuicTlsConfig& tls) {
    Result<ServerIdentity> identity = server_identity(endpoint.server_name);
    if (!identity) return identity.error();
    link_.identity = std::move(*identity);

    // The unspecified address of the server's own family: an IPv4 socket could
    // never reach an IPv6 server, nor the other way round.
    boost::system::error_code ec;
    remote_ = endpoint.address;
    udp::endpoint any = remote_.address().is_v6() ? udp::endpoint(asio::ip::address_v6::any(), 0)
                                                  : udp::endpoint(asio::ip::address_v4::any(), 0);
    if (socket_.open(any.protocol(), ec); ec) return Error{"cannot open a UDP socket: " + ec.message()};
    if (socket_.bind(any, ec); ec) return Error{"cannot bind the UDP socket: " + ec.message()};
    // Connected, so that only the server's datagrams arrive and the local
    // address of the path is a concrete one.
    if (socket_.connect(remote_, ec); ec)
        return Error{"cannot reach " + remote_.address().to_string() + ": " + ec.message()};
    if (socket_.non_blocking(true, ec); ec) return Error{"cannot make the UDP socket non-blocking: " + ec.message()};
    local_ = socket_.local_endpoint(ec);
    if (ec) return Error{"cannot read the local address: " + ec.message()};

    Result<TlsSession> session = make_tls_session(tls, link_);
    if (!session) return session.error();
    tls_ = std::move(*session);

    ngtcp2_callbacks callbacks{};
    callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
    callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    callbacks.handshake_completed = on_handshake_completed;
    callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
    callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
    callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
    callbacks.recv_stream_data = on_stream_data;
    callbacks.stream_open = on_stream_open;
    callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
    callbacks.rand = random_bytes;
    callbacks.get_new_connection_id = new_connection_id;
    callbacks.update_key = ngtcp2_crypto_update_key_cb;
    callbacks.stream_reset = on_stream_reset;
    callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;

    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = timestamp();
    settings.handshake_timeout = static_cast<ngtcp2_duration>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(handshake_time_limit_).count());

    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.max_idle_timeout = IDLE_TIMEOUT;
    params.initial_max_streams_uni = MAX_OPEN_UNI_STREAMS;
    params.initial_max_streams_bidi = 0;
    params.initial_max_stream_data_uni = UNI_STREAM_WINDOW;
    params.initial_max_stream_data_bidi_local = AUTH_STREAM_WINDOW;
    params.initial_max_stream_data_bidi_remote = 0;
    params.initial_max_data = CONNECTION_WINDOW;
    params.max_datagram_frame_size = 0;

    ngtcp2_cid dcid;
    ngtcp2_cid scid;
    dcid.datalen = NGTCP2_MIN_INITIAL_DCIDLEN;
    scid.datalen = 8;
    if (gnutls_rnd(GNUTLS_RND_RANDOM, dcid.data, dcid.datalen) != 0 ||
        gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen) != 0) {
        return Error{"cannot draw connection IDs"};
    }

    ngtcp2_path path{addr_of(local_), addr_of(remote_), nullptr};
    int rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks, &settings, &params,
                                    nullptr, this);
    if (rv != 0) {
        conn_ = nullptr;
        return Error{std::string("cannot start the connection: ") + ngtcp2_strerror(rv)};
    }
    link_.conn = conn_;
    ngtcp2_conn_set_tls_native_handle(conn_, tls_.get());
    return {};
}

Result<std::int64_t> QuicConnection::open_bidi_stream() {
    if (error_) return *error_;
    std::int64_t stream_id = -1;
    if (int rv = ngtcp2_conn_open_bidi_stream(conn_, &stream_id, nullptr); rv != 0) {
        return Error{std::string("cannot open a stream: ") + ngtcp2_strerror(rv)};
    }
    bidi_stream_ = stream_id;
    streams_.try_emplace(stream_id);
    return stream_id;
}

asio::awaitable<Status> QuicConnection::write_all(std::int64_t stream_id, std::string bytes) {
    write_ = PendingWrite{stream_id, std::move(bytes), 0, std::nullopt};
    for (;;) {
        send_due_packets();
        if (write_.failure) co_return *write_.failure;
        if (error_) co_return *error_;
        if (write_.handed == write_.bytes.size()) co_return Status{};
        co_await progress();
    }
}

asio::awaitable<Status> QuicConnection::read_exact(std::int64_t stream_id, std::span<char> out) {
    std::size_t filled = 0;
    for (;;) {
        StreamBuffer* stream = stream_buffer(stream_id, false);
        if (!stream) co_return Error{"stream " + std::to_string(stream_id) + " is not open"};
        std::size_t available = stream->bytes.size() - stream->taken;
        std::size_t take = std::min(available, out.size() - filled);
        if (take > 0) {
            std::memcpy(out.data() + filled, stream->bytes.data() + stream->taken, take);
            stream->taken += take;
            filled += take;
            if (stream->taken == stream->bytes.size()) {
                stream->bytes.clear();
                stream->taken = 0;
            }
            // Room on the stream for as much as was taken from it.
            ngtcp2_conn_extend_max_stream_offset(conn_, stream_id, take);
        }
        if (filled == out.size()) co_return Status{};
        if (stream->reset_code) {
            co_return Error{"stream reset by the server with code " + std::to_string(*stream->reset_code),
                            ErrorKind::ended_early};
        }
        if (stream->fin) co_return Error{"stream ended early", ErrorKind::ended_early};
        if (error_) co_return *error_;
        // Streams are read in order, so one the server leaves unfinished would
        // hold back every later message; skipping it would lose its update.
        // The connection ends instead, and the next one starts afresh.
        std::optional<std::chrono::steady_clock::time_point> deadline;
        if (stream->began) deadline = *stream->began + stream_time_limit_;
        if (deadline && std::chrono::steady_clock::now() >= *deadline) {
            give_up(Error{"stream " + std::to_string(stream_id) + " unfinished for longer than its time limit",
                          ErrorKind::stalled, whole_seconds(stream_time_limit_)});
            co_return *error_;
        }
        co_await progress(deadline);
    }
}

asio::awaitable<Result<std::int64_t>> QuicConnection::accept_uni_stream() {
    // Once this side has given the connection up, nothing more of it counts,
    // not even streams that arrived whole before.
    if (given_up_) co_return *error_;
    for (;;) {
        if (streams_.contains(next_uni_stream_)) {
            std::int64_t stream_id = next_uni_stream_;
            next_uni_stream_ += 4;
            co_return stream_id;
        }
        if (error_) co_return *error_;
        co_await progress();
    }
}

void QuicConnection::release_stream(std::int64_t stream_id) {
    auto found = streams_.find(stream_id);
    if (found == streams_.end()) return;
    const StreamBuffer& stream = found->second;
    if (!error_ && !stream.fin && !stream.reset_code) ngtcp2_conn_shutdown_stream_read(conn_, stream_id, 0);
    const bool counted = stream.opened;
    streams_.erase(found);
    if (!error_ && counted && remote_uni_stream(stream_id)) ngtcp2_conn_extend_max_streams_uni(conn_, 1);
}

// One turn of the connection: send what is due, wait for a datagram or the
// next expiry, then take every waiting datagram and handle the expiry whichever
// woke us (so a timer that keeps firing cannot starve the socket), and send
// what that made due.
asio::awaitable<void> QuicConnection::progress(std::optional<std::chrono::steady_clock::time_point> deadline) {
    send_due_packets();
    if (error_) co_return;

    ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_);
    auto wake = expiry == UINT64_MAX ? std::chrono::steady_clock::time_point::max()
                                     : std::chrono::steady_clock::time_point(std::chrono::nanoseconds(expiry));
    if (deadline) wake = std::min(wake, *deadline);
    timer_.expires_at(wake);
    co_await (socket_.async_wait(udp::socket::wait_read, asio::as_tuple(asio::use_awaitable)) ||
              timer_.async_wait(asio::as_tuple(asio::use_awaitable)));
    receive_datagrams();
    if (ngtcp2_conn_get_expiry(conn_) <= timestamp()) handle_expiry();
    send_due_packets();
}

void QuicConnection::receive_datagrams() {
    for (int i = 0; i < MAX_DATAGRAMS_PER_WAKE && !error_; ++i) {
        boost::system::error_code ec;
        std::size_t size = socket_.receive(asio::buffer(rx_), 0, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) return;
        if (ec == asio::error::connection_refused) {
            // The server's port answered "unreachable": nobody is listening.
            fail(Error{"connection refused: no QUIC server at " + remote_.address().to_string() + " port " +
                           std::to_string(remote_.port()),
                       ErrorKind::connection_refused});
            return;
        }
        if (ec) {
            fail(Error{"cannot receive: " + ec.message()});
            return;
        }
        ngtcp2_path path{addr_of(local_), addr_of(remote_), nullptr};
        ngtcp2_pkt_info info{};
        int rv = ngtcp2_conn_read_pkt(conn_, &path, &info, rx_.data(), size, timestamp());
        if (rv != 0) {
            fail_with_library_error(rv);
            return;
        }
    }
}

void QuicConnection::handle_expiry() {
    if (error_) return;
    int rv = ngtcp2_conn_handle_expiry(conn_, timestamp());
    if (rv == NGTCP2_ERR_IDLE_CLOSE) {
        closed_ = true;  // nothing is sent on an idle close
        if (!ngtcp2_conn_get_handshake_completed(conn_)) {
            fail(Error{"no handshake within the idle timeout", ErrorKind::handshake_timed_out});
        } else {
            fail(Error{"connection idle for longer than its idle timeout", ErrorKind::silent, idle_seconds()});
        }
    } else if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
        closed_ = true;
        fail(Error{"handshake timed out", ErrorKind::handshake_timed_out});
    } else if (rv != 0) {
        fail_with_library_error(rv);
    }
}

// The idle timeout in force: the shorter of the two sides' (RFC 9000, 10.1),
// a side that offers none leaving the other's.
std::uint64_t QuicConnection::idle_seconds() const {
    ngtcp2_duration idle = IDLE_TIMEOUT;
    const ngtcp2_transport_params* remote = ngtcp2_conn_get_remote_transport_params(conn_);
    if (remote != nullptr && remote->max_idle_timeout != 0) idle = std::min(idle, remote->max_idle_timeout);
    return whole_seconds(std::chrono::nanoseconds(idle));
}

void QuicConnection::send_due_packets() {
    if (error_) return;
    ngtcp2_tstamp now = timestamp();
    ngtcp2_path_storage path;
    ngtcp2_path_storage_zero(&path);
    ngtcp2_pkt_info info{};
    bool write_blocked = false;
    for (;;) {
        std::int64_t stream_id = -1;
        ngtcp2_vec data{};
        std::size_t data_count = 0;
        if (write_.stream_id >= 0 && !write_blocked && !write_.failure && write_.handed < write_.bytes.size()) {
            stream_id = write_.stream_id;
            data.base = reinterpret_cast<std::uint8_t*>(write_.bytes.data()) + write_.handed;
            data.len = write_.bytes.size() - write_.handed;
            data_count = 1;
        }
        ngtcp2_ssize taken = -1;
        ngtcp2_ssize size = ngtcp2_conn_writev_stream(conn_, &path.path, &info, tx_.data(), tx_.size(), &taken,
                                                      NGTCP2_WRITE_STREAM_FLAG_MORE, stream_id, &data, data_count, now);
        if (size < 0) {
            switch (size) {
            case NGTCP2_ERR_WRITE_MORE: write_.handed += static_cast<std::size_t>(taken); continue;
            case NGTCP2_ERR_STREAM_DATA_BLOCKED: write_blocked = true; continue;
            case NGTCP2_ERR_STREAM_SHUT_WR:
            case NGTCP2_ERR_STREAM_NOT_FOUND:
                write_.failure = Error{std::string("cannot write: ") + ngtcp2_strerror(static_cast<int>(size))};
                continue;
            default: fail_with_library_error(static_cast<int>(size)); return;
            }
        }
        if (taken > 0) write_.handed += static_cast<std::size_t>(taken);
        if (size == 0) break;
        send_datagram(static_cast<std::size_t>(size));
    }
    ngtcp2_conn_update_pkt_tx_time(conn_, now);
}

void QuicConnection::send_datagram(std::size_t size) {
    boost::system::error_code ec;
    socket_.send(asio::buffer(tx_.data(), size), 0, ec);
    // A datagram the socket cannot take now is lost like any other; QUIC's
    // loss recovery sends its content again.
}

void QuicConnection::fail(Error error) {
    if (!error_) error_ = std::move(error);
}

void QuicConnection::give_up(Error error) {
    ngtcp2_connection_close_error close;
    ngtcp2_connection_close_error_default(&close);
    ngtcp2_connection_close_error_set_application_error(&close, 0, nullptr, 0);
    send_connection_close(close);
    fail(std::move(error));
    given_up_ = true;
}

void QuicConnection::fail_with_library_error(int code) {
    if (error_) return;
    if (code == NGTCP2_ERR_DRAINING || code == NGTCP2_ERR_CLOSING) {
        closed_ = true;
        ngtcp2_connection_close_error close;
        ngtcp2_conn_get_connection_close_error(conn_, &close);
        // The application's own code is the one worth showing; a transport
        // error's or a TLS alert's means nothing to the reader.
        const bool application = close.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION;
        fail(Error{describe_peer_close(close), ErrorKind::closed_by_peer, application ? close.error_code : 0});
        return;
    }
    ngtcp2_connection_close_error close;
    ngtcp2_connection_close_error_default(&close);
    Error error;
    if (code == NGTCP2_ERR_CRYPTO || code == NGTCP2_ERR_CALLBACK_FAILURE) {
        error.message = "TLS handshake failed";
        if (link_.refusal) {
            error = with_context(error.message + ": ", *link_.refusal);
        } else if (int tls_error = ngtcp2_conn_get_tls_error(conn_); tls_error != 0) {
            error.message += std::string(": ") + gnutls_strerror(tls_error);
        }
        if (std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn_); alert != 0) {
            ngtcp2_connection_close_error_set_transport_error_tls_alert(&close, alert, nullptr, 0);
        } else {
            ngtcp2_connection_close_error_set_transport_error_liberr(&close, code, nullptr, 0);
        }
    } else {
        error.message = std::string("QUIC connection error: ") + ngtcp2_strerror(code);
        ngtcp2_connection_close_error_set_transport_error_liberr(&close, code, nullptr, 0);
    }
    send_connection_close(close);
    fail(std::move(error));
}

void QuicConnection::send_connection_close(const ngtcp2_connection_close_error& close) {
    if (closed_ || !conn_ || ngtcp2_conn_is_in_closing_period(conn_) || ngtcp2_conn_is_in_draining_period(conn_)) {
        return;
    }
    closed_ = true;
    ngtcp2_path_storage path;
    ngtcp2_path_storage_zero(&path);
    ngtcp2_pkt_info info{};
    ngtcp2_ssize size =
        ngtcp2_conn_write_connection_close(conn_, &path.path, &info, tx_.data(), tx_.size(), &close, timestamp());
    if (size > 0) send_datagram(static_cast<std::size_t>(size));
}

std::string QuicConnection::describe_peer_close(const ngtcp2_connection_close_error& close) {
    std::string text = "connection closed by the server";
    switch (close.type) {
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION:
        text += ": application error " + std::to_string(close.error_code);
        break;
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT:
        if ((close.error_code & ~std::uint64_t{0xff}) == NGTCP2_CRYPTO_ERROR) {
            text += ": TLS alert " + std::to_string(close.error_code & 0xff);
        } else {
            text += ": transport error " + std::to_string(close.error_code);
        }
        break;
    default: break;
    }
    if (close.reason && close.reasonlen > 0) {
        text += " (" + std::string(reinterpret_cast<const char*>(close.reason), close.reasonlen) + ")";
    }
    return text;
}

StreamBuffer* QuicConnection::stream_buffer(std::int64_t stream_id, bool create) {
    auto found = streams_.find(stream_id);
    if (found != streams_.end()) return &found->second;
    // Only server streams not yet accepted are new; a released one stays gone.
    if (!create || !remote_uni_stream(stream_id) || stream_id < next_uni_stream_) return nullptr;
    return &streams_[stream_id];
}

// The callbacks run inside ngtcp2, where no exception may pass: running out
// of memory there fails the connection instead.

int QuicConnection::on_stream_open(ngtcp2_conn*, std::int64_t stream_id, void* user_data) try {
    if (StreamBuffer* stream = static_cast<QuicConnection*>(user_data)->stream_buffer(stream_id, true)) {
        stream->opened = true;
        if (!stream->began) stream->began = std::chrono::steady_clock::now();
    }
    return 0;
} catch (...) {
    return NGTCP2_ERR_CALLBACK_FAILURE;
}

int QuicConnection::on_stream_data(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t stream_id, std::uint64_t,
                                   const std::uint8_t* data, std::size_t size, void* user_data, void*) try {
    auto* self = static_cast<QuicConnection*>(user_data);
    if (StreamBuffer* stream = self->stream_buffer(stream_id, true)) {
        stream->bytes.insert(stream->bytes.end(), data, data + size);
        if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) stream->fin = true;
        if (!stream->began && size > 0) stream->began = std::chrono::steady_clock::now();
    }
    ngtcp2_conn_extend_max_offset(conn, size);
    return 0;
} catch (...) {
    return NGTCP2_ERR_CALLBACK_FAILURE;
}

// Also called for a stream the server reset before opening it: it keeps its
// place in the order of streams, but never counted against their limit.
int QuicConnection::on_stream_reset(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t, std::uint64_t app_error_code,
                                    void* user_data, void*) try {
    if (StreamBuffer* stream = static_cast<QuicConnection*>(user_data)->stream_buffer(stream_id, true)) {
        stream->reset_code = app_error_code;
    }
    return 0;
} catch (...) {
    return NGTCP2_ERR_CALLBACK_FAILURE;
}

// A second guard behind the certificate callback: whatever path the handshake
// took, it is not complete unless the server chose our protocol.
int QuicConnection::on_handshake_completed(ngtcp2_conn*, void* user_data) {
    auto* self = static_cast<QuicConnection*>(user_data);
    gnutls_datum_t selected{};
    if (gnutls_alpn_get_selected_protocol(self->tls_.get(), &selected) != 0 ||
        std::string_view(reinterpret_cast<const char*>(selected.data), selected.size) != ALPN_PROTOCOL) {
        self->link_.refusal = Error{"the server did not select the application protocol", ErrorKind::protocol_refused};
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
}

boost::asio::awaitable<Result<std::string>> read_line(QuicConnection& connection, std::int64_t stream_id) {
    std::string line;
    line.reserve(256);
    for (;;) {
        char byte = 0;
        Status read = co_await connection.read_exact(stream_id, std::span<char>(&byte, 1));
        if (!read) co_return with_context("read_line failed: ", read.error());
        if (byte == '\n') {
            if (!is_utf8(line)) {
                co_return Error{"reply line is not valid UTF-8", ErrorKind::not_utf8};
            }
            co_return line;
        }
        line.push_back(byte);
        if (line.size() > MAX_REPLY_LINE) co_return Error{"Response too large", ErrorKind::too_long, MAX_REPLY_LINE};
    }
}

}  // namespace qw::quic
