// The sub-MIP copies of a model with convex quadratic constraints: the
// copy under column bounds carries each quadratic row with its fixed
// columns substituted, a sub-MIP over a box of such a model finds the
// box's optimum, and the zero-objective copy keeps the quadratic rows.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "heuristics/heuristic_fixture.h"
#include "heuristics/submip.h"
#include "heuristics/submip_fixture.h"
#include "heuristics/zero_objective.h"
#include "kestrum_c.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

// min -sum v_j x_j over integers x_j in [0, 2] with the convex row
// sum w_j x_j^2 + 2 x0 x1 + x5 <= 14 (x5 has no square) and the linear
// row sum x_j <= 7.
const std::vector<double> kValue = {7, 8, 9, 3, 10, 2};
const std::vector<double> kWeight = {3, 4, 5, 2, 6, 0};
constexpr double kQuadRhs = 14.0;
constexpr double kLinRhs = 7.0;
constexpr int kCols = 6;

double quad_lhs(const double *x) {
    double q = 2.0 * x[0] * x[1] + x[5];
    for (int j = 0; j < kCols; j++) q += kWeight[size_t(j)] * x[j] * x[j];
    return q;
}

int build_quadratic_knapsack(KSMenv *env, const char *name, KSMmodel **out) {
    std::vector<double> obj, lb(kCols, 0.0), ub(kCols, 2.0);
    std::vector<char> types(kCols, 'I');
    std::vector<int> ind;
    std::vector<double> ones(kCols, 1.0);
    for (int j = 0; j < kCols; j++) {
        obj.push_back(-kValue[size_t(j)]);
        ind.push_back(j);
    }
    int rc = KSMnewmodel(env, out, name, kCols, obj.data(), lb.data(), ub.data(), types.data(),
                         nullptr);
    if (rc == 0) rc = KSMaddconstr(*out, kCols, ind.data(), ones.data(), '<', kLinRhs, nullptr);
    std::vector<int> qrow, qcol;
    std::vector<double> qval;
    for (int j = 0; j < kCols; j++) {
        if (kWeight[size_t(j)] == 0.0) continue;
        qrow.push_back(j);
        qcol.push_back(j);
        qval.push_back(kWeight[size_t(j)]);
    }
    qrow.push_back(0);
    qcol.push_back(1);
    qval.push_back(2.0);
    const int lind[1] = {5};
    const double lval[1] = {1.0};
    if (rc == 0)
        rc = KSMaddqconstr(*out, 1, lind, lval, static_cast<int>(qval.size()), qrow.data(),
                           qcol.data(), qval.data(), '<', kQuadRhs, nullptr);
    if (rc == 0) rc = KSMupdatemodel(*out);
    return rc;
}

bool fits(const double *x) {
    double sum = 0.0;
    for (int j = 0; j < kCols; j++) {
        if (x[j] < -1e-6 || x[j] > 2.0 + 1e-6) return false;
        if (std::fabs(x[j] - std::round(x[j])) > 1e-6) return false;
        sum += x[j];
    }
    return sum <= kLinRhs + 1e-6 && quad_lhs(x) <= kQuadRhs + 1e-6;
}

// The best objective within [lower, upper] by enumeration; 1e100 when no
// point of the box fits.
double best_in_box(const std::vector<double> &lower, const std::vector<double> &upper) {
    double best = 1e100;
    int total = 1;
    for (int j = 0; j < kCols; j++) total *= 3;
    for (int code = 0; code < total; code++) {
        double x[kCols];
        int c = code;
        bool inside = true;
        for (int j = 0; j < kCols; j++, c /= 3) {
            x[j] = c % 3;
            inside = inside && x[j] >= lower[size_t(j)] && x[j] <= upper[size_t(j)];
        }
        if (!inside || !fits(x)) continue;
        double obj = 0.0;
        for (int j = 0; j < kCols; j++) obj -= kValue[size_t(j)] * x[j];
        best = std::min(best, obj);
    }
    return best;
}

class SubmipQuadratic : public QuietEnvTest {};

