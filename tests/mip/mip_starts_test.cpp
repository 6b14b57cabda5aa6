// MIP starts given through the Start attribute: what a run makes of a
// complete, an infeasible, a rounded and a partial start, the limits that
// skip them, and, on the MIPLIB models, a start at the optimum and one a
// step away from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/solutions/partial_solution.h"
#include "mip_answer_check.h"
#include "runtime/work.h"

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
// be completed, at most five times over the model's life, and every run
// still ends at the optimum.
TEST_F(MipStartTest, PartialStartWarnsAtMostFiveTimesPerModel) {
    const int n = 200;
    std::vector<double> c(n), zero(n, 0.0), one(n, 1.0);
    for (int j = 0; j < n; j++) c[size_t(j)] = 1.0 + j % 7;
    ASSERT_NO_FATAL_FAILURE(make(c, zero, one, std::string(n, 'B')));
    std::vector<int> ind(n);
    for (int j = 0; j < n; j++) ind[size_t(j)] = j;
    ASSERT_EQ(KSMaddconstr(model, n, ind.data(), one.data(), '>', 3.0, "cover"), 0);
    const std::string warning =
        "Warning: Completing partial solution with 199 unfixed non-continuous variables out of "
        "200\n";
    ASSERT_EQ(KSMsetdblattrelement(model, "Start", 5, 1.0), 0);
    for (int run = 1; run <= 6; run++) {
        SCOPED_TRACE(run);
        ASSERT_EQ(KSMoptimize(model), 0);
        EXPECT_NEAR(obj_val(), 3.0, 1e-9);
        ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model));
        EXPECT_EQ(occurrences(log, warning), size_t(std::min(run, 5))) << log;
    }
    // A new model of the same data warns again.
    ASSERT_NO_FATAL_FAILURE(make(c, zero, one, std::string(n, 'B')));
    ASSERT_EQ(KSMaddconstr(model, n, ind.data(), one.data(), '>', 3.0, "cover"), 0);
    ASSERT_EQ(KSMsetdblattrelement(model, "Start", 5, 1.0), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(occurrences(log, warning), 1u) << log;
}

// Partial starts on B3: the free values are chosen by the completion, the
// completed point loads with its objective, and the run ends at the
// optimum with a point feasible in the model.  Where no completion exists
// below the cutoff, or StartNodeLimit -2 forbids completing, nothing loads.
TEST_F(MipStartTest, PartialStartsAreCompleted) {
    constexpr double U = 1e101;
    struct Case {
        const char *label;
        std::vector<double> start;
        int start_node_limit;  // -1: the default
        double cutoff;         // 1e100: none
        const char *line;      // the line expected; null: does not load
    };
    const Case cases[] = {
        {"x1 fixed at 1", {U, 1.0, U}, -1, 1e100, "Loaded user MIP start with objective 2\n"},
        {"x0 fixed at 1", {1.0, U, U}, -1, 1e100, "Loaded user MIP start with objective 1\n"},
        {"x0 and x1 at 0", {0.0, 0.0, U}, -1, 1e100,
         "Loaded user MIP start with objective 3\n"},
        {"completion not below the cutoff", {0.0, 0.0, U}, -1, 2.5, nullptr},
        {"StartNodeLimit -2", {U, 1.0, U}, -2, 1e100, nullptr},
        {"StartNodeLimit 0", {U, 1.0, U}, 0, 1e100, "Loaded user MIP start with objective 2\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_NO_FATAL_FAILURE(b3());
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "StartNodeLimit", c.start_node_limit), 0);
        ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "Cutoff", c.cutoff), 0);
        ASSERT_NO_FATAL_FAILURE(start(c.start));
        ASSERT_EQ(KSMoptimize(model), 0);
        if (c.line != nullptr) {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("Loaded"), std::string::npos) << log;
            EXPECT_NE(log.find("User MIP start did not produce a new incumbent solution\n"),
                      std::string::npos)
                << log;
        }
        EXPECT_NEAR(obj_val(), 1.0, 1e-9);
        ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model));
    }
}

