// The clean-up of a MIP's final solution on hand-made results: the snap to
// the grid of 1/1260, the reduction of large zero-objective values (by
// shifting and by a re-solve), the bound and integrality repair, the
// rounding of the incumbent, the fix-and-resolve of the continuous values
// and its second pass, the behaviour under failing allocations, and the
// publication into the pool of the search a solved model keeps.  Each case
// checks the point it leaves, its objective in the result and that it is
// no more violated than the point it was given.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/counted_env.h"
#include "mip/mip_answer_check.h"
#include "model/model.h"
#include "model/solution.h"
#include "model/solution_eval.h"
#include "optimize/solution_cleanup.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

struct Row {
    std::vector<int> ind;
    std::vector<double> val;
    char sense;
    double rhs;
};

class SolutionCleanupTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    void build(const std::vector<double> &c, const std::vector<double> &lb,
               const std::vector<double> &ub, const std::string &types,
               const std::vector<Row> &rows) {
        ASSERT_EQ(KSMnewmodel(env, &model, "c", int(c.size()), c.data(), lb.data(), ub.data(),
                              types.c_str(), nullptr),
                  0);
        for (const Row &r : rows)
            ASSERT_EQ(KSMaddconstr(model, int(r.ind.size()), r.ind.data(), r.val.data(), r.sense,
                                   r.rhs, nullptr),
                      0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }
    // A result holding x with its own objective, the bound `bound`.
    void result(const std::vector<double> &x, double bound) {
        ASSERT_EQ(mip_result_set(model, nullptr), 0);
        MipResult *r = model->mip_result;
        r->status = KSM_OPTIMAL;
        r->sol_count = 1;
        r->x = static_cast<double *>(env_calloc(model->env, x.size(), sizeof(double)));
        for (size_t j = 0; j < x.size(); j++) r->x[j] = x[j];
        r->obj_val = objective(x);
        r->obj_bound = bound;
        ASSERT_EQ(violation(x, &given_violation), 0);
    }
    double objective(const std::vector<double> &x) {
        double v = 0.0;
        EXPECT_EQ(solution_objective_value(model, x.data(), &v), 0);
        return v * double(model->data->model_sense);
    }
    int violation(const std::vector<double> &x, double *v) {
        double cv = 0.0, vv = 0.0;
        const int rc = solution_violations(model, x.data(), 1, &cv, &vv, 0);
        *v = std::fmax(cv, vv);
        return rc;
    }
    std::vector<double> point() const {
        const MipResult *r = model->mip_result;
        return std::vector<double>(r->x, r->x + model->data->num_vars);
    }
    int cleanup() {
        WorkCounter work{};
        return cleanup_mip_solution(model, &work);
    }
    void set_int(const char *name, int value) {
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), name, value), 0) << name;
    }
    // The log of the model's environment from here on.
    void capture_log() {
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "LogToConsole", 0), 0);
        ASSERT_EQ(KSMsetintparam(menv, "OutputFlag", 1), 0);
        ASSERT_EQ(KSMsetlogcallbackfunc(
                      model, [](const char *text, void *data) { *static_cast<std::string *>(data) += text; },
                      &log),
                  0);
    }
    // The point left is no more violated than the given one (or within the
    // tolerance), and the result's objective is that of the point.
    void expect_consistent() {
        const std::vector<double> x = point();
        double v = 0.0;
        ASSERT_EQ(violation(x, &v), 0);
        EXPECT_TRUE(v <= given_violation || v < 1e-6) << v;
        EXPECT_NEAR(model->mip_result->obj_val, objective(x), 1e-12);
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    double given_violation = 0.0;
    std::string log;
};

// min y, y >= r: a value 3e-7 above the grid point 1/3 is snapped onto it
// when the row allows, and kept when the snap would violate a row the
// given point satisfies.
struct SnapCase {
    const char *what;
    double rhs;
    double value;
    double expect;
};

