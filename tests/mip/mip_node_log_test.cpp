// The node log: column formats, the header, the node and '*' lines, the
// interval rule under a clock the test drives, the cut summary and the
// presolved-model statistics, checked on the text the log callback gets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_node_log.h"
#include "mip/solutions/solution_pool.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

class NodeLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        env->pv.OutputFlag = 1;
        env->pv.LogToConsole = 0;
        env->callbacks.log_callback = &append_log_line;
        env->callbacks.log_callback_data = &log;
        ASSERT_EQ(mip_search_new(env, &search), 0);
    }
    void TearDown() override {
        mip_free_search(env, &search);
        KSMfreeenv(env);
    }
    // The log lines printed so far, without their newlines.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t i = 0; i < log.size(); i++)
            if (log[i] == '\n') {
                out.push_back(log.substr(start, i - start));
                start = i + 1;
            }
        return out;
    }
    KSMenv *env = nullptr;
    MipSearch *search = nullptr;
    std::string log;
};

const char *const kPlainHeader =
    "\n"
    "    Nodes    |    Current Node    |     Objective Bounds      |     Work\n"
    " Expl Unexpl |  Obj  Depth IntInf | Incumbent    BestBd   Gap | It/Node Time\n"
    "\n";

std::string formatted(double value, int width) {
    char buf[MIP_LOG_FIELD];
    format_objective(buf, value, width);
    return buf;
}

