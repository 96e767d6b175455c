// The configuration file's reader over any bytes, and what --print-config
// writes of what it read.
//
// Input: the file's contents, as they are.
//
// Checked:
// - a mistake is reported as "fuzz.toml:LINE:COLUMN: KEY: why", LINE and
//   COLUMN from 1;
// - settings read are written as a file that reads back to the same
//   settings, and that file written again is the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app.hpp"

namespace {

constexpr std::string_view PATH = "/fuzz/fuzz.toml";

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The settings over the defaults, as parse_args applies a file without
// options; the key from the environment, so that no key file is read.
qw::Args args_of(const qw::ConfigSettings& settings) {
    qw::Environment env;
    env.api_key = "key";
    qw::Result<qw::Args, qw::SettingsError> args = qw::merge_settings({}, env, settings, PATH);
    check(static_cast<bool>(args), "settings read that do not go together");
    return *args;
}

bool well_placed(std::string_view message) {
    if (!message.starts_with(PATH) || message.size() < PATH.size() + 1 || message[PATH.size()] != ':') return false;
    message.remove_prefix(PATH.size() + 1);
    for (int number = 0; number < 2; ++number) {
        std::size_t digits = 0;
        while (digits < message.size() && message[digits] >= '0' && message[digits] <= '9') ++digits;
        if (digits == 0 || message[0] == '0' || digits == message.size() || message[digits] != ':') return false;
        message.remove_prefix(digits + 1);
    }
    return message.starts_with(' ') && message.find(": ") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qw::Result<qw::ConfigSettings> settings = qw::parse_config(text, PATH);
    if (!settings) {
        check(well_placed(settings.error().message), "a mistake without its place");
        return 0;
    }
    const qw::Args args = args_of(*settings);
    const std::string printed = qw::print_config(args);
    qw::Result<qw::ConfigSettings> again = qw::parse_config(printed, PATH);
    check(static_cast<bool>(again), "the printed settings do not read back");
    check(args_of(*again) == args, "the printed settings read back as others");
    check(qw::print_config(args_of(*again)) == printed, "printed twice, two texts");
    return 0;
}
