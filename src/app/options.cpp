// The command line: five long options, help and version, usage errors.

#include <charconv>
#include <cstring>
#include <sstream>

#include <CLI/CLI.hpp>

#include "app.hpp"
#include "ui.hpp"

namespace qw {

namespace {

constexpr int USAGE_ERROR_STATUS = 2;

struct ValueOption {
    std::string_view name;
    std::string_view value_name;
};

constexpr ValueOption VALUE_OPTIONS[] = {
    {"--url", "URL"},           {"--max-rows", "MAX_ROWS"}, {"--protocol", "PROTOCOL"},
    {"--quic-url", "QUIC_URL"}, {"--api-key", "API_KEY"},
};

const ValueOption* find_value_option(std::string_view name) {
    for (const ValueOption& option : VALUE_OPTIONS) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

// Puts every option value into an argument of its own, in the order CLI11
// consumes them (last first, program path dropped). CLI11 alone would take
// "--url=" as a missing value and would take the next option as the value of
// one given without it; here "--url=" is an empty value and "--url --x" lacks
// its value. A value that starts with "-" must be joined with "=".
std::variant<std::vector<std::string>, CLI::ArgumentMismatch> split_option_values(
    const std::vector<std::string>& args) {
    std::vector<std::string> split;
    std::size_t i = 1;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") break;
        const std::size_t equals = arg.find('=');
        if (arg.starts_with("--") && equals != std::string::npos) {
            if (find_value_option(std::string_view(arg).substr(0, equals)) != nullptr) {
                split.push_back(arg.substr(0, equals));
                split.push_back(arg.substr(equals + 1));
                continue;
            }
        } else if (const ValueOption* option = find_value_option(arg)) {
            const bool has_value = i + 1 < args.size() && (args[i + 1].size() < 2 || args[i + 1][0] != '-');
            if (!has_value) {
                return CLI::ArgumentMismatch::TypedAtLeast(std::string(option->name), 1,
                                                           std::string(option->value_name));
            }
            split.push_back(arg);
            split.push_back(args[++i]);
            continue;
        }
        split.push_back(arg);
    }
    split.insert(split.end(), args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end());
    return std::vector<std::string>(split.rbegin(), split.rend());
}

}  // namespace

Result<std::uint64_t> parse_max_rows(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (text.empty()) return Error{"cannot parse integer from empty string"};
    // A lone "+" has no digit at all: that is a bad digit, not an empty text.
    if (digits.empty()) return Error{"invalid digit found in string"};
    for (char c : digits) {
        if (c < '0' || c > '9') return Error{"invalid digit found in string"};
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range) return Error{"number too large to fit in target type"};
    if (ec != std::errc{} || end != digits.data() + digits.size()) return Error{"invalid digit found in string"};
    return value;
}

std::variant<Args, ParseExit> parse_args(const std::vector<std::string>& args) {
    CLI::App app{"Terminal UI for Kestrune market scanner", "quotewall"};
    app.set_version_flag("-V,--version", "quotewall " + std::string(VERSION_TEXT));
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);

    Args parsed;
    std::string max_rows_text = std::to_string(DEFAULT_MAX_ROWS);
    std::string api_key;

    app.add_option("--url", parsed.url, "WebSocket URL (kestrune-api or direct tickrelay)")
        ->type_name("URL")
        ->capture_default_str();
    app.add_option("--max-rows", max_rows_text)
        ->type_name("MAX_ROWS")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](std::string& value) -> std::string {
                auto rows = parse_max_rows(value);
                if (rows) return {};
                return "invalid value '" + value + "': " + rows.error().message;
            },
            "", "max rows"));
    app.add_option("--protocol", parsed.protocol, R"(Transport protocol: "ws" or "quic")")
        ->type_name("PROTOCOL")
        ->capture_default_str();
    app.add_option("--quic-url", parsed.quic_url, "QUIC endpoint URL")->type_name("QUIC_URL")->capture_default_str();
    CLI::Option* api_key_option =
        app.add_option("--api-key", api_key, "API key for kestrune-api authentication")->type_name("API_KEY");

    std::ostringstream out;
    std::ostringstream err;
    const auto usage_exit = [&](const CLI::Error& e) {
        const int code = app.exit(e, out, err);
        return ParseExit{code == 0 ? 0 : USAGE_ERROR_STATUS, out.str(), err.str()};
    };
    if (!args.empty()) app.name(args.front());
    auto split = split_option_values(args);
    if (auto* missing = std::get_if<CLI::ArgumentMismatch>(&split)) return usage_exit(*missing);
    try {
        app.parse(std::get<std::vector<std::string>>(split));
    } catch (const CLI::ParseError& e) {
        return usage_exit(e);
    }

    parsed.max_rows = *parse_max_rows(max_rows_text);
    if (api_key_option->count() > 0) parsed.api_key = api_key;
    return parsed;
}

void mask_api_key(int argc, char** argv) {
    static constexpr std::string_view option = "--api-key";
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        char* secret = nullptr;
        if (arg == option && i + 1 < argc) {
            secret = argv[++i];
        } else if (arg.size() > option.size() && arg.starts_with(option) && arg[option.size()] == '=') {
            secret = argv[i] + option.size() + 1;
        }
        // In place: the process list reads this very memory.
        if (secret != nullptr) std::memset(secret, 'x', std::strlen(secret));
    }
}

bool uses_quic(std::string_view protocol) { return protocol == "quic"; }

// The page is the table area's height, column titles included, so one page
// scrolls by one row more than the rows it shows.
static_assert(ui::ROWS_AROUND_TABLE == 11, "the keyboard pages by terminal rows minus 11");

std::uint16_t page_size_for(const std::optional<std::uint16_t>& terminal_rows) {
    constexpr std::uint16_t unknown_size_page = 20;
    if (!terminal_rows) return unknown_size_page;
    return *terminal_rows > ui::ROWS_AROUND_TABLE ? static_cast<std::uint16_t>(*terminal_rows - ui::ROWS_AROUND_TABLE)
                                                  : 0;
}

}  // namespace qw
