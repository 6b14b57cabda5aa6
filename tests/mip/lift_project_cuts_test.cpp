// Lift-and-project cuts: the share bounds of the membership LP keep both
// shares of a value inside its bounds; at the root (one node, so that the
// root's cut loop runs) the class never gives a bound below that of Cuts 0
// nor above the optimum, and it lifts p0033's; small random models and the
// MIPLIB models with the class alone reach their optima, and two runs
// alike give the same figures; with Cuts 0 its line stays out of the
// "Cutting planes:" block; and a hard market-split model with the class
// at 2 stops at the work limit, the time limit and a callback's
// termination with the status of each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cut_log_lines.h"
#include "cuts/lift_project_cuts.h"
#include "kestrum_c.h"
#include "market_split.h"
#include "mip_answer_check.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "param_names.h"
#include "random_mip.h"

namespace {

// Shares of v at fraction f: y within [lo, hi] keeps y and the rounded-down
// share (v - f y)/(1 - f) inside [lb, ub]; both ends of [lo, hi] are
// reached by some pair of shares inside the bounds.
TEST(LiftProjectShareBounds, BothSharesStayInsideTheBounds) {
    struct Case {
        double v, lb, ub, f;
    };
    const double inf = 1e30;
    const Case cases[] = {{0.3, 0.0, 1.0, 0.3},  {0.5, 0.0, 1.0, 0.25}, {2.5, -1.0, 4.0, 0.5},
                          {0.2, 0.0, inf, 0.2},  {0.7, -inf, 3.0, 0.7}, {0.4, -inf, inf, 0.4},
                          {0.9, 0.0, 10.0, 0.9}, {0.1, 0.0, 0.5, 0.6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "v " << c.v << " [" << c.lb << ", " << c.ub << "] f "
                                        << c.f);
        double lo = 0.0, hi = 0.0;
        lift_project_share_bounds(c.v, c.lb, c.ub, c.f, inf, &lo, &hi);
        ASSERT_LE(lo, hi + 1e-12);
        // v itself is a share (both shares equal v).
        EXPECT_GE(c.v, lo - 1e-12);
        EXPECT_LE(c.v, hi + 1e-12);
        for (const double y : {lo, hi}) {
            if (std::fabs(y) >= inf) continue;
            const double rest = (c.v - c.f * y) / (1.0 - c.f);
            EXPECT_GE(y, c.lb - 1e-9);
            EXPECT_LE(y, c.ub + 1e-9);
            EXPECT_GE(rest, c.lb - 1e-9);
            EXPECT_LE(rest, c.ub + 1e-9);
        }
        // Just beyond each finite end one of the two shares leaves the
        // bounds: the range is no narrower than it must be either.
        for (const double y : {lo - 1e-6, hi + 1e-6}) {
            if (std::fabs(y) >= inf / 2) continue;
            const double rest = (c.v - c.f * y) / (1.0 - c.f);
            const bool inside = y >= c.lb - 1e-12 && y <= c.ub + 1e-12 && rest >= c.lb - 1e-12 &&
                                rest <= c.ub + 1e-12;
            EXPECT_FALSE(inside) << "y " << y;
        }
    }
}

// The method of the membership LPs: nothing is chosen for the first LP
// nor before the LPs average 6 iterations per position; with 10 solves of
// each kind the method of fewer average iterations wins (a tie keeps the
// dual); with fewer, the primal is tried until it has been slow.
TEST(LiftProjectMethod, ChoosesTheSimplexMethodFromTheSolvesSoFar) {
    struct Case {
        const char *what;
        int32_t position;
        LiftProjectSolveStats stats;
        int32_t method;
    };
    const Case cases[] = {
        {"first LP", 0, {0, 0, 0, 0}, -1},
        {"second LP, nothing counted", 1, {0, 0, 0, 0}, -1},
        {"below 6 per position", 2, {0, 1, 0, 17}, -1},
        {"6 per position, primal untried", 2, {0, 1, 0, 18}, 0},
        {"primal tried and slow", 3, {1, 1, 30, 10}, 1},
        {"primal below 6 on average", 3, {1, 2, 5, 20}, 0},
        {"primal no slower in all", 3, {2, 1, 12, 12}, 0},
        {"many dual solves, few primal", 20, {3, 12, 90, 60}, 0},
        {"enough of both, primal faster", 20, {10, 10, 100, 200}, 0},
        {"enough of both, dual faster", 20, {10, 10, 200, 100}, 1},
        {"enough of both, a tie", 20, {10, 10, 150, 150}, 1},
        {"averages by integer division", 20, {10, 10, 100, 109}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lift_project_mlp_method(c.position, &c.stats), c.method);
    }
}

void append_log(const char *text, void *data) { *static_cast<std::string *>(data) += text; }

struct LpRun {
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    ~LpRun() {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    void reset() {
        KSMfreemodel(model);
        KSMfreeenv(env);
        model = nullptr;
        env = nullptr;
    }
    // A fresh environment with one thread, no output and params set.
    void start(const std::vector<std::pair<std::string, double>> &params) {
        reset();
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMsetintparam(env, "Threads", 1), 0);
        for (const auto &[p, value] : params) {
            if (std::string(p) == "WorkLimit" || std::string(p) == "TimeLimit" ||
                std::string(p) == "Heuristics" || std::string(p) == "NodeLimit" ||
                std::string(p) == "MIPGap")
                ASSERT_EQ(KSMsetdblparam(env, p.c_str(), value), 0) << p;
            else
                ASSERT_EQ(KSMsetintparam(env, p.c_str(), int(value)), 0) << p;
        }
        ASSERT_EQ(KSMstartenv(env), 0);
    }
    void read(const std::string &name) {
        const std::string file = (miplib_folder() / (name + ".mps.gz")).string();
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
    }
    void capture(std::string *log) {
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "LogToConsole", 0), 0);
        ASSERT_EQ(KSMsetintparam(menv, "OutputFlag", 1), 0);
        ASSERT_EQ(KSMsetlogcallbackfunc(model, &append_log, log), 0);
    }
};