TEST_F(SolutionCleanupTest, SnapsToTheGridOnlyWhenThePointStaysAsFeasible) {
    const double third = std::floor(1260.0 / 3.0 + 0.5) * 0.0007936507936507937;
    const SnapCase cases[] = {
        {"snapped", 0.25, third + 3e-7, third},
        {"held by the row", third + 2e-7, third + 3e-7, third + 3e-7},
        {"already on the grid", 0.25, 0.5, 0.5},
    };
    for (const SnapCase &c : cases) {
        SCOPED_TRACE(c.what);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(build({1.0}, {0.0}, {10.0}, "C", {{{0}, {1.0}, '>', c.rhs}}));
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_MIPCLEANUP", 0), 0);
        ASSERT_NO_FATAL_FAILURE(result({c.value}, 0.0));
        ASSERT_EQ(cleanup(), 0);
        EXPECT_EQ(point()[0], c.expect);
        expect_consistent();
    }
}

// min x0 + x1 with x0 integer in [0, 5], x1 in [0.4, 10] and x0 + x1 >=
// r: the bound and integrality repair moves x0 onto its integer, x1 back
// within its bounds or to its cheaper bound, never past what the row
// allows.
struct RepairCase {
    const char *what;
    double rhs;
    std::vector<double> x;
    std::vector<double> expect;
};

TEST_F(SolutionCleanupTest, RepairsBoundsAndIntegralityWithinTheRows) {
    const RepairCase cases[] = {
        {"integer noise removed", 2.4, {2.0000001, 0.4}, {2.0, 0.4}},
        {"above its upper bound, then to its cheaper one", 2.3, {2.0, 10.0000001}, {2.0, 0.4}},
        {"to its cheaper bound", 2.4, {2.0, 0.5}, {2.0, 0.4}},
        {"held by a tight row", 2.400002, {2.000002, 0.4}, {2.000002, 0.4}},
    };
    for (const RepairCase &c : cases) {
        SCOPED_TRACE(c.what);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(build({1.0, 1.0}, {0.0, 0.4}, {5.0, 10.0}, "IC",
                                      {{{0, 1}, {1.0, 1.0}, '>', c.rhs}}));
        ASSERT_NO_FATAL_FAILURE(result(c.x, 0.0));
        const double before = model->mip_result->obj_val;
        ASSERT_EQ(cleanup(), 0);
        const std::vector<double> x = point();
        EXPECT_NEAR(x[0], c.expect[0], 1e-8);
        EXPECT_NEAR(x[1], c.expect[1], 1e-8);
        EXPECT_LE(model->mip_result->obj_val, before + 1e-6 * std::fabs(before) + 1e-7);
        expect_consistent();
    }
}

// A maximization model: the repair moves a continuous variable to its
// cheaper bound in the minimization form, that is up, when the row lets it.
// The better objective is logged, as a warning when it passes the bound
// known at entry, which then takes the new value.
struct MaxCase {
    const char *what;
    double bound;
    const char *line;
    double expect_bound;
};

TEST_F(SolutionCleanupTest, RepairReadsTheObjectiveInMinimizationForm) {
    const MaxCase cases[] = {
        {"within the bound", 3.0, "\nCleanup yields a better solution\n", 3.0},
        {"past the bound", 2.2,
         "\nWarning: cleanup yields a better solution due to numeric instability\n", 2.5},
    };
    for (const MaxCase &c : cases) {
        SCOPED_TRACE(c.what);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(build({1.0}, {0.0}, {3.0}, "C", {{{0}, {1.0}, '<', 2.5}}));
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "LogToConsole", 0), 0);
        ASSERT_EQ(KSMsetintparam(menv, "OutputFlag", 1), 0);
        std::string log;
        ASSERT_EQ(KSMsetlogcallbackfunc(
                      model, [](const char *text, void *data) { *static_cast<std::string *>(data) += text; },
                      &log),
                  0);
        ASSERT_NO_FATAL_FAILURE(result({2.0}, c.bound));
        ASSERT_EQ(cleanup(), 0);
        EXPECT_NEAR(point()[0], 2.5, 1e-12);
        EXPECT_NEAR(model->mip_result->obj_val, 2.5, 1e-12);
        EXPECT_NEAR(model->mip_result->obj_bound, c.expect_bound, 1e-12);
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        expect_consistent();
        ASSERT_EQ(KSMsetlogcallbackfunc(model, nullptr, nullptr), 0);
    }
}

