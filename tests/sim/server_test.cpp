// The simulator's feed server (server.hpp), run in this process on a free
// loopback port and read by real WebSocket clients. The program around it
// is sim_cli_test.cpp's.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "market.hpp"
#include "record.hpp"
#include "server.hpp"
#include "testkit/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

// The server on an io_context of its own, run by one thread, on a free
// loopback port; stopped as the program stops it on SIGTERM.
struct RunningServer {
    explicit RunningServer(qw::sim::ServerOptions options) {
        options.port = 0;
        auto started = qw::sim::start_server(io, options, asio::ip::address_v4::loopback());
        if (!started) {
            ADD_FAILURE() << started.error().message;
            return;
        }
        server = std::move(*started);
        thread = std::thread([this] { io.run(); });
    }
    ~RunningServer() {
        if (!server) return;
        asio::post(io, [this] { qw::sim::stop(*server); });
        thread.join();
        server.reset();  // before the io_context
    }
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;

    std::uint16_t port() const { return server ? qw::sim::port(*server) : 0; }

    asio::io_context io;
    qw::sim::ServerPtr server;
    std::thread thread;
};

// Polls `condition` until it holds or `limit` passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// One client's reading: up to `want` messages, or all that come within `quiet` of the last.
struct Reading {
    std::string target = "/api/ws/scanner";
    std::size_t want = 2;
    std::vector<std::string> messages;
    beast::error_code error;
    bool handshake_ok = false;
};

asio::awaitable<void> read_feed(std::uint16_t port, Reading& r) {
    websocket::stream<beast::tcp_stream> ws(co_await asio::this_coro::executor);
    auto [ec] = co_await beast::get_lowest_layer(ws).async_connect(
        tcp::endpoint(asio::ip::address_v4::loopback(), port), nothrow);
    if (!ec) std::tie(ec) = co_await ws.async_handshake("127.0.0.1", r.target, nothrow);
    if (ec) {
        r.error = ec;
        co_return;
    }
    r.handshake_ok = true;
    beast::flat_buffer buffer;
    while (r.messages.size() < r.want) {
        auto [read_ec, n] = co_await ws.async_read(buffer, nothrow);
        if (read_ec) {
            r.error = read_ec;
            co_return;
        }
        r.messages.push_back(beast::buffers_to_string(buffer.data()));
        buffer.consume(n);
    }
}

// Runs all readings at once; whatever has not finished after `limit` is cut off.
void read_all(std::uint16_t port, std::vector<Reading>& readings, std::chrono::milliseconds limit = 10s) {
    asio::io_context ioc;
    for (auto& r : readings) asio::co_spawn(ioc, read_feed(port, r), asio::detached);
    ioc.run_for(limit);
}

template <class T>
const T* as(const std::string& text) {
    static std::optional<qw::WsMessage> decoded;
    decoded = qw::decode_message(text);
    return decoded ? std::get_if<T>(&*decoded) : nullptr;
}

TEST(SimServer, ListensOnLoopbackOnly) {
    for (const char* host : {"0.0.0.0", "192.0.2.1", "::", "example.com", ""}) {
        auto address = qw::sim::loopback_address(host);
        ASSERT_FALSE(address) << host;
        EXPECT_NE(address.error().message.find(std::string("\"") + host + "\""), std::string::npos)
            << address.error().message;
    }
    for (const char* host : {"127.0.0.1", "::1", "localhost"}) {
        auto address = qw::sim::loopback_address(host);
        ASSERT_TRUE(address) << host;
        EXPECT_TRUE(address->is_loopback()) << host;
    }
}

TEST(SimServer, SaysWhereItListens) {
    RunningServer running({.is_static = true});
    ASSERT_NE(running.port(), 0);
    EXPECT_EQ(qw::sim::feed_url(*running.server),
              "ws://127.0.0.1:" + std::to_string(running.port()) + "/api/ws/scanner");
}

