// Fields by key, filter expressions (parser and evaluator) and sort choices.
//
// A filter is parsed once into a tree of steps, kept in one list with each
// step after the steps it combines (the whole filter last): comparisons, and
// `and` / `or` over all the operands of a chain, `not` over one. A row is
// judged by walking the tree, stopping as soon as the outcome is known. A
// list of rows is narrowed step by step: each comparison is one tight loop
// over the rows still in question, and the operands of a chain go cheapest
// first (a column of the table before a field of the row, numbers before
// texts), so that the costly ones see only the rows the cheap ones let by.
#include "scan.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iterator>

#include "base.hpp"
#include "table.hpp"
#include "views.hpp"

namespace qw {

enum class StepOp : std::uint8_t { Less, LessEqual, Greater, GreaterEqual, Equal, NotEqual, Contains, And, Or, Not };

struct FilterStep {
    StepOp op = StepOp::And;
    FieldId field = FieldId::Sym;
    double number = 0;                    // a number field's operand
    std::string text;                     // a text field's operand; lower-cased for Contains
    std::vector<std::uint32_t> operands;  // of And, Or and Not: earlier steps, cheapest first
    std::uint8_t cost = 0;                // what judging it takes, relatively
};

namespace {

// A decimal number ([-]digits[.digits], no exponent) as the nearest double;
// false when it is out of range: too large, or so small that it rounds to
// zero. std::from_chars where the standard library reads floating point with
// it; else strtod (libc++ 14 has no floating-point from_chars), which reads the
// same digits with the C locale's '.', the one locale this program runs in.
template <typename Double>
bool decimal_value(std::string_view digits, Double& out) {
    if constexpr (requires(const char* p, Double& v) { std::from_chars(p, p, v); }) {
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
        return ec == std::errc{} && ptr == digits.data() + digits.size();
    } else {
        const std::string text(digits);
        char* end = nullptr;
        errno = 0;
        const Double value = std::strtod(text.c_str(), &end);
        if (end != text.c_str() + text.size() || (errno == ERANGE && (value == 0 || std::isinf(value)))) return false;
        out = value;
        return true;
    }
}

// Nested parentheses and `not`s deeper than this are refused: the parser
// and the evaluators recurse on them. Chains of `and` / `or` are one step
// each, so they add no depth.
constexpr int MAX_NESTING = 48;

// A field the table keeps in a column costs a few bytes a row (one whose 0
// may stand for absent, the row for a 0 too); the others read the row.
std::uint8_t comparison_cost(FieldId field) {
    const FieldSpec& spec = field_spec(field);
    if (is_text_field(field)) return 4;
    if (std::holds_alternative<std::monostate>(spec.column)) return 3;
    return spec.column_zero_if_absent ? 2 : 1;
}

// ---------------------------------------------------------------------------
// Parsing.

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool same_word(std::string_view word, std::string_view keyword) {
    if (word.size() != keyword.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i] >= 'A' && word[i] <= 'Z' ? static_cast<char>(word[i] + ('a' - 'A')) : word[i];
        if (c != keyword[i]) return false;
    }
    return true;
}

std::string field_list() { return field_keys_text(IN_FILTERS); }

// The comparisons, the two-character ones first.
struct Operator {
    std::string_view text;
    StepOp op;
};
constexpr std::array<Operator, 7> OPERATORS = {{
    {"<=", StepOp::LessEqual},
    {">=", StepOp::GreaterEqual},
    {"==", StepOp::Equal},
    {"!=", StepOp::NotEqual},
    {"<", StepOp::Less},
    {">", StepOp::Greater},
    {"~", StepOp::Contains},
}};

FilterStep combine(StepOp op) {
    FilterStep step;
    step.op = op;
    return step;
}

struct Parser {
    std::string_view text;
    std::size_t pos = 0;
    int depth = 0;
    std::vector<FilterStep> steps;
    std::optional<FilterError> error;

    // Positions are counted in characters from 1, as an editor shows them.
    std::size_t character_at(std::size_t byte) const {
        std::size_t n = 1;
        for (std::size_t i = 0; i < byte && i < text.size(); ++i)
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++n;
        return n;
    }

