// Log lines without their wall-clock figures, for the tests that compare
// the logs of two runs: a figure of seconds differs between runs, and so
// does the padding before a right-aligned one (the Time column of the
// node log prints "   9s", then "  10s"), so both are left out.  A test
// that compares whole logs also sets DisplayInterval out of reach, so
// that no line is printed because time passed.
#pragma once

#include <regex>
#include <sstream>
#include <string>
#include <vector>

// `line` with each figure of seconds ("12s", "0.35s", "3 seconds",
// "1.25 seconds") and the blanks before it replaced by " <t>".
inline std::string log_line_without_times(const std::string &line) {
    static const std::regex seconds(R"(\s*\b\d+(\.\d+)?(s| seconds)\b)");
    return std::regex_replace(line, seconds, " <t>");
}

// Whether `line` is a node-log line of a heuristic solution: 'H', then
// the explored node count.
inline bool heuristic_node_line(const std::string &line) {
    if (line.empty() || line[0] != 'H') return false;
    const size_t k = line.find_first_not_of(' ', 1);
    return k != std::string::npos && line[k] >= '0' && line[k] <= '9';
}

// The node-log lines of heuristic solutions in `log`, without their times.
inline std::vector<std::string> heuristic_node_lines_without_times(const std::string &log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line))
        if (heuristic_node_line(line)) out.push_back(log_line_without_times(line));
    return out;
}