// The completion solves its copy under settings of its own (output off,
// defaults, its own limits); with or without the objective on the copy,
// the user's parameters are the same after the run as before it, and the
// run's own log goes on after the completion.
TEST_F(MipStartTest, CompletionLeavesTheUsersParametersAlone) {
    for (int zero_objective : {0, 1}) {
        SCOPED_TRACE(zero_objective);
        ASSERT_NO_FATAL_FAILURE(b3());
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_ZEROOBJSTART", zero_objective), 0);
        ASSERT_EQ(KSMsetintparam(menv, "StartNodeLimit", 40), 0);
        ASSERT_EQ(KSMsetdblparam(menv, "FeasibilityTol", 1e-7), 0);
        ASSERT_EQ(KSMsetdblparam(menv, "NodeLimit", 1e9), 0);
        ASSERT_NO_FATAL_FAILURE(start({1e101, 1.0, 1e101}));
        ASSERT_EQ(KSMoptimize(model), 0);
        // Without the objective the copy may complete x1 = 1 with any values.
        EXPECT_NE(log.find(zero_objective != 0 ? "Loaded user MIP start with objective "
                                               : "Loaded user MIP start with objective 2\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("Explored"), std::string::npos) << log;
        EXPECT_NEAR(obj_val(), 1.0, 1e-9);
        ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model));
        int iv = -9;
        double dv = -9.0;
        ASSERT_EQ(KSMgetintparam(menv, "KEST_PAR_ZEROOBJSTART", &iv), 0);
        EXPECT_EQ(iv, zero_objective);
        ASSERT_EQ(KSMgetintparam(menv, "OutputFlag", &iv), 0);
        EXPECT_EQ(iv, 1);
        ASSERT_EQ(KSMgetintparam(menv, "StartNodeLimit", &iv), 0);
        EXPECT_EQ(iv, 40);
        ASSERT_EQ(KSMgetintparam(menv, "LogToConsole", &iv), 0);
        EXPECT_EQ(iv, 0);
        ASSERT_EQ(KSMgetdblparam(menv, "FeasibilityTol", &dv), 0);
        EXPECT_EQ(dv, 1e-7);
        ASSERT_EQ(KSMgetdblparam(menv, "NodeLimit", &dv), 0);
        EXPECT_EQ(dv, 1e9);
        ASSERT_EQ(KSMgetdblparam(menv, "Cutoff", &dv), 0);
        EXPECT_EQ(dv, 1e100);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_ZEROOBJSTART", 0), 0);
        ASSERT_EQ(KSMsetintparam(menv, "StartNodeLimit", -1), 0);
        ASSERT_EQ(KSMsetdblparam(menv, "FeasibilityTol", 1e-6), 0);
        ASSERT_EQ(KSMsetdblparam(menv, "NodeLimit", 1e100), 0);
    }
}

// Completed without the objective, the copy's points are not held to the
// cutoff by the copy itself: none that fails the user's Cutoff may enter
// the model's solutions, on the way or at the end.  B3 with Cutoff 2.5 and
// x2 = 1 given: every completion costs at least 3.
TEST_F(MipStartTest, CompletionWithoutObjectiveKeepsNoPointAboveTheCutoff) {
    ASSERT_NO_FATAL_FAILURE(b3());
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_ZEROOBJSTART", 1), 0);
    ASSERT_EQ(KSMsetdblparam(menv, "Cutoff", 2.5), 0);
    ASSERT_NO_FATAL_FAILURE(start({1e101, 1e101, 1.0}));
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(log.find("Loaded"), std::string::npos) << log;
    EXPECT_EQ(log.find("produced solution"), std::string::npos) << log;
    EXPECT_NEAR(obj_val(), 1.0, 1e-9);
    ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model));
    int count = 0;
    ASSERT_EQ(KSMgetintattr(model, "SolCount", &count), 0);
    for (int k = 0; k < count; k++) {
        ASSERT_EQ(KSMsetintparam(menv, "SolutionNumber", k), 0);
        double pool_obj = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "PoolObjVal", &pool_obj), 0);
        EXPECT_LT(pool_obj, 2.5) << k;
    }
}

// A forced start is fixed as it stands when the cleaned one fails: values
// outside their variable's domain make no solution and no error, and a
// valid forced start loads.  B3 with Cutoff 2.5.
TEST_F(MipStartTest, ForcedStartOutsideTheDomainsIsNoSolution) {
    struct Case {
        const char *label;
        std::vector<double> start;
        const char *line;  // null: does not load
    };
    const Case cases[] = {
        {"binary at 5", {5.0, 0.0, 1.0}, nullptr},
        {"binary at 0.5", {0.5, 0.5, 0.0}, nullptr},
        {"binary at -1", {-1.0, 0.0, 1.0}, nullptr},
        {"all at 0", {0.0, 0.0, 0.0}, nullptr},
        {"feasible", {0.0, 1.0, 0.0}, "Loaded user MIP start with objective 2\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_NO_FATAL_FAILURE(b3());
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_FORCESTART", 1), 0);
        ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "Cutoff", 2.5), 0);
        ASSERT_NO_FATAL_FAILURE(start(c.start));
        ASSERT_EQ(KSMoptimize(model), 0);
        if (c.line != nullptr) {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("Loaded"), std::string::npos) << log;
        }
        EXPECT_NEAR(obj_val(), 1.0, 1e-9);
        ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model));
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_FORCESTART", 0), 0);
        ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "Cutoff", 1e100), 0);
    }
}

