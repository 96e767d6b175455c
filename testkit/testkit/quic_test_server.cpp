/*
 * Plays scripted QUIC servers on one UDP socket, with ngtcp2 for the transport and GnuTLS for TLS.
 * One thread does all the network work in turns: it polls, hands each datagram to ngtcp2, whose
 * callbacks record the authentication line, acknowledgements and closed streams, and then lets
 * serve open the scripted streams and write send what is due. Each client address gets a
 * connection with its own copy of a script. The test's threads see just the port, fixed before the
 * thread starts, and a few results kept under a mutex.
 */
#include "testkit/quic_test_server.hpp"

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace qw::testkit {
namespace {

// QUIC requires TLS 1.3 and forbids the compatibility mode that TLS 1.3 uses over TCP, so both are
// fixed here.
constexpr const char* PRIORITY = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";

// ngtcp2 counts in nanoseconds on a clock that must not go backwards, hence the steady clock.
ngtcp2_tstamp timestamp() {
    return static_cast<ngtcp2_tstamp>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void random_bytes(std::uint8_t* out, std::size_t size, const ngtcp2_rand_ctx*) {
    (void)gnutls_rnd(GNUTLS_RND_RANDOM, out, size);
}

// ngtcp2 calls this when it needs another connection ID. It must set the length itself as well as
// fill the ID and its reset token.
int new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t size, void*) {
    (void)gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, size);
    cid->datalen = size;
    (void)gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN);
    return 0;
}

// ngtcp2 keeps pointers into data for retransmission until the bytes are acknowledged, so the
// string must stay in place and unchanged after sending. That is why entries leave the map when
// their stream closes, not when fin_sent becomes true.
struct OutStream {
    std::string data;
    std::size_t sent = 0;
    bool finish = true;     // ends with a FIN
    bool fin_sent = false;  // done: its FIN sent, or all of it when it has none
};

struct Peer {
    sockaddr_storage address{};
    socklen_t size = 0;
    bool operator<(const Peer& other) const {
        // Comparing the sizes first means memcmp sees equal lengths, and IPv4 and IPv6 addresses
        // do not mix.
        if (size != other.size) return size < other.size;
        return std::memcmp(&address, &other.address, size) < 0;
    }
};

}  // namespace

// Four bytes, most significant first: 258 becomes 0, 0, 1, 2.
std::string length_prefix(std::uint32_t size) {
    std::string out(4, '\0');
    out[0] = static_cast<char>(size >> 24);
    out[1] = static_cast<char>(size >> 16);
    out[2] = static_cast<char>(size >> 8);
    out[3] = static_cast<char>(size);
    return out;
}

// A body of "abc" becomes the bytes 0, 0, 0, 3 followed by abc, seven in all.
std::string framed(std::string_view body) {
    return length_prefix(static_cast<std::uint32_t>(body.size())) + std::string(body);
}

// The server thread owns the connections and both packet buffers; the destructor touches the
// connections only after joining it.
struct QuicTestServer::Impl {
    // ngtcp2 and GnuTLS hold raw pointers to this object and to ref inside it, so it must not
    // move. The map therefore stores it through a unique_ptr.
    struct Connection {
        Impl* server = nullptr;
        Peer peer;
        QuicServerScript script;
        ngtcp2_crypto_conn_ref ref{};
        ngtcp2_conn* conn = nullptr;
        gnutls_session_t session = nullptr;

        std::string auth_in;
        bool replied = false;
        OutStream reply;
        std::int64_t auth_stream = -1;
        std::uint64_t reply_acked = 0;

        std::size_t next_script_stream = 0;
        std::map<std::int64_t, OutStream> sending;  // by stream ID: opened, not yet fully sent
        int resets_done = 0;
        std::set<std::int64_t> reset_ids;  // reset before any data, not yet closed
        int held_open = 0;                 // opened of those that never finish
        std::size_t streams_closed = 0;
        std::vector<std::int64_t> closed_ids;  // forgotten at the next turn, not inside ngtcp2's calls
        bool dead = false;

        ~Connection() {
            // The ngtcp2 connection refers to the TLS session, so it goes first.
            if (conn) ngtcp2_conn_del(conn);
            if (session) gnutls_deinit(session);
        }
    };

