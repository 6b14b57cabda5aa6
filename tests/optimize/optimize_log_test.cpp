// The log of a whole KSMoptimize run, line by line, as a host's log
// callback receives it.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "runtime/env.h"

namespace {

void collect(const char *message, void *data) {
    *static_cast<std::string *>(data) += message;
}

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start)) {
        lines.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Frees the model and the environment however the test ends.
struct Release {
    KSMenv *&env;
    KSMmodel *&model;
    ~Release() {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
};

TEST(OptimizeLog, WholeRunLineByLine) {
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    Release release{env, model};
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    double obj[2] = {1.0, 2.0};
    double lb[2] = {0.0, 0.0}, ub[2] = {10.0, 1e100};
    ASSERT_EQ(KSMnewmodel(env, &model, "small", 2, obj, lb, ub, nullptr, nullptr), 0);
    int ind[2] = {0, 1};
    double row0[2] = {1.0, 4.0}, row1[2] = {3.0, 1.0};
    ASSERT_EQ(KSMaddconstr(model, 2, ind, row0, '>', 2.0, "c0"), 0);
    ASSERT_EQ(KSMaddconstr(model, 2, ind, row1, '<', 50.0, "c1"), 0);

    Env *menv = KSMgetenv(model);
    std::string text;
    menv->callbacks.log_callback = collect;
    menv->callbacks.log_callback_data = &text;
    ASSERT_EQ(KSMsetintparam(menv, "OutputFlag", 1), 0);
    ASSERT_EQ(KSMsetintparam(menv, "LogToConsole", 0), 0);

    // The LP simplex solves the model: x1 = 0.5, objective 1.
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model) << text;
    int status = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, 2);
    double objval = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objval), 0);
    EXPECT_NEAR(objval, 1.0, 1e-9);
    int fingerprint = 0;
    ASSERT_EQ(KSMgetintattr(model, "Fingerprint", &fingerprint), 0);
    char fingerprint_line[64];
    std::snprintf(fingerprint_line, sizeof fingerprint_line, "Model fingerprint: 0x%08x",
                  unsigned(fingerprint));

    std::vector<std::string> lines = split_lines(text);
    // The two parameter changes, the banner, the model summary, presolve,
    // then the simplex.
    std::vector<std::string> expected = {
        "Set parameter OutputFlag to value 1",
        "Set parameter LogToConsole to value 0",
        "",  // version line, checked below
        "",
        "",  // CPU line
        "",  // thread line
        "",
        "Non-default parameters:",
        "LogToConsole  0",
        "",
        "Optimize a model with 2 rows, 2 columns and 4 nonzeros (Min)",
        fingerprint_line,
        "Model has 2 linear objective coefficients",
        "Coefficient statistics:",
        "  Matrix range     [1e+00, 4e+00]",
        "  Objective range  [1e+00, 2e+00]",
        "  Bounds range     [1e+01, 1e+01]",
        "  RHS range        [2e+00, 5e+01]",
        "",
        "",  // presolve time, checked below
        "Presolved: 2 rows, 2 columns, 4 nonzeros",
        "",
        "Iteration    Objective       Primal Inf.    Dual Inf.      Time",
        "",  // progress line, checked below
        "",
        "",  // Solved line, checked below
        "Optimal objective  1.000000000e+00",
    };
    const size_t presolve_at = 19, progress_at = 23, solved_at = 25;
    ASSERT_EQ(lines.size(), expected.size()) << text;
    std::string version = std::string("Kestrum Optimizer version 14.0.0 build ") +
                          KSMgitrevision() + " (" + KSMplatform();
    EXPECT_EQ(lines[2].rfind(version, 0), 0u) << lines[2];
    EXPECT_EQ(lines[4].rfind("CPU model: ", 0), 0u) << lines[4];
    int physical = 0, logical = 0, threads = 0;
    EXPECT_EQ(std::sscanf(lines[5].c_str(),
                          "Thread count: %d physical cores, %d logical processors, using up to "
                          "%d threads",
                          &physical, &logical, &threads),
              3)
        << lines[5];
    EXPECT_GE(logical, physical);
    // Presolve removes nothing of this model, which is then solved as it
    // stands; the seconds vary.
    EXPECT_TRUE(
        std::regex_match(lines[presolve_at], std::regex("Presolve time: [0-9]+\\.[0-9]{2}s")))
        << lines[presolve_at];

    // The last progress line of the simplex: the iteration count and the
    // seconds vary, the layout and the values of the optimum do not.
    int iterations = -1, seconds = -1;
    ASSERT_EQ(std::sscanf(lines[progress_at].c_str(), "%d %*s %*s %*s %ds", &iterations, &seconds),
              2)
        << lines[progress_at];
    char progress[128];
    std::snprintf(progress, sizeof progress, " %7d   %14.7e  %13.6e  %13.6e %6ds", iterations,
                  1.0, 0.0, 0.0, seconds);
    EXPECT_EQ(lines[progress_at], progress);
    // The summary repeats the iteration count; time and work vary.
    const std::regex solved_line(
        "Solved in ([0-9]+) iterations and [0-9]+\\.[0-9]{2} seconds \\([0-9]+\\.[0-9]{2} work "
        "units\\)");
    std::smatch solved;
    ASSERT_TRUE(std::regex_match(lines[solved_at], solved, solved_line)) << lines[solved_at];
    EXPECT_EQ(std::stoi(solved[1].str()), iterations);

    for (size_t i = 0; i < expected.size(); i++) {
        if (i == 2 || i == 4 || i == 5 || i == presolve_at || i == progress_at || i == solved_at) continue;
        EXPECT_EQ(lines[i], expected[i]) << "line " << i;
    }
}

}  // namespace
