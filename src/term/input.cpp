// Terminal input bytes to events: keys, mouse, focus, paste.
//
// The decoder looks at the front of the bytes held back and takes one complete
// item at a time: a character, a control byte, an escape sequence. An item cut
// off by the end of a read waits for the next one; bytes that cannot start or
// continue a known item are dropped one sequence at a time, so the stream never
// falls out of step.
#include "term.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <charconv>

namespace term {

namespace {

constexpr char ESC = '\x1b';
constexpr std::string_view PASTE_END = "\x1b[201~";
// A parameter string longer than this is garbage, not a sequence still arriving.
constexpr std::size_t MAX_CSI_LENGTH = 64;

enum class Parse : std::uint8_t { Done, Incomplete };

struct Step {
    Parse status = Parse::Done;
    std::size_t consumed = 0;
    std::optional<Event> event;
    bool paste_start = false;
};

Step need_more() { return Step{Parse::Incomplete, 0, std::nullopt, false}; }
Step drop(std::size_t n) { return Step{Parse::Done, n, std::nullopt, false}; }
Step emit(std::size_t n, Event e) { return Step{Parse::Done, n, std::move(e), false}; }

KeyEvent key(KeyName name, std::uint8_t modifiers = 0) {
    KeyEvent k;
    k.name = name;
    k.modifiers = modifiers;
    return k;
}

KeyEvent char_key(char32_t ch, std::uint8_t modifiers = 0) {
    KeyEvent k = key(KeyName::Char, modifiers);
    k.ch = ch;
    return k;
}

KeyEvent function_key(std::uint8_t n, std::uint8_t modifiers = 0) {
    KeyEvent k = key(KeyName::F, modifiers);
    k.function = n;
    return k;
}

// Keys of sequences ending in a letter: CSI [1;m] X and SS3 X.
struct FinalKey {
    char final;
    KeyName name;
    std::uint8_t function;
};
constexpr std::array<FinalKey, 11> FINAL_KEYS = {{
    {'A', KeyName::Up, 0},
    {'B', KeyName::Down, 0},
    {'C', KeyName::Right, 0},
    {'D', KeyName::Left, 0},
    {'H', KeyName::Home, 0},
    {'F', KeyName::End, 0},
    {'P', KeyName::F, 1},
    {'Q', KeyName::F, 2},
    {'R', KeyName::F, 3},
    {'S', KeyName::F, 4},
    {'Z', KeyName::BackTab, 0},
}};

// Keys of sequences CSI n [;m] ~.
struct TildeKey {
    std::uint16_t code;
    KeyName name;
    std::uint8_t function;
};
constexpr std::array<TildeKey, 20> TILDE_KEYS = {{
    {1, KeyName::Home, 0},   {2, KeyName::Insert, 0},   {3, KeyName::Delete, 0}, {4, KeyName::End, 0},
    {5, KeyName::PageUp, 0}, {6, KeyName::PageDown, 0}, {7, KeyName::Home, 0},   {8, KeyName::End, 0},
    {11, KeyName::F, 1},     {12, KeyName::F, 2},       {13, KeyName::F, 3},     {14, KeyName::F, 4},
    {15, KeyName::F, 5},     {17, KeyName::F, 6},       {18, KeyName::F, 7},     {19, KeyName::F, 8},
    {20, KeyName::F, 9},     {21, KeyName::F, 10},      {23, KeyName::F, 11},    {24, KeyName::F, 12},
}};

KeyEvent named(KeyName name, std::uint8_t function, std::uint8_t modifiers) {
    return name == KeyName::F ? function_key(function, modifiers) : key(name, modifiers);
}

// The xterm modifier parameter: 1 + (1 Shift, 2 Alt, 4 Control, 8 Meta).
std::uint8_t modifiers_from_param(unsigned m) {
    if (m < 2) return 0;
    const unsigned bits = m - 1;
    std::uint8_t mods = 0;
    if (bits & 1) mods |= Shift;
    if (bits & (2 | 8)) mods |= Alt;
    if (bits & 4) mods |= Control;
    return mods;
}

// Decimal parameters separated by ';'. Empty ones are 0; a sub-parameter
// (after ':') is ignored. False when the text holds anything else.
bool parse_params(std::string_view text, std::array<unsigned, 4>& out, std::size_t& count) {
    count = 0;
    out.fill(0);
    if (text.empty()) return true;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(';', start);
        std::string_view part =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (auto colon = part.find(':'); colon != std::string_view::npos) part = part.substr(0, colon);
        unsigned value = 0;
        if (!part.empty()) {
            auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
            if (ec != std::errc{} || p != part.data() + part.size()) return false;
        }
        if (count < out.size()) out[count] = value;
        ++count;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// cb is the button byte of both mouse encodings (without the legacy offset).
std::optional<MouseEvent> mouse_event(unsigned cb, unsigned column, unsigned row, bool released) {
    MouseEvent m;
    if (cb & 4) m.modifiers |= Shift;
    if (cb & 8) m.modifiers |= Alt;
    if (cb & 16) m.modifiers |= Control;
    m.column = static_cast<std::uint16_t>(std::min(column > 0 ? column - 1 : 0u, 0xFFFFu));
    m.row = static_cast<std::uint16_t>(std::min(row > 0 ? row - 1 : 0u, 0xFFFFu));
    const unsigned button = cb & 3;
    if (cb & 128) return std::nullopt;  // extra buttons
    if (cb & 64) {
        if (button > 1) return std::nullopt;  // horizontal wheel
        m.kind = button == 0 ? MouseEvent::Kind::ScrollUp : MouseEvent::Kind::ScrollDown;
        return m;
    }
    if (cb & 32) {
        m.kind = button == 3 ? MouseEvent::Kind::Moved : MouseEvent::Kind::Drag;
        m.button = static_cast<std::uint8_t>(button == 3 ? 0 : button);
        return m;
    }
    if (button == 3) {  // legacy release: which button is not said
        m.kind = MouseEvent::Kind::Up;
        return m;
    }
    m.kind = released ? MouseEvent::Kind::Up : MouseEvent::Kind::Down;
    m.button = static_cast<std::uint8_t>(button);
    return m;
}

Step control_or_ascii(unsigned char b) {
    switch (b) {
    case '\r':
    case '\n': return emit(1, key(KeyName::Enter));
    case '\t': return emit(1, key(KeyName::Tab));
    case 0x7F:
    case 0x08: return emit(1, key(KeyName::Backspace));
    case 0x00: return emit(1, char_key(U' ', Control));
    default: break;
    }
    if (b >= 0x01 && b <= 0x1A) return emit(1, char_key(static_cast<char32_t>('a' + b - 1), Control));
    if (b >= 0x1C && b <= 0x1F) return emit(1, char_key(static_cast<char32_t>('4' + b - 0x1C), Control));
    return emit(1, char_key(b));
}

Step decode_utf8(std::string_view s, bool flushing) {
    const auto lead = static_cast<unsigned char>(s[0]);
    std::size_t len = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        len = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        len = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        len = 4;
    else
        return drop(1);  // stray continuation byte or a lead byte UTF-8 never uses
    for (std::size_t i = 1; i < std::min(len, s.size()); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return drop(1);
    if (s.size() < len) return flushing ? drop(s.size()) : need_more();
    utf8proc_int32_t cp = 0;
    const auto n =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(len), &cp);
    if (n != static_cast<utf8proc_ssize_t>(len)) return drop(1);  // overlong or surrogate
    return emit(len, char_key(static_cast<char32_t>(cp)));
}

Step decode_ss3(std::string_view s, bool flushing) {
    if (s.size() < 3) return flushing ? emit(2, char_key(U'O', Alt)) : need_more();
    for (const FinalKey& k : FINAL_KEYS)
        if (k.final == s[2] && k.name != KeyName::BackTab) return emit(3, named(k.name, k.function, 0));
    if (s[2] == 'M') return emit(3, key(KeyName::Enter));  // keypad Enter
    return drop(3);
}

Step csi_event(std::string_view params, char final, std::size_t consumed) {
    if (!params.empty() && params[0] == '<') {  // SGR mouse: CSI < b ; x ; y M/m
        std::array<unsigned, 4> n{};
        std::size_t count = 0;
        if ((final != 'M' && final != 'm') || !parse_params(params.substr(1), n, count) || count != 3)
            return drop(consumed);
        if (auto m = mouse_event(n[0], n[1], n[2], final == 'm')) return emit(consumed, *m);
        return drop(consumed);
    }
    std::array<unsigned, 4> n{};
    std::size_t count = 0;
    if (!parse_params(params, n, count)) return drop(consumed);  // private replies (CSI ? ...) and the like

    if (final == '~') {
        if (count == 0) return drop(consumed);
        if (n[0] == 200) {  // a paste starts, if paste reporting is on; otherwise unknown
            Step s = drop(consumed);
            s.paste_start = true;
            return s;
        }
        for (const TildeKey& k : TILDE_KEYS)
            if (k.code == n[0]) return emit(consumed, named(k.name, k.function, modifiers_from_param(n[1])));
        return drop(consumed);
    }
    if ((final == 'I' || final == 'O') && count == 0) return emit(consumed, FocusEvent{final == 'I'});
    for (const FinalKey& k : FINAL_KEYS)
        if (k.final == final)
            return emit(consumed, named(k.name, k.function, count >= 2 ? modifiers_from_param(n[1]) : 0));
    return drop(consumed);
}

Step decode_csi(std::string_view s, bool flushing) {
    std::size_t i = 2;
    while (i < s.size() && i < MAX_CSI_LENGTH && s[i] >= 0x30 && s[i] <= 0x3F) ++i;
    const std::size_t params_end = i;
    while (i < s.size() && i < MAX_CSI_LENGTH && s[i] >= 0x20 && s[i] <= 0x2F) ++i;
    if (i == MAX_CSI_LENGTH) return drop(i);
    if (i == s.size()) {
        if (!flushing) return need_more();
        return i == 2 ? emit(2, char_key(U'[', Alt)) : drop(i);
    }
    const char final = s[i];
    if (final < 0x40 || final > 0x7E) return drop(i);  // broken: resume at the byte that broke it
    const std::size_t consumed = i + 1;
    const std::string_view params = s.substr(2, params_end - 2);
    if (params_end != i) return drop(consumed);  // intermediate bytes: nothing we know

    if (final == 'M' && params.empty()) {  // legacy mouse: CSI M and three raw bytes
        if (s.size() < consumed + 3) return flushing ? drop(s.size()) : need_more();
        auto byte = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(s[consumed + k])); };
        if (byte(0) < 32 || byte(1) < 33 || byte(2) < 33) return drop(consumed + 3);
        if (auto m = mouse_event(byte(0) - 32, byte(1) - 32, byte(2) - 32, false)) return emit(consumed + 3, *m);
        return drop(consumed + 3);
    }
    if (final == '[' && params.empty()) {  // Linux console F1..F5: CSI [ A..E
        if (s.size() < consumed + 1) return flushing ? drop(s.size()) : need_more();
        const char c = s[consumed];
        if (c >= 'A' && c <= 'E') return emit(consumed + 1, function_key(static_cast<std::uint8_t>(c - 'A' + 1)));
        return drop(consumed + 1);
    }
    return csi_event(params, final, consumed);
}

Step decode_one(std::string_view s, bool flushing);

Step decode_escape(std::string_view s, bool flushing) {
    if (s.size() == 1) return flushing ? emit(1, key(KeyName::Esc)) : need_more();
    if (s[1] == '[') return decode_csi(s, flushing);
    if (s[1] == 'O') return decode_ss3(s, flushing);
    if (s[1] == ESC) {
        // ESC ESC [ ... is Alt with a sequence; otherwise the first ESC is a key of its own.
        if (s.size() == 2) return flushing ? emit(1, key(KeyName::Esc)) : need_more();
        if (s[2] != '[' && s[2] != 'O') return emit(1, key(KeyName::Esc));
        Step inner = decode_escape(s.substr(1), flushing);
        if (inner.status == Parse::Incomplete) return inner;
        if (inner.event && std::holds_alternative<KeyEvent>(*inner.event))
            std::get<KeyEvent>(*inner.event).modifiers |= Alt;
        inner.consumed += 1;
        return inner;
    }
    // Alt + a character or control key.
    Step inner = decode_one(s.substr(1), flushing);
    if (inner.status == Parse::Incomplete) return inner;
    if (inner.event && std::holds_alternative<KeyEvent>(*inner.event))
        std::get<KeyEvent>(*inner.event).modifiers |= Alt;
    inner.consumed += 1;
    return inner;
}

Step decode_one(std::string_view s, bool flushing) {
    const auto b = static_cast<unsigned char>(s[0]);
    if (b == static_cast<unsigned char>(ESC)) return decode_escape(s, flushing);
    if (b < 0x80) return control_or_ascii(b);
    return decode_utf8(s, flushing);
}

// How many bytes at the end of `s` could be the start of the paste end marker.
std::size_t marker_prefix_at_end(std::string_view s) {
    for (std::size_t n = std::min(s.size(), PASTE_END.size() - 1); n > 0; --n)
        if (s.substr(s.size() - n) == PASTE_END.substr(0, n)) return n;
    return 0;
}

}  // namespace