    bool fail(std::size_t at, std::string message) {
        if (!error) error = FilterError{character_at(at), std::move(message)};
        return false;
    }

    void skip_space() {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
            ++pos;
    }

    std::string_view peek_word() const {
        std::size_t end = pos;
        while (end < text.size() && is_word_char(text[end])) ++end;
        return text.substr(pos, end - pos);
    }

    // What stands at `pos`, for a message: a word, a quoted text or a character.
    std::string found() const {
        if (pos >= text.size()) return "the end";
        const std::string_view word = peek_word();
        if (!word.empty()) return "`" + std::string(word) + "`";
        std::size_t len = 1;
        while (pos + len < text.size() && (static_cast<unsigned char>(text[pos + len]) & 0xC0) == 0x80) ++len;
        return "`" + std::string(text.substr(pos, len)) + "`";
    }

    bool keyword(std::string_view word) {
        skip_space();
        if (!same_word(peek_word(), word)) return false;
        pos += word.size();
        return true;
    }

    bool expression() { return chain(StepOp::Or); }

    // `a or b or …` (Or) of `c and d and …` (And) of unary operands: one step
    // for the whole chain, its operands cheapest first.
    bool chain(StepOp op) {
        const auto operand = [&] { return op == StepOp::Or ? chain(StepOp::And) : unary(); };
        if (!operand()) return false;
        FilterStep step = combine(op);
        step.operands.push_back(static_cast<std::uint32_t>(steps.size() - 1));
        while (keyword(op == StepOp::Or ? "or" : "and")) {
            if (!operand()) return false;
            step.operands.push_back(static_cast<std::uint32_t>(steps.size() - 1));
        }
        if (step.operands.size() == 1) return true;
        std::stable_sort(step.operands.begin(), step.operands.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return steps[a].cost < steps[b].cost; });
        step.cost = 5;
        steps.push_back(std::move(step));
        return true;
    }

    bool unary() {
        skip_space();
        if (depth >= MAX_NESTING) return fail(pos, "nested too deeply (at most " + std::to_string(MAX_NESTING) + ")");
        if (keyword("not")) {
            ++depth;
            const bool ok = unary();
            --depth;
            if (!ok) return false;
            FilterStep step = combine(StepOp::Not);
            step.operands.push_back(static_cast<std::uint32_t>(steps.size() - 1));
            step.cost = steps.back().cost;
            steps.push_back(std::move(step));
            return true;
        }
        if (pos < text.size() && text[pos] == '(') {
            const std::size_t open = pos++;
            ++depth;
            const bool ok = expression();
            --depth;
            if (!ok) return false;
            skip_space();
            if (pos >= text.size() || text[pos] != ')')
                return fail(pos,
                            "expected `)` to close the `(` at character " + std::to_string(character_at(open)) +
                                ", found " + found());
            ++pos;
            return true;
        }
        return comparison();
    }

    bool comparison() {
        skip_space();
        const std::string_view word = peek_word();
        if (word.empty() || same_word(word, "and") || same_word(word, "or"))
            return fail(pos, "expected a field (" + field_list() + "), found " + found());
        const std::optional<FieldId> field = field_by_key(word);
        if (field && !field_takes(*field, IN_FILTERS)) return fail(pos, "`" + std::string(word) + "` is a column");
        if (!field) return fail(pos, "unknown field " + found() + " (fields: " + field_list() + ")");
        pos += word.size();

        skip_space();
        const std::size_t op_at = pos;
        const auto op_it = std::find_if(OPERATORS.begin(), OPERATORS.end(),
                                        [&](const Operator& o) { return text.substr(pos).starts_with(o.text); });
        if (op_it == OPERATORS.end())
            return fail(
                pos,
                "expected a comparison (<, <=, >, >=, ==, !=, ~) after `" + std::string(word) + "`, found " + found());
        const StepOp op = op_it->op;
        pos += op_it->text.size();

        const bool text_field = is_text_field(*field);
        if (text_field && op != StepOp::Equal && op != StepOp::NotEqual && op != StepOp::Contains)
            return fail(op_at, "`" + std::string(word) + "` holds text: compare it with ==, != or ~");
        if (!text_field && op == StepOp::Contains)
            return fail(op_at,
                        "`~` (contains) is for the text fields sym, name and sector; `" + std::string(word) +
                            "` holds a number");

        skip_space();
        const std::size_t value_at = pos;
        FilterStep step;
        step.op = op;
        step.field = *field;
        if (pos < text.size() && text[pos] == '"') {
            if (!text_field)
                return fail(value_at, "`" + std::string(word) + "` holds a number: compare it with a number");
            if (!quoted(step.text)) return false;
            if (op == StepOp::Contains) step.text = to_lower(step.text);
        } else {
            if (text_field)
                return fail(value_at, "`" + std::string(word) + "` holds text: compare it with a \"quoted text\"");
            if (!number(step.number)) return false;
        }
        step.cost = comparison_cost(step.field);
        steps.push_back(std::move(step));
        return true;
    }