// KEST_PAR_MIPCLEANUP 0 runs the snap only: the repairs leave the point.
TEST_F(SolutionCleanupTest, ModeZeroLeavesRepairsOut) {
    ASSERT_NO_FATAL_FAILURE(build({1.0, 1.0}, {0.0, 0.4}, {5.0, 10.0}, "IC",
                                  {{{0, 1}, {1.0, 1.0}, '>', 2.4}}));
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_MIPCLEANUP", 0), 0);
    ASSERT_NO_FATAL_FAILURE(result({2.0, 0.5}, 0.0));
    ASSERT_EQ(cleanup(), 0);
    EXPECT_EQ(point()[1], 0.5);
}

// z without objective at 200000 beside y (objective 1) under one row: a
// '>' row that leaves room brings z down to what the row needs; an
// equality row with no buffer column holds it.
struct ShiftCase {
    const char *what;
    char sense;
    double expect_z;
};

TEST_F(SolutionCleanupTest, ReducesLargeZeroObjectiveValuesWhereRowsLeaveRoom) {
    const ShiftCase cases[] = {{"room in the row", '>', 1.0}, {"equality row", '=', 200000.0}};
    for (const ShiftCase &c : cases) {
        SCOPED_TRACE(c.what);
        KSMfreemodel(model);
        model = nullptr;
        const double rhs = c.sense == '=' ? 200000.0 : 1.0;
        // The second row keeps z from being a single-entry buffer column.
        ASSERT_NO_FATAL_FAILURE(build({0.0, 1.0}, {0.0, 0.0}, {1e6, 10.0}, "CC",
                                      {{{0, 1}, {1.0, 1.0}, c.sense, rhs},
                                       {{0}, {1.0}, '<', 500000.0}}));
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_REDUCEX", 1), 0);
        ASSERT_NO_FATAL_FAILURE(result({200000.0, 0.0}, 0.0));
        ASSERT_EQ(cleanup(), 0);
        EXPECT_NEAR(point()[0], c.expect_z, 1e-9);
        EXPECT_EQ(point()[1], 0.0);
        expect_consistent();
    }
}

// A semi-continuous variable without objective, lower bound 10, at 4 is
// moved to 0 when its row allows.
TEST_F(SolutionCleanupTest, SemiContinuousBelowHalfItsLowerBoundGoesToZero) {
    ASSERT_NO_FATAL_FAILURE(build({0.0, 1.0}, {10.0, 0.0}, {20.0, 10.0}, "SC",
                                  {{{0, 1}, {1.0, 1.0}, '<', 10.0}}));
    ASSERT_NO_FATAL_FAILURE(result({4.0, 1.0}, 0.0));
    ASSERT_EQ(cleanup(), 0);
    EXPECT_EQ(point()[0], 0.0);
    expect_consistent();
}

// min y1 + 2 y2 with x0 integer in [0, 5] and x0 + y1 + y2 >= 3.5: at
// (2, 0, 1.5) no single move helps (lowering y2 breaks the row, y1 sits at
// its cheaper bound), while the LP with x0 fixed at 2 moves the amount
// onto y1.  The fix-and-resolve runs in the first pass with
// KEST_PAR_MIPCLEANUP 2, a large tree or IntegralityFocus, and in a second
// pass after a point still violated by 10 FeasibilityTol or more.
struct ResolveCase {
    const char *what;
    int mode;
    int integrality_focus;
    double nodes;
    std::vector<double> x;
    bool improves;
};