TEST(NodeLogFormat, ObjectiveFitsItsColumn) {
    struct Case {
        double value;
        int width;
        const char *text;
    };
    const Case cases[] = {
        {1234.5678, 10, "1234.56780"},
        {-1234.5678, 10, "-1234.5678"},
        {12345678.9, 10, "1.2346e+07"},   // the 3-digit form is one short of the width
        {-12345678.9, 10, "-1.235e+07"},  // the sign fills the width
        {0.0, 10, "0.00000"},
        {0.0, 12, "0.0000000"},
        {2.5, 10, "2.50000"},
        {-0.125, 10, "-0.12500"},
        {999999.5, 10, "999999.500"},
        {-999999.5, 10, "-999999.50"},
        {0.000005, 10, "0.00001"},   // half rounds away from zero
        {-0.000005, 10, "-0.00001"},
        {123456.78, 12, "123456.78000"},
        {12345678.9, 12, "1.234568e+07"},
        {1e100, 10, "1.000e+100"},
        {HUGE_VAL, 10, "inf"},
        {-HUGE_VAL, 10, "-inf"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatted(c.value, c.width), c.text) << c.value << " in " << c.width;
}

TEST(NodeLogFormat, GapColumn) {
    struct Case {
        int sense;
        double bound;
        double incumbent;
        const char *text;
    };
    const Case cases[] = {
        {1, 0.0, 1.0, "100%"},
        {1, 1.0, 2.0, "50.0%"},
        {1, 95.0, 100.0, "5.00%"},
        {1, 9999.0, 10000.0, "0.01%"},
        {1, 10.0, 10.0, "0.00%"},
        {1, 12.0, 10.0, "0.00%"},      // bound past the incumbent
        {1, -1e100, 10.0, "-"},        // no bound
        {1, 3.0, 1e100, "-"},          // no incumbent
        {1, -99.0, 1.0, "-"},          // a gap of 100
        {1, -500.0, 1.0, "-"},
        {1, -98.0, 1.0, "9900%"},
        {-1, -4.0, -2.0, "100%"},      // maximizing: bound 4, incumbent 2
        {-1, -2.2, -2.0, "10.0%"},
    };
    for (const Case &c : cases) {
        char buf[MIP_LOG_FIELD];
        mip_log_format_gap(buf, c.sense, c.bound, c.incumbent);
        EXPECT_STREQ(buf, c.text) << c.sense << " " << c.bound << " " << c.incumbent;
    }
}

TEST(NodeLogFormat, BoundIncumbentIterationsAndTime) {
    char buf[MIP_LOG_FIELD];
    mip_log_format_bound(buf, 1, 1e100);
    EXPECT_STREQ(buf, "infeasible");
    mip_log_format_bound(buf, 1, -1e100);
    EXPECT_STREQ(buf, "-");
    mip_log_format_bound(buf, -1, 7.25);
    EXPECT_STREQ(buf, "-7.25000");

    mip_log_format_incumbent(buf, 1, 1e100, 10, 0);
    EXPECT_STREQ(buf, "-");
    mip_log_format_incumbent(buf, 1, 1e100, 12, 1);
    EXPECT_STREQ(buf, "");
    mip_log_format_incumbent(buf, -1, -3.0, 12, 1);
    EXPECT_STREQ(buf, "3.0000000");

    mip_log_format_iters_per_node(buf, 50.0, 0.0);
    EXPECT_STREQ(buf, "-");
    mip_log_format_iters_per_node(buf, 995.0, 10.0);
    EXPECT_STREQ(buf, "100");
    mip_log_format_iters_per_node(buf, 994.0, 10.0);
    EXPECT_STREQ(buf, "99.4");

    mip_log_format_time(buf, 7.99);
    EXPECT_STREQ(buf, "7s");
}

TEST_F(NodeLogTest, HeaderForms) {
    mip_print_node_log_header(search);
    EXPECT_EQ(log, kPlainHeader);
    EXPECT_EQ(search->log.header_printed, 1);

    log.clear();
    search->log.completing = 1;
    mip_print_node_log_header(search);
    EXPECT_EQ(log,
              "\n"
              "    Nodes    |    Current Node    |      Pool Obj. Bounds     |     Work\n"
              "             |                    |   Worst                   |\n"
              " Expl Unexpl |  Obj  Depth IntInf | Incumbent    BestBd   Gap | It/Node Time\n"
              "\n");

    log.clear();
    search->scenarios.scenario_count = 2;
    mip_print_node_log_header(search);
    EXPECT_EQ(log,
              "\n"
              "    Nodes    |    Current Node    |    Scenario Obj. Bounds   |     Work\n"
              "             |                    |   Worst                   |\n"
              " Expl Unexpl |  Obj  Depth IntInf | Incumbent    BestBd   Gap | It/Node Time\n"
              "\n");
}

TEST_F(NodeLogTest, NodeLineUnderHeaderPrintedOnce) {
    const MipNodeLine line{.explored = 10, .unexplored = 4, .state = 2, .objective = 12.5,
                           .depth = 3, .int_inf = 7, .incumbent = 20.0, .bound = 10.0,
                           .iterations = 250, .seconds = 3.7, .time_offset = 1.5};
    search->log.force_next_line = 1;
    mip_log_node_line(search, &line, MIP_LOG_LINE_NODE);
    mip_log_node_line(search, &line, MIP_LOG_LINE_NODE);
    const std::string row =
        "    10     4   12.50000    3    7   20.00000   10.00000  50.0%  25.0    5s\n";
    EXPECT_EQ(log, std::string(kPlainHeader) + row + row);
    EXPECT_EQ(search->log.force_next_line, 0);
    EXPECT_DOUBLE_EQ(search->log.last_log_time, 3.7);

    // Nothing for a node that gets no line.
    log.clear();
    mip_log_node_line(search, &line, MIP_LOG_LINE_NONE);
    EXPECT_EQ(log, "");
}

TEST_F(NodeLogTest, NodeLineStatesAndSense) {
    search->log.header_printed = 1;
    struct Case {
        int state;
        const char *obj;
        const char *int_inf;
    };
    const Case cases[] = {
        {2, "-12.50000", "7"},  {9, "-12.50000", "-"}, {3, "postponed", ""},
        {4, "infeasible", ""},  {5, "cutoff", ""},     {10, "exploded", ""},
        {12, "unbounded", ""},  {0, "-", ""},
    };
    for (const Case &c : cases) {
        log.clear();
        // Maximizing: values print negated.
        const MipNodeLine line{.sense = -1, .explored = 0, .unexplored = 1, .state = c.state,
                               .objective = 12.5, .int_inf = 7, .incumbent = 1e100,
                               .bound = -1e100};
        mip_log_node_line(search, &line, MIP_LOG_LINE_NODE);
        char expected[200];
        std::snprintf(expected, sizeof expected, " %5d %5d %10s %4d %4s %10s %10s %6s %5s %5s\n",
                      0, 1, c.obj, 0, c.int_inf, "-", "-", "-", "-", "0s");
        EXPECT_EQ(log, expected) << "state " << c.state;
    }
}

TEST_F(NodeLogTest, IncumbentLineHasEmptyObjAndWideIncumbent) {
    search->log.header_printed = 1;
    // The objective is not shown.
    const MipNodeLine line{.explored = 150, .unexplored = 32, .state = 2, .objective = 99.0,
                           .depth = 12, .incumbent = 1234.5678, .bound = 1200.0,
                           .iterations = 30000, .seconds = 61.2};
    mip_log_node_line(search, &line, MIP_LOG_LINE_INCUMBENT);
    EXPECT_EQ(log, "*  150    32              12    1234.5678000 1200.00000  2.80%   200   61s\n");
}

TEST(NodeLogRule, KindOfLine) {
    struct Case {
        MipNodeLineChoice choice;
        int kind;
        const char *what;
    };
    auto make = [](int incumbent, int completing, int always, int root, int due, double explored,
                   double resume, double requested) {
        MipNodeLineChoice c;
        c.new_incumbent = incumbent;
        c.completing = completing;
        c.always_test = always;
        c.is_root_node = root;
        c.due = due;
        c.explored = explored;
        c.resume_nodes = resume;
        c.nodes_at_requested_restart = requested;
        return c;
    };
    const Case cases[] = {
        {make(1, 0, 0, 0, 0, 50, 0, 0), MIP_LOG_LINE_INCUMBENT, "new incumbent, not due"},
        {make(1, 1, 0, 0, 0, 50, 0, 0), MIP_LOG_LINE_NONE, "new incumbent while completing"},
        {make(1, 1, 0, 0, 1, 50, 0, 0), MIP_LOG_LINE_NODE, "completing, due"},
        {make(0, 0, 1, 0, 0, 0, 0, 0), MIP_LOG_LINE_NONE, "components: only when due"},
        {make(0, 0, 1, 1, 1, 0, 0, 0), MIP_LOG_LINE_NODE, "components, due"},
        {make(0, 0, 0, 0, 0, 50, 0, 0), MIP_LOG_LINE_NONE, "plain node, not due"},
        {make(0, 0, 0, 0, 1, 50, 0, 0), MIP_LOG_LINE_NODE, "plain node, due"},
        {make(0, 0, 0, 0, 0, 40, 40, 0), MIP_LOG_LINE_NODE, "first node after a resume"},
        {make(0, 0, 0, 0, 0, 0, 5, 0), MIP_LOG_LINE_NODE, "no node explored yet"},
        {make(0, 0, 0, 1, 0, 0, 0, 0), MIP_LOG_LINE_NODE, "root node"},
        {make(0, 0, 0, 1, 1, 8, 0, 5), MIP_LOG_LINE_NONE, "root past a requested restart"},
        {make(0, 0, 0, 1, 0, 5, 0, 5), MIP_LOG_LINE_NODE, "root at a requested restart"},
    };
    for (const Case &c : cases) EXPECT_EQ(mip_node_line_kind(&c.choice), c.kind) << c.what;
}

TEST(NodeLogRule, NodeObjectiveRaisedToRootBound) {
    EXPECT_DOUBLE_EQ(mip_log_node_objective(3.0, 5.0, 0, 10, 0), 5.0);
    EXPECT_DOUBLE_EQ(mip_log_node_objective(7.0, 5.0, 0, 10, 0), 7.0);
    // A restart asked from outside is pending: the node's own objective.
    EXPECT_DOUBLE_EQ(mip_log_node_objective(3.0, 5.0, 1, 10, 10), 3.0);
    EXPECT_DOUBLE_EQ(mip_log_node_objective(3.0, 5.0, 1, 11, 10), 5.0);
}

TEST(NodeLogRule, IntervalTest) {
    MipNodeLogState log;
    log.last_log_time = 4.9;
    EXPECT_EQ(mip_log_line_due(&log, 4.99, 5, 1, 0), 0);
    EXPECT_EQ(mip_log_line_due(&log, 5.0, 5, 1, 0), 1);
    EXPECT_EQ(mip_log_line_due(&log, 4.99, 5, 2, 0), 1);  // OutputFlag 2 prints every line
    // The elapsed-time lines wait for a second boundary.
    EXPECT_EQ(mip_log_line_due(&log, 9.9, 5, 1, 1), 0);
    EXPECT_EQ(mip_log_line_due(&log, 10.0, 5, 1, 1), 1);
    log.force_next_line = 1;
    EXPECT_EQ(mip_log_line_due(&log, 4.95, 5, 1, 0), 1);
    EXPECT_EQ(mip_log_line_due(&log, 4.95, 5, 1, 1), 0);
    // After the completion announcement the next line is due at once.
    log.force_next_line = 0;
    log.last_log_time = -1.0;
    EXPECT_EQ(mip_log_line_due(&log, 0.0, 5, 1, 0), 1);
}

// Nodes retired every quarter second for a minute of a clock the test
// drives, every seventh one with a new incumbent: one ordinary line per
// 5-second boundary crossed at most, and every '*' line.
TEST_F(NodeLogTest, IntervalRuleLimitsOrdinaryLines) {
    const int interval = 5;
    int stars_expected = 0;
    std::vector<double> ordinary_times;
    for (int i = 1; i <= 240; i++) {
        const double t = 0.25 * i;
        MipNodeLineChoice choice;
        choice.explored = i;
        choice.new_incumbent = i % 7 == 0;
        choice.due = mip_log_line_due(&search->log, t, interval, 1, 0);
        const int kind = mip_node_line_kind(&choice);
        const MipNodeLine line{.explored = double(i), .state = 2, .incumbent = 100.0 - i * 0.1,
                               .seconds = t};
        const size_t before = log.size();
        mip_log_node_line(search, &line, kind);
        if (choice.new_incumbent) stars_expected++;
        if (kind == MIP_LOG_LINE_NODE) ordinary_times.push_back(t);
        if (kind != MIP_LOG_LINE_NONE) {
            EXPECT_GT(log.size(), before);
        }
    }
    int stars = 0, ordinary = 0;
    for (const std::string &l : lines()) {
        if (!l.empty() && l[0] == '*') stars++;
        if (l.size() > 6 && l[0] == ' ' && l.find('|') == std::string::npos) ordinary++;
    }
    EXPECT_EQ(stars, stars_expected);
    EXPECT_EQ(ordinary, static_cast<int>(ordinary_times.size()));
    // At most one ordinary line per interval (a '*' line in an interval
    // may take its place), and some in the minute.
    std::vector<int> per_interval(60 / interval + 1, 0);
    for (double t : ordinary_times) per_interval[static_cast<int>(t / interval)]++;
    for (size_t k = 0; k < per_interval.size(); k++) {
        EXPECT_LE(per_interval[k], 1) << "interval " << k;
    }
    EXPECT_GE(ordinary_times.size(), 2u);
}

// The search-level test reads the root search's run timer: a stopped
// timer holding a set number of seconds stands in for the clock.
TEST_F(NodeLogTest, SearchIntervalTestReadsRunTimer) {
    env->pv.DisplayInterval = 5;
    search->timing.run_timer.seconds = 9.5;
    search->log.last_log_time = 5.2;
    EXPECT_EQ(mip_node_log_due(search, nullptr, 0), 0);
    search->timing.run_timer.seconds = 10.0;
    search->timing.run_timer.snap_value = 0.0;
    EXPECT_EQ(mip_node_log_due(search, nullptr, 0), 1);
    EXPECT_EQ(mip_node_log_due(search, nullptr, 1), 0);
    env->pv.OutputFlag = 2;
    search->log.last_log_time = 10.0;
    EXPECT_EQ(mip_node_log_due(search, nullptr, 0), 1);
}

TEST_F(NodeLogTest, RootProgressLine) {
    env->pv.DisplayInterval = 5;
    search->log.header_printed = 1;
    search->restarts.nodes_at_requested_restart = 0;
    MipNodeLine line{.explored = 0, .unexplored = 0, .incumbent = 30.0, .bound = 10.0,
                     .root_bound = 10.0, .seconds = 6.0};
    // No progress line while the count has not moved past a requested restart.
    EXPECT_EQ(mip_log_root_progress(search, &line, 40, 25), 0);
    EXPECT_EQ(log, "");

    // Without a sample: depth 9, the root bound, IntInf from the sizes.
    line.explored = 3;
    EXPECT_EQ(mip_log_root_progress(search, &line, 40, 25), 1);
    EXPECT_EQ(log, "     3     0   10.00000    9   13   30.00000   10.00000  66.7%   0.0    6s\n");
    EXPECT_DOUBLE_EQ(search->log.last_log_time, 6.0);

    // Not due again within the interval.
    log.clear();
    line.seconds = 8.0;
    EXPECT_EQ(mip_log_root_progress(search, &line, 40, 25), 0);
    EXPECT_EQ(log, "");

    // With a sample: entry explored mod count, its bound kept between the
    // root bound and the incumbent; the root's own fractional count.
    search->nodes.open_sample_count = 4;
    for (int i = 0; i < 4; i++) {
        search->nodes.open_sample_depth[i] = 20 + i;
        search->nodes.open_sample_bound[i] = 15.0 + 20.0 * i;
    }
    search->root.root_fractional = 6;
    struct Case {
        double explored;
        const char *row;
    };
    const Case cases[] = {
        {4, "     4     0   15.00000   20    6   30.00000   10.00000  66.7%   0.0   15s\n"},
        {5, "     5     0   30.00000   21    6   30.00000   10.00000  66.7%   0.0   20s\n"},
    };
    line.seconds = 15.0;
    for (const Case &c : cases) {
        log.clear();
        line.explored = c.explored;
        EXPECT_EQ(mip_log_root_progress(search, &line, 40, 25), 1);
        EXPECT_EQ(log, c.row);
        line.seconds += 5.0;
    }
}

// The progress line of a pass at the root that repeats: printed only when
// the display interval's boundary was crossed since the last line, or when
// a line is forced, and never twice for one boundary.
TEST_F(NodeLogTest, ProgressLineOnlyWhenDue) {
    env->pv.DisplayInterval = 5;
    search->log.header_printed = 1;
    search->log.last_log_time = 0.0;
    search->log.force_next_line = 0;
    search->restarts.nodes_at_requested_restart = -1;
    MipNodeRecord record;
    record.search = search;
    MipNode node;
    node.record = &record;
    struct Case {
        double seconds;
        int forced;
        bool printed;
    };
    const Case cases[] = {
        {1.0, 0, false}, {4.0, 0, false}, {6.0, 0, true},  {7.0, 0, false}, {7.5, 1, true},
        {8.0, 0, false}, {12.0, 0, true}, {12.0, 0, false}, {14.9, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.seconds << " " << c.forced);
        log.clear();
        search->timing.run_timer.seconds = c.seconds;
        search->timing.run_timer.snap_value = 0.0;
        search->log.force_next_line = c.forced;
        mip_log_progress_if_due(&node, nullptr);
        const std::vector<std::string> printed = lines();
        if (!c.printed) {
            EXPECT_TRUE(printed.empty()) << log;
            continue;
        }
        ASSERT_EQ(printed.size(), 1u) << log;
        const std::string time = std::to_string(static_cast<int>(c.seconds)) + "s";
        EXPECT_EQ(printed[0].substr(printed[0].size() - time.size()), time);
        EXPECT_DOUBLE_EQ(search->log.last_log_time, c.seconds);
        EXPECT_EQ(search->log.force_next_line, 0);
    }
    // No node, or a node without its record or search: nothing.
    log.clear();
    search->log.force_next_line = 1;
    mip_log_progress_if_due(nullptr, nullptr);
    record.search = nullptr;
    mip_log_progress_if_due(&node, nullptr);
    node.record = nullptr;
    mip_log_progress_if_due(&node, nullptr);
    EXPECT_EQ(log, "");
}

TEST_F(NodeLogTest, SolutionLines) {
    MipNodeLine line{.explored = 0, .unexplored = 1, .incumbent = 57.0, .bound = 12.0,
                     .seconds = 2.0};
    // Before the root relaxation is solved: a plain message, no table.
    mip_log_heuristic_solution(search, &line);
    EXPECT_EQ(log, "Found heuristic solution: objective 57.0000000\n");
    EXPECT_EQ(search->log.header_printed, 0);

    // After it: the 'H' line under the header.
    log.clear();
    search->root.root_lp_iterations = 40;
    mip_log_heuristic_solution(search, &line);
    std::string expected = kPlainHeader;
    expected += "H    0     1                      57.0000000   12.00000  78.9%     -    2s\n";
    EXPECT_EQ(log, expected);
    EXPECT_EQ(search->log.force_next_line, 0);
    EXPECT_DOUBLE_EQ(search->log.last_log_time, 2.0);

    // A plain progress line: 10-wide incumbent, forces the next line.
    log.clear();
    line.explored = 4;
    line.iterations = 10;
    line.incumbent = 1e100;
    line.seconds = 7.0;
    mip_log_solution_line(search, &line, 1);
    EXPECT_EQ(log, "     4     1                                   12.00000      -   2.5    7s\n");
    EXPECT_EQ(search->log.force_next_line, 1);

    // Nothing while the search is completing.
    log.clear();
    search->log.completing = 1;
    mip_log_heuristic_solution(search, &line);
    EXPECT_EQ(log, "");
}

TEST_F(NodeLogTest, ElapsedTimeLines) {
    env->pv.DisplayInterval = 5;
    MipNodeLine line;
    line.seconds = 9.0;
    search->log.last_log_time = 0.0;
    mip_log_elapsed_time(search, &line, 0, nullptr);  // one boundary only
    EXPECT_EQ(log, "");
    mip_log_elapsed_time(search, &line, 1, "root relaxation");
    EXPECT_EQ(log, "Total elapsed time = 9.00s (root relaxation)\n");
    EXPECT_EQ(search->log.force_next_line, 1);
    EXPECT_DOUBLE_EQ(search->log.last_log_time, 9.0);

    log.clear();
    line.seconds = 20.25;
    mip_log_elapsed_time(search, &line, 0, nullptr);
    EXPECT_EQ(log, "Total elapsed time = 20.25s\n");

    // Once the table has begun the elapsed time is a progress line.
    log.clear();
    search->log.header_printed = 1;
    line.seconds = 31.0;
    line.bound = 3.0;
    mip_log_elapsed_time(search, &line, 0, "ignored");
    EXPECT_EQ(log, "     0     0                                    3.00000      -     -   31s\n");
}

TEST_F(NodeLogTest, ConcurrentMemberLine) {
    search->log.header_printed = 1;
    MipNodeLine line{.explored = 8, .unexplored = 3, .incumbent = 20.0, .bound = 4.0,
                     .seconds = 12.0};
    // The shared incumbent is better, the own bound is better.
    mip_log_concurrent_line(search, &line, 10.0, 2.0);
    EXPECT_EQ(log, "     8     3      -    -    -       10.00000    4.00000  60.0%     -   12s\n");
    EXPECT_DOUBLE_EQ(search->log.last_log_time, 12.0);

    struct Case {
        double unexplored;
        const char *column;
    };
    const Case cases[] = {{-1.0, "-"}, {-4.0, "   -"}, {-50.0, "        -"}};
    for (const Case &c : cases) {
        log.clear();
        line.unexplored = c.unexplored;
        mip_log_concurrent_line(search, &line, 1e100, -1e100);
        char expected[200];
        std::snprintf(expected, sizeof expected,
                      " %5d %5s      -    -    -     %10s %10s %6s %5s %5s\n", 8, c.column,
                      "20.00000", "4.00000", "80.0%", "-", "12s");
        EXPECT_EQ(log, expected) << c.unexplored;
    }
}

TEST_F(NodeLogTest, DistributedManagerLines) {
    mip_print_log_header(env);
    EXPECT_EQ(log,
              "\n"
              "    Nodes    |    Current Node    |     Objective Bounds      |     Work\n"
              " Expl Unexpl |  Obj  Depth IntInf | Incumbent    BestBd   Gap | ParUtil Time\n"
              "\n");
    log.clear();
    const DistributedLogLine lines[] = {
        {0, 1, 100, 20, 2, 5.5, 7, 3, 8.0, 5.0, 1.5, 42.4},
        {0, 1, 100, -3, 5, 0.0, 7, 3, 1e100, 5.0, 0.25, 43.0},
        {0, 1, 100, 20, 2, -1e100, 7, 3, 8.0, 5.0, 0.5, 44.0},
        {1, -1, 101, 20, 2, 0.0, 0, 0, -9.0, -12.0, 0.5, 45.0},
        {2, 1, 102, -20, 0, 0.0, 0, 0, 9.0, 5.0, 0.5, 46.0},
    };
    for (const DistributedLogLine &line : lines) mip_print_distributed_line(env, &line);
    EXPECT_EQ(log,
              "   100    20    5.50000    7    3    8.00000    5.00000  37.5%   99%   42s\n"
              "   100           cutoff                    -    5.00000      -   25%   43s\n"
              "   100    20          ?              8.00000    5.00000  37.5%   50%   44s\n"
              "*  101    20                       9.0000000   12.00000  33.3%         45s\n"
              "H  102                                 9.0000000    5.00000  44.4%         46s\n");
}

TEST_F(NodeLogTest, CutSummary) {
    int32_t counts[MIP_CUT_TYPE_SLOTS] = {};
    counts[11] = 4;
    counts[22] = 9;
    counts[29] = 1;
    mip_print_cut_stats(env, counts);
    EXPECT_EQ(log, "");

    counts[2] = 12;   // Gomory
    counts[28] = 3;   // Lift-and-project comes right after
    counts[7] = 5;    // MIR
    counts[16] = 2;   // Lazy constraints
    counts[17] = 1;   // OA: sum of two types
    counts[18] = 6;
    mip_print_cut_stats(env, counts);
    EXPECT_EQ(log,
              "\n"
              "Cutting planes:\n"
              "  Gomory: 12\n"
              "  Lift-and-project: 3\n"
              "  MIR: 5\n"
              "  Lazy constraints: 2\n"
              "  OA: 7\n");

    // Types without a line of their own still open the summary.
    log.clear();
    int32_t silent[MIP_CUT_TYPE_SLOTS] = {};
    silent[19] = 2;
    mip_print_cut_stats(env, silent);
    EXPECT_EQ(log, "\nCutting planes:\n");
}

TEST_F(NodeLogTest, PresolvedStatistics) {
    Model *user = static_cast<Model *>(std::calloc(1, sizeof(Model)));
    Model *pre = static_cast<Model *>(std::calloc(1, sizeof(Model)));
    ModelData *data = static_cast<ModelData *>(std::calloc(1, sizeof(ModelData)));
    user->env = env;
    mip_print_presolved_stats(env, user);
    EXPECT_EQ(log, "");  // no presolved model

    data->num_constrs = 12;
    data->num_vars = 30;
    data->num_nzs = 95;
    pre->data = data;
    user->presolve_link.presolved = pre;
    mip_print_presolved_stats(env, user);
    EXPECT_EQ(log, "Presolved: 12 rows, 30 columns, 95 nonzeros\n");

    log.clear();
    data->num_sos = 2;
    data->num_qnzs = 5;
    data->num_qconstrs = 1;
    data->num_bilinear = 3;
    data->num_nl_constrs = 4;
    data->num_scenarios = 6;
    mip_print_presolved_stats(env, user);
    EXPECT_EQ(log,
              "Presolved: 12 rows, 30 columns, 95 nonzeros\n"
              "Presolved model has 2 SOS constraint(s)\n"
              "Presolved model has 5 quadratic objective terms\n"
              "Presolved model has 1 quadratic constraint(s)\n"
              "Presolved model has 3 bilinear constraint(s)\n"
              "Presolved model has 4 nonlinear constraint(s)\n"
              "Presolved model has 6 scenario(s)\n");
    std::free(data);
    std::free(pre);
    std::free(user);
}

// The lines printed from a search's own figures: a search made on a small
// model (4 columns, all integer, 3 rows), its root node queued.
class SearchLogLines : public CreatedSearchTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CreatedSearchTest::SetUp());
        capture_model_log(mip->model(), &log);
    }
    // The blank-separated fields of the last line logged.
    std::vector<std::string> last_fields() const {
        std::vector<std::string> out;
        const size_t end = log.find_last_of('\n');
        const size_t start = log.find_last_of('\n', end == 0 ? 0 : end - 1);
        std::string row = log.substr(start == std::string::npos ? 0 : start + 1,
                                     end - (start == std::string::npos ? 0 : start + 1));
        size_t i = 0;
        while (i < row.size()) {
            while (i < row.size() && row[i] == ' ') i++;
            size_t j = i;
            while (j < row.size() && row[j] != ' ') j++;
            if (j > i) out.push_back(row.substr(i, j - i));
            i = j;
        }
        return out;
    }
    // Expects each (field index, text) of expected in the fields of a line.
    static void expect_fields(const std::vector<std::string> &fields,
                              const std::vector<std::pair<size_t, std::string>> &expected) {
        for (const auto &[k, text] : expected) {
            ASSERT_LT(k, fields.size());
            EXPECT_EQ(fields[k], text) << "field " << k;
        }
    }
    void store(double obj) {
        int stored = 0;
        ASSERT_EQ(store_pool_point(search, {0.0, 1.0, 0.0, 0.0}, obj, &stored, created->work()), 0);
        ASSERT_EQ(stored, 1);
    }

    std::string log;
};

