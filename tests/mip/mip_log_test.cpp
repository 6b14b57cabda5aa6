// The log of a MIP optimization as a host's log callback receives it: the
// presolved line, the root relaxation line, the node log with its header,
// node lines and solution lines, the end block, and the messages of the
// search's settings.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip_test_models.h"
#include "test_env.h"

namespace {

std::vector<std::string> lines_of(const std::string &log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

int count_matching(const std::vector<std::string> &lines, const std::regex &re) {
    int n = 0;
    for (const std::string &l : lines) n += std::regex_match(l, re) ? 1 : 0;
    return n;
}

bool has_line(const std::vector<std::string> &lines, const std::string &text) {
    for (const std::string &l : lines)
        if (l == text) return true;
    return false;
}

class MipLog : public QuietEnvTest {
protected:
    // Builds m and optimizes it with its log sent to `log`; the result code.
    int optimize_logged(const TestMip &m, std::string *log) {
        KSMfreemodel(model);
        model = nullptr;
        const int rc = build_test_mip(env, m, &model);
        if (rc != 0) return rc;
        capture_model_log(model, log);
        // The node table is the subject: a heuristic could settle these
        // small models at the root.
        const int hrc = KSMsetdblparam(KSMgetenv(model), "Heuristics", 0.0);
        if (hrc != 0) return hrc;
        // Nor may the helper searches beside the root, which run on a
        // machine of four or more threads, close it.
        const int prc = KSMsetintparam(KSMgetenv(model), "KEST_PAR_ROOTHELPER", 0);
        if (prc != 0) return prc;
        // Nor the MIR and strong CG cuts of aggregated rows, which close
        // the root gap of mip_f9.
        for (const char *p : {"MIRCuts", "StrongCGCuts"}) {
            const int crc = KSMsetintparam(KSMgetenv(model), p, 0);
            if (crc != 0) return crc;
        }
        return KSMoptimize(model);
    }
};

// Twenty binaries under three knapsack rows, maximized: presolve keeps
// it, the root relaxation is fractional and the tree finds solutions.
TEST_F(MipLog, ALoggedSearchFromPresolveToTheEndBlock) {
    std::string log;
    const TestMip m = mip_f9();
    ASSERT_EQ(optimize_logged(m, &log), 0) << log;
    int status = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    ASSERT_EQ(status, KSM_OPTIMAL);
    const std::vector<std::string> lines = lines_of(log);

    EXPECT_EQ(count_matching(lines, std::regex(R"(^Presolved: \d+ rows, \d+ columns, \d+ nonzeros$)")), 1)
        << log;
    const std::regex root(
        R"(^Root relaxation: objective (-?\d\.\d{6}e[+-]\d\d), \d+ iterations, \d+\.\d\d seconds \(\d+\.\d\d work units\)$)");
    ASSERT_EQ(count_matching(lines, root), 1) << log;
    for (const std::string &l : lines) {
        std::smatch match;
        if (std::regex_match(l, match, root)) {
            // The user's sign: a relaxation of this maximization is above
            // its optimum, never its negation.
            EXPECT_GE(std::stod(match[1].str()), m.expected - 1e-6);
        }
    }

    EXPECT_TRUE(has_line(lines, "    Nodes    |    Current Node    |     Objective Bounds      |     Work"))
        << log;
    EXPECT_TRUE(has_line(lines, " Expl Unexpl |  Obj  Depth IntInf | Incumbent    BestBd   Gap | It/Node Time"))
        << log;
    // Node lines " %5.0f %5.0f %10s %4d %4s %10s %10s %6s %5s %5s" and
    // solution lines "*%5.0f %5.0f %10s %4d    %12s %10s %6s %5s %5s"
    // with an empty objective field.
    const std::regex node_line(R"(^ [ \d]{5} [ \d]{5} .{10} [ \d]{4} .{4} .{10} .{10} .{6} .{5} .{5}$)");
    const std::regex star_line(R"(^[*H][ \d]{5} [ \d]{5} {12}[ \d]{4}    .{12} .{10} .{6} .{5} .{5}$)");
    EXPECT_GE(count_matching(lines, node_line), 1) << log;
    EXPECT_GE(count_matching(lines, star_line), 1) << log;

    EXPECT_EQ(count_matching(lines, std::regex(R"(^Explored \d+ nodes \(\d+ simplex iterations\) in \d+\.\d\d seconds \(\d+\.\d\d work units\)$)")),
              1)
        << log;
    EXPECT_EQ(count_matching(lines, std::regex(R"(^Thread count was \d+ \(of \d+ available processors\)$)")), 1)
        << log;
    EXPECT_EQ(count_matching(lines, std::regex(R"(^Solution count \d+: 220( .*)?$)")), 1) << log;
    EXPECT_TRUE(has_line(lines, "Optimal solution found (tolerance 1.00e-04)")) << log;
    EXPECT_EQ(count_matching(lines, std::regex(R"(^Best objective 2\.200000000000e\+02, best bound 2\.2\d{11}e\+02, gap \d+\.\d{4}%$)")),
              1)
        << log;
    // The knapsack rows give cuts at the root: the end block names them,
    // one class per line with its count.
    const size_t block = log.find("Cutting planes:\n");
    ASSERT_NE(block, std::string::npos) << log;
    std::istringstream after(log.substr(block + 16));
    std::string line;
    int classes = 0;
    while (std::getline(after, line) && line.rfind("  ", 0) == 0) {
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(^  [A-Za-z][A-Za-z -]*: \d+$)"))) << line;
        classes++;
    }
    EXPECT_GE(classes, 1) << log;
}

// With cuts switched off the end block names no cut classes: the
// "Cutting planes:" block is left out.
TEST_F(MipLog, CutsOffLogsNoCuttingPlanesBlock) {
    ASSERT_EQ(KSMsetintparam(env, "Cuts", 0), 0);
    std::string log;
    const TestMip m = mip_f1();
    ASSERT_EQ(optimize_logged(m, &log), 0) << log;
    int status = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, KSM_OPTIMAL);
    EXPECT_NE(log.find("Explored "), std::string::npos) << log;
    EXPECT_EQ(log.find("Cutting planes:"), std::string::npos) << log;
}

TEST_F(MipLog, AnInfeasibleMipEndsWithTheInfeasibleBlock) {
    // 2x + 2y = 3 over the integers.
    TestMip m;
    m.obj = {1, 1};
    m.lb = {0, 0};
    m.ub = {10, 10};
    m.types = {'I', 'I'};
    m.rows = {{{0, 1}, {2, 2}, '=', 3}};
    for (const int presolve : {0, -1}) {
        SCOPED_TRACE(presolve);
        ASSERT_EQ(KSMsetintparam(env, "Presolve", presolve), 0);
        std::string log;
        ASSERT_EQ(optimize_logged(m, &log), 0) << log;
        const std::vector<std::string> lines = lines_of(log);
        EXPECT_TRUE(has_line(lines, "Solution count 0")) << log;
        EXPECT_TRUE(has_line(lines, "Model is infeasible")) << log;
        EXPECT_TRUE(has_line(lines, "Best objective -, best bound -, gap -")) << log;
    }
}

int count_calls(KSMmodel *, void *, int, void *data) {
    ++*static_cast<int *>(data);
    return 0;
}

TEST_F(MipLog, AHostCallbackIsReportedAfterTheRun) {
    std::string log;
    int calls = 0;
    ASSERT_EQ(build_test_mip(env, mip_f1(), &model), 0);
    ASSERT_EQ(KSMsetcallbackfunc(model, count_calls, &calls), 0);
    capture_model_log(model, &log);
    ASSERT_EQ(KSMoptimize(model), 0) << log;
    EXPECT_GT(calls, 0);
    EXPECT_EQ(count_matching(lines_of(log), std::regex(R"(^User-callback calls \d+, time in user-callback \d+\.\d\d sec$)")),
              1)
        << log;
}

TEST_F(MipLog, SettingsMessages) {
    const std::string crossover =
        "Warning: Ignoring user setting 'Crossover=0', set 'NodeMethod=2' to disable Crossover";
    struct Case {
        const char *what;
        TestMip (*make)();
        double node_limit;  // < 0: none
        bool warned;
    } cases[] = {{"search", mip_f9, -1.0, true}, {"root only", mip_f9, 0.0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(KSMsetintparam(env, "Method", 2), 0);
        ASSERT_EQ(KSMsetintparam(env, "Crossover", 0), 0);
        ASSERT_EQ(KSMsetdblparam(env, "NodeLimit", c.node_limit < 0 ? 1e100 : c.node_limit), 0);
        std::string log;
        ASSERT_EQ(optimize_logged(c.make(), &log), 0) << log;
        EXPECT_EQ(has_line(lines_of(log), crossover), c.warned) << log;
    }
    ASSERT_EQ(KSMsetintparam(env, "Crossover", -1), 0);
    ASSERT_EQ(KSMsetdblparam(env, "NodeLimit", 1e100), 0);

    // A MIQP with Method 2: its root relaxation is a QP, which the dual
    // simplex solves instead.  Presolve stays off: it would fix the model's
    // one separable column at its minimiser and leave no relaxation.
    std::string log;
    ASSERT_EQ(KSMsetintparam(env, "Presolve", 0), 0);
    ASSERT_EQ(optimize_logged(mip_quadratic(), &log), 0) << log;
    ASSERT_EQ(KSMsetintparam(env, "Presolve", -1), 0);
    std::vector<std::string> lines = lines_of(log);
    EXPECT_TRUE(has_line(lines, "Warning: Barrier not supported for solving QP root relaxation")) << log;
    EXPECT_TRUE(has_line(lines, "         Using dual simplex")) << log;
    ASSERT_EQ(KSMsetintparam(env, "Method", -1), 0);

    ASSERT_EQ(KSMsetintparam(env, "PDHGMIPHeurSolutions", 1), 0);
    ASSERT_EQ(KSMsetintparam(env, "PDHGGPU", 1), 0);
    log.clear();
    ASSERT_EQ(optimize_logged(mip_f9(), &log), 0) << log;
    EXPECT_TRUE(has_line(lines_of(log), "Not a GPU build - running PDHGMIPHeur on CPU instead")) << log;
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_REQUIREGPU", 1), 0);
    log.clear();
    EXPECT_EQ(optimize_logged(mip_f9(), &log), 10033) << log;
    EXPECT_TRUE(has_line(lines_of(log), "Not a GPU build - but KEST_PAR_REQUIREGPU is 1. Stopping.")) << log;
}

// The table lines of a search agree with the figures the result reports:
// no line counts more nodes than NodeCount, It/Node leaves out the root
// relaxation's iterations (IterCount0), and the last incumbent line shows
// the optimum in the user's sense.
TEST_F(MipLog, TableLinesAgreeWithTheResult) {
    std::string log;
    const TestMip m = mip_f9();
    ASSERT_EQ(optimize_logged(m, &log), 0) << log;
    double nodes = 0, iterations = 0, root_iterations = 0, objective = 0;
    ASSERT_EQ(KSMgetdblattr(model, "NodeCount", &nodes), 0);
    ASSERT_EQ(KSMgetdblattr(model, "IterCount", &iterations), 0);
    ASSERT_EQ(KSMgetdblattr(model, "IterCount0", &root_iterations), 0);
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objective), 0);
    EXPECT_GT(root_iterations, 0.0);
    EXPECT_LE(root_iterations, iterations);

