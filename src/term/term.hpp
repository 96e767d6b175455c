// term: a small terminal toolkit. It owns the terminal session (raw mode,
// alternate screen, mouse capture, cursor), input decoding into events, a
// double-buffered grid of styled cells that writes only what changed, and a
// few generic widgets (layout split, bordered block, paragraph, table).
// It knows nothing of the program that uses it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "result.hpp"

namespace term {

// Errors as values: the shared result type (true means success).
using base::Error;
using base::Result;
using base::Status;

// ---------------------------------------------------------------------------
// Styles.

struct Color {
    enum class Kind : std::uint8_t { Default, Palette, Rgb };
    Kind kind = Kind::Default;
    std::uint8_t index = 0;  // palette 0..15: 0..7 are SGR 30..37 / 40..47, 8..15 are 90..97 / 100..107
    std::uint8_t r = 0, g = 0, b = 0;

    static constexpr Color palette(std::uint8_t i) { return Color{Kind::Palette, i, 0, 0, 0}; }
    static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return Color{Kind::Rgb, 0, r, g, b}; }
    bool operator==(const Color&) const = default;
};

namespace colors {
inline constexpr Color Default{};
inline constexpr Color Black = Color::palette(0);
inline constexpr Color Red = Color::palette(1);
inline constexpr Color Green = Color::palette(2);
inline constexpr Color Yellow = Color::palette(3);
inline constexpr Color Blue = Color::palette(4);
inline constexpr Color Magenta = Color::palette(5);
inline constexpr Color Cyan = Color::palette(6);
inline constexpr Color Gray = Color::palette(7);
inline constexpr Color DarkGray = Color::palette(8);
inline constexpr Color White = Color::palette(15);  // bright white: SGR 97 / 107
}  // namespace colors

// The palette colours' names, by index, as Buffer::to_text and parse_color write them.
inline constexpr std::array<std::string_view, 16> PALETTE_NAMES = {
    "black",    "red",      "green",      "yellow",      "blue",      "magenta",      "cyan",      "gray",
    "darkgray", "lightred", "lightgreen", "lightyellow", "lightblue", "lightmagenta", "lightcyan", "white"};

// ---------------------------------------------------------------------------
// Colour depth: how many colours the terminal shows. Frames are composed in
// any colours; the writer brings each one to the depth (Terminal::set_color_depth).

enum class ColorDepth : std::uint8_t {
    None,        // no colours at all: bold and underline only
    Palette16,   // the 16 palette colours (SGR 30-37, 90-97 and their backgrounds)
    Indexed256,  // xterm's 256 colours (SGR 38;5;N)
    TrueColor,   // 24-bit colours (SGR 38;2;R;G;B)
};

// What a terminal shows, from its environment as terminals announce it:
// COLORTERM "truecolor" or "24bit", or a TERM ending in "-direct" or
// "-truecolor": 24-bit; a TERM containing "256color": 256; TERM "dumb": none;
// any other TERM, or none: 16.
ColorDepth detect_color_depth(std::optional<std::string_view> colorterm, std::optional<std::string_view> term);

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// The colour xterm shows for each of the 256 indexed colours by default: its
// 16-colour palette, the 6x6x6 cube (16..231) and the grey ramp (232..255).
// Terminals may differ in the first 16; these are the reference for mapping.
Rgb xterm_rgb(std::uint8_t index);

// The nearest colour by perceived difference (CIE76: distance in CIELAB):
// among the cube and the grey ramp (16..255, never the palette, whose shades
// the terminal's theme may change), and among the 16 palette colours.
std::uint8_t nearest_xterm256(Rgb c);
std::uint8_t nearest_palette16(Rgb c);

// WCAG 2 contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double contrast_ratio(Rgb a, Rgb b);

// One colour as a user writes it: a palette name as Buffer::to_text names it
// ("red", "darkgray", "lightcyan", "white"), "default", "#rrggbb", or an index
// 0..255 in decimal. Case-insensitive names and hex digits; nothing around it.
Result<Color> parse_color(std::string_view text);

