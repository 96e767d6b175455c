// The feed line: what the feed's health counters say, in one row of text.
#include "ui.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace qw::ui {

namespace {

using std::chrono::seconds;

// "7s", "4m05s", "3h07m", "2d03h": two units at most, so the text stays short.
std::string format_span(std::int64_t total) {
    if (total < 0) total = 0;
    char text[32];
    if (total < 60) {
        std::snprintf(text, sizeof text, "%llds", static_cast<long long>(total));
    } else if (total < 3600) {
        std::snprintf(text, sizeof text, "%lldm%02llds", static_cast<long long>(total / 60),
                      static_cast<long long>(total % 60));
    } else if (total < 86400) {
        std::snprintf(text, sizeof text, "%lldh%02lldm", static_cast<long long>(total / 3600),
                      static_cast<long long>(total % 3600 / 60));
    } else {
        std::snprintf(text, sizeof text, "%lldd%02lldh", static_cast<long long>(total / 86400),
                      static_cast<long long>(total % 86400 / 3600));
    }
    return text;
}

// Whole seconds elapsed from `from` to `to`, rounded down.
std::int64_t elapsed(FeedClock::time_point from, FeedClock::time_point to) {
    return std::chrono::floor<seconds>(to - from).count();
}

// "0.5", "12.4", "350", "12.3K".
std::string format_rate(double rate) {
    char text[32];
    if (!(rate >= 0) || !std::isfinite(rate)) rate = 0;
    if (rate < 99.95) {
        std::snprintf(text, sizeof text, "%.1f", rate);
    } else if (rate < 99'999.5) {
        std::snprintf(text, sizeof text, "%.0f", rate);
    } else {
        std::snprintf(text, sizeof text, "%.1fK", std::min(rate / 1000, 9.9e9));
    }
    return text;
}

// One fact of the line and how much it tells: the least telling is left out
// first when the line does not fit.
struct Fact {
    std::string text;
    int weight;
};

// Facts, heaviest first: the connection's state, why it is down, the
// countdown to the next attempt, the age of the last message, the rate, the
// endpoint, the attempts.
enum Weight { ATTEMPTS = 1, ENDPOINT, RATE, LAST_MESSAGE, COUNTDOWN, REASON, STATE };

constexpr std::string_view SEPARATOR = "  ";

std::size_t line_width(const std::vector<Fact>& facts) {
    std::size_t width = 0;
    for (const Fact& f : facts) width += term::text_width(f.text);
    if (facts.size() > 1) width += (facts.size() - 1) * SEPARATOR.size();
    return width;
}

}  // namespace

std::string feed_health_line(const FeedHealthSnapshot& health, FeedClock::time_point now, std::size_t width) {
    std::vector<Fact> facts;
    facts.reserve(7);
    if (std::string endpoint = endpoint_text(health.endpoint); !endpoint.empty()) {
        facts.push_back({std::move(endpoint), ENDPOINT});
    }
    if (health.phase == FeedPhase::Up) {
        facts.push_back({"up " + format_span(elapsed(health.since, now)), STATE});
    } else {
        facts.push_back(
            {health.ever_up ? "down " + format_span(elapsed(health.since, now)) : std::string("never connected"),
             STATE});
        if (health.last_failure) facts.push_back({failure_words(*health.last_failure), REASON});
        if (health.phase == FeedPhase::Waiting) {
            // Counted up, so that "in 0s" shows only once the attempt is due.
            const auto left = std::chrono::ceil<seconds>(health.next_attempt - now).count();
            facts.push_back({"retry in " + format_span(left), COUNTDOWN});
        } else {
            facts.push_back({"connecting", COUNTDOWN});
        }
        facts.push_back({std::to_string(health.attempts) + (health.attempts == 1 ? " try" : " tries"), ATTEMPTS});
    }
    facts.push_back({format_rate(health.messages_per_second) + " msg/s", RATE});
    if (health.last_message) {
        const std::int64_t age = elapsed(*health.last_message, now);
        facts.push_back({"last " + (age < 1 ? std::string("<1s") : format_span(age)) + " ago", LAST_MESSAGE});
    } else {
        facts.push_back({"no messages yet", LAST_MESSAGE});
    }

    while (!facts.empty() && line_width(facts) > width) {
        facts.erase(std::min_element(facts.begin(), facts.end(),
                                     [](const Fact& a, const Fact& b) { return a.weight < b.weight; }));
    }
    std::string line;
    for (const Fact& f : facts) {
        if (!line.empty()) line += SEPARATOR;
        line += f.text;
    }
    return line;
}

}  // namespace qw::ui