// The copy of the quadratic row under boxes that fix none, some or all of
// its columns: at points of the box the copy's row is violated exactly as
// much as the source's (fixed columns at their values), whether it stays
// quadratic, turns linear or is dropped; an all-fixed row that cannot
// hold makes the box infeasible.
TEST_F(SubmipQuadratic, CopyCarriesQuadraticRowsWithFixedColumnsSubstituted) {
    KSMmodel *source = nullptr;
    ASSERT_EQ(build_quadratic_knapsack(env, "source", &source), 0);
    struct Case {
        const char *name;
        std::vector<double> fixed;  // -1 free in [0, 2]
        bool model;
        int32_t qconstrs;
    };
    const std::vector<Case> cases = {
        {"nothing fixed", {-1, -1, -1, -1, -1, -1}, true, 1},
        {"one factor of the product fixed", {-1, 1, -1, -1, -1, -1}, true, 1},
        {"both factors of the product fixed", {1, 1, -1, 0, -1, -1}, true, 1},
        {"only the column without a square free", {1, 1, 1, 0, 0, -1}, true, 0},
        {"every column fixed, row holds", {1, 1, 0, 1, 0, 1}, true, 0},
        {"every column fixed, row violated", {1, 1, 2, 1, 1, 1}, false, 0},
    };
    const std::vector<std::vector<double>> samples = {
        {0, 0, 0, 0, 0, 0}, {2, 2, 2, 2, 2, 2}, {1, 0, 2, 1, 0, 1},
        {2, 1, 0, 0, 1, 2}, {0, 1, 1, 2, 0, 0}, {1, 2, 1, 0, 2, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> lower(kCols), upper(kCols);
        for (int j = 0; j < kCols; j++) {
            const double f = c.fixed[size_t(j)];
            lower[size_t(j)] = f < 0 ? 0.0 : f;
            upper[size_t(j)] = f < 0 ? 2.0 : f;
        }
        std::vector<int32_t> map(kCols, -7);
        WorkCounter work;
        work_counter_init(&work, 0);
        const SubmipSource from{.model = source,
                                .col_types = source->data->lin.vtype,
                                .lower = lower.data(),
                                .upper = upper.data()};
        Model *sub = nullptr;
        ASSERT_EQ(copy_model_to_submip(env, &from, &sub, map.data(), &work), 0);
        ASSERT_EQ(sub != nullptr, c.model);
        if (sub == nullptr) continue;
        EXPECT_EQ(sub->data->num_qconstrs, c.qconstrs);
        for (const std::vector<double> &sample : samples) {
            std::vector<double> x = sample;
            for (int j = 0; j < kCols; j++)
                if (c.fixed[size_t(j)] >= 0) x[size_t(j)] = c.fixed[size_t(j)];
            std::vector<double> y(size_t(sub->data->num_vars), 0.0);
            for (int j = 0; j < kCols; j++)
                if (map[size_t(j)] >= 0) y[size_t(map[size_t(j)])] = x[size_t(j)];
            // The linear row is loose at these points (at most 7 in all but
            // the all-two point, where the quadratic row is far off too);
            // the largest violation is the quadratic row's.
            const double want = std::max(0.0, quad_lhs(x.data()) - kQuadRhs);
            double linear = 0.0;
            for (double v : x) linear += v;
            if (linear > kLinRhs) continue;
            double constr = -1.0;
            ASSERT_EQ(solution_violations(sub, y.data(), 1, &constr, nullptr, 0), 0);
            EXPECT_NEAR(constr, want, 1e-9);
        }
        model_destroy(&sub);
    }
    KSMfreemodel(source);
}

struct QuadBox {
    std::vector<double> lower = std::vector<double>(kCols, 0.0);
    std::vector<double> upper = std::vector<double>(kCols, 2.0);
    QuadBox &fix(int j, double v) {
        lower[size_t(j)] = upper[size_t(j)] = v;
        return *this;
    }
};

// A sub-MIP over a box of the quadratic model finds the box's optimum and
// submits a point that meets the quadratic row.
TEST_F(SubmipQuadratic, SubMipOfABoxFindsItsOptimum) {
    const QuadBox boxes[] = {QuadBox().fix(1, 1.0), QuadBox().fix(4, 0.0).fix(0, 2.0),
                             QuadBox().fix(2, 1.0).fix(3, 0.0).fix(5, 2.0)};
    for (const QuadBox &box : boxes) {
        KnapsackSearch k(env, build_quadratic_knapsack);
        ASSERT_NE(k.search(), nullptr);
        const double expected = best_in_box(box.lower, box.upper);
        ASSERT_LT(expected, 1e100);
        const SubmipBox sub{.source = SOL_SRC_RINS_DIVE, .node = k.node(),
                            .lower = box.lower.data(), .upper = box.upper.data(),
                            .cuts_flag = 0, .restricted = 0};
        double best = -7.0;
        int32_t status = -7;
        ASSERT_EQ(solve_submip(&sub, &best, &status, nullptr, nullptr, k.work()), 0);
        EXPECT_EQ(status, KSM_OPTIMAL);
        EXPECT_NEAR(best, expected, 1e-6);
        ASSERT_EQ(mip_has_incumbent(k.search()), 1);
        const double *x = mip_incumbent_x(k.search());
        EXPECT_TRUE(fits(x));
        double obj = 0.0;
        for (int j = 0; j < kCols; j++) {
            obj -= kValue[size_t(j)] * x[j];
            EXPECT_GE(x[j], box.lower[size_t(j)] - 1e-9) << j;
            EXPECT_LE(x[j], box.upper[size_t(j)] + 1e-9) << j;
        }
        EXPECT_NEAR(obj, expected, 1e-6);
    }
}

// The zero-objective copy keeps the quadratic row: the point it finds,
// with and without the messages of a node setting, meets it.  (At the
// automatic setting the heuristic level is raised so that the size test,
// which a copy this small never passes, does not end the call.)
TEST_F(SubmipQuadratic, ZeroObjectiveHeuristicFindsAPointThatMeetsTheQuadraticRow) {
    for (const int nodes : {-1, 100}) {
        SCOPED_TRACE(nodes);
        KnapsackSearch k(env, build_quadratic_knapsack);
        ASSERT_NE(k.search(), nullptr);
        k.search_env()->pv.ZeroObjNodes = nodes;
        k.search()->settings.heuristic.heuristics = 0.5;
        int32_t infeasible = -1;
        double best = -7.0;
        ASSERT_EQ(run_zero_obj_heuristic(k.node(), nullptr, &infeasible, 1e100, &best, 0,
                                         k.work()),
                  0);
        EXPECT_EQ(infeasible, 0);
        ASSERT_LT(best, 1e100);
        ASSERT_EQ(mip_has_incumbent(k.search()), 1);
        const double *x = mip_incumbent_x(k.search());
        EXPECT_TRUE(fits(x));
        double obj = 0.0;
        for (int j = 0; j < kCols; j++) obj -= kValue[size_t(j)] * x[j];
        EXPECT_NEAR(best, obj, 1e-6);
    }
}

}  // namespace