enum Modifier : std::uint8_t { Bold = 1, Underline = 2 };

// A style patch: unset colours leave the cell's colour alone, modifiers add up.
struct Style {
    std::optional<Color> fg;
    std::optional<Color> bg;
    std::uint8_t add_modifiers = 0;

    Style& foreground(Color c) {
        fg = c;
        return *this;
    }
    Style& background(Color c) {
        bg = c;
        return *this;
    }
    Style& bold() {
        add_modifiers |= Bold;
        return *this;
    }
    Style& underline() {
        add_modifiers |= Underline;
        return *this;
    }
    bool operator==(const Style&) const = default;
};

// Brings colours to a colour depth, as the terminal writer does to every
// frame. At 256 colours a 24-bit colour becomes its nearest xterm-256 entry;
// at 16 a 24-bit or indexed colour becomes its nearest palette colour, except
// that a background whose nearest is black, dark gray, gray or white is
// dropped: those are the colours terminal themes give their own background
// and text, so such a band would either vanish or leave the text on it too
// little contrast (a subtle row stripe, say). Palette colours stay as they
// are at every depth; at None every colour is the default. Each colour is
// worked out once and then remembered.
class ColorMap {
public:
    explicit ColorMap(ColorDepth depth = ColorDepth::TrueColor) : depth_(depth) {}

    ColorDepth depth() const { return depth_; }
    Color foreground(const Color& c) { return needs_mapping(c) ? lookup(c, false) : c; }
    Color background(const Color& c) { return needs_mapping(c) ? lookup(c, true) : c; }

    // Whether `c` may change at this depth: the cheap test done for every cell.
    bool needs_mapping(const Color& c) const {
        if (c.kind == Color::Kind::Default) return false;
        if (depth_ == ColorDepth::None) return true;
        if (c.kind == Color::Kind::Rgb) return depth_ != ColorDepth::TrueColor;
        return c.index >= 16 && depth_ == ColorDepth::Palette16;
    }

private:
    struct Entry {
        std::uint32_t key = 0;  // 0: empty
        Color mapped;
    };
    Color lookup(const Color& c, bool background);
    Color compute(const Color& c, bool background) const;

    ColorDepth depth_;
    std::array<Entry, 64> cache_{};
};

// ---------------------------------------------------------------------------
// Cells and buffers.

struct Rect {
    std::uint16_t x = 0, y = 0, width = 0, height = 0;

    std::uint32_t area() const { return std::uint32_t{width} * height; }
    std::uint16_t right() const { return static_cast<std::uint16_t>(x + width); }
    std::uint16_t bottom() const { return static_cast<std::uint16_t>(y + height); }
    Rect inner(std::uint16_t margin) const;  // shrunk on every side, never negative
    bool operator==(const Rect&) const = default;
};

// One screen cell: one displayed character (UTF-8, up to one code point plus
// combining marks that fit) and its resolved style. The cell after a wide
// character is a continuation with an empty text.
struct Cell {
    std::string text = " ";
    Color fg;
    Color bg;
    std::uint8_t modifiers = 0;

    void apply(const Style& style);
    bool is_continuation() const { return text.empty(); }
    bool operator==(const Cell&) const = default;
};

class Buffer {
public:
    Buffer() = default;
    explicit Buffer(Rect area);

    const Rect& area() const { return area_; }
    // The cell at screen position (x, y). A position outside the area is a
    // bug in the caller: in every build the access prints the position and
    // aborts the process. Clamping would only draw the fault on a wrong cell.
    Cell& at(std::uint16_t x, std::uint16_t y);
    const Cell& at(std::uint16_t x, std::uint16_t y) const;

    // Writes `text` from (x, y) with `style`, at most `max_width` columns and
    // never past the buffer's right edge; a wide character that does not fit
    // whole is left out. Returns the column after the last one written.
    std::uint16_t set_string(std::uint16_t x, std::uint16_t y, std::string_view text, const Style& style,
                             std::uint16_t max_width = 0xFFFF);

