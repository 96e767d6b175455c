// --once: one view's rows for a script or cron job. The feed is connected as
// for the screen, the first data of the view is waited for, and the view is
// printed as the screen's plain table, as CSV or as JSON; no terminal is
// touched.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <mutex>
#include <span>
#include <type_traits>

#include "app.hpp"
#include "base.hpp"
#include "feed.hpp"

namespace qw {

namespace {

constexpr int NO_DATA_STATUS = 1;
constexpr int USAGE_ERROR_STATUS = 2;
constexpr int INTERNAL_FAILURE_STATUS = 70;  // EX_SOFTWARE, as the screen's
constexpr std::chrono::milliseconds LONGEST_TIMEOUT = std::chrono::hours(24);

struct FormatName {
    std::string_view name;
    OnceFormat format;
};
constexpr FormatName FORMAT_NAMES[] = {
    {"table", OnceFormat::Table},
    {"csv", OnceFormat::Csv},
    {"json", OnceFormat::Json},
};

// The after-hours table's columns, by the feed's keys, as the screen shows them.
constexpr std::string_view AH_SHOWN_KEYS[] = {"sym", "last", "chg", "prev", "vol", "dvol"};

// Tells a waiting thread that the state changed: the feed's change notice
// counts here, and the waiter waits for the count to move past what it saw.
struct ChangeCount {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t count = 0;

    void bump() {
        {
            std::lock_guard lock(mutex);
            ++count;
        }
        changed.notify_all();
    }
    std::uint64_t now() {
        std::lock_guard lock(mutex);
        return count;
    }
    // False when `deadline` passed with the count still at `seen`.
    bool wait_past(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex);
        return changed.wait_until(lock, deadline, [&] { return count != seen; });
    }
};

// A number in its shortest form that reads back to the same value: plain
// digits ("150000000", "0.85") from 1e-7 to below 1e18, else with an
// exponent ("1e-08", "1e+20"). Plain digits stop below 2^63, as many JSON
// readers take a number without a point or an exponent for a 64-bit integer
// and refuse a larger one. Nothing for a value that is no finite number:
// JSON and spreadsheets have none.
template <class T>
std::optional<std::string> number_text(T value) {
    char buf[64];
    std::to_chars_result result{};
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(value)) return std::nullopt;
        const double size = std::fabs(value);
        const bool plain = size == 0 || (size >= 1e-7 && size < 1e18);
        result = std::to_chars(buf, buf + sizeof buf, value,
                               plain ? std::chars_format::fixed : std::chars_format::scientific);
    } else {
        result = std::to_chars(buf, buf + sizeof buf, value);
    }
    return std::string(buf, result.ptr);
}

// One field of a row as printed: a text, a number's text, or nothing.
struct PrintedValue {
    std::optional<std::string> text;
    bool is_text = false;
};

PrintedValue printed(const FieldValue& value) {
    switch (value.type) {
    case FieldValue::Type::Text: return {std::string(value.text), true};
    case FieldValue::Type::Number: return {number_text(value.number), false};
    case FieldValue::Type::Integer: return {number_text(value.integer), false};
    case FieldValue::Type::Absent: break;
    }
    return {};
}

// RFC 4180: a field holding a comma, a quote, CR or LF is quoted, its quotes doubled.
void append_csv_field(std::string& out, std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(text);
        return;
    }
    out.push_back('"');
    for (char c : text) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

// The rows of a view as printed: the keys of its columns, and each row's
// values in their order.
struct PrintedRows {
    std::vector<std::string_view> keys;
    std::size_t count = 0;
    std::function<PrintedValue(std::size_t row, std::size_t column)> value;
};

std::string csv_text(const PrintedRows& rows) {
    std::string out;
    for (std::size_t i = 0; i < rows.keys.size(); ++i) {
        if (i > 0) out.push_back(',');
        append_csv_field(out, rows.keys[i]);
    }
    out.append("\r\n");
    for (std::size_t r = 0; r < rows.count; ++r) {
        for (std::size_t i = 0; i < rows.keys.size(); ++i) {
            if (i > 0) out.push_back(',');
            const PrintedValue value = rows.value(r, i);
            if (value.text) append_csv_field(out, *value.text);
        }
        out.append("\r\n");
    }
    return out;
}

