// The configuration file: where it is looked for, reading it into settings
// (every mistake reported with its file, line, column and key, and nothing
// taken from a file with a mistake), and the effective settings written back
// as a configuration file. A part of the app module (app.hpp); what wins over
// what (command line, environment, file, defaults) is parse_args's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alerts.hpp"
#include "market.hpp"
#include "scan.hpp"
#include "term.hpp"
#include "ui.hpp"

namespace qw {

struct Environment;
struct Args;

// What one configuration file sets. An unset member is left to the defaults.
struct ConfigSettings {
    std::optional<std::string> url;
    std::optional<std::string> protocol;  // "ws" or "quic"
    std::optional<std::string> quic_url;
    std::optional<std::uint64_t> max_rows;
    std::optional<bool> mouse;
    std::optional<std::vector<alerts::AlertRule>> alerts;   // may name the file's own scans (tab 9 + i)
    std::optional<std::optional<term::ColorDepth>> colors;  // set to nothing: "auto"
    std::optional<ui::Theme> theme;
    std::optional<unsigned> max_fps;
    std::optional<std::string> api_key_file;  // as written; relative to the file's folder, or to $HOME after "~/"
    TabSetup tabs;

    bool operator==(const ConfigSettings&) const = default;
};

// The file read when neither --config nor --no-config is given:
// $XDG_CONFIG_HOME/quotewall/config.toml when that variable holds an absolute
// path, else $HOME/.config/quotewall/config.toml; nothing without either.
// The only place that knows where configuration lives.
std::optional<std::string> default_config_path(const Environment& env);

// Reads `text`, the contents of the file `path` (named in the errors). The
// error's message is "PATH:LINE:COLUMN: KEY: what is wrong" (LINE and COLUMN
// from 1); for a filter expression the column is that of the character at
// fault inside it.
Result<ConfigSettings> parse_config(std::string_view text, std::string_view path);

// Reads the file at `path`. An error when it cannot be read, or as parse_config.
Result<ConfigSettings> read_config_file(const std::string& path);

// The key file `written` in the file at `config_path`, as a path to open: "~/"
// is $HOME's, a relative path is taken from the configuration file's folder.
std::string config_relative_path(std::string_view written, std::string_view config_path, const Environment& env);

// The --alert text of `rule` (alerts::parse_alert_rule reads it back with `scans`).
std::string alert_text_of(const alerts::AlertRule& rule, const std::vector<ScanSpec>& scans);

// The settings in `args` as a configuration file that parse_config reads back
// to the same settings: the key file's path, never a key.
std::string print_config(const Args& args);

}  // namespace qw
