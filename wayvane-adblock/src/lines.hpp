// Line splitting shared by every reader of list texts. A line ends at "\n", at "\r\n" or at a lone "\r": lists saved
// with old Mac line ends would otherwise read as one line.
#pragma once

#include <string_view>

namespace wayvane_adblock::detail {

struct Line {
    std::string_view text; // without its line end
    bool ended = false; // a line end followed it
};

// Takes the first line off `rest`.
inline Line take_line(std::string_view& rest)
{
    for (size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        if (c != '\n' && c != '\r')
            continue;
        Line line { rest.substr(0, i), true };
        size_t next = i + 1;
        if (c == '\r' && next < rest.size() && rest[next] == '\n')
            ++next;
        rest.remove_prefix(next);
        return line;
    }
    Line line { rest, false };
    rest = {};
    return line;
}

} // namespace wayvane_adblock::detail