TEST_F(SolutionCleanupTest, FixAndResolveLowersTheContinuousCost) {
    const std::vector<double> best = {2.0, 1.5, 0.0};
    const ResolveCase cases[] = {
        {"mode 2", 2, 0, 0.0, {2.0, 0.0, 1.5}, true},
        {"large tree", -1, 0, 40000.0, {2.0, 0.0, 1.5}, true},
        {"integrality focus", -1, 1, 0.0, {2.0, 0.0, 1.5}, true},
        {"small tree", -1, 0, 100.0, {2.0, 0.0, 1.5}, false},
        {"mode 1, small tree", 1, 0, 100.0, {2.0, 0.0, 1.5}, false},
        {"second pass for a violated point", -1, 0, 100.0, {2.0, 0.0, 1.4}, true},
        {"mode 1 has no second pass", 1, 0, 100.0, {2.0, 0.0, 1.4}, false},
    };
    for (const ResolveCase &c : cases) {
        SCOPED_TRACE(c.what);
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
        ASSERT_NO_FATAL_FAILURE(build({0.0, 1.0, 2.0}, {0.0, 0.0, 0.0}, {5.0, 10.0, 10.0}, "ICC",
                                      {{{0, 1, 2}, {1.0, 1.0, 1.0}, '>', 3.5}}));
        ASSERT_NO_FATAL_FAILURE(set_int("KEST_PAR_MIPCLEANUP", c.mode));
        ASSERT_NO_FATAL_FAILURE(set_int("IntegralityFocus", c.integrality_focus));
        ASSERT_NO_FATAL_FAILURE(set_int("Method", 2));
        ASSERT_NO_FATAL_FAILURE(capture_log());
        ASSERT_NO_FATAL_FAILURE(result(c.x, 0.0));
        model->mip_result->node_count = c.nodes;
        const double before = model->mip_result->obj_val;
        ASSERT_EQ(cleanup(), 0);
        const std::vector<double> x = point();
        const std::vector<double> &expect = c.improves ? best : c.x;
        for (size_t j = 0; j < x.size(); j++) EXPECT_NEAR(x[j], expect[j], 1e-9) << j;
        if (c.improves) {
            EXPECT_NEAR(model->mip_result->obj_val, 1.5, 1e-9);
            double v = 0.0;
            ASSERT_EQ(violation(x, &v), 0);
            EXPECT_LT(v, 1e-6);
        } else {
            EXPECT_EQ(model->mip_result->obj_val, before);
        }
        expect_consistent();
        // The re-solve runs on a copy: the model's own settings stay.
        int output = 0, threads = -1, method = 0;
        ASSERT_EQ(KSMgetintparam(KSMgetenv(model), "OutputFlag", &output), 0);
        ASSERT_EQ(KSMgetintparam(KSMgetenv(model), "Threads", &threads), 0);
        ASSERT_EQ(KSMgetintparam(KSMgetenv(model), "Method", &method), 0);
        EXPECT_EQ(output, 1);
        EXPECT_EQ(threads, 0);
        EXPECT_EQ(method, 2);
        ASSERT_EQ(KSMsetlogcallbackfunc(model, nullptr, nullptr), 0);
    }
}

// A fix-and-resolve that cannot help leaves the result exactly as the run
// without it: with x0 integer at 2.0000099 and a row x0 >= 2.000009 the
// fixed LP is infeasible; with x0 free of cost and x0 + y >= 2.000009 the
// fixed LP needs y at a cost the candidate test refuses.  The run with a
// large tree (fix-and-resolve first) is compared with the small tree's.
struct NoHelpCase {
    const char *what;
    std::vector<double> c;
    std::vector<int> row_ind;
    std::vector<double> row_val;
};