std::string json_text(const PrintedRows& rows) {
    std::string out = "[";
    for (std::size_t r = 0; r < rows.count; ++r) {
        out.append(r > 0 ? ",\n{" : "\n{");
        for (std::size_t i = 0; i < rows.keys.size(); ++i) {
            if (i > 0) out.push_back(',');
            append_json_string(out, rows.keys[i]);
            out.push_back(':');
            const PrintedValue value = rows.value(r, i);
            if (!value.text)
                out.append("null");
            else if (value.is_text)
                append_json_string(out, *value.text);
            else
                out.append(*value.text);
        }
        out.push_back('}');
    }
    out.append(rows.count == 0 ? "]\n" : "\n]\n");
    return out;
}

// The current symbol view's rows with the columns its table shows.
PrintedRows symbol_rows(const AppState& state) {
    const std::span<const FieldId> columns = tab_columns(state, state.tab);
    const std::vector<const SymbolRow*>& rows = tab_row_refs(state);
    PrintedRows out;
    for (const FieldId field : columns) out.keys.push_back(field_key(field));
    out.count = rows.size();
    out.value = [&state, columns, &rows](std::size_t r, std::size_t i) {
        const FieldSource source = state.field_source(state.clock);
        // A sparkline has no value: it prints as it shows.
        if (field_spec(columns[i]).kind == FieldKind::Spark)
            return PrintedValue{ui::spark_text(*rows[r], source), true};
        return printed(read_field(columns[i], *rows[r], source));
    };
    return out;
}

// The after-hours view's rows with the after-hours table's columns.
PrintedRows ah_rows(std::span<const AhRow* const> rows) {
    PrintedRows out;
    std::vector<const Field<AhRow>*> fields;
    for (std::string_view key : AH_SHOWN_KEYS) {
        fields.push_back(&*std::find_if(AH_FIELDS.begin(), AH_FIELDS.end(),
                                        [key](const Field<AhRow>& field) { return field.key == key; }));
        out.keys.push_back(key);
    }
    out.count = rows.size();
    out.value = [rows, fields](std::size_t r, std::size_t i) {
        return printed(member_value(*rows[r], fields[i]->member));
    };
    return out;
}

// Whether the data the view shows has come: the after-hours list for its
// view, the symbols' snapshot for every other.
bool view_data_arrived(const AppState& state, std::size_t tab) {
    return tab == AH_TAB ? state.ah_version > 0 : state.snapshots > 0;
}

// "15 s", "0.25 s".
std::string seconds_text(std::chrono::milliseconds timeout) {
    std::string text = std::to_string(timeout.count() / 1000);
    if (const auto part = timeout.count() % 1000; part != 0) {
        std::string decimals = std::to_string(1000 + part).substr(1);
        while (decimals.ends_with('0')) decimals.pop_back();
        text += "." + decimals;
    }
    return text + " s";
}

}  // namespace

Result<OnceFormat> parse_once_format(std::string_view text) {
    for (const FormatName& entry : FORMAT_NAMES)
        if (entry.name == text) return entry.format;
    return Error{"expected table, csv or json"};
}

