// MIP starts given through the Start attribute: what a run makes of a
// complete, an infeasible, a rounded and a partial start, the limits that
// skip them, and, on the MIPLIB models, a start at the optimum and one a
// step away from it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip_answer_check.h"

namespace {

void collect_log(const char *message, void *data) {
    *static_cast<std::string *>(data) += message;
}

size_t occurrences(const std::string &text, const std::string &line) {
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        count++;
    return count;
}

class MipStartTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ASSERT_EQ(KSMsetintparam(env, "LogToConsole", 0), 0);
        ASSERT_EQ(KSMstartenv(env), 0);
    }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    void make(std::vector<double> obj, std::vector<double> lb, std::vector<double> ub,
              const std::string &types) {
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
        ASSERT_EQ(KSMnewmodel(env, &model, "m", int(obj.size()), obj.data(), lb.data(), ub.data(),
                              types.c_str(), nullptr),
                  0);
        ASSERT_EQ(KSMsetlogcallbackfunc(model, collect_log, &log), 0);
    }
    // Binaries x0, x1, x2: min x0 + 2x1 + 3x2 s.t. c0: x0 + x1 + x2 >= 1.
    void b3() {
        ASSERT_NO_FATAL_FAILURE(make({1.0, 2.0, 3.0}, {0, 0, 0}, {1, 1, 1}, "BBB"));
        int ind[] = {0, 1, 2};
        double val[] = {1.0, 1.0, 1.0};
        ASSERT_EQ(KSMaddconstr(model, 3, ind, val, '>', 1.0, "c0"), 0);
    }
    void start(std::vector<double> x) {
        ASSERT_EQ(KSMsetdblattrarray(model, "Start", 0, int(x.size()), x.data()), 0);
    }
    double obj_val() {
        double v = 0.0;
        EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &v), 0);
        return v;
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    std::string log;
};

TEST_F(MipStartTest, FeasibleStartLoadsAndTheSearchImprovesOnIt) {
    ASSERT_NO_FATAL_FAILURE(b3());
    ASSERT_NO_FATAL_FAILURE(start({0.0, 1.0, 0.0}));
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_NE(log.find("Loaded user MIP start with objective 2\n"), std::string::npos) << log;
    EXPECT_NEAR(obj_val(), 1.0, 1e-9);
    ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model));
}

TEST_F(MipStartTest, InfeasibleStartIsReportedWithItsRow) {
    ASSERT_NO_FATAL_FAILURE(b3());
    ASSERT_NO_FATAL_FAILURE(start({0.0, 0.0, 0.0}));
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_NE(log.find("User MIP start did not produce a new incumbent solution\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("User MIP start violates constraint c0 by 1.000000000\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Loaded"), std::string::npos) << log;
    EXPECT_NEAR(obj_val(), 1.0, 1e-9);
}

// A point a little outside the rows, within the old 2 FeasibilityTol
// allowance, is no solution: it must not become the incumbent.
TEST_F(MipStartTest, StartJustOutsideTheToleranceIsNotStored) {
    ASSERT_NO_FATAL_FAILURE(make({1.0, 1.0}, {0, 0}, {10, 10}, "IC"));
    int ind[] = {0, 1};
    double val[] = {1.0, 1.0};
    ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '>', 2.5, "r"), 0);
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "FeasibilityTol", 1e-6), 0);
    // 2 + 0.4999985 misses the row by 1.5e-6.
    ASSERT_NO_FATAL_FAILURE(start({2.0, 0.4999985}));
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_NE(log.find("User MIP start did not produce a new incumbent solution\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Loaded"), std::string::npos) << log;
    EXPECT_NEAR(obj_val(), 2.5, 1e-6);
    ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model));
}

TEST_F(MipStartTest, StartNotBelowTheCutoffIsNotLoaded) {
    ASSERT_NO_FATAL_FAILURE(b3());
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "Cutoff", 1.5), 0);
    ASSERT_NO_FATAL_FAILURE(start({0.0, 1.0, 0.0}));
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(log.find("Loaded"), std::string::npos) << log;
    EXPECT_NE(log.find("User MIP start did not produce a new incumbent solution\n"),
              std::string::npos)
        << log;
}

TEST_F(MipStartTest, StartNodeLimitMinusThreeSkipsTheStarts) {
    ASSERT_NO_FATAL_FAILURE(b3());
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "StartNodeLimit", -3), 0);
    ASSERT_NO_FATAL_FAILURE(start({0.0, 1.0, 0.0}));
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_NE(log.find("Skipped MIP start processing due to StartNodeLimit parameter\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Loaded"), std::string::npos) << log;
    EXPECT_NEAR(obj_val(), 1.0, 1e-9);
}

TEST_F(MipStartTest, FractionalIntegerValueIsRoundedBeforeTheCheck) {
    ASSERT_NO_FATAL_FAILURE(make({1.0}, {0.0}, {10.0}, "I"));
    int ind[] = {0};
    double val[] = {1.0};
    ASSERT_EQ(KSMaddconstr(model, 1, ind, val, '>', 2.5, "r"), 0);
    ASSERT_NO_FATAL_FAILURE(start({2.6}));
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_NE(log.find("Loaded user MIP start with objective 3\n"), std::string::npos) << log;
    EXPECT_NEAR(obj_val(), 3.0, 1e-9);
}

