// What the configuration's files share inside the app module: the places in
// a file's text, the stand-ins that keep some characters from toml++
// (config_stand_ins.cpp), and a key and its value written as TOML, by toml++,
// which only config_read.cpp sees.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base.hpp"

namespace qw::config {

// A place in the file: LINE and COLUMN from 1, columns counted in code points.
struct Place {
    std::uint32_t line = 1;
    std::uint32_t column = 1;
};

// A mistake of the file's text at a place, named as a "syntax" mistake.
struct TextMistake {
    Place at;
    std::string what;
};

// `text` with every character toml++ mishandles replaced by its stand-in;
// a mistake where the text holds a character of plane 15, which a stand-in
// could not be told from.
Result<std::string, TextMistake> with_stand_ins(std::string_view text);

// `text` (a string read by toml++, or a message quoting the file) with its
// stand-ins back as the characters they stand for.
std::string without_stand_ins(std::string_view text);

// "key = value" and a line break, the value written by toml++ (its quotes and
// escapes).
std::string toml_text_line(std::string_view key, std::string_view value);
std::string toml_integer_line(std::string_view key, std::int64_t value);
std::string toml_boolean_line(std::string_view key, bool value);
std::string toml_array_line(std::string_view key, const std::vector<std::string>& values);

}  // namespace qw::config