struct RootCase {
    std::string model;
};

class LiftProjectMiplib : public ::testing::TestWithParam<RootCase> {};

// The root alone and no heuristics, at NodeLimit 0 (the search stops at
// the root) and 1 (one node, so that the root's cut loop runs): the bound
// with the class at 2 lies between that of Cuts 0 and the optimum, with
// and without the other classes; with Cuts 0 the class's line stays out of
// the "Cutting planes:" block.
TEST_P(LiftProjectMiplib, RootBoundBetweenNoCutsAndTheOptimum) {
    const std::string &name = GetParam().model;
    const double opt = miplib_optimum(miplib_folder(), name);
    if (std::isnan(opt)) GTEST_SKIP() << "no model or optimum for " << name;
    const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
    for (const double node_limit : {0.0, 1.0}) {
        SCOPED_TRACE(testing::Message() << "NodeLimit " << node_limit);
        const std::vector<std::pair<std::string, double>> root = {{"NodeLimit", node_limit},
                                                                  {"Heuristics", 0.0}};
        LpRun run;
        auto with = [&](std::vector<std::pair<std::string, double>> extra) {
            extra.insert(extra.end(), root.begin(), root.end());
            return extra;
        };
        std::string log;
        ASSERT_NO_FATAL_FAILURE(run.start(with({{"Cuts", 0}})));
        ASSERT_NO_FATAL_FAILURE(run.read(name));
        ASSERT_NO_FATAL_FAILURE(run.capture(&log));
        ASSERT_EQ(KSMoptimize(run.model), 0);
        double base = NAN;
        ASSERT_EQ(KSMgetdblattr(run.model, "ObjBound", &base), 0);
        EXPECT_FALSE(block_has(log, "  Lift-and-project:"));

        for (const auto &params :
             {with({{"LiftProjectCuts", 2}}), with({{"Cuts", 0}, {"LiftProjectCuts", 2}})}) {
            ASSERT_NO_FATAL_FAILURE(run.start(params));
            ASSERT_NO_FATAL_FAILURE(run.read(name));
            ASSERT_EQ(KSMoptimize(run.model), 0);
            double bound = NAN;
            ASSERT_EQ(KSMgetdblattr(run.model, "ObjBound", &bound), 0);
            EXPECT_GE(bound, base - tol);
            EXPECT_LE(bound, opt + tol);
        }
    }
}

// On p0033 the class alone cuts at the root: its line is printed and the
// root bound rises above that of Cuts 0.
TEST(LiftProjectRoot, CutsP0033AboveTheBoundOfNoCuts) {
    const double opt = miplib_optimum(miplib_folder(), "p0033");
    if (std::isnan(opt)) GTEST_SKIP() << "no p0033";
    double bounds[2] = {NAN, NAN};
    std::string log;
    for (int k = 0; k < 2; k++) {
        LpRun run;
        std::vector<std::pair<std::string, double>> params = {
            {"Cuts", 0}, {"NodeLimit", 1.0}, {"Heuristics", 0.0}};
        if (k == 1) params.push_back({"LiftProjectCuts", 2});
        ASSERT_NO_FATAL_FAILURE(run.start(params));
        ASSERT_NO_FATAL_FAILURE(run.read("p0033"));
        if (k == 1) {
            ASSERT_NO_FATAL_FAILURE(run.capture(&log));
        }
        ASSERT_EQ(KSMoptimize(run.model), 0);
        ASSERT_EQ(KSMgetdblattr(run.model, "ObjBound", &bounds[k]), 0);
    }
    EXPECT_TRUE(block_has(log, "  Lift-and-project:"));
    EXPECT_GT(bounds[1], bounds[0] + 1.0);
    EXPECT_LE(bounds[1], opt + 1e-6 * opt);
}