// A new incumbent before the root relaxation is solved is a message; after
// it, an 'H' line with the pool's objective, the open root node and the
// bound of the column bounds, in the model's sense.
TEST_F(SearchLogLines, HeuristicSolutionFromTheSearch) {
    store(-4.0);
    mip_report_heuristic_solution(search, created->work());
    EXPECT_EQ(log, "Found heuristic solution: objective -4.0000000\n");
    log.clear();
    search->root.root_lp_iterations = 0.0;
    mip_report_heuristic_solution(search, created->work());
    const std::vector<std::string> f = last_fields();
    ASSERT_EQ(f.size(), 8u) << log;
    // No node explored: no iterations per node.
    expect_fields(f, {{0, "H"}, {1, "0"}, {2, "1"}, {3, "-4.0000000"}, {4, "-12.00000"},
                      {5, "200%"}, {6, "-"}});
    EXPECT_EQ(f[7].back(), 's');
    log.clear();
    mip->presolved()->data->model_sense = -1;
    mip_print_solution_line(search, 1, created->work());
    const std::vector<std::string> g = last_fields();
    ASSERT_EQ(g.size(), 7u) << log;
    expect_fields(g, {{2, "4.00000"}, {3, "12.00000"}});
    EXPECT_EQ(search->log.force_next_line, 1);
    mip->presolved()->data->model_sense = 1;
}