    // Character, explored, unexplored, the middle, It/Node, time.
    const std::regex table(R"(^([ *H])([ \d]{5}) ([ \d]{5}) (.*) (.{5}) (.{5})$)");
    int star_lines = 0;
    std::string last_star;
    for (const std::string &l : lines_of(log)) {
        std::smatch match;
        if (!std::regex_match(l, match, table)) continue;
        const double explored = std::stod(match[2].str());
        EXPECT_LE(explored, nodes) << l;
        const std::string per_node = match[5].str();
        if (per_node.find_first_of("0123456789") != std::string::npos) {
            // Printed with one decimal below 99.5, else none.
            const double value = std::stod(per_node);
            const double rounding = (value < 99.5 ? 0.05 : 0.5) * explored + 1e-9;
            EXPECT_LE(value * explored, iterations - root_iterations + rounding) << l;
        }
        if (match[1].str() == "*") {
            star_lines++;
            last_star = l;
        }
    }
    ASSERT_GE(star_lines, 1) << log;
    // The incumbent of a '*' line: 12 characters after the depth column.
    EXPECT_NEAR(std::stod(last_star.substr(32, 12)), objective, 1e-6 * std::fabs(objective))
        << last_star;
    EXPECT_NEAR(objective, m.expected, 1e-6 * std::fabs(m.expected));
}

}  // namespace