// Small random integer models with rows of every sense, minimized and
// maximized, with and without an objective constant and presolve: with
// the class alone at 2, and at 2 beside the other classes, each reaches
// the optimum found by enumeration with a point that satisfies the model
// as built; the class cuts some of them at the root.  The root's ranking
// may fix columns against the incumbent, so a wrong sense or offset in
// that test shows here as a lost optimum.
// The seeds 1 to kRandomSeeds of every case in kRandomChunks chunks, an
// entry each (tests/CMakeLists.txt), so that ctest runs them side by side;
// each chunk must see the class cut some of its models.
constexpr unsigned kRandomSeeds = 100;
constexpr int kRandomChunks = 4;

class LiftProjectRandom : public ::testing::TestWithParam<int> {};

TEST_P(LiftProjectRandom, RandomModelsKeepTheirEnumeratedOptimum) {
    const unsigned chunk_size = kRandomSeeds / kRandomChunks;
    const unsigned first_seed = 1 + chunk_size * unsigned(GetParam());
    struct Case {
        int sense;
        int presolve;
        double constant;
    };
    const Case cases[] = {{1, 0, 0.0},   {-1, 0, 0.0},  {1, 0, 37.5},
                          {-1, 0, -41.0}, {1, -1, 23.0}, {-1, -1, -19.5}};
    int models_cut = 0;
    for (const Case &c : cases) {
        for (const int cuts : {0, -1}) {
            for (unsigned seed = first_seed; seed < first_seed + chunk_size; seed++) {
                SCOPED_TRACE(testing::Message()
                             << "seed " << seed << ", Cuts " << cuts << ", sense " << c.sense
                             << ", Presolve " << c.presolve << ", constant " << c.constant);
                Lcg g{seed};
                TestMip m;
                add_random_columns(&m, &g, {-10, 10, 1.0, 0.0, 4, 1.0, 'B', 2.0, 'I'}, 14);
                add_random_rows(&m, &g, {4, 8, -5, 9, 3, 2, 1, 1, 4});
                m.sense = c.sense;
                m.constant = c.constant;
                const double best = test_mip_enumerated_optimum(m);
                KSMenv *env = nullptr;
                KSMmodel *model = nullptr;
                ASSERT_EQ(KSMemptyenv(&env), 0);
                ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
                ASSERT_EQ(KSMsetintparam(env, "Threads", 1), 0);
                ASSERT_EQ(KSMsetintparam(env, "Presolve", c.presolve), 0);
                ASSERT_EQ(KSMsetintparam(env, "Cuts", cuts), 0);
                ASSERT_EQ(KSMsetintparam(env, "LiftProjectCuts", 2), 0);
                ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 0.0), 0);
                ASSERT_EQ(KSMstartenv(env), 0);
                ASSERT_EQ(build_test_mip(env, m, &model), 0);
                std::string log;
                KSMenv *menv = KSMgetenv(model);
                ASSERT_EQ(KSMsetintparam(menv, "LogToConsole", 0), 0);
                ASSERT_EQ(KSMsetintparam(menv, "OutputFlag", 1), 0);
                ASSERT_EQ(KSMsetlogcallbackfunc(model, &append_log, &log), 0);
                ASSERT_EQ(KSMoptimize(model), 0);
                int status = 0;
                ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
                if (std::isnan(best)) {
                    EXPECT_TRUE(status == KSM_INFEASIBLE || status == KSM_INF_OR_UNBD) << status;
                } else {
                    EXPECT_EQ(status, KSM_OPTIMAL);
                    double obj = 0.0;
                    EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
                    EXPECT_NEAR(obj, best, 1e-6 * std::max(1.0, std::fabs(best)));
                    double bound = 0.0;
                    EXPECT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
                    EXPECT_LE(c.sense * bound,
                              c.sense * obj + 1e-6 * std::max(1.0, std::fabs(obj)));
                    expect_feasible_point(model, m);
                }
                if (block_has(log, "  Lift-and-project:")) models_cut++;
                KSMfreemodel(model);
                KSMfreeenv(env);
            }
        }
    }
    EXPECT_GT(models_cut, 0);
}

INSTANTIATE_TEST_SUITE_P(Chunks, LiftProjectRandom, ::testing::Range(0, kRandomChunks));

