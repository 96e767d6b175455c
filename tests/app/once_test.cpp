// --once in the test's process: the view's name, the three printed forms over
// a state fed by the real decoder, and the wait for the feed's data with a
// feed that is a thread applying texts as the transports do. The program
// against a real socket is tested end to end (tests/e2e, group Once).

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app.hpp"

namespace {

using namespace std::chrono_literals;

qw::TabSetup two_scans() {
    qw::TabSetup setup;
    setup.scans.push_back({"Runners", {}, {}, {}});
    setup.scans.push_back({"Banks Ünited", {}, {}, {}});
    return setup;
}

TEST(OnceView, FoundByNameInAnyCaseOrByDigit) {
    struct Case {
        const char* name;
        std::size_t tab;
    };
    const Case cases[] = {
        {"volume", 0},
        {"1", 0},
        {"GAINERS", 1},
        {"losers", 2},
        {"Gaps", 3},
        {"active", 4},
        {"hod", 5},
        {"Vol/Min", 6},
        {"7", 6},
        {"all", 7},
        {"8", 7},
        {"9", 8},
        {"ah", 8},
        {"After-Hours", 8},
        {"0", 9},
        {"runners", 9},
        {"RUNNERS", 9},
        {"banks ünited", 10},
        {"BANKS ÜNITED", 10},
    };
    const qw::TabSetup setup = two_scans();
    for (const Case& c : cases) {
        const auto found = qw::find_once_view(c.name, setup);
        ASSERT_TRUE(found) << c.name << ": " << found.error().message;
        EXPECT_EQ(*found, c.tab) << c.name;
    }
}

TEST(OnceView, AnUnknownNameListsTheTabsAndScans) {
    const std::string tabs = "the tabs are volume, gainers, losers, gaps, active, hod, vol/min, all, ah";
    for (const char* name : {"", "10", "gainer", "vol", "after hours", "Runner"}) {
        const auto found = qw::find_once_view(name, two_scans());
        ASSERT_FALSE(found) << name;
        EXPECT_NE(found.error().message.find("unknown tab \"" + std::string(name) + "\""), std::string::npos);
        EXPECT_NE(found.error().message.find(tabs), std::string::npos) << found.error().message;
        EXPECT_NE(found.error().message.find("the scans are \"Runners\", \"Banks Ünited\""), std::string::npos)
            << found.error().message;
    }
    const auto none = qw::find_once_view("0", {});
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().message.find("no scans are set up"), std::string::npos) << none.error().message;
}

// A state holding `texts` as the feed would have left it.
qw::SharedState fed_state(const std::vector<std::string>& texts) {
    qw::SharedState state = qw::make_shared_state(50);
    for (const std::string& text : texts) EXPECT_TRUE(qw::apply_feed_message(state, text)) << text;
    return state;
}

// Symbols that need quoting in CSV and escaping in JSON, numbers at the edges
// of the plain form, absent values; the All tab orders them by symbol.
const std::string TRICKY_SNAPSHOT = R"({"type":"snapshot","symbols":[
 {"sym":"A,B","last":0.85,"chg":null,"vol":9007199254740993,"rvol":1e20,"gap":-0.0001,"hod":1e-8,"hodc":0,
  "dvol":150000000.0,"tc":1,"vpm":0},
 {"sym":"Q\"T","last":12.5,"chg":-4,"vol":0,"gap":null,"hod":13.1,"hodc":7,"dvol":0.1,"tc":1,"vpm":-3},
 {"sym":"L\nF\r","last":1e22,"chg":0.5,"vol":1,"rvol":2.5,"hod":2,"hodc":1,"dvol":1e-7,"tc":1,"vpm":1},
 {"sym":"ZERO","last":0,"vol":5,"hod":0,"hodc":0,"dvol":0,"tc":0,"vpm":0}]})";

const std::string AFTER_HOURS = R"({"type":"afterhours","symbols":[
 {"sym":"NITE","name":"Night, Owl","last":5.5,"prev":5,"chg":10,"vol":120000,"dvol":660000.5}]})";