TEST(SimServer, SendsSnapshotAfterHoursThenUpdates) {
    RunningServer running({.seed = 3, .symbols = 400, .rate = 2000});
    const std::uint16_t port = running.port();
    ASSERT_NE(port, 0);

    std::vector<Reading> readings(1);
    readings[0].target = "/api/ws/scanner?api_key=secret";
    readings[0].want = 40;
    read_all(port, readings);
    const auto& got = readings[0].messages;
    ASSERT_EQ(got.size(), 40u) << readings[0].error.message();

    const auto* snapshot = as<qw::Snapshot>(got[0]);
    ASSERT_TRUE(snapshot) << got[0].substr(0, 200);
    std::set<std::string> syms;
    for (const auto& row : snapshot->symbols) syms.insert(row.sym);
    EXPECT_EQ(syms.size(), 400u);

    const auto* ah = as<qw::AfterHoursGainers>(got[1]);
    ASSERT_TRUE(ah);
    EXPECT_GE(ah->symbols.size(), 20u);
    EXPECT_LE(ah->symbols.size(), 40u);

    std::size_t single = 0, multi = 0;
    for (std::size_t i = 2; i < got.size(); ++i) {
        const auto* update = as<qw::Update>(got[i]);
        ASSERT_TRUE(update) << got[i].substr(0, 200);
        ASSERT_FALSE(update->symbols.empty());
        for (const auto& row : update->symbols) EXPECT_TRUE(syms.count(row.sym)) << row.sym;
        (update->symbols.size() == 1 ? single : multi) += 1;
    }
    EXPECT_GT(single, 0u);
    EXPECT_GT(multi, 0u);
}

// With --static the screen a client builds depends on the seed alone.
TEST(SimServer, StaticMarketIsTheSameForEveryClientAndRun) {
    std::vector<std::string> first_run;
    for (int run = 0; run < 2; ++run) {
        RunningServer running({.seed = 11, .symbols = 300, .is_static = true});
        const std::uint16_t port = running.port();
        ASSERT_NE(port, 0);
        std::vector<Reading> readings(2);
        for (auto& r : readings) r.want = 3;  // a third message must not come
        read_all(port, readings, 600ms);
        for (const auto& r : readings) {
            ASSERT_EQ(r.messages.size(), 2u);
            ASSERT_TRUE(as<qw::Snapshot>(r.messages[0]));
            ASSERT_TRUE(as<qw::AfterHoursGainers>(r.messages[1]));
        }
        EXPECT_EQ(readings[0].messages, readings[1].messages);
        if (run == 0)
            first_run = readings[0].messages;
        else
            EXPECT_EQ(first_run, readings[0].messages);
    }
}

TEST(SimServer, OtherPathsAreNotFound) {
    RunningServer running({.symbols = 10, .is_static = true});
    const std::uint16_t port = running.port();
    ASSERT_NE(port, 0);
    std::vector<Reading> readings(3);
    readings[0].target = "/";
    readings[1].target = "/api/ws/scanner/more";
    readings[2].target = "/api/ws/scanner?api_key=&x=1";
    read_all(port, readings);
    EXPECT_FALSE(readings[0].handshake_ok);
    EXPECT_FALSE(readings[1].handshake_ok);
    EXPECT_TRUE(readings[2].handshake_ok);
    EXPECT_EQ(readings[2].messages.size(), 2u);
}

// A client that stops reading is cut off once it is too far behind; the
// server stays up for everybody else.
TEST(SimServer, DropsAClientThatFallsBehind) {
    RunningServer running({.symbols = 2000, .rate = 30000, .max_queue = 200});
    const std::uint16_t port = running.port();
    ASSERT_NE(port, 0);

    asio::io_context ioc;
    websocket::stream<tcp::socket> slow(ioc);
    slow.next_layer().open(tcp::v4());
    slow.next_layer().set_option(asio::socket_base::receive_buffer_size(4096));
    slow.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    slow.handshake("127.0.0.1", "/api/ws/scanner");

    // Once the socket buffers and then the queue are full the server says so
    // and gives up; the stream then ends after whatever was still in flight.
    ASSERT_TRUE(eventually([&] { return qw::sim::clients_dropped(*running.server) > 0; }));
    std::size_t messages = 0;
    beast::error_code end;
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
            beast::flat_buffer buffer;
            for (;;) {
                auto [ec, n] = co_await slow.async_read(buffer, nothrow);
                if (ec) {
                    end = ec;
                    co_return;
                }
                buffer.consume(n);
                ++messages;
            }
        },
        asio::detached);
    ioc.run_for(10s);
    // How much of the stream got through first depends on the socket buffers.
    EXPECT_TRUE(end) << "still connected after " << messages << " messages";

    std::vector<Reading> readings(1);
    read_all(port, readings);
    ASSERT_EQ(readings[0].messages.size(), 2u) << readings[0].error.message();
    EXPECT_TRUE(as<qw::Snapshot>(readings[0].messages[0]));
    EXPECT_EQ(qw::sim::clients_dropped(*running.server), 1u);
}