    // Patches the style of every cell of `rect` (clipped to the buffer).
    void set_style(const Rect& rect, const Style& style);

    void reset();        // every cell blank with the default style
    void drop_colors();  // every cell in the default colours; characters and modifiers stay
    // Every cell's colours brought to `map`'s depth (see ColorMap).
    void map_colors(ColorMap& map);
    void resize(Rect area);  // new area, every cell blank

    // A compact text form for tests, every line ending in '\n':
    //   - one line per row with the cells' characters (a wide character's
    //     continuation cell adds nothing, so columns still line up on screen);
    //   - a blank line;
    //   - one line per row with one style letter per cell: '.' is the default
    //     style (no colours, no modifiers); every other distinct style gets the
    //     next of a..z, A..Z, 0..9 in the order it first appears, row by row;
    //   - the legend, one line per letter, e.g. "a: fg=green bold" or
    //     "b: fg=white bg=#14141c underline". Colour names: black red green
    //     yellow blue magenta cyan gray darkgray lightred lightgreen lightyellow
    //     lightblue lightmagenta lightcyan white, or #rrggbb; default colours
    //     are left out; modifiers follow as "bold", "underline".
    // Example, a 3x1 buffer holding a green bold "ok" and a blank:
    //   "ok \n\naa.\na: fg=green bold\n"
    std::string to_text() const;
    std::string to_chars() const;  // just the characters, rows separated by '\n'

    const std::vector<Cell>& cells() const { return cells_; }

private:
    std::size_t index_of(std::uint16_t x, std::uint16_t y) const;  // checked, see `at`

    Rect area_;
    std::vector<Cell> cells_;
};

// Display width of one code point (0, 1 or 2) and of a UTF-8 text.
int char_width(char32_t cp);
std::size_t text_width(std::string_view text);

// ---------------------------------------------------------------------------
// Widgets.

struct Span {
    std::string text;
    Style style;
};

struct Line {
    std::vector<Span> spans;
};

struct Constraint {
    enum class Kind { Length, Min };
    Kind kind;
    std::uint16_t value;
    static constexpr Constraint length(std::uint16_t n) { return {Kind::Length, n}; }
    static constexpr Constraint min(std::uint16_t n) { return {Kind::Min, n}; }
};

// Splits `area` top to bottom. Fixed lengths are served in order while rows
// last (earlier ones win when space runs out); a Min takes what is left.
std::vector<Rect> split_vertical(Rect area, const std::vector<Constraint>& constraints);

// Lines drawn left-aligned from the top of `area`, no wrapping, cut at the right edge.
void render_paragraph(Buffer& buf, Rect area, const std::vector<Line>& lines);

// A single-line bordered box with an optional title on the top border (left)
// and one on the bottom border (right). Returns the inner rectangle.
struct Block {
    Style border_style;
    std::optional<Line> title_top_left;
    std::optional<Line> title_bottom_right;
};
Rect render_block(Buffer& buf, Rect area, const Block& block);
// The inner rectangle of a block over `area`, as render_block returns it.
Rect block_inner(Rect area);

struct TableCell {
    std::string text;
    Style style;
};

struct TableRow {
    std::vector<TableCell> cells;
    Style style;  // covers the row's whole width, gaps and the rest of the area included
};

// A header row and data rows, fixed column widths, one blank column between
// columns; each cell is cut at its column's right edge. Rows that do not fit
// the area's height are not drawn.
struct Table {
    TableRow header;
    std::vector<TableRow> rows;
    std::vector<std::uint16_t> widths;
    std::uint16_t column_gap = 1;
};
void render_table(Buffer& buf, Rect area, const Table& table);

// ---------------------------------------------------------------------------
// Input events.

enum class KeyName : std::uint8_t {
    Char,
    Enter,
    Backspace,
    Esc,
    Tab,
    BackTab,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    PageUp,
    PageDown,
    Insert,
    Delete,
    F
};

enum KeyModifier : std::uint8_t { Shift = 1, Alt = 2, Control = 4 };

enum class KeyKind : std::uint8_t { Press, Repeat, Release };