void InputDecoder::feed(std::string_view bytes, Clock::time_point now) {
    pending_.append(bytes);
    decode(false, now);
}

std::optional<Event> InputDecoder::next() {
    if (ready_pos_ == ready_.size()) {
        ready_.clear();
        ready_pos_ = 0;
        return std::nullopt;
    }
    return std::move(ready_[ready_pos_++]);
}

bool InputDecoder::has_pending() const { return !in_paste_ && !pending_.empty(); }

void InputDecoder::flush_pending(Clock::time_point now) {
    if (in_paste_ && now - paste_began_ >= paste_settings_.time_limit) end_paste();
    if (!in_paste_) decode(true, now);
}

void InputDecoder::end_paste() {
    ready_.push_back(PasteEvent{std::move(paste_)});
    paste_.clear();
    in_paste_ = false;
}

void InputDecoder::decode(bool flushing, Clock::time_point now) {
    // A paste whose end is overdue ends before the new bytes: they are keys.
    if (in_paste_ && now - paste_began_ >= paste_settings_.time_limit) end_paste();
    const std::string_view all = pending_;
    std::size_t pos = 0;
    while (pos < all.size()) {
        if (in_paste_) {
            // Pasted text is taken as it is, up to the end marker or the size bound.
            const std::size_t room = paste_settings_.max_bytes - paste_.size();
            const std::size_t end = all.find(PASTE_END, pos);
            if (end != std::string_view::npos && end - pos <= room) {
                paste_.append(all.substr(pos, end - pos));
                end_paste();
                pos = end + PASTE_END.size();
                continue;
            }
            const std::size_t keep = end == std::string_view::npos ? marker_prefix_at_end(all.substr(pos)) : 0;
            const std::size_t take = all.size() - pos - keep;
            if (take > room) {
                paste_.append(all.substr(pos, room));
                end_paste();
                pos += room;
                continue;
            }
            paste_.append(all.substr(pos, take));
            pos += take;
            break;
        }
        Step step = decode_one(all.substr(pos), flushing);
        if (step.status == Parse::Incomplete) break;
        if (step.paste_start && paste_settings_.reporting) {
            in_paste_ = true;
            paste_began_ = now;
        }
        if (step.event) ready_.push_back(std::move(*step.event));
        pos += step.consumed;
    }
    pending_.erase(0, pos);
}

}  // namespace term
