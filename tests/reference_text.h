// The descriptions the parameter and attribute tables carry for the
// reference pages: one sentence of plain text per row.
#pragma once

#include <string>

// Why `text` cannot stand as a row's description in a reference page, or
// "" when it can: it must be given, begin with a letter, a digit or a sign,
// end with a full stop, and hold printable characters only, none of them a
// '|' (which would split its table cell).
inline std::string description_fault(const char *text) {
    if (text == nullptr) return "no description";
    const std::string s = text;
    if (s.empty()) return "an empty description";
    if (s.front() == ' ' || s.back() == ' ') return "blanks at an end of \"" + s + "\"";
    if (s.back() != '.') return "no full stop at the end of \"" + s + "\"";
    for (const char c : s) {
        if (c < 32 || c > 126) return "a control or non-ASCII character in \"" + s + "\"";
        if (c == '|') return "a '|' in \"" + s + "\"";
    }
    return "";
}
