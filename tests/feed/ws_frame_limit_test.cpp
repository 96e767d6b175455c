// The WebSocket frame limit: the scanner that follows frame headers through
// the incoming bytes, and the stream layer that fails the read bringing a
// frame over the limit.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "ws_frame_limit.hpp"

namespace qw {
namespace {

const std::string RESPONSE =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

// How a frame header writes its payload length.
enum class Form { bits7, bits16, bits64 };

// A binary frame header (FIN set) announcing `length`, in the given form; a
// masked one carries a mask key, as only a client's frames should.
std::string header(std::uint64_t length, Form form = Form::bits7, bool masked = false) {
    const unsigned char mask_bit = masked ? 0x80 : 0;
    std::string bytes = "\x82";
    auto big_endian = [&](int count) {
        for (int k = count - 1; k >= 0; --k) bytes += static_cast<char>((length >> (8 * k)) & 0xff);
    };
    switch (form) {
    case Form::bits7: bytes += static_cast<char>(mask_bit | length); break;
    case Form::bits16:
        bytes += static_cast<char>(mask_bit | 126);
        big_endian(2);
        break;
    case Form::bits64:
        bytes += static_cast<char>(mask_bit | 127);
        big_endian(8);
        break;
    }
    if (masked) bytes += "\x11\x22\x33\x44";
    return bytes;
}

// Payload bytes that would read as a header announcing 2^64 - 1 bytes if the
// scanner lost its place.
std::string payload(std::size_t size) { return std::string(size, '\xff'); }

std::string frame(std::uint64_t length, Form form = Form::bits7, bool masked = false) {
    return header(length, form, masked) + payload(length);
}

struct ScanCase {
    const char* name;
    std::optional<std::uint64_t> limit;  // the scanner's default (WS_FRAME_MAX) when absent
    std::string bytes;
    bool within;            // the scan ends without a frame over the limit
    bool ends_on_boundary;  // the bytes end between two frames
};

std::vector<ScanCase> scan_cases() {
    const std::uint64_t most = ~std::uint64_t{0};
    return {
        {"7-bit length at the limit", 100, RESPONSE + frame(100), true, true},
        {"7-bit length over the limit", 100, RESPONSE + header(101), false, false},
        {"masked 7-bit length at the limit", 100, RESPONSE + frame(100, Form::bits7, true), true, true},
        {"masked 7-bit length over the limit", 100, RESPONSE + header(101, Form::bits7, true), false, false},
        {"16-bit length at the limit", 1000, RESPONSE + frame(1000, Form::bits16), true, true},
        {"16-bit length over the limit", 1000, RESPONSE + header(1001, Form::bits16), false, false},
        {"masked 16-bit length at the limit", 1000, RESPONSE + frame(1000, Form::bits16, true), true, true},
        {"masked 16-bit length over the limit", 1000, RESPONSE + header(1001, Form::bits16, true), false, false},
        {"64-bit length at the limit", 70000, RESPONSE + frame(70000, Form::bits64), true, true},
        {"64-bit length over the limit", 70000, RESPONSE + header(70001, Form::bits64), false, false},
        {"masked 64-bit length at the limit", 70000, RESPONSE + frame(70000, Form::bits64, true), true, true},
        {"masked 64-bit length over the limit", 70000, RESPONSE + header(70001, Form::bits64, true), false, false},
        {"largest 64-bit length", 70000, RESPONSE + header(most, Form::bits64), false, false},
        {"default limit, header at 16 MiB", std::nullopt, RESPONSE + header(WS_FRAME_MAX, Form::bits64), true, false},
        {"default limit, header at 16 MiB + 1", std::nullopt, RESPONSE + header(WS_FRAME_MAX + 1, Form::bits64), false,
         false},
        {"lengths in longer forms than needed", 100,
         RESPONSE + frame(5, Form::bits64) + frame(3, Form::bits16) + frame(0, Form::bits64), true, true},
        {"empty frames back to back, then one over", 100, RESPONSE + frame(0) + frame(0) + frame(0) + header(101),
         false, false},
        {"several frames, the last one over", 100, RESPONSE + frame(100) + frame(7, Form::bits16) + header(101), false,
         false},
        {"frame bytes inside the response are not frames", 100,
         "HTTP/1.1 101 Switching Protocols\r\nX-Bytes: " + header(most, Form::bits64) + "\r\n\r\n" + frame(1), true,
         true},
        {"a stray CR before the end of the response", 100,
         "HTTP/1.1 101 Switching Protocols\r\nX: 1\r\n\r\r\n\r\n" + frame(2) + header(101), false, false},
        {"an unfinished response hides nothing yet", 100, "HTTP/1.1 101 Switching Protocols\r\n" + header(most), true,
         false},
    };
}

FrameScanner scanner_for(const ScanCase& c) { return c.limit ? FrameScanner(*c.limit) : FrameScanner(); }

const unsigned char* bytes_of(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// After the bytes of a row, a frame over the limit is still seen as one: the
// scanner kept its place. Once over, it stays over.
void expect_in_step(FrameScanner& scanner, const ScanCase& c, const std::string& how) {
    const std::string next = c.within ? header(c.limit.value_or(WS_FRAME_MAX) + 1, Form::bits64) : frame(0);
    if (c.within && !c.ends_on_boundary) return;
    EXPECT_FALSE(scanner.scan(bytes_of(next), next.size())) << c.name << ", " << how;
}

TEST(FrameScanner, FollowsFrameHeadersInEverySplit) {
    for (const ScanCase& c : scan_cases()) {
        const unsigned char* bytes = bytes_of(c.bytes);
        const std::size_t size = c.bytes.size();
        {
            FrameScanner scanner = scanner_for(c);
            EXPECT_EQ(scanner.scan(bytes, size), c.within) << c.name << ", at once";
            expect_in_step(scanner, c, "at once");
        }
        for (std::size_t cut = 0; cut <= size; ++cut) {
            FrameScanner scanner = scanner_for(c);
            const bool first = scanner.scan(bytes, cut);
            const bool second = scanner.scan(bytes + cut, size - cut);
            EXPECT_EQ(second, c.within) << c.name << ", split at " << cut;
            if (second != c.within) break;
            EXPECT_TRUE(first || !second) << c.name << ", split at " << cut << ": over, then back within";
        }
        {
            FrameScanner scanner = scanner_for(c);
            bool last = true;
            for (std::size_t i = 0; i < size; ++i) last = scanner.scan(bytes + i, 1);
            EXPECT_EQ(last, c.within) << c.name << ", byte by byte";
            expect_in_step(scanner, c, "byte by byte");
        }
    }
}

// The layer over a real loopback connection: reads into small buffers get
// the bytes in order, until the read that brings the oversized header fails;
// every later read fails the same way.
TEST(FrameLimitStream, FailsTheReadThatBringsAnOversizedHeader) {
    namespace asio = boost::asio;
    using asio::ip::tcp;
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    FrameLimitStream<tcp::socket> stream(io);
    stream.next_layer().connect(acceptor.local_endpoint());
    tcp::socket server = acceptor.accept();

    const std::string allowed = RESPONSE + frame(125) + frame(300, Form::bits16);
    const std::string sent = allowed + header(WS_FRAME_MAX + 1, Form::bits64);
    asio::write(server, asio::buffer(sent));

    std::string received;
    boost::system::error_code failure;
    for (int reads = 0; !failure && reads < 1000; ++reads) {
        char chunk[7];
        stream.async_read_some(asio::buffer(chunk), [&](boost::system::error_code ec, std::size_t n) {
            failure = ec;
            received.append(chunk, n);
        });
        io.restart();
        io.run();
    }
    EXPECT_EQ(failure, boost::beast::websocket::error::message_too_big);
    EXPECT_EQ(sent.compare(0, received.size(), received), 0) << "the bytes before the failure, unchanged";
    EXPECT_LT(received.size(), sent.size()) << "the read that completes the header delivers nothing";
    EXPECT_GE(received.size(), allowed.size() + 3) << "every read before that one delivered";

    boost::system::error_code again;
    char chunk[7];
    stream.async_read_some(asio::buffer(chunk), [&](boost::system::error_code ec, std::size_t) { again = ec; });
    io.restart();
    io.run();
    EXPECT_EQ(again, boost::beast::websocket::error::message_too_big);
}

}  // namespace
}  // namespace qw
