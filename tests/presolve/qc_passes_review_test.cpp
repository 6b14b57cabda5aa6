// Whole models through the quadratic passes of presolve: the aggregation
// of equality quadratic constraints under KEST_PAR_QCAGG 0 to 3 and the
// product substitution of a local solve, compared with the model solved
// without them, and the returned point checked in the original model.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/small_miqcp_models.h"
#include "sanitizer_build.h"
#include "test_env.h"

namespace {

using small_miqcp::LRow;
using small_miqcp::QRow;
using small_miqcp::SmallMiqcp;

struct Result {
    int status = -1;
    double objval = NAN;
    std::vector<double> x;
};

// Solves m under the given integer parameters (name, value pairs).
Result solve(const SmallMiqcp &m, const std::vector<std::pair<const char *, int>> &params) {
    Result r;
    KSMenv *env = nullptr;
    start_quiet_env(&env, 1);
    if (env == nullptr) return r;
    KSMmodel *model = nullptr;
    EXPECT_EQ(0, small_miqcp::load_small_miqcp(env, m, m.lb, m.ub, m.types, &model))
        << KSMgeterrormsg(env);
    if (model != nullptr) {
        KSMenv *menv = KSMgetenv(model);
        EXPECT_EQ(0, KSMsetintparam(menv, "NonConvex", 2));
        EXPECT_EQ(0, KSMsetdblparam(menv, "TimeLimit", 60.0));
        // Optima compared closer than the default gap of the global search.
        EXPECT_EQ(0, KSMsetdblparam(menv, "MIPGap", 1e-7));
        EXPECT_EQ(0, KSMsetdblparam(menv, "MIPGapAbs", 1e-7));
        for (const auto &p : params) EXPECT_EQ(0, KSMsetintparam(menv, p.first, p.second)) << p.first;
        EXPECT_EQ(0, KSMoptimize(model)) << KSMgeterrormsg(env);
        KSMgetintattr(model, "Status", &r.status);
        if (r.status == KSM_OPTIMAL || r.status == KSM_LOCALLY_OPTIMAL) {
            KSMgetdblattr(model, "ObjVal", &r.objval);
            r.x.assign(m.obj.size(), NAN);
            EXPECT_EQ(0, KSMgetdblattrarray(model, "X", 0, int(r.x.size()), r.x.data()));
        }
        KSMfreemodel(model);
    }
    KSMfreeenv(env);
    return r;
}

// A small generated model with an equality quadratic constraint that the
// aggregation may solve for one of its linear columns, a column defined by
// a product (equality or inequality), a row over both and a convex
// constraint that bounds the rest.  The right-hand sides are taken at a
// point of the box, so the model is feasible.  Columns: x0 (aggregation
// candidate, sometimes integer, sometimes free), x1, x2, x3 (sometimes
// binary), x4 (product column, sometimes integer).
SmallMiqcp random_qcp(uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int> pick(0, 3);
    SmallMiqcp m;
    m.name = "random qcp " + std::to_string(seed);
    const double inf = KSM_INFINITY;
    m.lb = {-3, -2, -2, -2, -6};
    m.ub = {3, 2, 2, 2, 6};
    m.types = {'C', 'C', 'C', 'C', 'C'};
    const int shape = pick(rng);
    if (shape == 1) m.types[0] = 'I';
    if (shape == 2) {
        m.lb[0] = -inf;
        m.ub[0] = inf;
    }
    if (pick(rng) == 0) {
        m.types[3] = 'B';
        m.lb[3] = 0;
        m.ub[3] = 1;
    }
    if (pick(rng) == 0) m.types[4] = 'I';
    if (pick(rng) == 1) {
        m.lb[4] = -inf;
        m.ub[4] = inf;
    }
    // The point the right-hand sides are taken at.
    std::vector<double> p(5);
    for (int j = 0; j < 5; j++) {
        const double lo = std::max(m.lb[j], -2.0), hi = std::min(m.ub[j], 2.0);
        p[size_t(j)] = lo + 0.5 * (u(rng) + 1.0) * (hi - lo);
        if (m.types[size_t(j)] != 'C') p[size_t(j)] = std::round(p[size_t(j)]);
    }
    auto value = [&](const QRow &q) {
        double a = 0.0;
        for (size_t k = 0; k < q.li.size(); k++) a += q.lv[k] * p[size_t(q.li[k])];
        for (size_t k = 0; k < q.qv.size(); k++) a += q.qv[k] * p[size_t(q.qi[k])] * p[size_t(q.qj[k])];
        return a;
    };
    // a0 x0 + a1 x1 + q x2 x3 + s x2^2 = r.
    QRow agg{{0, 1}, {1.0 + 0.5 * u(rng), u(rng)}, {2, 2}, {3, 2}, {2.0 * u(rng), u(rng)}, '=', 0};
    agg.rhs = value(agg);
    m.quadratic.push_back(agg);
    // x4 = c x1 x3, or x4 + c x1^2 <= r.
    const bool defining_eq = pick(rng) < 2;
    QRow def = defining_eq ? QRow{{4}, {1.0}, {1}, {3}, {-1.0 - u(rng)}, '=', 0}
                           : QRow{{4}, {u(rng) < 0 ? -1.0 : 1.0}, {1}, {1}, {1.0 + 0.5 * u(rng)}, '<', 0};
    def.rhs = value(def);
    if (!defining_eq) def.rhs += 0.5;
    m.quadratic.push_back(def);
    // x1^2 + x2^2 <= r: the convex part; in one variant with x0 x1 in it,
    // which keeps x0 in a product.
    QRow ball{{}, {}, {1, 2}, {1, 2}, {1.0, 1.0}, '<', 0};
    const int extra = pick(rng);
    if (extra == 0) {
        ball.qi.push_back(0);
        ball.qj.push_back(1);
        ball.qv.push_back(0.5);
    }
    ball.rhs = value(ball) + 0.5;
    m.quadratic.push_back(ball);
    // A row over the two defined columns (without x0 in one shape, so that
    // x0 is in no row).
    LRow row{{0, 4, 2}, {u(rng), u(rng), u(rng)}, pick(rng) == 0 ? '=' : '<', 0};
    if (shape == 3) {
        row.ind.erase(row.ind.begin());
        row.val.erase(row.val.begin());
    }
    for (size_t k = 0; k < row.ind.size(); k++) row.rhs += row.val[k] * p[size_t(row.ind[k])];
    if (row.sense == '<') row.rhs += 0.25;
    m.linear.push_back(row);
    for (int j = 0; j < 5; j++) m.obj.push_back(pick(rng) == 0 ? 0.0 : u(rng));
    // Objective squares on the substitution candidates in other variants.
    if (extra == 1) m.qobj = {{0}, {0}, {0.5}};
    if (extra == 2) m.qobj = {{4, 1}, {4, 2}, {0.25, 0.5}};
    return m;
}

void expect_same_answer(const SmallMiqcp &m, const Result &ref, const Result &r,
                        const std::string &what) {
    ASSERT_EQ(ref.status, r.status) << what;
    if (ref.status != 2) return;
    const double scale = std::fmax(1.0, std::fabs(ref.objval));
    EXPECT_NEAR(ref.objval, r.objval, 1e-5 * scale) << what;
    small_miqcp::expect_feasible(m, r.x, 1e-5, what, 1e-5);
    EXPECT_NEAR(r.objval, small_miqcp::objective_value(m, r.x), 1e-5 * scale) << what;
}

// Random models: the optimum under KEST_PAR_QCAGG 1 to 3 is the one found
// with the aggregation off, and X is feasible in the original model.
TEST(QcPassesReview, RandomModelsKeepTheirOptimumOverTheAggregation) {
    const uint32_t seeds = SANITIZER_BUILD ? 4 : 24;
    int solved = 0;
    for (uint32_t seed = 1; seed <= seeds; seed++) {
        const SmallMiqcp m = random_qcp(seed);
        const Result ref = solve(m, {{"KEST_PAR_QCAGG", 0}});
        if (ref.status == 2) solved++;
        if (ref.status == 2) small_miqcp::expect_feasible(m, ref.x, 1e-5, m.name + " reference", 1e-5);
        for (const int value : {1, 2, 3}) {
            const std::string what = m.name + ", KEST_PAR_QCAGG " + std::to_string(value);
            expect_same_answer(m, ref, solve(m, {{"KEST_PAR_QCAGG", value}}), what);
        }
    }
    EXPECT_GT(solved, 0);
}

// The continuous ones among the same models solved locally (the product
// substitution runs with OptimalityTarget 1): a point feasible in the
// original model whose objective is the reported one.
TEST(QcPassesReview, RandomModelsSolvedLocallyGiveFeasiblePoints) {
    const uint32_t seeds = SANITIZER_BUILD ? 4 : 24;
    int solved = 0;
    for (uint32_t seed = 1; seed <= seeds; seed++) {
        SmallMiqcp m = random_qcp(seed);
        for (size_t j = 0; j < m.types.size(); j++) m.types[j] = 'C';
        for (const int value : {0, 1, 3}) {
            const std::string what = m.name + ", local, KEST_PAR_QCAGG " + std::to_string(value);
            const Result r = solve(m, {{"OptimalityTarget", 1}, {"KEST_PAR_QCAGG", value}});
            if (r.status != KSM_LOCALLY_OPTIMAL && r.status != KSM_OPTIMAL) continue;
            solved++;
            const double scale = std::fmax(1.0, std::fabs(r.objval));
            small_miqcp::expect_feasible(m, r.x, 1e-5, what, 1e-5);
            EXPECT_NEAR(r.objval, small_miqcp::objective_value(m, r.x), 1e-5 * scale) << what;
        }
    }
    EXPECT_GT(solved, 0);
}

}  // namespace