// A maximization model: the completion maximizes over the free values
// too.  max 8x0 + 11x1 + 6x2 + 4x3 s.t. 5x0 + 7x1 + 4x2 + 3x3 <= 14,
// binaries; with x0 = 1 given the best completion is x1 = 1 (19), while
// x0 alone (8) would be the completion of the minimization.
TEST_F(MipStartTest, PartialStartOfAMaximizationIsCompletedInItsSense) {
    ASSERT_NO_FATAL_FAILURE(make({8.0, 11.0, 6.0, 4.0}, {0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB"));
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
    int ind[] = {0, 1, 2, 3};
    double val[] = {5.0, 7.0, 4.0, 3.0};
    ASSERT_EQ(KSMaddconstr(model, 4, ind, val, '<', 14.0, "capacity"), 0);
    ASSERT_NO_FATAL_FAILURE(start({1.0, 1e101, 1e101, 1e101}));
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_NE(log.find("Loaded user MIP start with objective 19\n"), std::string::npos) << log;
    EXPECT_NEAR(obj_val(), 21.0, 1e-9);
    ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model));
}

// A maximization's Cutoff asks for solutions better than it: a start whose
// objective does not beat it is not loaded, one that does is, and an
// infinite Cutoff in either direction cuts off nothing.  The model of the
// test above; its optimum 21 beats every Cutoff here.
TEST_F(MipStartTest, MaximizationStartIsHeldAgainstItsCutoff) {
    struct Case {
        const char *label;
        std::vector<double> start;
        double cutoff;
        const char *line;  // null: does not load
    };
    constexpr double U = 1e101;
    const Case cases[] = {
        {"complete start 8 below Cutoff 15", {1.0, 0.0, 0.0, 0.0}, 15.0, nullptr},
        {"complete start 19 above Cutoff 15", {1.0, 1.0, 0.0, 0.0}, 15.0,
         "Loaded user MIP start with objective 19\n"},
        {"partial start, best completion 19 below Cutoff 20", {1.0, U, U, U}, 20.0, nullptr},
        {"partial start, best completion 19 above Cutoff 15", {1.0, U, U, U}, 15.0,
         "Loaded user MIP start with objective 19\n"},
        {"complete start 8 without Cutoff", {1.0, 0.0, 0.0, 0.0}, 1e100,
         "Loaded user MIP start with objective 8\n"},
        {"complete start 8, Cutoff -1e100", {1.0, 0.0, 0.0, 0.0}, -1e100,
         "Loaded user MIP start with objective 8\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_NO_FATAL_FAILURE(make({8.0, 11.0, 6.0, 4.0}, {0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB"));
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
        int ind[] = {0, 1, 2, 3};
        double val[] = {5.0, 7.0, 4.0, 3.0};
        ASSERT_EQ(KSMaddconstr(model, 4, ind, val, '<', 14.0, "capacity"), 0);
        ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "Cutoff", c.cutoff), 0);
        ASSERT_NO_FATAL_FAILURE(start(c.start));
        ASSERT_EQ(KSMoptimize(model), 0);
        if (c.line != nullptr) {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("Loaded"), std::string::npos) << log;
            EXPECT_NE(log.find("User MIP start did not produce a new incumbent solution\n"),
                      std::string::npos)
                << log;
        }
        EXPECT_NEAR(obj_val(), 21.0, 1e-9);
        ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model));
        // Every solution kept beats a finite Cutoff.
        int count = 0;
        ASSERT_EQ(KSMgetintattr(model, "SolCount", &count), 0);
        for (int k = 0; k < count && std::fabs(c.cutoff) < 1e100; k++) {
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "SolutionNumber", k), 0);
            double pool_obj = 0.0;
            ASSERT_EQ(KSMgetdblattr(model, "PoolObjVal", &pool_obj), 0);
            EXPECT_GT(pool_obj, c.cutoff) << k;
        }
        ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "Cutoff", 1e100), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "SolutionNumber", 0), 0);
    }
}

