// The part of running commands that is the same everywhere.
#include "run_command.hpp"

namespace qw {

std::vector<std::string> command_for(const std::vector<std::string>& pattern, std::string_view sym) {
    constexpr std::string_view PLACE = "{sym}";
    std::vector<std::string> argv;
    argv.reserve(pattern.size());
    for (const std::string& arg : pattern) {
        std::string out;
        for (std::size_t i = 0; i < arg.size();) {
            // The scan moves on past what it has copied and never rereads `sym`, so a symbol that
            // itself holds "{sym}" is not expanded again. Near the end of `arg`, compare sees a
            // shorter piece, which is unequal.
            if (arg.compare(i, PLACE.size(), PLACE) == 0) {
                out.append(sym);
                i += PLACE.size();
            } else {
                out.push_back(arg[i++]);
            }
        }
        argv.push_back(std::move(out));
    }
    return argv;
}

}  // namespace qw
