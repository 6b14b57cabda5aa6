// The log comparisons of the repeat tests leave out the wall-clock
// figures of the lines and nothing else: two runs alike but for their
// times compare equal whatever the times are, also when a right-aligned
// time takes one digit more, and runs that differ elsewhere do not.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "log_times.h"

namespace {

// A node-log line of a heuristic solution as the search prints it.
std::string heuristic_line(double explored, const char *incumbent, const char *time) {
    char line[160];
    std::snprintf(line, sizeof line, "%c%5.0f %5.0f %-18s %12s %10s %6s %5s %5s\n", 'H',
                  explored, 3.0, "", incumbent, "-10.00000", "150%", "2.5", time);
    return line;
}

// The lines of a log, each without its times.
std::vector<std::string> lines_without_times(const std::string &log) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < log.size();) {
        const size_t end = log.find('\n', at);
        lines.push_back(log_line_without_times(log.substr(at, end - at)));
        at = end == std::string::npos ? log.size() : end + 1;
    }
    return lines;
}

struct LogPair {
    const char *what;
    std::string first, second;
    bool alike;
};

TEST(LogTimes, OnlyTheTimesOfTwoRunsAreLeftOut) {
    const std::string done = "Explored 10 nodes (200 simplex iterations) in ";
    const std::vector<LogPair> cases = {
        {"heuristic lines at 0s and 1s", heuristic_line(12, "-4.0000000", "0s"),
         heuristic_line(12, "-4.0000000", "1s"), true},
        {"heuristic lines at 9s and 10s", heuristic_line(12, "-4.0000000", "9s"),
         heuristic_line(12, "-4.0000000", "10s"), true},
        {"heuristic lines at 5s and 125s", heuristic_line(12, "-4.0000000", "5s"),
         heuristic_line(12, "-4.0000000", "125s"), true},
        {"heuristic lines of other incumbents", heuristic_line(12, "-4.0000000", "9s"),
         heuristic_line(12, "-5.0000000", "10s"), false},
        {"heuristic lines at other nodes", heuristic_line(12, "-4.0000000", "3s"),
         heuristic_line(13, "-4.0000000", "3s"), false},
        {"summaries after 0.35 and 12.50 seconds", done + "0.35 seconds (0.01 work units)\n",
         done + "12.50 seconds (0.01 work units)\n", true},
        {"summaries of other work", done + "0.35 seconds (0.01 work units)\n",
         done + "0.35 seconds (0.02 work units)\n", false},
        {"presolve times", "Presolve time: 0.01s\n", "Presolve time: 10.02s\n", true},
        {"solution counts", "Solution count 3: 5 4 2\n", "Solution count 3: 5 4 1\n", false},
    };
    for (const LogPair &c : cases) {
        SCOPED_TRACE(c.what);
        // Each log holds the line and a heuristic line after it, so that
        // both comparisons see every case.
        const std::string tail = heuristic_line(40, "-6.0000000", "1s");
        const std::string a = c.first + tail, b = c.second + tail;
        const std::vector<std::string> lines_a = lines_without_times(a);
        const std::vector<std::string> lines_b = lines_without_times(b);
        EXPECT_EQ(lines_a == lines_b, c.alike) << lines_a[0] << "\n" << lines_b[0];
        if (c.first[0] == 'H') {
            EXPECT_EQ(heuristic_node_lines_without_times(a) == heuristic_node_lines_without_times(b),
                      c.alike);
        }
    }
}

}  // namespace
