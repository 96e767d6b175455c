// The themes by name.
#include "ui.hpp"

namespace qw::ui {

const Theme* find_theme(std::string_view name) {
    for (const Theme* theme : THEMES)
        if (theme->name == name) return theme;
    return nullptr;
}

}  // namespace qw::ui