    std::vector<QuicServerScript> scripts;
    gnutls_certificate_credentials_t credentials = nullptr;
    int fd = -1;
    sockaddr_storage local{};
    socklen_t local_size = 0;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::thread thread;
    std::map<Peer, std::unique_ptr<Connection>> connections;

    // Guards the four fields below, which the server thread writes and the public getters read
    // from other threads.
    mutable std::mutex mutex;
    int connection_count = 0;
    std::vector<std::string> auth_lines;
    int stopped = 0;
    // The highest count reached by a single connection, not a sum.
    int held_open = 0;

    // One buffer each is enough for all connections, because just the server thread uses them, one
    // packet at a time. 65536 bytes hold any UDP datagram.
    std::array<std::uint8_t, 65536> rx{};
    std::array<std::uint8_t, 1500> tx{};

    Impl(const std::string& cert_file, const std::string& key_file, std::vector<QuicServerScript> s,
         const std::string& address, std::uint16_t wanted_port)
        : scripts(std::move(s)) {
        // At least one script must exist, because accept picks an index up to size() - 1, which
        // would wrap around for an empty list.
        if (scripts.empty()) scripts.emplace_back();
        gnutls_certificate_allocate_credentials(&credentials);
        if (gnutls_certificate_set_x509_key_file(credentials, cert_file.c_str(), key_file.c_str(),
                                                 GNUTLS_X509_FMT_PEM) < 0) {
            throw std::runtime_error("cannot load the server certificate");
        }
        bool v6 = address.find(':') != std::string::npos;
        // Non-blocking, so that receive can read until the socket is empty and then return.
        fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        if (fd < 0) throw std::runtime_error("cannot open a UDP socket");
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_storage bind_to{};
        socklen_t bind_size = 0;
        if (v6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&bind_to);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(wanted_port);
            inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr);
            bind_size = sizeof(sockaddr_in6);
        } else {
            auto* in4 = reinterpret_cast<sockaddr_in*>(&bind_to);
            in4->sin_family = AF_INET;
            in4->sin_port = htons(wanted_port);
            inet_pton(AF_INET, address.c_str(), &in4->sin_addr);
            bind_size = sizeof(sockaddr_in);
        }
        if (bind(fd, reinterpret_cast<sockaddr*>(&bind_to), bind_size) != 0) {
            close(fd);
            throw std::runtime_error("cannot bind the server socket on " + address);
        }
        local_size = sizeof local;
        // For a wanted port of 0 the kernel has chosen one, which is read back here. The local
        // address is also part of every path given to ngtcp2.
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size);
        port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
        // Started last, since the thread uses the fields set above. The socket is already bound,
        // so datagrams sent as soon as the constructor returns wait in its buffer.
        thread = std::thread([this] { run(); });
    }

    // The thread notices the flag within about one poll. After the join nothing else uses the
    // connections, and the credentials are freed last because the sessions refer to them.
    ~Impl() {
        stopping = true;
        thread.join();
        connections.clear();
        close(fd);
        gnutls_certificate_free_credentials(credentials);
    }

    void run() {
        while (!stopping) {
            ngtcp2_tstamp now = timestamp();
            // Waits at most 10 ms even when no timer is due, so that stopping is noticed soon.
            ngtcp2_tstamp next = now + 10 * NGTCP2_MILLISECONDS;
            for (auto& [peer, c] : connections) next = std::min(next, ngtcp2_conn_get_expiry(c->conn));
            // Rounded up to whole milliseconds, so that poll does not wake before the timer: 2.3
            // ms left gives a wait of 3.
            int wait_ms =
                next > now ? static_cast<int>((next - now + NGTCP2_MILLISECONDS - 1) / NGTCP2_MILLISECONDS) : 0;
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, wait_ms);
            receive();
            now = timestamp();
            for (auto& [peer, c] : connections) {
                if (c->dead) continue;
                // A failing expiry ends the connection; an idle timeout arrives this way.
                if (ngtcp2_conn_get_expiry(c->conn) <= now && ngtcp2_conn_handle_expiry(c->conn, now) != 0) {
                    c->dead = true;
                    continue;
                }
                serve(*c);
            }
            // Dead connections are removed after the loop, since erasing inside it would
            // invalidate its iterator.
            std::erase_if(connections, [](const auto& entry) { return entry.second->dead; });
        }
    }

    void receive() {
        // The limit per turn keeps a stream of datagrams from holding up timers and sending.
        for (int i = 0; i < 256; ++i) {
            Peer peer;
            // recvfrom reads this as the buffer size and overwrites it with the address length, so
            // it is set anew for each datagram.
            peer.size = sizeof peer.address;
            ssize_t size =
                recvfrom(fd, rx.data(), rx.size(), 0, reinterpret_cast<sockaddr*>(&peer.address), &peer.size);
            if (size < 0) return;
            auto found = connections.find(peer);
            Connection* c = nullptr;
            // A dead connection may still be in the map until the end of the turn. A packet from
            // its address is then treated as a new client's.
            if (found == connections.end() || found->second->dead) {
                if (found != connections.end()) connections.erase(found);
                c = accept(peer, static_cast<std::size_t>(size));
                if (!c) continue;
            } else {
                c = found->second.get();
            }
            ngtcp2_path path{{reinterpret_cast<sockaddr*>(&local), local_size},
                             {reinterpret_cast<sockaddr*>(&c->peer.address), c->peer.size},
                             nullptr};
            ngtcp2_pkt_info info{};
            int rv =
                ngtcp2_conn_read_pkt(c->conn, &path, &info, rx.data(), static_cast<std::size_t>(size), timestamp());
            if (rv != 0) {
                // Draining means the peer has closed the connection, and nothing may be sent to it
                // any more. For other errors the client is told the reason: the TLS alert if the
                // handshake failed with one, else the code ngtcp2 maps the error to.
                if (rv != NGTCP2_ERR_DRAINING) {
                    ngtcp2_connection_close_error close;
                    ngtcp2_connection_close_error_default(&close);
                    if (rv == NGTCP2_ERR_CRYPTO && ngtcp2_conn_get_tls_alert(c->conn) != 0) {
                        ngtcp2_connection_close_error_set_transport_error_tls_alert(
                            &close, ngtcp2_conn_get_tls_alert(c->conn), nullptr, 0);
                    } else {
                        ngtcp2_connection_close_error_set_transport_error_liberr(&close, rv, nullptr, 0);
                    }
                    send_close(*c, close);
                }
                c->dead = true;
            }
        }
    }

    Connection* accept(const Peer& peer, std::size_t size) {
        ngtcp2_pkt_hd header;
        // Drops a packet that cannot start a connection, such as a late one for a connection
        // already forgotten.
        if (ngtcp2_accept(&header, rx.data(), size) != 0) return nullptr;
        auto c = std::make_unique<Connection>();
        c->server = this;
        c->peer = peer;
        int index;
        {
            std::lock_guard lock(mutex);
            // Counted before the connection is set up, so an attempt that fails below still uses
            // up its place in the script list.
            index = connection_count++;
        }
        // The last script repeats: with two scripts, connections 0, 1, 2 and 3 get scripts 0, 1, 1
        // and 1. The copy lets serve move strings out of it.
        c->script = scripts[std::min<std::size_t>(static_cast<std::size_t>(index), scripts.size() - 1)];

        ngtcp2_callbacks callbacks{};
        callbacks.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
        callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
        callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
        callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
        callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
        callbacks.recv_stream_data = on_stream_data;
        callbacks.acked_stream_data_offset = on_acked;
        callbacks.stream_close = on_stream_close;
        callbacks.rand = random_bytes;
        callbacks.get_new_connection_id = new_connection_id;
        callbacks.update_key = ngtcp2_crypto_update_key_cb;
        callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
        callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
        callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
        callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;

        ngtcp2_settings settings;
        ngtcp2_settings_default(&settings);
        settings.initial_ts = timestamp();

        ngtcp2_transport_params params;
        ngtcp2_transport_params_default(&params);
        // The client may open one bidirectional stream, for its authentication, and no
        // unidirectional ones.
        params.initial_max_streams_bidi = 1;
        params.initial_max_streams_uni = 0;
        // These are starting windows; on_stream_data extends both as bytes arrive.
        params.initial_max_stream_data_bidi_remote = 64 * 1024;
        params.initial_max_data = 1024 * 1024;
        params.max_idle_timeout = static_cast<ngtcp2_duration>(c->script.idle_timeout.count()) * NGTCP2_MILLISECONDS;
        // The client checks that this matches the destination ID of its first packet, and fails
        // the handshake otherwise.
        params.original_dcid = header.dcid;

        ngtcp2_cid scid;
        scid.datalen = 18;
        (void)gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen);

        ngtcp2_path path{{reinterpret_cast<sockaddr*>(&local), local_size},
                         {reinterpret_cast<sockaddr*>(&c->peer.address), c->peer.size},
                         nullptr};
        if (ngtcp2_conn_server_new(&c->conn, &header.scid, &scid, &path, header.version, &callbacks, &settings, &params,
                                   nullptr, c.get()) != 0) {
            c->conn = nullptr;
            return nullptr;
        }
        if (c->script.keep_alive.count() > 0) {
            ngtcp2_conn_set_keep_alive_timeout(
                c->conn, static_cast<ngtcp2_duration>(c->script.keep_alive.count()) * NGTCP2_MILLISECONDS);
        }
        gnutls_init(&c->session, GNUTLS_SERVER | GNUTLS_NO_AUTO_SEND_TICKET);
        gnutls_priority_set_direct(c->session, PRIORITY, nullptr);
        ngtcp2_crypto_gnutls_configure_server_session(c->session);
        // GnuTLS callbacks know just the session. Its pointer leads to ref, and this function
        // leads from there to the ngtcp2 connection.
        c->ref.get_conn = [](ngtcp2_crypto_conn_ref* ref) { return static_cast<Connection*>(ref->user_data)->conn; };
        c->ref.user_data = c.get();
        gnutls_session_set_ptr(c->session, &c->ref);
        gnutls_credentials_set(c->session, GNUTLS_CRD_CERTIFICATE, credentials);
        if (!c->script.alpn.empty()) {
            gnutls_datum_t protocol{reinterpret_cast<unsigned char*>(c->script.alpn.data()),
                                    static_cast<unsigned>(c->script.alpn.size())};
            gnutls_alpn_set_protocols(c->session, &protocol, 1, 0);
        }
        ngtcp2_conn_set_tls_native_handle(c->conn, c->session);

        // The raw pointer is taken before the move empties the unique_ptr.
        Connection* raw = c.get();
        connections[peer] = std::move(c);
        return raw;
    }

    static int on_stream_data(ngtcp2_conn* conn, std::uint32_t, std::int64_t stream_id, std::uint64_t,
                              const std::uint8_t* data, std::size_t size, void* user_data, void*) {
        auto* c = static_cast<Connection*>(user_data);
        // Every byte received is credited back at once, on the stream and on the connection, so
        // that a long input does not stall the client. This happens even for bytes ignored below.
        ngtcp2_conn_extend_max_stream_offset(conn, stream_id, size);
        ngtcp2_conn_extend_max_offset(conn, size);
        if (c->replied) return 0;
        c->auth_stream = stream_id;
        c->auth_in.append(reinterpret_cast<const char*>(data), size);
        // The line may arrive in pieces, so the search runs over all that has been collected. It
        // is stored without its newline, and whatever follows the newline is not used.
        std::size_t end = c->auth_in.find('\n');
        if (end == std::string::npos) return 0;
        {
            std::lock_guard lock(c->server->mutex);
            c->server->auth_lines.push_back(c->auth_in.substr(0, end));
        }
        c->replied = true;
        // Queues the reply without sending it: the next serve in this turn calls write, outside
        // ngtcp2's callback.
        c->reply.data = c->script.auth_reply;
        return 0;
    }

    static int on_acked(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t, std::uint64_t size, void* user_data,
                        void*) {
        auto* c = static_cast<Connection*>(user_data);
        if (stream_id == c->auth_stream) c->reply_acked += size;
        return 0;
    }

    static int on_stream_close(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t stream_id, std::uint64_t,
                               void* user_data, void*) {
        auto* c = static_cast<Connection*>(user_data);
        // The client's authentication stream is not one of the scripted streams, so its end is not
        // counted.
        if (!ngtcp2_conn_is_local_stream(conn, stream_id)) return 0;
        // Streams reset on purpose are not counted either; otherwise streams_closed would pass the
        // number of scripted streams and the equality test in serve would fail.
        if (c->reset_ids.erase(stream_id) != 0) return 0;
        ++c->streams_closed;
        c->closed_ids.push_back(stream_id);
        // An error code means the stream was cut short instead of ending normally, as when the
        // client asks the server to stop sending.
        if (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) {
            std::lock_guard lock(c->server->mutex);
            ++c->server->stopped;
        }
        return 0;
    }

    // Runs once per turn for each live connection, even before authentication, because write also
    // sends the handshake packets and acknowledgements.
    void serve(Connection& c) {
        for (std::int64_t id : c.closed_ids) c.sending.erase(id);
        c.closed_ids.clear();
        if (c.replied) {
            while (c.resets_done < c.script.reset_unopened) {
                std::int64_t stream_id = -1;
                // Opening fails while the client allows no more streams. The counters stay as they
                // are, so the next turn goes on from the same place.
                if (ngtcp2_conn_open_uni_stream(c.conn, &stream_id, nullptr) != 0) break;
                c.reset_ids.insert(stream_id);
                ngtcp2_conn_shutdown_stream_write(c.conn, stream_id, 0);
                ++c.resets_done;
            }
            // Scripted streams wait until all resets are done, so the reset streams get the lower
            // stream IDs.
            while (c.resets_done == c.script.reset_unopened && c.next_script_stream < c.script.streams.size()) {
                std::int64_t stream_id = -1;
                if (ngtcp2_conn_open_uni_stream(c.conn, &stream_id, nullptr) != 0) break;
                const std::size_t index = c.next_script_stream++;
                OutStream& out = c.sending[stream_id];
                out.data = std::move(c.script.streams[index]);
                // A stream listed in unfinished sends its bytes but no FIN, and so stays open.
                out.finish = std::find(c.script.unfinished.begin(), c.script.unfinished.end(), index) ==
                    c.script.unfinished.end();
                if (!out.finish) note_held_open(c);
            }
        }
        write(c);
        if (c.dead || !c.script.close_when_done || !c.replied) return;
        // Closing waits for acknowledgement, not just sending, since a close sent earlier could
        // make the client lose data. With three scripted streams, all three must be opened and
        // closed and the whole reply acknowledged. A stream without a FIN holds this back until it
        // closes in another way.
        bool reply_delivered = c.reply_acked >= c.reply.data.size();
        if (reply_delivered && c.next_script_stream == c.script.streams.size() &&
            c.streams_closed == c.script.streams.size()) {
            ngtcp2_connection_close_error close;
            ngtcp2_connection_close_error_default(&close);
            ngtcp2_connection_close_error_set_application_error(&close, 0, nullptr, 0);
            send_close(c, close);
            c.dead = true;
        }
    }

    void note_held_open(Connection& c) {
        ++c.held_open;
        std::lock_guard lock(mutex);
        // Connections that hold two and three streams leave 3 here, not 5.
        held_open = std::max(held_open, c.held_open);
    }

    // Sends packets until ngtcp2 has nothing more to send or may not send now. Each round offers
    // one stream: the reply first, then the scripted streams in order of their IDs.
    void write(Connection& c) {
        ngtcp2_tstamp now = timestamp();
        ngtcp2_path_storage path;
        ngtcp2_path_storage_zero(&path);
        ngtcp2_pkt_info info{};
        // Streams that cannot go on during this call. The list is local, so a stream held back by
        // flow control is tried again on the next turn.
        std::vector<std::int64_t> blocked;
        for (;;) {
            std::int64_t stream_id = -1;
            OutStream* out = nullptr;
            bool fin = false;
            if (c.replied && !c.reply.fin_sent &&
                std::find(blocked.begin(), blocked.end(), c.auth_stream) == blocked.end() &&
                (c.reply.sent < c.reply.data.size() || c.script.end_auth_stream)) {
                stream_id = c.auth_stream;
                out = &c.reply;
                fin = c.script.end_auth_stream;
            } else {
                for (auto& [id, stream] : c.sending) {
                    if (stream.fin_sent || std::find(blocked.begin(), blocked.end(), id) != blocked.end()) continue;
                    stream_id = id;
                    out = &stream;
                    fin = stream.finish;
                    break;
                }
            }
            ngtcp2_vec data{};
            std::size_t count = 0;
            // With no bytes left count stays 0, which can still send a bare FIN. With no stream at
            // all the ID is -1, and ngtcp2 writes just its own frames, such as acknowledgements.
            if (out && out->sent < out->data.size()) {
                data.base = reinterpret_cast<std::uint8_t*>(out->data.data()) + out->sent;
                data.len = out->data.size() - out->sent;
                count = 1;
            }
            // The MORE flag lets ngtcp2 put data of several streams into one packet before it is
            // finished.
            std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE | (fin ? NGTCP2_WRITE_STREAM_FLAG_FIN : 0);
            // Stays -1 when no stream data was put in the packet; 0 is a real result, for an empty
            // frame that carries just the FIN.
            ngtcp2_ssize taken = -1;
            ngtcp2_ssize size = ngtcp2_conn_writev_stream(c.conn, &path.path, &info, tx.data(), tx.size(), &taken,
                                                          flags, stream_id, &data, count, now);
            // If 1100 of 2000 bytes are taken, sent becomes 1100 and the next round offers the
            // other 900.
            auto advance = [&] {
                if (!out || taken < 0) return;
                out->sent += static_cast<std::size_t>(taken);
                if (fin && out->sent == out->data.size()) out->fin_sent = true;
                // Without a FIN a stream is done once its bytes are out.
                if (!fin && out->sent == out->data.size()) out->fin_sent = true;
            };
            if (size < 0) {
                // Not a failure: the packet in tx has room left, and the next call must continue
                // it with the same buffer. Nothing is sent yet.
                if (size == NGTCP2_ERR_WRITE_MORE) {
                    advance();
                    continue;
                }
                if (size == NGTCP2_ERR_STREAM_DATA_BLOCKED || size == NGTCP2_ERR_STREAM_SHUT_WR ||
                    size == NGTCP2_ERR_STREAM_NOT_FOUND) {
                    blocked.push_back(stream_id);
                    // Flow control is temporary, but a stream that is shut or gone cannot take
                    // data again, so it is marked as done for good.
                    if (size != NGTCP2_ERR_STREAM_DATA_BLOCKED && out) out->fin_sent = true;
                    continue;
                }
                c.dead = true;
                return;
            }
            advance();
            // Zero means there is nothing to send or congestion control forbids it for now; a
            // later turn tries again.
            if (size == 0) break;
            // The result is not needed: a datagram that fails to leave looks like a lost packet,
            // and QUIC recovers from that.
            sendto(fd, tx.data(), static_cast<std::size_t>(size), 0, reinterpret_cast<sockaddr*>(&c.peer.address),
                   c.peer.size);
        }
        // Tells ngtcp2 when this burst went out, which it uses to pace the next one.
        ngtcp2_conn_update_pkt_tx_time(c.conn, now);
    }

    void send_close(Connection& c, const ngtcp2_connection_close_error& close) {
        // A close goes out once, and a draining connection must stay silent.
        if (ngtcp2_conn_is_in_closing_period(c.conn) || ngtcp2_conn_is_in_draining_period(c.conn)) return;
        ngtcp2_path_storage path;
        ngtcp2_path_storage_zero(&path);
        ngtcp2_pkt_info info{};
        ngtcp2_ssize size =
            ngtcp2_conn_write_connection_close(c.conn, &path.path, &info, tx.data(), tx.size(), &close, timestamp());
        if (size > 0) {
            sendto(fd, tx.data(), static_cast<std::size_t>(size), 0, reinterpret_cast<sockaddr*>(&c.peer.address),
                   c.peer.size);
        }
    }
};

// Throws std::runtime_error if the certificate cannot be loaded or the socket cannot be opened or
// bound; otherwise the server is already running on return.
QuicTestServer::QuicTestServer(std::string cert_file, std::string key_file, std::vector<QuicServerScript> scripts,
                               std::string address, std::uint16_t port)
    : impl_(std::make_unique<Impl>(cert_file, key_file, std::move(scripts), address, port)) {}

// Defined here because destroying the unique_ptr needs the complete Impl.
QuicTestServer::~QuicTestServer() = default;

// Needs no lock, since the port is set before the thread starts and does not change afterwards.
std::uint16_t QuicTestServer::port() const { return impl_->port; }

int QuicTestServer::connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connection_count;
}

// Returns a copy made under the lock, so the caller can keep it while the server adds lines.
std::vector<std::string> QuicTestServer::auth_lines() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->auth_lines;
}

int QuicTestServer::streams_stopped() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->stopped;
}

int QuicTestServer::held_open_streams() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->held_open;
}

}  // namespace qw::testkit
