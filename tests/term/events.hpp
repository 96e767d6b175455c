// Input events for the tests: built in one short call (k, ch, f) and printed
// readably in test failures.
#pragma once

#include "term.hpp"

#include <cstdint>
#include <ostream>

namespace term {
// A named key, a character key and a function key, with their modifiers.
inline Event k(KeyName name, std::uint8_t mods = 0) {
    KeyEvent e;
    e.name = name;
    e.modifiers = mods;
    return e;
}
inline Event ch(char32_t c, std::uint8_t mods = 0) {
    KeyEvent e;
    e.ch = c;
    e.modifiers = mods;
    return e;
}
inline Event f(std::uint8_t n, std::uint8_t mods = 0) {
    KeyEvent e;
    e.name = KeyName::F;
    e.function = n;
    e.modifiers = mods;
    return e;
}

inline std::ostream& operator<<(std::ostream& os, const Event& e) {
    if (auto* k = std::get_if<KeyEvent>(&e))
        return os << "Key{name=" << int(k->name) << " ch=" << std::uint32_t(k->ch) << " f=" << int(k->function)
                  << " mods=" << int(k->modifiers) << "}";
    if (auto* m = std::get_if<MouseEvent>(&e))
        return os << "Mouse{kind=" << int(m->kind) << " button=" << int(m->button) << " at " << m->column << ","
                  << m->row << " mods=" << int(m->modifiers) << "}";
    if (auto* r = std::get_if<ResizeEvent>(&e)) return os << "Resize{" << r->columns << "x" << r->rows << "}";
    if (auto* f = std::get_if<FocusEvent>(&e)) return os << "Focus{" << f->gained << "}";
    return os << "Paste{" << std::get<PasteEvent>(e).text << "}";
}
}  // namespace term