Result<std::chrono::milliseconds> parse_once_timeout(std::string_view text) {
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view decimals = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    const auto all_digits = [](std::string_view digits) {
        return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (whole.empty() || !all_digits(whole) || (point != std::string_view::npos && decimals.empty()) ||
        !all_digits(decimals))
        return Error{"expected seconds, such as 15 or 0.5"};
    if (decimals.size() > 3) return Error{"at most three decimals (milliseconds)"};
    std::uint64_t seconds = 0;
    if (std::from_chars(whole.data(), whole.data() + whole.size(), seconds).ec != std::errc{})
        seconds = UINT64_MAX;  // too large for the type: beyond a day in any case
    std::uint64_t millis = 0;
    for (std::size_t i = 0; i < 3; ++i) millis = millis * 10 + (i < decimals.size() ? decimals[i] - '0' : 0);
    if (seconds > static_cast<std::uint64_t>(LONGEST_TIMEOUT.count() / 1000))
        return Error{"more than a day (86400 seconds)"};
    const std::chrono::milliseconds timeout(seconds * 1000 + millis);
    if (timeout.count() == 0) return Error{"must be more than 0"};
    if (timeout > LONGEST_TIMEOUT) return Error{"more than a day (86400 seconds)"};
    return timeout;
}

Result<std::size_t> find_once_view(std::string_view name, const TabSetup& setup) {
    ViewState view;
    if (setup != TabSetup{}) view.setup = std::make_shared<const TabSetup>(setup);
    if (const std::optional<std::size_t> tab = find_tab(view, name)) return *tab;

    std::string message = "unknown tab \"" + std::string(name) + "\"; the tabs are ";
    for (const TabSpec& tab : TABS) message += to_lower(tab.label) + ", ";
    message += to_lower(AH_LABEL) + " (or " + std::string(AH_ALIAS) + "), or their digits 1 to 9";
    if (setup.scans.empty()) return Error{message + "; no scans are set up"};
    message += "; the scans are";
    for (std::size_t i = 0; i < setup.scans.size(); ++i)
        message += (i > 0 ? ", \"" : " \"") + setup.scans[i].name + '"';
    return Error{message + " (0 for the first)"};
}

std::string once_text(const AppState& state, OnceFormat format) {
    if (format == OnceFormat::Table) return ui::plain_view_table(state);
    if (state.tab == AH_TAB) {
        const std::vector<const AhRow*> rows = ah_view_row_refs(state);
        const PrintedRows printed = ah_rows(rows);
        return format == OnceFormat::Csv ? csv_text(printed) : json_text(printed);
    }
    const PrintedRows printed = symbol_rows(state);
    return format == OnceFormat::Csv ? csv_text(printed) : json_text(printed);
}

OnceEnd run_once(const Args& args, const TabSetup& setup, const StartFeed& start_feed) {
    const std::string tab_name = args.once.value_or("");
    const Result<std::size_t> tab = find_once_view(tab_name, setup);
    if (!tab) return {USAGE_ERROR_STATUS, "", "quotewall: --once: " + tab.error().message + "\n"};

    const SharedState state = make_shared_state(args.max_rows, setup);
    const auto changes = std::make_shared<ChangeCount>();
    state->on_change = [changes] { changes->bump(); };
    const auto health = std::make_shared<FeedHealth>();
    start_feed(state, health);

    const auto deadline = std::chrono::steady_clock::now() + args.once_timeout;
    for (;;) {
        const std::uint64_t seen = changes->now();
        {
            Result<StateGuard> guard = lock_state(state);
            if (!guard)
                return {INTERNAL_FAILURE_STATUS, "", "quotewall: internal error: " + guard.error().message + "\n"};
            AppState& view = **guard;
            if (view_data_arrived(view, *tab)) {
                view.tab = *tab;
                view.search = args.once_search;
                return {0, once_text(view, args.once_format), ""};
            }
        }
        if (!changes->wait_past(seen, deadline)) break;
    }

    const Endpoint endpoint = feed_spec(args.protocol, args.url, args.quic_url, args.api_key).endpoint;
    const FeedHealthSnapshot feed = health->snapshot(FeedClock::now(), false);
    // "(never connected: login refused)", "(connected, then down: closed by server (1008))".
    std::string course = feed.ever_up ? "connected" : "never connected";
    if (feed.last_failure) course += (feed.ever_up ? ", then down: " : ": ") + failure_words(*feed.last_failure);
    const std::string waited_for = *tab == AH_TAB ? "no after-hours list" : "no snapshot";
    return {NO_DATA_STATUS, "",
            "quotewall: --once " + tab_name + ": " + waited_for + " from " + endpoint_text(endpoint) + " within " +
                seconds_text(args.once_timeout) + " (" + course + ")\n"};
}

}  // namespace qw