    // "…" with \" and \\ inside.
    bool quoted(std::string& out) {
        const std::size_t open = pos++;
        while (pos < text.size() && text[pos] != '"') {
            if (text[pos] == '\\' && pos + 1 < text.size() && (text[pos + 1] == '"' || text[pos + 1] == '\\')) ++pos;
            out.push_back(text[pos++]);
        }
        if (pos >= text.size()) return fail(open, "the text has no closing `\"`");
        ++pos;
        return true;
    }

    // [+-]digits[.digits] or [+-].digits, then an optional K, M, B or T.
    bool number(double& out) {
        const std::size_t start = pos;
        std::size_t end = pos;
        if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
        const std::size_t digits_at = end;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        bool any = end > digits_at;
        if (end < text.size() && text[end] == '.') {
            const std::size_t fraction = ++end;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
            if (end == fraction)
                any = false;
            else
                any = true;
        }
        if (!any) return fail(start, "expected a number or a \"quoted text\", found " + found());
        // from_chars takes no leading '+'.
        const std::size_t parse_from = text[start] == '+' ? start + 1 : start;
        double value = 0;
        if (!decimal_value(text.substr(parse_from, end - parse_from), value) || !std::isfinite(value))
            return fail(start, "the number is out of range");
        double scale = 1;
        if (end < text.size()) {
            switch (text[end]) {
            case 'K':
            case 'k': scale = 1e3; break;
            case 'M':
            case 'm': scale = 1e6; break;
            case 'B':
            case 'b': scale = 1e9; break;
            case 'T':
            case 't': scale = 1e12; break;
            default: break;
            }
            if (scale != 1) ++end;
        }
        if (end < text.size() && (is_word_char(text[end]) || text[end] == '.')) {
            pos = end;
            return fail(end, "expected a number, with K, M, B or T after it at most; found " + found());
        }
        value *= scale;
        if (!std::isfinite(value)) return fail(start, "the number is out of range");
        out = value;
        pos = end;
        return true;
    }
};

// ---------------------------------------------------------------------------
// Evaluation.

// The stored values a comparison reads: the table's columns where it keeps
// the field, the row otherwise.
struct Source {
    const FieldSource& fields;
    const SymbolTable& table = *fields.table;

    std::optional<double> number(FieldId field, std::uint32_t s) const {
        return read_stored(field, fields, s).as_number();
    }
    std::optional<std::string_view> text(FieldId field, std::uint32_t s) const {
        const FieldValue value = read_stored(field, fields, s);
        if (!value.is_text()) return std::nullopt;
        return value.text;
    }
};

bool compare(const FilterStep& step, const Source& source, std::uint32_t s) {
    if (is_text_field(step.field)) {
        const std::optional<std::string_view> value = source.text(step.field, s);
        if (!value) return false;
        switch (step.op) {
        case StepOp::Equal: return *value == step.text;
        case StepOp::NotEqual: return *value != step.text;
        case StepOp::Contains: return contains_lowered(*value, step.text);
        default: return false;
        }
    }
    const std::optional<double> value = source.number(step.field, s);
    if (!value) return false;
    const double x = *value, y = step.number;
    switch (step.op) {
    case StepOp::Less: return x < y;
    case StepOp::LessEqual: return x <= y;
    case StepOp::Greater: return x > y;
    case StepOp::GreaterEqual: return x >= y;
    case StepOp::Equal: return x == y;
    case StepOp::NotEqual: return x != y;
    default: return false;
    }
}