TEST_F(SolutionCleanupTest, FixAndResolveThatCannotHelpLeavesTheResult) {
    const NoHelpCase cases[] = {
        {"fixed LP infeasible", {1.0, 1.0}, {0}, {1.0}},
        {"fixed LP costs more", {0.0, 1.0}, {0, 1}, {1.0, 1.0}},
    };
    for (const NoHelpCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> x[2];
        double obj[2] = {0.0, 0.0}, bound[2] = {0.0, 0.0};
        const double nodes[2] = {100.0, 40000.0};
        for (int k = 0; k < 2; k++) {
            KSMfreemodel(model);
            model = nullptr;
            ASSERT_NO_FATAL_FAILURE(build(c.c, {0.0, 0.0}, {5.0, 10.0}, "IC",
                                          {{c.row_ind, c.row_val, '>', 2.000009}}));
            ASSERT_NO_FATAL_FAILURE(result({2.0000099, 0.0}, 0.0));
            model->mip_result->node_count = nodes[k];
            ASSERT_EQ(cleanup(), 0);
            x[k] = point();
            obj[k] = model->mip_result->obj_val;
            bound[k] = model->mip_result->obj_bound;
            expect_consistent();
        }
        EXPECT_EQ(x[1], x[0]);
        EXPECT_EQ(obj[1], obj[0]);
        EXPECT_EQ(bound[1], bound[0]);
    }
}

// z1 = z2 at 200000, both without objective, beside x integer with x >= 1:
// no single shift keeps the equality, so the shifting stage leaves them;
// the re-solve with x fixed (the fixed copy with KEST_PAR_REDUCEX 2, a
// plain copy solved as a MIP above) brings both to 0 and says so.
TEST_F(SolutionCleanupTest, ReSolveReducesLargeValuesThatShiftsCannotMove) {
    for (const int reducex : {1, 2, 3}) {
        SCOPED_TRACE(reducex);
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
        ASSERT_NO_FATAL_FAILURE(build({0.0, 0.0, 1.0}, {0.0, 0.0, 0.0}, {1e6, 1e6, 5.0}, "CCI",
                                      {{{0, 1}, {1.0, -1.0}, '=', 0.0},
                                       {{2}, {1.0}, '>', 1.0}}));
        ASSERT_NO_FATAL_FAILURE(set_int("KEST_PAR_REDUCEX", reducex));
        ASSERT_NO_FATAL_FAILURE(capture_log());
        ASSERT_NO_FATAL_FAILURE(result({200000.0, 200000.0, 1.0}, 1.0));
        ASSERT_EQ(cleanup(), 0);
        const std::vector<double> x = point();
        const double z = reducex >= 2 ? 0.0 : 200000.0;
        EXPECT_NEAR(x[0], z, 1e-9);
        EXPECT_NEAR(x[1], z, 1e-9);
        EXPECT_EQ(x[2], 1.0);
        EXPECT_EQ(model->mip_result->obj_val, 1.0);
        const bool said =
            log.find("Max x value for zero objective variables reduced from 200000 to 0\n") !=
            std::string::npos;
        EXPECT_EQ(said, reducex >= 2) << log;
        EXPECT_EQ(log.find("Solving model by fixing variables with nonzero objective to reduce X\n") !=
                      std::string::npos,
                  reducex >= 2)
            << log;
        expect_consistent();
        ASSERT_EQ(KSMsetlogcallbackfunc(model, nullptr, nullptr), 0);
    }
}

// A model stopped at its second solution keeps its search on the presolved
// model.  Publishing a better point (egout's optimum, from a full run of
// its own) puts it first in the search's pool, readable by solution number
// in the model's columns; the presolved result takes the pool's objective
// with a bound no above it, and both solution counts follow the pool.  A
// suboptimal result becomes optimal only when no open node lies outside
// the gap tolerances against the new point.
struct PublishCase {
    const char *what;
    double mip_gap;  // the search's MIPGap when the point is published
    int status;      // the result's status after a suboptimal one
};

