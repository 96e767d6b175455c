// What wins over what: each setting from the command line, else the
// environment, else the configuration file, else its default. The options
// are set through the table's rows; the API key and the colours, which the
// environment also gives, by their own rules.
#include <filesystem>

#include "config.hpp"
#include "options.hpp"

namespace qw {

namespace {

// The key: --api-key, else the --api-key-file file's (read even when
// --api-key wins: a broken one is still an error), else KESTRUNE_API_KEY
// when not empty, else the file's key file, read only when it is the source.
Result<void, SettingsError> take_api_key(Args& args, const CommandLine& line, const Environment& env,
                                         const ConfigSettings& file, std::string_view config_path) {
    if (const std::vector<std::string>* key = given_texts(line, "--api-key")) args.api_key = key->front();
    if (const std::vector<std::string>* path = given_texts(line, "--api-key-file")) {
        Result<std::string> key = read_api_key_file(path->front());
        if (!key) return SettingsError{"--api-key-file", key.error().message};
        if (!args.api_key) args.api_key = std::move(*key);
        args.api_key_file = path->front();
    } else if (const std::vector<std::string>* written = file_texts(file, "api_key_file")) {
        args.api_key_file = config_relative_path(written->front(), config_path, env);
    }
    if (!args.api_key && env.api_key && !env.api_key->empty()) args.api_key = env.api_key;
    if (!args.api_key && args.api_key_file) {
        Result<std::string> key = read_api_key_file(*args.api_key_file);
        if (!key) return SettingsError{"", std::string(config_path) + ": api_key_file: " + key.error().message};
        args.api_key = std::move(*key);
    }
    return {};
}

}  // namespace

Result<Args, SettingsError> merge_settings(const CommandLine& line, const Environment& env, const ConfigSettings& file,
                                           std::string_view config_path) {
    Args args;
    args.tabs = file.tabs;  // the file's alone; an alert may name its scans
    if (Result<void, SettingsError> key = take_api_key(args, line, env, file, config_path); !key) return key.error();

    for (const OptionSpec& option : option_table()) {
        if (option.set == nullptr) continue;
        const std::vector<std::string>* given = given_texts(line, option.name);
        const std::vector<std::string>* texts = given != nullptr ? given : file_texts(file, option.key);
        if (texts == nullptr) {
            // A [theme] table is a whole theme, not a value the option takes.
            if (option.form == FileForm::Theme && file.theme) args.theme = *file.theme;
            continue;
        }
        for (const std::string& text : *texts) {
            Status set = option.set(args, text);
            if (set) continue;
            // The command line's values were checked as it was parsed, but for
            // those naming scans; the file's, as it was read.
            if (given != nullptr)
                return SettingsError{std::string(option.name), "invalid value '" + text + "': " + set.error().message};
            return SettingsError{
                "", std::string(config_path) + ": " + std::string(option.key) + ": " + set.error().message};
        }
    }

    // An explicit depth, from the command line or the file, overrides NO_COLOR (no-color.org).
    args.colors = color_depth_for(args.colors_choice, env);
    return args;
}

std::string config_relative_path(std::string_view written, std::string_view config_path, const Environment& env) {
    if (written.starts_with("~/") && env.home) return *env.home + std::string(written.substr(1));
    if (written.starts_with('/')) return std::string(written);
    const std::filesystem::path folder = std::filesystem::path(config_path).parent_path();
    return (folder / std::filesystem::path(written)).string();
}

}  // namespace qw