// Keeps in `slots` the rows that pass one comparison, in their order. The
// fields kept in columns get loops of their own, the rest go through the row.
template <class Cmp>
void keep_comparing(const FilterStep& step, const Source& src, std::vector<std::uint32_t>& slots, Cmp cmp) {
    const FieldSpec& spec = field_spec(step.field);
    const SymbolColumns& c = src.table.columns();
    std::size_t kept = 0;
    const auto each = [&](const auto& column) {
        if (spec.column_zero_if_absent) {
            // A 0 in the column is a 0 or an absent value: only when 0 passes
            // does the row have to say which.
            const bool zero_passes = cmp(0.0);
            for (const std::uint32_t s : slots) {
                const double x = static_cast<double>(column[s]);
                slots[kept] = s;
                kept += x != 0 ? cmp(x) : zero_passes && src.number(step.field, s).has_value();
            }
            return;
        }
        for (const std::uint32_t s : slots) {
            slots[kept] = s;
            kept += cmp(static_cast<double>(column[s]));
        }
    };
    if (const auto* column = std::get_if<std::vector<double> SymbolColumns::*>(&spec.column)) {
        each(c.**column);
    } else if (const auto* column = std::get_if<std::vector<std::int64_t> SymbolColumns::*>(&spec.column)) {
        each(c.**column);
    } else if (const auto* column = std::get_if<std::vector<std::uint32_t> SymbolColumns::*>(&spec.column)) {
        each(c.**column);
    } else {
        for (const std::uint32_t s : slots) {
            const std::optional<double> value = src.number(step.field, s);
            slots[kept] = s;
            kept += value && cmp(*value);
        }
    }
    slots.resize(kept);
}

void keep_compared(const FilterStep& step, const Source& src, std::vector<std::uint32_t>& slots) {
    if (is_text_field(step.field)) {
        std::erase_if(slots, [&](std::uint32_t s) { return !compare(step, src, s); });
        return;
    }
    const double y = step.number;
    switch (step.op) {
    case StepOp::Less: return keep_comparing(step, src, slots, [y](double x) { return x < y; });
    case StepOp::LessEqual: return keep_comparing(step, src, slots, [y](double x) { return x <= y; });
    case StepOp::Greater: return keep_comparing(step, src, slots, [y](double x) { return x > y; });
    case StepOp::GreaterEqual: return keep_comparing(step, src, slots, [y](double x) { return x >= y; });
    case StepOp::Equal: return keep_comparing(step, src, slots, [y](double x) { return x == y; });
    case StepOp::NotEqual: return keep_comparing(step, src, slots, [y](double x) { return x != y; });
    default: slots.clear();
    }
}

// Whether the row passes step `at`; `and` and `or` stop at the first operand
// that decides.
bool passes(const std::vector<FilterStep>& steps, std::uint32_t at, const Source& src, std::uint32_t s) {
    const FilterStep& step = steps[at];
    switch (step.op) {
    case StepOp::And:
        return std::all_of(step.operands.begin(), step.operands.end(),
                           [&](std::uint32_t o) { return passes(steps, o, src, s); });
    case StepOp::Or:
        return std::any_of(step.operands.begin(), step.operands.end(),
                           [&](std::uint32_t o) { return passes(steps, o, src, s); });
    case StepOp::Not: return !passes(steps, step.operands[0], src, s);
    default: return compare(step, src, s);
    }
}

