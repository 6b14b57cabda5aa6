// The clean-up of a MIP's final solution on hand-made results: the snap to
// the grid of 1/1260, the reduction of large zero-objective values, the
// bound and integrality repair, and the rounding of the incumbent.  Each
// case checks the point it leaves, its objective in the result and that
// it is no more violated than the point it was given.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/solution.h"
#include "model/solution_eval.h"
#include "optimize/solution_cleanup.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/work.h"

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
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMstartenv(env), 0);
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

}  // namespace