TEST_F(SolutionCleanupTest, PublishingPutsABetterPointFirstInTheKeptSearchsPool) {
    const std::string file = (miplib_folder() / "egout.mps.gz").string();
    KSMmodel *full = nullptr;
    ASSERT_EQ(KSMreadmodel(env, file.c_str(), &full), 0);
    ASSERT_EQ(KSMoptimize(full), 0);
    int n = 0;
    ASSERT_EQ(KSMgetintattr(full, "NumVars", &n), 0);
    std::vector<double> best(static_cast<size_t>(n));
    ASSERT_EQ(KSMgetdblattrarray(full, "X", 0, n, best.data()), 0);
    double optimum = 0.0;
    ASSERT_EQ(KSMgetdblattr(full, "ObjVal", &optimum), 0);
    EXPECT_NEAR(optimum, miplib_optimum(miplib_folder(), "egout"), 1e-6 * optimum);
    KSMfreemodel(full);

    const PublishCase cases[] = {
        {"open nodes within the gap", 1.0, KSM_OPTIMAL},
        {"open nodes outside the gap", 0.0, KSM_SUBOPTIMAL},
    };
    for (const PublishCase &c : cases) {
        SCOPED_TRACE(c.what);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "SolutionLimit", 2), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        int count = 0;
        double first = 0.0, open = 0.0;
        ASSERT_EQ(KSMgetintattr(model, "SolCount", &count), 0);
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &first), 0);
        ASSERT_GT(first, optimum + 1e-6) << "the first solution is the optimum already";
        const Model *pre = model->presolve_link.presolved;
        ASSERT_NE(pre, nullptr);
        ASSERT_NE(pre->mip_search, nullptr);
        ASSERT_NE(pre->mip_result, nullptr);
        ASSERT_EQ(KSMgetdblattr(model, "OpenNodeCount", &open), 0);
        ASSERT_GT(open, 0.0);

        MipResult *r = model->mip_result;
        for (int j = 0; j < n; j++) r->x[j] = best[size_t(j)];
        r->obj_val = optimum;
        r->status = KSM_SUBOPTIMAL;
        ASSERT_EQ(KSMsetdblparam(menv, "MIPGap", c.mip_gap), 0);
        WorkCounter work{};
        ASSERT_EQ(cleanup_publish_solution(model, &work), 0);
        EXPECT_EQ(r->status, c.status);
        int after = 0;
        ASSERT_EQ(KSMgetintattr(model, "SolCount", &after), 0);
        EXPECT_EQ(after, count + 1);
        EXPECT_EQ(pre->mip_result->sol_count, after);
        EXPECT_NEAR(pre->mip_result->obj_val, optimum, 1e-6 * optimum);
        EXPECT_LE(pre->mip_result->obj_bound, pre->mip_result->obj_val);
        EXPECT_LE(pre->mip_result->obj_bound_c, pre->mip_result->obj_val);
        std::vector<double> xn(static_cast<size_t>(n));
        double pool_obj = 0.0;
        ASSERT_EQ(KSMsetintparam(menv, "SolutionNumber", 0), 0);
        ASSERT_EQ(KSMgetdblattrarray(model, "Xn", 0, n, xn.data()), 0);
        ASSERT_EQ(KSMgetdblattr(model, "PoolObjVal", &pool_obj), 0);
        EXPECT_EQ(xn, best);
        EXPECT_NEAR(pool_obj, optimum, 1e-6 * optimum);
        // The former best comes second.
        ASSERT_EQ(KSMsetintparam(menv, "SolutionNumber", 1), 0);
        ASSERT_EQ(KSMgetdblattr(model, "PoolObjVal", &pool_obj), 0);
        EXPECT_NEAR(pool_obj, first, 1e-6 * first);
    }
}