struct KeyEvent {
    KeyName name = KeyName::Char;
    char32_t ch = 0;             // the character, for KeyName::Char
    std::uint8_t function = 0;   // 1..12, for KeyName::F
    std::uint8_t modifiers = 0;  // KeyModifier bits
    KeyKind kind = KeyKind::Press;
    bool operator==(const KeyEvent&) const = default;
};

struct MouseEvent {
    enum class Kind : std::uint8_t { Down, Up, Drag, Moved, ScrollUp, ScrollDown };
    Kind kind = Kind::Down;
    std::uint8_t button = 0;            // 0 left, 1 middle, 2 right
    std::uint16_t column = 0, row = 0;  // zero-based
    std::uint8_t modifiers = 0;
    bool operator==(const MouseEvent&) const = default;
};

struct ResizeEvent {
    std::uint16_t columns = 0, rows = 0;
    bool operator==(const ResizeEvent&) const = default;
};
struct FocusEvent {
    bool gained = false;
    bool operator==(const FocusEvent&) const = default;
};
struct PasteEvent {
    std::string text;
    bool operator==(const PasteEvent&) const = default;
};

using Event = std::variant<KeyEvent, MouseEvent, ResizeEvent, FocusEvent, PasteEvent>;

// Bracketed paste, as the decoder expects it. A terminal sends paste markers
// only when asked to; with reporting off a marker is an unknown sequence. A
// paste whose end marker does not come within the bounds ends there, and the
// bytes after it are keys again: a lost end marker must not swallow every key.
struct PasteSettings {
    bool reporting = false;
    std::size_t max_bytes = 1024 * 1024;
    std::chrono::milliseconds time_limit{1000};  // from the start marker
};

// Turns terminal input bytes into events. Bytes may arrive in any split: an
// incomplete sequence or character waits for the next feed. A lone ESC is a key
// only when `flush_pending` is called after no more bytes came in time; ESC
// followed by a key is that key with Alt. Characters come with Shift already
// applied and no Shift modifier; Control+letter is the lower-case letter with
// Control. Every key is a Press. Unknown sequences are dropped whole.
// `now` is when the bytes arrived (or the flush was made), for the paste's
// time limit.
class InputDecoder {
public:
    using Clock = std::chrono::steady_clock;

    InputDecoder() = default;
    explicit InputDecoder(PasteSettings paste) : paste_settings_(paste) {}

    void feed(std::string_view bytes, Clock::time_point now = Clock::now());
    std::optional<Event> next();  // the next complete event, if any
    bool has_pending() const;     // bytes kept back waiting for the rest
    // Treat what is held back as complete (a lone ESC -> Esc key); a paste
    // past its time limit ends.
    void flush_pending(Clock::time_point now = Clock::now());

private:
    PasteSettings paste_settings_;
    std::string pending_;
    std::vector<Event> ready_;
    std::size_t ready_pos_ = 0;
    bool in_paste_ = false;
    Clock::time_point paste_began_{};
    std::string paste_;
    void decode(bool flushing, Clock::time_point now);
    void end_paste();
};

// ---------------------------------------------------------------------------
// The terminal session.

struct Size {
    std::uint16_t columns = 0, rows = 0;
    bool operator==(const Size&) const = default;
};

// Raw mode on standard input: keys one at a time, no echo, no line editing,
// no signal keys, no output post-processing. `disable_raw_mode` restores the
// settings saved by `enable_raw_mode`.
Status enable_raw_mode();
Status disable_raw_mode();

// Control sequences, written straight to standard output and flushed.
Status enter_alternate_screen_and_capture_mouse();  // CSI ?1049h, mouse + SGR reporting on
Status enter_alternate_screen();                    // CSI ?1049h alone: the mouse stays the terminal's
Status leave_alternate_screen_and_release_mouse();  // CSI ?1049l, mouse reporting off

// Best effort for exit paths that must give the terminal back whatever state
// it is in: raw mode off, primary screen, mouse off, cursor shown. Safe to call
// from a signal handler (uses only write(2) and tcsetattr). Errors are ignored.
void restore_terminal_best_effort();