TEST(OnceText, CsvAndJsonQuoteTextsAndKeepRawNumbers) {
    struct Case {
        std::size_t tab;
        qw::OnceFormat format;
        std::string expected;
    };
    const Case cases[] = {
        {7, qw::OnceFormat::Csv,
         "sym,last,chg,vol,rvol,gap,hod,hodc,dvol,vpm\r\n"
         "\"A,B\",0.85,,9007199254740993,1e+20,-0.0001,1e-08,0,150000000,0\r\n"
         "\"L\nF\r\",1e+22,0.5,1,2.5,,2,1,0.0000001,1\r\n"
         "\"Q\"\"T\",12.5,-4,0,,,13.1,7,0.1,-3\r\n"},
        {7, qw::OnceFormat::Json,
         "[\n"
         R"({"sym":"A,B","last":0.85,"chg":null,"vol":9007199254740993,"rvol":1e+20,"gap":-0.0001,"hod":1e-08,)"
         R"("hodc":0,"dvol":150000000,"vpm":0},)"
         "\n"
         R"({"sym":"L\nF\r","last":1e+22,"chg":0.5,"vol":1,"rvol":2.5,"gap":null,"hod":2,"hodc":1,"dvol":0.0000001,)"
         R"("vpm":1},)"
         "\n"
         R"({"sym":"Q\"T","last":12.5,"chg":-4,"vol":0,"rvol":null,"gap":null,"hod":13.1,"hodc":7,"dvol":0.1,)"
         R"("vpm":-3})"
         "\n]\n"},
        // Gainers: the one row that gained; HOD: the breakers, most breaks first.
        {1, qw::OnceFormat::Csv,
         "sym,last,chg,vol,rvol,gap,hod,hodc,dvol,vpm\r\n\"L\nF\r\",1e+22,0.5,1,2.5,,2,1,0.0000001,1\r\n"},
        {5, qw::OnceFormat::Json,
         "[\n"
         R"({"sym":"Q\"T","last":12.5,"chg":-4,"vol":0,"rvol":null,"gap":null,)"
         R"("hod":13.1,"hodc":7,"dvol":0.1,"vpm":-3},)"
         "\n"
         R"({"sym":"L\nF\r","last":1e+22,"chg":0.5,"vol":1,"rvol":2.5,"gap":null,"hod":2,)"
         R"("hodc":1,"dvol":0.0000001,"vpm":1})"
         "\n]\n"},
        {qw::AH_TAB, qw::OnceFormat::Csv, "sym,last,chg,prev,vol,dvol\r\nNITE,5.5,10,5,120000,660000.5\r\n"},
        {qw::AH_TAB, qw::OnceFormat::Json,
         "[\n"
         R"({"sym":"NITE","last":5.5,"chg":10,"prev":5,"vol":120000,"dvol":660000.5})"
         "\n]\n"},
    };
    qw::SharedState state = fed_state({TRICKY_SNAPSHOT, AFTER_HOURS});
    for (const Case& c : cases) {
        auto guard = qw::lock_state(state);
        ASSERT_TRUE(guard);
        (*guard)->tab = c.tab;
        EXPECT_EQ(qw::once_text(**guard, c.format), c.expected) << "tab " << c.tab;
    }
}

// The columns printed are those the tab's table shows as set up: a built-in
// tab's chosen columns, a scan's own, with the scan's filter and order.
TEST(OnceText, TheColumnsAndScansAsSetUp) {
    using qw::FieldId;
    qw::TabSetup setup;
    setup.tab_columns[7] = {FieldId::Sym, FieldId::Name, FieldId::Float, FieldId::Sector, FieldId::Mcap, FieldId::Tc};
    setup.scans.push_back({"Runners",
                           *qw::parse_filter("chg >= 1 and float < 20M"),
                           *qw::parse_sort("chg desc"),
                           {FieldId::Sym, FieldId::Chg, FieldId::Name}});
    qw::SharedState state = qw::make_shared_state(50, setup);
    ASSERT_TRUE(qw::apply_feed_message(state, R"({"type":"snapshot","symbols":[
 {"sym":"ACME","name":"Acme, \"The\" Co","last":2,"chg":12.5,"vol":1,"float":1500000,"sector":"Tech",
  "mcap":2.5e9,"hod":2,"hodc":0,"dvol":2,"tc":41,"vpm":1},
 {"sym":"BIG","name":"Big Float","last":3,"chg":30,"vol":1,"float":90000000,"hod":3,"hodc":0,"dvol":3,"tc":1,
  "vpm":1},
 {"sym":"SLOW","last":4,"chg":1,"vol":1,"float":10,"hod":4,"hodc":0,"dvol":4,"tc":2,"vpm":1}]})"));
    struct Case {
        std::size_t tab;
        qw::OnceFormat format;
        std::string expected;
    };
    const Case cases[] = {
        {7, qw::OnceFormat::Csv,
         "sym,name,float,sector,mcap,tc\r\n"
         "ACME,\"Acme, \"\"The\"\" Co\",1500000,Tech,2500000000,41\r\n"
         "BIG,Big Float,90000000,,,1\r\n"
         "SLOW,,10,,,2\r\n"},
        {qw::FIRST_SCAN_TAB, qw::OnceFormat::Csv, "sym,chg,name\r\nACME,12.5,\"Acme, \"\"The\"\" Co\"\r\nSLOW,1,\r\n"},
        {qw::FIRST_SCAN_TAB, qw::OnceFormat::Json,
         "[\n"
         R"({"sym":"ACME","chg":12.5,"name":"Acme, \"The\" Co"},)"
         "\n"
         R"({"sym":"SLOW","chg":1,"name":null})"
         "\n]\n"},
    };
    for (const Case& c : cases) {
        auto guard = qw::lock_state(state);
        ASSERT_TRUE(guard);
        (*guard)->tab = c.tab;
        EXPECT_EQ(qw::once_text(**guard, c.format), c.expected) << "tab " << c.tab;
    }
    // The plain tables of those tabs are the screen's, line by line.
    for (const std::size_t tab : {std::size_t{7}, qw::FIRST_SCAN_TAB}) {
        auto guard = qw::lock_state(state);
        ASSERT_TRUE(guard);
        (*guard)->tab = tab;
        const std::string text = qw::once_text(**guard, qw::OnceFormat::Table);
        term::Buffer screen(term::Rect{0, 0, 120, 20});
        qw::ui::compose_frame(screen, **guard, "test");
        const std::string chars = screen.to_chars();
        std::size_t lines = 0;
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            EXPECT_NE(chars.find("│" + text.substr(start, end - start)), std::string::npos) << text;
            ++lines;
        }
        EXPECT_EQ(lines, tab == 7 ? 4u : 3u);
    }
}