// The fix-and-resolve and the re-solve stage under failing allocations:
// every run returns 0 or 10001, leaves a point whose objective is the
// result's and that is no more violated than the given one, and gives back
// every block once the model is freed.  Failures inside the copy's LP solve
// only abandon the stage.
struct MemoryCase {
    const char *what;
    const char *param;
    int value;
    std::vector<double> c, lb, ub;
    const char *types;
    std::vector<Row> rows;
    std::vector<double> x;
};

class SolutionCleanupMemory : public StartedCountedEnvTest {};

TEST_F(SolutionCleanupMemory, AnyAllocationFailureLeavesAnAcceptedPointAndNoBlocks) {
    const MemoryCase cases[] = {
        {"fix and resolve", "KEST_PAR_MIPCLEANUP", 2, {0.0, 1.0, 2.0}, {0.0, 0.0, 0.0},
         {5.0, 10.0, 10.0}, "ICC", {{{0, 1, 2}, {1.0, 1.0, 1.0}, '>', 3.5}}, {2.0, 0.0, 1.5}},
        {"re-solve of large values", "KEST_PAR_REDUCEX", 2, {0.0, 0.0, 1.0}, {0.0, 0.0, 0.0},
         {1e6, 1e6, 5.0}, "CCI", {{{0, 1}, {1.0, -1.0}, '=', 0.0}, {{2}, {1.0}, '>', 1.0}},
         {200000.0, 200000.0, 1.0}},
    };
    for (const MemoryCase &c : cases) {
        SCOPED_TRACE(c.what);
        bool failed = false;
        int rc = -1;
        for (int k = 0; k < 20000; k++) {
            const int before = blocks.live;
            KSMmodel *m = nullptr;
            ASSERT_EQ(KSMnewmodel(env, &m, "c", int(c.c.size()), c.c.data(), c.lb.data(),
                                  c.ub.data(), c.types, nullptr),
                      0);
            for (const Row &r : c.rows)
                ASSERT_EQ(KSMaddconstr(m, int(r.ind.size()), r.ind.data(), r.val.data(), r.sense,
                                       r.rhs, nullptr),
                          0);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(m), c.param, c.value), 0);
            ASSERT_EQ(KSMupdatemodel(m), 0);
            ASSERT_EQ(mip_result_set(m, nullptr), 0);
            MipResult *r = m->mip_result;
            r->status = KSM_OPTIMAL;
            r->sol_count = 1;
            r->x = static_cast<double *>(env_calloc(m->env, c.x.size(), sizeof(double)));
            ASSERT_NE(r->x, nullptr);
            for (size_t j = 0; j < c.x.size(); j++) r->x[j] = c.x[j];
            double obj = 0.0, cv = 0.0, vv = 0.0;
            ASSERT_EQ(solution_objective_value(m, r->x, &obj), 0);
            ASSERT_EQ(solution_violations(m, r->x, 1, &cv, &vv, 0), 0);
            const double given = std::fmax(cv, vv);
            r->obj_val = obj;
            r->obj_bound = 0.0;
            blocks.fail_after = k;
            WorkCounter work{};
            rc = cleanup_mip_solution(m, &work);
            const bool reached = blocks.fail_after == -1 || blocks.fail_after == 0;
            blocks.fail_after = -1;
            EXPECT_TRUE(rc == 0 || rc == 10001) << k << " " << rc;
            ASSERT_EQ(solution_objective_value(m, r->x, &obj), 0);
            ASSERT_EQ(solution_violations(m, r->x, 1, &cv, &vv, 0), 0);
            EXPECT_NEAR(r->obj_val, obj, 1e-12) << k;
            EXPECT_TRUE(std::fmax(cv, vv) <= given || std::fmax(cv, vv) < 1e-6) << k;
            KSMfreemodel(m);
            EXPECT_EQ(blocks.live, before) << k;
            if (!reached && rc == 0) break;
            failed = true;
        }
        EXPECT_TRUE(failed);
        EXPECT_EQ(rc, 0);
    }
}

}  // namespace