// Without a sample or a fractional count the root progress line shows
// depth 9 and half the smaller of the model's rows and integer columns.
TEST_F(SearchLogLines, RootProgressFromTheSearch) {
    search->nodes.explored_nodes = 3;
    search->log.header_printed = 1;
    search->log.force_next_line = 1;
    mip_print_root_progress(search, created->work());
    const std::vector<std::string> f = last_fields();
    ASSERT_GE(f.size(), 5u) << log;
    expect_fields(f, {{0, "3"}, {2, "-12.00000"}, {3, "9"}, {4, "2"}});
}

TEST_F(SearchLogLines, ElapsedTimeFromTheSearch) {
    mip_print_elapsed_time(search, 1, "presolve", created->work());
    EXPECT_EQ(log.rfind("Total elapsed time = ", 0), 0u) << log;
    EXPECT_NE(log.find("s (presolve)\n"), std::string::npos) << log;
    EXPECT_EQ(search->log.force_next_line, 1);
}

// The enumeration counts its nodes at the mean iterations per node,
// whether or not a line is due; its random columns stay in range.
TEST_F(SearchLogLines, EnumerationLine) {
    search->nodes.explored_nodes = 10;
    search->nodes.node_lp_iterations[0] = 25;
    mip_print_enumeration_line(search, 4, 5, created->work());  // not due
    EXPECT_EQ(log, "");
    EXPECT_EQ(search->nodes.explored_nodes, 15.0);
    EXPECT_EQ(search->nodes.node_lp_iterations[0], 40.0);  // 3 per node
    search->log.force_next_line = 1;
    mip_print_enumeration_line(search, 4, 5, created->work());
    EXPECT_EQ(search->nodes.explored_nodes, 20.0);
    EXPECT_EQ(search->nodes.node_lp_iterations[0], 55.0);  // ceil(40 / 15) = 3 per node
    std::vector<std::string> f = last_fields();
    ASSERT_EQ(f.size(), 9u) << log;
    expect_fields(f, {{0, "20"}, {2, "-12.00000"}, {3, "4"}, {7, "3.0"}});
    const int open = std::atoi(f[1].c_str());
    EXPECT_GE(open, 1);
    EXPECT_LE(open, 4 + 1);  // columns plus the open root node
    const int int_inf = std::atoi(f[4].c_str());
    EXPECT_GE(int_inf, 1);
    EXPECT_LE(int_inf, 4);
    EXPECT_EQ(search->log.force_next_line, 0);
    for (int k = 0; k < 20; k++) {
        search->log.force_next_line = 1;
        mip_print_enumeration_line(search, -1, 1, created->work());
        f = last_fields();
        ASSERT_GE(f.size(), 4u);
        const int depth = std::atoi(f[3].c_str());
        EXPECT_GE(depth, 1);
        EXPECT_LE(depth, 4);
    }
}

}  // namespace