// Whether `fd` (0 standard input, 1 standard output) is a terminal. On
// Windows, the console; standard output may also be a pipe when the
// environment says it leads to a terminal (QW_TERMINAL_PIPE=1) and the keys
// come from the console.
bool is_terminal(int fd);

// Size of the terminal on standard output.
Result<Size> terminal_size();

// Wait up to `timeout` for an input event on standard input; true when one is
// ready. Window-size changes (SIGWINCH) arrive as ResizeEvent. A lone ESC
// becomes the Esc key once no more bytes followed it for 25 ms. End of input
// is an error.
Result<bool> poll_event(std::chrono::milliseconds timeout);
// Read the next event (blocks until there is one).
Result<Event> read_event();

// Lets another thread end a wait for events early: a producer with something
// new for the screen wakes the thread that waits for keys. `wake` may be
// called from any thread at any time: it never blocks, takes no lock and
// cannot fail, and wakes while one is pending are free, the wait ends once
// for all of them. Copies share one wake-up, released with the last copy.
class Waker {
public:
    static Result<Waker> open();
    void wake() const noexcept;

    struct Shared;  // the platform's wake-up and whether a wake is pending

private:
    explicit Waker(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
    friend struct WakerAccess;
};

// Why a wait for an event ended.
enum class PollEnd { Timeout, Event, Woken };
// As poll_event above, but a wake of `waker` ends the wait too (Woken), and
// the wake is used up. An event comes first: a wake pending beside a ready
// event stays for the next wait.
Result<PollEnd> poll_event(std::chrono::milliseconds timeout, const Waker& waker);

// The double-buffered frame over standard output (or any output descriptor).
// Its release shows the cursor again if it hid it.
class Terminal {
public:
    static Result<Terminal> open(int output_fd = 1);
    Terminal(Terminal&&) noexcept;
    Terminal& operator=(Terminal&&) noexcept;
    ~Terminal();

    // Brings the buffers to the terminal's current size (on a change: resize
    // and clear the screen so the next frame redraws everything), blanks the
    // frame being built and returns it.
    Result<Buffer*> begin_frame();
    // Writes the cells that differ from the previous frame (nothing at all when
    // none differ) inside one synchronized update, hides the cursor, flushes.
    // Cursor moves are written only where the next changed cell is not where
    // the last one left the cursor, SGR only for the attributes that differ.
    // The first frame always writes, to hide the cursor.
    Status end_frame();

    // Like begin_frame, but with a fixed size instead of asking the terminal (tests).
    Buffer* begin_frame_with_size(Size size);

    Status show_cursor();
    // Writes `bytes` as they are, between frames (a bell, a notification),
    // and flushes; the cells on screen are left alone.
    Status write_bytes(std::string_view bytes);
    std::uint64_t bytes_written() const;  // total, for measurements

    // The colours the terminal shows: every frame's colours are brought to
    // this depth (ColorMap) before it is compared with the last one, so the
    // comparison is of what is written, and cells that differ only in what
    // the depth cannot show are not written again. None: frames are written
    // without any colour, foreground or background (for users who set
    // NO_COLOR); bold and underline stay. TrueColor by default.
    void set_color_depth(ColorDepth depth);
    ColorDepth color_depth() const;
    bool colors() const;  // the depth is not None

private:
    Terminal() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// Asking for the user's attention: bytes for the caller to write between
// frames.

inline constexpr std::string_view BELL = "\a";

// A desktop notification in the two forms terminals know, OSC 777 "notify"
// (title and body) and OSC 9 (the body alone); a terminal that knows neither
// ignores both. Control characters are left out of the texts, and ";" out of
// the title, where it would end the field.
std::string notification_bytes(std::string_view title, std::string_view body);

// Puts `text` on the system clipboard through the terminal: OSC 52 with the
// text in base64 ("\x1b]52;c;QUJDRA==\x1b\\" for "ABCD"). A terminal that
// does not take it ignores it.
std::string osc52_bytes(std::string_view text);

}  // namespace term