// A start with a continuous part left open: the completion solves for the
// continuous variable and the completed point satisfies the rows.
TEST_F(MipStartTest, PartialStartWithContinuousPartLoadsAFeasiblePoint) {
    // min 3x + y  s.t.  x + y >= 2.5, y <= 1.75, x integer in [0, 5],
    // y continuous in [0, 10]; start x = 2: y = 0.5, objective 6.5; the
    // optimum is x = 1, y = 1.5 with objective 4.5.
    ASSERT_NO_FATAL_FAILURE(make({3.0, 1.0}, {0.0, 0.0}, {5.0, 10.0}, "IC"));
    int ind[] = {0, 1};
    double val[] = {1.0, 1.0};
    ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '>', 2.5, "cover"), 0);
    int yind[] = {1};
    double yval[] = {1.0};
    ASSERT_EQ(KSMaddconstr(model, 1, yind, yval, '<', 1.75, "cap"), 0);
    ASSERT_NO_FATAL_FAILURE(start({2.0, 1e101}));
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_NE(log.find("Loaded user MIP start with objective 6.5\n"), std::string::npos) << log;
    EXPECT_NEAR(obj_val(), 4.5, 1e-9);
    ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model));
    // The loaded point is the pool's second solution: feasible as well.
    int count = 0;
    ASSERT_EQ(KSMgetintattr(model, "SolCount", &count), 0);
    ASSERT_GE(count, 2);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "SolutionNumber", 1), 0);
    double xn[2] = {0.0, 0.0};
    ASSERT_EQ(KSMgetdblattrarray(model, "Xn", 0, 2, xn), 0);
    EXPECT_NEAR(xn[0], 2.0, 1e-9);
    EXPECT_NEAR(xn[1], 0.5, 1e-6);
    EXPECT_GE(xn[0] + xn[1], 2.5 - 1e-6);
    EXPECT_LE(xn[1], 1.75 + 1e-6);
}

// The completion of a point mapped between search levels solves its
// sub-MIP with tolerances of 0.01; what it gives back is a completion only
// when it satisfies the model being completed within that model's own
// tolerances.  min -x s.t. x + y <= 2, x integer in [0, 5], y given: with
// y = 1.00005 the sub-MIP takes x = 1, which misses the row by 5e-5 (far
// beyond FeasibilityTol 1e-6, within 100 times it): no completion; with
// y = 0.5 it is x = 1 within every tolerance.
TEST_F(MipStartTest, CompletionPointOutsideTheModelsTolerancesIsNotTaken) {
    struct Case {
        const char *label;
        double y;
        int32_t index;
        double objective;  // 1e101: none
    };
    const Case cases[] = {
        {"mapped point, row missed by 5e-5", 1.00005, START_INDEX_MAPPED, 1e101},
        {"mapped point, row met", 0.5, START_INDEX_MAPPED, -1.0},
        {"callback point, row met", 0.5, START_INDEX_CALLBACK, -1.0},
        {"user start, row met", 0.5, -1, -1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_NO_FATAL_FAILURE(make({-1.0, 0.0}, {0.0, 0.0}, {5.0, 5.0}, "IC"));
        int ind[] = {0, 1};
        double val[] = {1.0, 1.0};
        ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '<', 2.0, "r"), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        WorkCounter work;
        work_counter_init(&work, 1);
        const double point[2] = {1e101, c.y};
        double result[2] = {7.0, 7.0};
        double objective = 0.0;
        int32_t status = -1;
        ASSERT_EQ(complete_partial_solution(model, 1e100, point, result, 0, &objective, &status,
                                            c.index, &work),
                  0);
        if (c.objective == 1e101) {
            EXPECT_EQ(objective, 1e101);
            // Nothing taken: the result is left as it was.
            EXPECT_EQ(result[0], 7.0);
            EXPECT_EQ(result[1], 7.0);
        } else {
            EXPECT_NEAR(objective, c.objective, 1e-9);
            EXPECT_EQ(result[1], c.y);
            EXPECT_LE(result[0] + result[1], 2.0 + 1e-6);
            EXPECT_NEAR(result[0], std::floor(result[0] + 0.5), 1e-5);
        }
    }
}

// The MIPLIB models: a start at the optimum loads with the optimum, and a
// start with one integer column a step away, or with half its integer
// values removed, still ends at the optimum.
class MiplibStart : public ::testing::TestWithParam<std::string> {};

TEST_P(MiplibStart, OptimalStartLoadsAndChangedStartsStillEndAtTheOptimum) {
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
    // Every other integer value of the optimum removed, and every
    // continuous one: the completion has to find the rest.
    std::vector<double> half = x;
    int integers = 0;
    for (int j = 0; j < n; j++) {
        if (vtype[size_t(j)] == 'C' || integers++ % 2 == 1) half[size_t(j)] = 1e101;
    }
    struct Variant {
        const char *label;
        const std::vector<double> *start;
        bool loads_the_optimum;
    };
    const Variant variants[] = {{"at the optimum", &x, true},
                                {"a step away", &moved, false},
                                {"half the integer values removed", &half, false}};
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.label);
        std::string log;
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
        ASSERT_EQ(KSMsetlogcallbackfunc(model, collect_log, &log), 0);
        ASSERT_EQ(KSMsetdblattrarray(model, "Start", 0, n, v.start->data()), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        if (v.loads_the_optimum) {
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