TEST(OnceText, AnEmptyViewIsItsHeaderAlone) {
    qw::SharedState state = fed_state({R"({"type":"snapshot","symbols":[]})"});
    auto guard = qw::lock_state(state);
    ASSERT_TRUE(guard);
    EXPECT_EQ(qw::once_text(**guard, qw::OnceFormat::Csv), "sym,last,chg,vol,rvol,gap,hod,hodc,dvol,vpm\r\n");
    EXPECT_EQ(qw::once_text(**guard, qw::OnceFormat::Json), "[]\n");
    EXPECT_EQ(qw::once_text(**guard, qw::OnceFormat::Table),
              " Sym     Last     Chg%     Vol      RVol    Gap%     HOD      HOD#    $Vol     VPM\n");
}

// The plain table holds the lines the screen's table shows, and every row
// of the view beyond what a screen holds, in the view's order.
TEST(OnceText, TheTableIsTheScreensTextWithEveryRow) {
    std::string snapshot = R"({"type":"snapshot","symbols":[)";
    for (int i = 0; i < 300; ++i) {
        snapshot += (i ? "," : "") + std::string(R"({"sym":"S)") + std::to_string(1000 + i) + R"(","last":)" +
            std::to_string(1 + i) + R"(.25,"chg":1.5,"vol":)" + std::to_string(1000 * i) +
            R"(,"hod":3,"hodc":2,"dvol":123456789,"tc":1,"vpm":5})";
    }
    snapshot += R"(,{"sym":"WIDE日本語株式","last":2,"vol":1,"hod":3,"hodc":0,"dvol":1,"tc":1,"vpm":5}]})";
    qw::SharedState state = fed_state({snapshot});
    auto guard = qw::lock_state(state);
    ASSERT_TRUE(guard);
    qw::AppState& view = **guard;
    view.tab = 7;  // All: by symbol
    view.max_rows = 1000;
    const std::string text = qw::once_text(view, qw::OnceFormat::Table);

    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "every line ends in a line feed";
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 302u);
    EXPECT_EQ(lines[1], " S1000      1.25    +1.5%        0       -        -     3.00       2  $123.5M       5");
    EXPECT_EQ(lines[300], " S1299    300.25    +1.5%     299K       -        -     3.00       2  $123.5M       5");

    // The screen's own frame over the same view: its table lines, inside the
    // panel's border, are the first lines of the plain table.
    term::Buffer screen(term::Rect{0, 0, 120, 40});
    qw::ui::compose_frame(screen, view, "test");
    const std::string chars = screen.to_chars();
    const std::size_t header = chars.find(lines[0]);
    ASSERT_NE(header, std::string::npos) << chars;
    for (std::size_t i = 0; i < 20; ++i) EXPECT_NE(chars.find("│" + lines[i]), std::string::npos) << lines[i];
    // The wide symbol is cut at its column's edge, as on the screen.
    EXPECT_TRUE(lines[301].starts_with(" WIDE日 ")) << lines[301];
    for (const std::string& line : lines) EXPECT_FALSE(line.ends_with(' ')) << line;
}

// A feed stand-in: a thread that applies texts to the state as a transport
// does (outside the lock, telling the change notice), `pause` apart; and the
// course of its connection as the feed task writes it in the health counters.
struct ScriptedFeed {
    std::vector<std::string> texts;
    std::chrono::milliseconds pause{0};
    bool came_up = false;                         // an attempt connected
    std::optional<qw::FeedFailure> failure = {};  // then an attempt or the connection ended so
    std::thread thread{};
    int starts = 0;