// Narrows `slots` (in increasing order) to the rows that pass step `at`.
void keep(const std::vector<FilterStep>& steps, std::uint32_t at, const Source& src,
          std::vector<std::uint32_t>& slots) {
    const FilterStep& step = steps[at];
    switch (step.op) {
    case StepOp::And:
        for (const std::uint32_t o : step.operands) {
            if (slots.empty()) return;
            keep(steps, o, src, slots);
        }
        return;
    case StepOp::Or: {
        // Each operand is asked only about the rows none before it let by.
        std::vector<std::uint32_t> passed, rest = slots, by_this, left;
        for (const std::uint32_t o : step.operands) {
            if (rest.empty()) break;
            by_this = rest;
            keep(steps, o, src, by_this);
            left.clear();
            std::set_difference(rest.begin(), rest.end(), by_this.begin(), by_this.end(), std::back_inserter(left));
            rest.swap(left);
            const std::size_t before = passed.size();
            passed.insert(passed.end(), by_this.begin(), by_this.end());
            std::inplace_merge(passed.begin(), passed.begin() + static_cast<std::ptrdiff_t>(before), passed.end());
        }
        slots.swap(passed);
        return;
    }
    case StepOp::Not: {
        std::vector<std::uint32_t> passed = slots, left;
        keep(steps, step.operands[0], src, passed);
        std::set_difference(slots.begin(), slots.end(), passed.begin(), passed.end(), std::back_inserter(left));
        slots.swap(left);
        return;
    }
    default: keep_compared(step, src, slots);
    }
}

}  // namespace

std::string filter_error_text(const FilterError& error) {
    return "at character " + std::to_string(error.character) + ": " + error.reason;
}

Result<Filter, FilterError> parse_filter(std::string_view text) {
    Parser parser;
    parser.text = text;
    parser.skip_space();
    Filter filter;
    filter.source = std::string(text);
    if (parser.pos == text.size()) return filter;  // nothing: every row passes
    if (!parser.expression()) return *parser.error;
    parser.skip_space();
    if (parser.pos != text.size()) {
        const bool closing = text[parser.pos] == ')';
        parser.fail(
            parser.pos,
            closing ? std::string("`)` without its `(`") : "expected `and`, `or` or the end, found " + parser.found());
        return *parser.error;
    }
    for (const FilterStep& step : parser.steps) {
        const std::chrono::seconds ticks =
            step.op <= StepOp::Contains ? field_spec(step.field).ticks : std::chrono::seconds{0};
        if (ticks.count() > 0 && (filter.ticks.count() == 0 || ticks < filter.ticks)) filter.ticks = ticks;
    }
    filter.steps = std::make_shared<const std::vector<FilterStep>>(std::move(parser.steps));
    return filter;
}

bool filter_passes(const Filter& filter, const FieldSource& source, std::uint32_t slot) {
    if (!filter.steps || filter.steps->empty()) return true;
    const std::vector<FilterStep>& steps = *filter.steps;
    return passes(steps, static_cast<std::uint32_t>(steps.size() - 1), Source{source}, slot);
}

std::size_t keep_passing(const Filter& filter, const FieldSource& source, std::uint32_t* slots, std::size_t count) {
    if (!filter.steps || filter.steps->empty() || count == 0) return count;
    const std::vector<FilterStep>& steps = *filter.steps;
    // The list is narrowed in room of its own, reused by this thread's next pass.
    std::vector<std::uint32_t>& room = per_thread<std::vector<std::uint32_t>>();
    room.assign(slots, slots + count);
    keep(steps, static_cast<std::uint32_t>(steps.size() - 1), Source{source}, room);
    std::copy(room.begin(), room.end(), slots);
    return room.size();
}

Result<SortChoice> parse_sort(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    std::size_t end = 0;
    while (end < text.size() && !space(text[end])) ++end;
    const std::string_view key = text.substr(0, end);
    std::string_view order = text.substr(end);
    while (!order.empty() && space(order.front())) order.remove_prefix(1);
    const std::string sortable = field_keys_text(AS_SORT);
    if (key.empty()) return Error{"no field to sort by (fields: " + sortable + ")"};
    const std::optional<FieldId> field = field_by_key(key);
    if (field && !field_takes(*field, AS_SORT)) return Error{"`" + std::string(key) + "` is a column"};
    if (!field) return Error{"unknown field `" + std::string(key) + "` (fields: " + sortable + ")"};
    SortChoice sort{*field, field_spec(*field).descending};
    if (same_word(order, "desc"))
        sort.descending = true;
    else if (same_word(order, "asc"))
        sort.descending = false;
    else if (!order.empty())
        return Error{"expected `asc` or `desc` after `" + std::string(key) + "`, found `" + std::string(order) + "`"};
    return sort;
}

std::string sort_text(SortChoice sort) {
    return std::string(field_key(sort.field)) + (sort.descending ? " desc" : " asc");
}

}  // namespace qw
