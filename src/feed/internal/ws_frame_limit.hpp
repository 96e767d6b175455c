// Inside the feed module: the WebSocket frame limit. Beast limits whole
// messages only, so this layer, placed between the WebSocket stream and the
// transport, follows the frame headers in the incoming bytes and fails the
// read that brings a frame header over the limit. It skips the HTTP upgrade
// response first, which arrives on the same stream. Being the layer the
// WebSocket stream tears down through, it also tells its owner when that
// begins (the moment the connection is given up), and keeps the WebSocket
// layer's verdict on the connection when its owner cuts the teardown short.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>

#include "feed.hpp"

namespace qw {

// Follows the frame boundaries of a server-to-client byte stream that starts
// with the HTTP response. Bytes may come in any split.
class FrameScanner {
public:
    explicit FrameScanner(std::uint64_t frame_max = WS_FRAME_MAX) : frame_max_(frame_max) {}

    // False once a frame header announcing more than the limit has been seen.
    bool scan(const unsigned char* bytes, std::size_t size);

private:
    enum class Phase { response, header, payload };

    std::size_t header_length() const;
    void end_of_header();

    std::uint64_t frame_max_;
    Phase phase_ = Phase::response;
    std::size_t matched_ = 0;
    std::array<unsigned char, 14> header_{};
    std::size_t header_size_ = 0;
    std::uint64_t payload_left_ = 0;
    bool over_ = false;
};

// The layer also reads ahead in large slices: the WebSocket stream asks for
// at most a small fixed amount per read, which would cost one system call
// (and one TLS read) for every few small messages.
template <class Next>
class FrameLimitStream {
public:
    using executor_type = typename Next::executor_type;

    template <class... Args>
    explicit FrameLimitStream(Args&&... args) : next_(std::forward<Args>(args)...) {}

    Next& next_layer() { return next_; }
    const Next& next_layer() const { return next_; }
    executor_type get_executor() { return next_.get_executor(); }

    // Called when the WebSocket stream starts to tear the transport down: its
    // close frame, in reply or of its own, has gone out.
    void on_teardown(std::function<void()> callback) { on_teardown_ = std::move(callback); }
    void teardown_begins() {
        if (on_teardown_) on_teardown_();
    }

    // Whether a frame over the limit was seen: the reason the connection
    // ended, however its teardown went.
    bool over_limit() const { return over_limit_; }

    // Called by the owner just before it closes the transport under a
    // teardown that takes too long. The teardown then ends as done, not
    // failed: the WebSocket layer reports a teardown's failure in place of
    // why it failed the connection (a text that is not UTF-8, a message over
    // its limit), and that is what the owner must learn.
    void cut_teardown_short() { teardown_cut_short_ = true; }
    bool teardown_cut_short() const { return teardown_cut_short_; }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return next_.async_write_some(buffers, std::forward<Token>(token));
    }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            ReadOp<Buffers>{*this, buffers}, token, next_);
    }

private:
    static constexpr std::size_t READ_AHEAD = 64 * 1024;

    template <class Buffers>
    struct ReadOp {
        FrameLimitStream& stream;
        Buffers buffers;
        bool started = false;
        bool reading = false;

        template <class Self>
        void operator()(Self& self, boost::system::error_code ec = {}, std::size_t size = 0) {
            namespace asio = boost::asio;
            FrameLimitStream& s = stream;
            if (!started) {
                started = true;
                if (s.over_limit_ || s.begin_ < s.end_) {
                    // Never complete inside the initiating call.
                    asio::post(s.next_.get_executor(), std::move(self));
                } else {
                    reading = true;
                    s.next_.async_read_some(asio::buffer(s.ahead_), std::move(self));
                }
                return;
            }
            if (reading) {
                if (ec) {
                    self.complete(ec, 0);
                    return;
                }
                s.begin_ = 0;
                s.end_ = size;
            }
            if (s.over_limit_) {
                self.complete(boost::beast::websocket::error::message_too_big, 0);
                return;
            }
            const std::size_t copied =
                asio::buffer_copy(buffers, asio::buffer(s.ahead_.data() + s.begin_, s.end_ - s.begin_));
            if (!s.scanner_.scan(s.ahead_.data() + s.begin_, copied)) {
                s.over_limit_ = true;
                self.complete(boost::beast::websocket::error::message_too_big, 0);
                return;
            }
            s.begin_ += copied;
            self.complete(boost::system::error_code{}, copied);
        }
    };

    Next next_;
    std::function<void()> on_teardown_;
    FrameScanner scanner_;
    bool over_limit_ = false;
    bool teardown_cut_short_ = false;
    std::vector<unsigned char> ahead_ = std::vector<unsigned char>(READ_AHEAD);
    std::size_t begin_ = 0;  // unread bytes of `ahead_` are [begin_, end_)
    std::size_t end_ = 0;
};

// The WebSocket stream closes its transport through these.
template <class Next>
void teardown(boost::beast::role_type role, FrameLimitStream<Next>& stream, boost::system::error_code& ec) {
    stream.teardown_begins();
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, FrameLimitStream<Next>& stream, Handler&& handler) {
    stream.teardown_begins();
    boost::asio::async_compose<Handler, void(boost::system::error_code)>(
        [&stream, role, started = false](auto& self, boost::system::error_code ec = {}) mutable {
            if (!started) {
                started = true;
                using boost::beast::websocket::async_teardown;
                async_teardown(role, stream.next_layer(), std::move(self));
                return;
            }
            if (stream.teardown_cut_short()) ec = {};
            self.complete(ec);
        },
        handler, stream);  // taken by reference and moved from, as Asio does with a token
}

}  // namespace qw
