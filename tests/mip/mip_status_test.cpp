// The statuses and result attributes of MIP optimizations that end other
// than optimal: infeasible models, Cutoff, the node, solution, bound and
// objective limits, a time limit on a hard model, and unbounded models,
// which are reported unbounded only with an integer point.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "kestrum_c.h"
#include "mip_test_models.h"
#include "test_env.h"

namespace {

class MipStatus : public QuietEnvTest {
  protected:
    int optimize(const TestMip &m) {
        KSMfreemodel(model);
        model = nullptr;
        EXPECT_EQ(build_test_mip(env, m, &model), 0);
        if (model == nullptr) return -1;
        EXPECT_EQ(KSMoptimize(model), 0);
        return status();
    }
    double dbl(const char *name) {
        double v = 0;
        EXPECT_EQ(KSMgetdblattr(model, name, &v), 0) << name;
        return v;
    }
    int count(const char *name) {
        int v = 0;
        EXPECT_EQ(KSMgetintattr(model, name, &v), 0) << name;
        return v;
    }
};

// 2x + 2y = 3 over the integers.
TestMip mip_no_integer_point() {
    TestMip m;
    m.obj = {1, 1};
    m.lb = {0, 0};
    m.ub = {10, 10};
    m.types = {'I', 'I'};
    m.rows = {{{0, 1}, {2, 2}, '=', 3}};
    return m;
}

// min x + y with x + y >= 10 over the integers: 10.
TestMip mip_min_ten() {
    TestMip m;
    m.obj = {1, 1};
    m.lb = {0, 0};
    m.ub = {20, 20};
    m.types = {'I', 'I'};
    m.rows = {{{0, 1}, {1, 1}, '>', 10}};
    m.expected = 10;
    return m;
}

// The knapsack with twenty items as a minimization, whose first solution
// is not proven at once.
TestMip mip_f9_min() {
    TestMip m = mip_f9();
    m.sense = 1;
    for (double &c : m.obj) c = -c;
    m.expected = -m.expected;
    return m;
}

TEST_F(MipStatus, InfeasibleWithAndWithoutPresolve) {
    for (int presolve : {-1, 0}) {
        ASSERT_EQ(KSMsetintparam(env, "Presolve", presolve), 0);
        EXPECT_EQ(optimize(mip_no_integer_point()), KSM_INFEASIBLE) << presolve;
        EXPECT_EQ(dbl("ObjBound"), 1e100);
        EXPECT_EQ(dbl("MIPGap"), 1e100);
        double v = 0;
        EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &v), KSM_ERROR_DATA_NOT_AVAILABLE);
    }
}

TEST_F(MipStatus, Cutoff) {
    ASSERT_EQ(KSMsetdblparam(env, "Cutoff", 21.5), 0);
    EXPECT_EQ(optimize(mip_f1()), KSM_CUTOFF);
    ASSERT_EQ(KSMsetdblparam(env, "Cutoff", 20.5), 0);
    EXPECT_EQ(optimize(mip_f1()), KSM_OPTIMAL);
    EXPECT_NEAR(dbl("ObjVal"), 21.0, 1e-6 * 21.0);
    // A maximization: the bound at or above the optimum.
    EXPECT_GE(dbl("ObjBound"), 21.0 - 1e-6 * 21.0);
    ASSERT_NO_FATAL_FAILURE(expect_feasible_point(model, mip_f1()));

    ASSERT_EQ(KSMsetdblparam(env, "Cutoff", 5.0), 0);
    EXPECT_EQ(optimize(mip_min_ten()), KSM_CUTOFF);
    // Cutoff is loosened by a relative and absolute 1e-10 for the run.
    EXPECT_NEAR(dbl("ObjBound"), 5.0, 1e-8);
    EXPECT_EQ(count("SolCount"), 0);
}

