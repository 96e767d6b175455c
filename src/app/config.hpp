// The configuration file: where it is looked for, reading it into settings
// (every mistake reported with its file, line, column and key, and nothing
// taken from a file with a mistake: config_read.cpp), what wins over what
// when the command line, the environment, the file and the defaults meet
// (config_merge.cpp), and the effective settings written back as a
// configuration file (config_print.cpp). A part of the app module (app.hpp);
// the options' part of the file follows the table of options (options.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alerts.hpp"
#include "options.hpp"
#include "scan.hpp"
#include "ui.hpp"

namespace qw {

// One option's setting in the file, as the command line would give it: a
// string as it is, an integer's digits, a boolean's "true" or "false", each
// string of an array.
struct FileSetting {
    std::string_view key;  // the option's (OptionSpec::key)
    std::vector<std::string> texts;

    bool operator==(const FileSetting&) const = default;
};

// What one configuration file sets. What it does not set is left to the
// defaults.
struct ConfigSettings {
    std::vector<FileSetting> options;  // in the file's order; an alert may name the file's own scans (tab 9 + i)
    std::optional<ui::Theme> theme;    // a [theme] table: the whole theme (a theme's name is among `options`)
    TabSetup tabs;

    bool operator==(const ConfigSettings&) const = default;
};

// The values the file gives the option with `key`; none when it does not set it.
const std::vector<std::string>* file_texts(const ConfigSettings& settings, std::string_view key);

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

// Why the settings do not go together: a usage error of the command line's
// option `option`, with its reason; or, `option` empty, a mistake of the
// file, the message naming the file and its key.
struct SettingsError {
    std::string option;
    std::string message;
};

// The settings in effect: each from the command line, else the environment,
// else the file read from `config_path` (`file`), else its default, as
// parse_args describes. Each option's value is checked again as it is set:
// a repeated option's values from the command line replace the file's.
Result<Args, SettingsError> merge_settings(const CommandLine& line, const Environment& env, const ConfigSettings& file,
                                           std::string_view config_path);

// The key file `written` in the file at `config_path`, as a path to open: "~/"
// is $HOME's, a relative path is taken from the configuration file's folder.
std::string config_relative_path(std::string_view written, std::string_view config_path, const Environment& env);

// The --alert text of `rule` (alerts::parse_alert_rule reads it back with `scans`).
std::string alert_text_of(const alerts::AlertRule& rule, const std::vector<ScanSpec>& scans);

// The settings in `args` as a configuration file that parse_config reads back
// to the same settings: the key file's path, never a key.
std::string print_config(const Args& args);

}  // namespace qw