// The whole search with the class alone at 2, and with it at 0: the known
// optimum, a point feasible in the model as read, the bound below it.  The
// first setting runs again on two threads, twice: the same figures.
TEST_P(LiftProjectMiplib, SearchReachesTheOptimum) {
    const std::string &name = GetParam().model;
    const double opt = miplib_optimum(miplib_folder(), name);
    if (std::isnan(opt)) GTEST_SKIP() << "no model or optimum for " << name;
    const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
    for (const auto &params : std::vector<std::vector<std::pair<std::string, double>>>{
             {{"Cuts", 0}, {"LiftProjectCuts", 2}, {"MIPGap", 0.0}},
             {{"LiftProjectCuts", 0}, {"MIPGap", 0.0}}}) {
        LpRun run;
        ASSERT_NO_FATAL_FAILURE(run.start(params));
        ASSERT_NO_FATAL_FAILURE(run.read(name));
        ASSERT_EQ(KSMoptimize(run.model), 0);
        MipRunFigures f;
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(run.model, &f));
        ASSERT_EQ(f.status, KSM_OPTIMAL);
        EXPECT_NEAR(f.obj_val, opt, tol);
        EXPECT_LE(f.obj_bound, f.obj_val + tol);
        expect_feasible_incumbent(run.model);
    }
    MipRunFigures twice[2];
    for (MipRunFigures &f : twice) {
        LpRun run;
        ASSERT_NO_FATAL_FAILURE(
            run.start({{"Cuts", 0}, {"LiftProjectCuts", 2}, {"MIPGap", 0.0}, {"Threads", 2}}));
        ASSERT_NO_FATAL_FAILURE(run.read(name));
        ASSERT_EQ(KSMoptimize(run.model), 0);
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(run.model, &f));
    }
    EXPECT_EQ(twice[0].node_count, twice[1].node_count);
    EXPECT_EQ(twice[0].iter_count, twice[1].iter_count);
    EXPECT_EQ(twice[0].obj_val, twice[1].obj_val);
    EXPECT_EQ(twice[0].work, twice[1].work);
}

INSTANTIATE_TEST_SUITE_P(Models, LiftProjectMiplib,
                         ::testing::Values(RootCase{"bell3a"}, RootCase{"bell5"},
                                           RootCase{"dcmulti"}, RootCase{"egout"},
                                           RootCase{"enigma"}, RootCase{"fiber"},
                                           RootCase{"flugpl"}, RootCase{"gt2"},
                                           RootCase{"khb05250"}, RootCase{"lseu"},
                                           RootCase{"misc03"}, RootCase{"mod008"},
                                           RootCase{"p0033"}, RootCase{"p0201"},
                                           RootCase{"p0548"}, RootCase{"rgn"},
                                           RootCase{"stein27"}, RootCase{"vpm2"}),
                         [](const ::testing::TestParamInfo<RootCase> &info) {
                             return info.param.model;
                         });


// Ends the run at its 50th MIP callback, inside the root's processing.
int terminate_in_mip(KSMmodel *model, void *cbdata, int where, void *usrdata) {
    (void)cbdata;
    if (where == 3 && ++*static_cast<int *>(usrdata) == 50) KSMterminate(model);
    return 0;
}

struct LimitCase {
    const char *name;
    const char *param;  // null: a callback ends the run
    double value;
    int status;
};

class LiftProjectLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(LiftProjectLimits, MarketSplitStopsWithTheLimitsStatus) {
    const LimitCase &c = GetParam();
    LpRun run;
    std::vector<std::pair<std::string, double>> params = {{"LiftProjectCuts", 2},
                                                          {"Heuristics", 1.0}};
    if (c.param != nullptr) params.push_back({c.param, c.value});
    ASSERT_NO_FATAL_FAILURE(run.start(params));
    ASSERT_NO_FATAL_FAILURE(build_market_split(run.env, 5, 40, 12345, &run.model));
    int calls = 0;
    if (c.param == nullptr) {
        ASSERT_EQ(KSMsetcallbackfunc(run.model, terminate_in_mip, &calls), 0);
    }
    ASSERT_EQ(KSMoptimize(run.model), 0);
    MipRunFigures f;
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(run.model, &f));
    EXPECT_EQ(f.status, c.status);
    if (c.param == nullptr) {
        EXPECT_GE(calls, 50);
    }
    if (f.obj_val != 0.0) {
        EXPECT_LE(f.obj_bound, f.obj_val + 1e-6);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, LiftProjectLimits,
    ::testing::Values(LimitCase{"work", "WorkLimit", 0.5, KSM_WORK_LIMIT},
                      LimitCase{"time", "TimeLimit", 1.0, KSM_TIME_LIMIT},
                      LimitCase{"callback", nullptr, 0.0, KSM_INTERRUPTED}),
    [](const ::testing::TestParamInfo<LimitCase> &info) { return info.param.name; });

}  // namespace