TEST_F(MipStatus, NodeSolutionBoundAndObjectiveLimits) {
    // Without cuts the root leaves the knapsack open, so every limit below
    // is reached before the optimum.
    ASSERT_EQ(KSMsetintparam(env, "Cuts", 0), 0);
    ASSERT_EQ(KSMsetdblparam(env, "NodeLimit", 0), 0);
    EXPECT_EQ(optimize(mip_f9_min()), KSM_NODE_LIMIT);
    EXPECT_EQ(dbl("NodeCount"), 1.0);
    ASSERT_EQ(KSMsetdblparam(env, "NodeLimit", 1e100), 0);

    ASSERT_EQ(KSMsetintparam(env, "SolutionLimit", 1), 0);
    EXPECT_EQ(optimize(mip_f9_min()), KSM_SOLUTION_LIMIT);
    EXPECT_EQ(count("SolCount"), 1);
    ASSERT_NO_FATAL_FAILURE(expect_feasible_point(model, mip_f9_min()));
    ASSERT_EQ(KSMsetintparam(env, "SolutionLimit", 2000000000), 0);

    ASSERT_EQ(KSMsetdblparam(env, "BestBdStop", -1e30), 0);
    EXPECT_EQ(optimize(mip_f9_min()), KSM_USER_OBJ_LIMIT);
    ASSERT_EQ(KSMsetdblparam(env, "BestBdStop", 1e100), 0);

    ASSERT_EQ(KSMsetdblparam(env, "BestObjStop", 1e9), 0);
    EXPECT_EQ(optimize(mip_f9_min()), KSM_USER_OBJ_LIMIT);
    EXPECT_GE(count("SolCount"), 1);
    ASSERT_NO_FATAL_FAILURE(expect_feasible_point(model, mip_f9_min()));
}

// Six equality rows over fifty binaries with coefficients drawn in
// [0, 99] from a fixed seed and right-hand sides of half the row sums:
// far too hard to finish within a second.
TestMip market_split() {
    TestMip m;
    const int n = 50;
    for (int j = 0; j < n; j++) {
        m.obj.push_back(0);
        m.lb.push_back(0);
        m.ub.push_back(1);
        m.types.push_back('B');
    }
    uint64_t state = 20261230;
    for (int i = 0; i < 6; i++) {
        TestRow r{{}, {}, '=', 0};
        double sum = 0;
        for (int j = 0; j < n; j++) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const double a = static_cast<double>((state >> 33) % 100);
            r.ind.push_back(j);
            r.val.push_back(a);
            sum += a;
        }
        r.rhs = std::floor(sum / 2);
        m.rows.push_back(r);
    }
    return m;
}

TEST_F(MipStatus, TimeLimitOnAHardModel) {
    ASSERT_EQ(KSMsetdblparam(env, "TimeLimit", 1.0), 0);
    EXPECT_EQ(optimize(market_split()), KSM_TIME_LIMIT);
    EXPECT_TRUE(std::isfinite(dbl("Runtime")));
}

// min -y with y >= x, x integer in [0, 10], y unbounded above: the
// relaxation is unbounded and every integer x gives an unbounded ray, so
// the model is unbounded; with 2x = 1 no integer point exists, and the
// model is infeasible (or, when a limit stops the proof, infeasible or
// unbounded), never unbounded.
TestMip mip_unbounded(bool no_integer_point) {
    TestMip m;
    m.obj = {0, -1};
    m.lb = {0, 0};
    m.ub = {10, 1e100};
    m.types = {'I', 'C'};
    m.rows = {{{1, 0}, {1, -1}, '>', 0}};
    if (no_integer_point) m.rows.push_back({{0}, {2}, '=', 1});
    return m;
}

TEST_F(MipStatus, UnboundedOnlyWithAnIntegerPoint) {
    ASSERT_EQ(KSMsetintparam(env, "Presolve", 0), 0);
    EXPECT_EQ(optimize(mip_unbounded(false)), KSM_UNBOUNDED);
    const int s = optimize(mip_unbounded(true));
    EXPECT_TRUE(s == KSM_INFEASIBLE || s == KSM_INF_OR_UNBD) << s;
}

TEST_F(MipStatus, UnboundedOnlyWithAnIntegerPointAfterPresolve) {
    ASSERT_EQ(KSMsetintparam(env, "Presolve", -1), 0);
    const int s = optimize(mip_unbounded(true));
    EXPECT_TRUE(s == KSM_INFEASIBLE || s == KSM_INF_OR_UNBD) << s;
    // Presolve's own infeasible-or-unbounded verdict becomes unbounded
    // only once the model without its objective is found feasible.
    EXPECT_EQ(optimize(mip_unbounded(false)), KSM_UNBOUNDED);
}

}  // namespace