    qw::StartFeed start() {
        return [this](const qw::SharedState& state, const std::shared_ptr<qw::FeedHealth>& health) {
            ++starts;
            health->attempt_started();
            if (came_up) health->connected();
            if (failure) health->disconnected(*failure, 5s);
            thread = std::thread([this, state] {
                for (const std::string& text : texts) {
                    std::this_thread::sleep_for(pause);
                    EXPECT_TRUE(qw::apply_feed_message(state, text));
                }
            });
        };
    }
    ~ScriptedFeed() {
        if (thread.joinable()) thread.join();
    }
};

qw::Args once_args(std::string tab, std::chrono::milliseconds timeout) {
    qw::Args args;
    args.url = "ws://user:secret@127.0.0.1:9/feed?api_key=k";
    args.once = std::move(tab);
    args.once_format = qw::OnceFormat::Csv;
    args.once_timeout = timeout;
    return args;
}

TEST(RunOnce, WaitsForTheViewsOwnData) {
    const std::string ping = R"({"type":"ping"})";
    const std::string gainer = R"({"type":"snapshot","symbols":[{"sym":"UP","last":2,"chg":1,"vol":1,"hod":2,)"
                               R"("hodc":0,"dvol":2,"tc":1,"vpm":1}]})";
    const std::string header = "sym,last,chg,vol,rvol,gap,hod,hodc,dvol,vpm\r\n";
    struct Case {
        const char* tab;
        std::vector<std::string> texts;
        std::string search;
        std::string out;
    };
    const Case cases[] = {
        // Pings and a late snapshot: the wait ends with the snapshot.
        {"gainers", {ping, ping, gainer}, "", header + "UP,2,1,1,,,2,0,2,1\r\n"},
        {"gainers", {gainer}, "nothing", header},
        // The after-hours view waits for its list, not for the snapshot.
        {"ah", {gainer, ping, AFTER_HOURS}, "", "sym,last,chg,prev,vol,dvol\r\nNITE,5.5,10,5,120000,660000.5\r\n"},
        {"AH", {AFTER_HOURS}, "owl", "sym,last,chg,prev,vol,dvol\r\nNITE,5.5,10,5,120000,660000.5\r\n"},
    };
    for (const Case& c : cases) {
        ScriptedFeed feed{c.texts, 20ms};
        qw::Args args = once_args(c.tab, 30s);
        args.once_search = c.search;
        const qw::OnceEnd end = qw::run_once(args, {}, feed.start());
        EXPECT_EQ(end, (qw::OnceEnd{0, c.out, ""})) << c.tab;
    }
}

TEST(RunOnce, NoDataInTimeSaysWhatWasWaitedForAndWhere) {
    struct Case {
        const char* tab;
        std::vector<std::string> texts;
        std::string err;
        bool came_up = false;
        std::optional<qw::FeedFailure> failure = {};
    };
    const std::string snapshot = R"({"type":"snapshot","symbols":[]})";
    const Case cases[] = {
        {"all", {}, "quotewall: --once all: no snapshot from ws 127.0.0.1:9 within 0.2 s (never connected)\n"},
        {"9",
         {snapshot},
         "quotewall: --once 9: no after-hours list from ws 127.0.0.1:9 within 0.2 s (never connected)\n"},
        // Why it is down, in the words of the last failure: never the key, the
        // path or the query of the URL.
        {"all",
         {},
         "quotewall: --once all: no snapshot from ws 127.0.0.1:9 within 0.2 s (never connected: login refused)\n",
         false,
         qw::FeedFailure{qw::ErrorKind::auth_refused}},
        {"all", {}, "quotewall: --once all: no snapshot from ws 127.0.0.1:9 within 0.2 s (connected)\n", true},
        {"all",
         {},
         "quotewall: --once all: no snapshot from ws 127.0.0.1:9 within 0.2 s"
         " (connected, then down: closed by server (1008))\n",
         true,
         qw::FeedFailure{qw::ErrorKind::closed_by_peer, 1008}},
    };
    for (const Case& c : cases) {
        ScriptedFeed feed{c.texts, 0ms, c.came_up, c.failure};
        const qw::OnceEnd end = qw::run_once(once_args(c.tab, 200ms), {}, feed.start());
        EXPECT_EQ(end, (qw::OnceEnd{1, "", c.err}));
    }
}

TEST(RunOnce, AnUnknownTabIsAUsageErrorBeforeAnyConnection) {
    ScriptedFeed feed;
    const qw::OnceEnd end = qw::run_once(once_args("Runners", 1s), {}, feed.start());
    EXPECT_EQ(end.status, 2);
    EXPECT_EQ(end.out, "");
    EXPECT_TRUE(end.err.starts_with("quotewall: --once: unknown tab \"Runners\"; the tabs are volume")) << end.err;
    EXPECT_EQ(feed.starts, 0);
}

}  // namespace