TEST_F(MipStartTest, StartWithoutValuesIsSkipped) {
    ASSERT_NO_FATAL_FAILURE(b3());
    ASSERT_NO_FATAL_FAILURE(start({1e101, 1e101, 1e101}));
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_NE(log.find("No start values specified in MIP start\n"), std::string::npos) << log;
    EXPECT_NEAR(obj_val(), 1.0, 1e-9);
}

TEST_F(MipStartTest, SeveralStartsAreNamedByNumber) {
    ASSERT_NO_FATAL_FAILURE(b3());
    ASSERT_EQ(KSMsetintattr(model, "NumStart", 2), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    const double first[] = {0.0, 0.0, 1.0}, second[] = {0.0, 0.0, 0.0};
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "StartNumber", 0), 0);
    ASSERT_EQ(KSMsetdblattrarray(model, "Start", 0, 3, first), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "StartNumber", 1), 0);
    ASSERT_EQ(KSMsetdblattrarray(model, "Start", 0, 3, second), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_NE(log.find("Loaded user MIP start 0 with objective 3\n"), std::string::npos) << log;
    EXPECT_NE(log.find("User MIP start 1 did not produce a new incumbent solution\n"),
              std::string::npos)
        << log;
    EXPECT_NEAR(obj_val(), 1.0, 1e-9);
}

// A partial start over 200 binaries warns that most of them are left to
// be completed, and the run still ends at the optimum.
TEST_F(MipStartTest, PartialStartWarnsAndTheRunReachesTheOptimum) {
    const int n = 200;
    std::vector<double> c(n), zero(n, 0.0), one(n, 1.0);
    for (int j = 0; j < n; j++) c[size_t(j)] = 1.0 + j % 7;
    ASSERT_NO_FATAL_FAILURE(make(c, zero, one, std::string(n, 'B')));
    std::vector<int> ind(n);
    for (int j = 0; j < n; j++) ind[size_t(j)] = j;
    ASSERT_EQ(KSMaddconstr(model, n, ind.data(), one.data(), '>', 3.0, "cover"), 0);
    const double v = 1.0;
    const int at = 5;
    const std::string warning =
        "Warning: Completing partial solution with 199 unfixed non-continuous variables out of "
        "200\n";
    ASSERT_EQ(KSMsetdblattrelement(model, "Start", at, v), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_NEAR(obj_val(), 3.0, 1e-9);
    ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model));
    EXPECT_EQ(occurrences(log, warning), 1u) << log;
}

// The MIPLIB models: a start at the optimum loads with the optimum, and a
// start with one integer column a step away still ends at the optimum.
class MiplibStart : public ::testing::TestWithParam<std::string> {};

TEST_P(MiplibStart, OptimalStartLoadsAndAStepAwayStillEndsAtTheOptimum) {
    const std::string name = GetParam();
    const double opt = miplib_optimum(miplib_folder(), name);
    const std::string file = (miplib_folder() / (name + ".mps.gz")).string();
    if (std::isnan(opt)) GTEST_SKIP() << "no optimum for " << name;
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "LogToConsole", 0), 0);
    ASSERT_EQ(KSMsetintparam(env, "Threads", 1), 0);
    ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 0.0), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    int n = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    const size_t cols = static_cast<size_t>(n);
    std::vector<double> x(cols), lb(cols), ub(cols);
    std::vector<char> vtype(cols);
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(model, "LB", 0, n, lb.data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(model, "UB", 0, n, ub.data()), 0);
    ASSERT_EQ(KSMgetcharattrarray(model, "VType", 0, n, vtype.data()), 0);
    KSMfreemodel(model);
    model = nullptr;

    std::vector<double> moved = x;
    for (int j = 0; j < n; j++) {
        if (vtype[size_t(j)] == 'C') continue;
        const double v = std::floor(x[size_t(j)] + 0.5);
        if (v + 1.0 <= ub[size_t(j)]) {
            moved[size_t(j)] = v + 1.0;
            break;
        }
        if (v - 1.0 >= lb[size_t(j)]) {
            moved[size_t(j)] = v - 1.0;
            break;
        }
    }
    for (const bool step : {false, true}) {
        SCOPED_TRACE(step ? "a step away" : "at the optimum");
        std::string log;
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
        ASSERT_EQ(KSMsetlogcallbackfunc(model, collect_log, &log), 0);
        const std::vector<double> &s = step ? moved : x;
        ASSERT_EQ(KSMsetdblattrarray(model, "Start", 0, n, s.data()), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        if (!step) {
            const size_t at = log.find("Loaded user MIP start with objective ");
            ASSERT_NE(at, std::string::npos) << log.substr(0, 2000);
            const double loaded = std::strtod(log.c_str() + at + 37, nullptr);
            // %g carries six significant digits.
            EXPECT_NEAR(loaded, opt, 5e-6 * std::max(1.0, std::fabs(opt)));
        }
        double obj = 0.0, bound = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
        EXPECT_NEAR(obj, opt, 1e-6 * std::max(1.0, std::fabs(opt)));
        EXPECT_LE(bound, obj + 1e-6 * std::max(1.0, std::fabs(obj)));
        ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model));
        KSMfreemodel(model);
        model = nullptr;
    }
    KSMfreeenv(env);
}

INSTANTIATE_TEST_SUITE_P(Models, MiplibStart,
                         ::testing::Values("bell3a", "bell5", "dcmulti", "egout", "enigma",
                                           "fiber", "flugpl", "gt2", "khb05250", "lseu",
                                           "misc03", "mod008", "p0033", "p0201", "p0548", "rgn",
                                           "stein27", "vpm2"),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             return info.param;
                         });

}  // namespace