// ---------------------------------------------------------------------------
// --replay

// A folder of the test's own.
struct TempDir : qw::testkit::TempDir {
    TempDir() : qw::testkit::TempDir("qw-replay") {}
};

void write_file(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

// A recording of `texts`, each at its time.
std::string recording(const std::vector<qw::record::RecordedText>& texts) {
    std::string out = qw::record::header_line({"quotewall test", "ws", "feed.example", "2025-03-14T13:30:00.125Z"});
    for (const auto& t : texts) qw::record::append_text_line(out, t.ms, t.text);
    return out;
}

const std::vector<qw::record::RecordedText> RECORDED = {
    {0, R"({"type":"snapshot","symbols":[]})"},
    {0, "not a feed message, kept as it came"},
    {200, R"({"type":"ping"})"},
    {800, R"({"type":"afterhours","symbols":[]})"},
};

std::vector<std::string> texts_of(const std::vector<qw::record::RecordedText>& recorded) {
    std::vector<std::string> texts;
    for (const auto& r : recorded) texts.push_back(r.text);
    return texts;
}

// Every client gets the whole recording from its start, in order, at the
// recorded pace times --speed: never sooner.
TEST(SimReplay, PlaysTheRecordingToEachClientFromItsStart) {
    TempDir dir;
    const std::string path = dir.file("day.jsonl");
    write_file(path, recording(RECORDED));
    RunningServer running({.symbols = 0, .replay = path, .speed = 2});
    const std::uint16_t port = running.port();
    ASSERT_NE(port, 0);

    for (int client = 0; client < 2; ++client) {
        std::vector<Reading> readings(1);
        readings[0].want = RECORDED.size() + 1;  // no more may come
        const auto started = std::chrono::steady_clock::now();
        read_all(port, readings, 1500ms);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(readings[0].messages, texts_of(RECORDED)) << "client " << client;
        EXPECT_GE(took, 400ms);  // the last text is due 800 ms / 2 after the start
    }
}

TEST(SimReplay, LoopStartsOverAndCompressedRecordingsPlay) {
    TempDir dir;
    const std::string path = dir.file("day.jsonl.zst");
    {
        auto recorder = qw::record::Recorder::open(path, {"quotewall test", "ws", "feed.example", ""});
        ASSERT_TRUE(recorder) << recorder.error().message;
        for (const auto& r : RECORDED) (*recorder)->record(r.text);
        ASSERT_EQ((*recorder)->finish().state, qw::record::RecordingStatus::State::Finished);
    }
    RunningServer running({.symbols = 0, .replay = path, .speed = 100, .loop = true});
    const std::uint16_t port = running.port();
    ASSERT_NE(port, 0);
    std::vector<Reading> readings(1);
    readings[0].want = 3 * RECORDED.size();
    read_all(port, readings);
    std::vector<std::string> expected;
    for (int round = 0; round < 3; ++round) {
        for (const auto& text : texts_of(RECORDED)) expected.push_back(text);
    }
    EXPECT_EQ(readings[0].messages, expected);
}

// A file that is not a recording is refused before anything is served, with
// the file and the line in the message.
TEST(SimReplay, RefusesWhatIsNotARecordingNamingTheLine) {
    const std::string good = recording(RECORDED);
    const struct {
        std::string data;
        std::string line;
    } cases[] = {
        {"symbol,last\nABC,1.5\n", "line 1: "},
        {"", "line 1: "},
        {good + "{\"ms\":900}\n", "line 6: "},
        {good + "{\"ms\":10,\"text\":\"back in time\"}\n", "line 6: "},
        {good.substr(0, good.find('\n') + 1) + "hello\n" + good.substr(good.find('\n') + 1), "line 2: "},
    };
    TempDir dir;
    const std::string path = dir.file("notes.txt");
    for (const auto& c : cases) {
        write_file(path, c.data);
        qw::Status checked = qw::sim::check_recording(path);
        ASSERT_FALSE(checked) << c.line;
        EXPECT_NE(checked.error().message.find(path + ": " + c.line), std::string::npos) << checked.error().message;
    }
}

}  // namespace
