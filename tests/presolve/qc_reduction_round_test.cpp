// The reduction round over quadratic constraints: the dual fixing of
// columns that occur only in one inequality constraint, the single-term
// equality constraints with their pull onto a bound, the one-row
// hyperbolic model solved in closed form (its solver, the recognition and
// the constraints x y >= 0 that pair nothing), allocation failures, and
// whole solves whose presolved models keep the optimum, and the later
// steps (activity checks, single squares, univariate and two-square
// equalities, complementarity SOS) with their gates.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/driver/presolve_lp.h"
#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolve/postsolve/reduction_records.h"
#include "presolve/quadratic/qc_col_marks.h"
#include "presolve/quadratic/qc_cone_patterns.h"
#include "presolve/quadratic/qc_doubleton_aggregation.h"
#include "presolve/quadratic/qc_hyperbolic_row.h"
#include "presolve/quadratic/qc_reduction_round.h"
#include "presolve_test_env.h"
#include "qc_small_model.h"
#include "qcp_cutting_planes.h"
#include "test_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

using presolve_test::BudgetEnv;

using qc_small::Entry;
using qc_small::INF;
using qc_small::Lin;
using qc_small::Quad;
using qc_small::Qc;
// A working model in the linked form: columns, rows with their entries,
// and the quadratic constraints added through the storage's own routine.
using SmallQcModel = qc_small::Spec;

PresolveModel *build_bare(Env *env, const SmallQcModel &m) {
    return qc_small::build(env, m, false);
}

bool fixed_at(const PresolveModel *pm, int32_t j, double v, double tol = 1e-9) {
    return pm->col_ub[j] - pm->col_lb[j] < 1e-13 && std::fabs(pm->col_lb[j] - v) <= tol;
}
bool is_free(const PresolveModel *pm, int32_t j) { return pm->col_ub[j] - pm->col_lb[j] > 1e-13; }

class QcRoundTest : public ::testing::Test {
protected:
    void SetUp() override { env.get()->pv.FeasibilityTol = 1e-6; }
    void TearDown() override { presolve_model_free(env.get(), &pm); }
    BudgetEnv env;
    PresolveModel *pm = nullptr;
};

// Dual fixing: where the column's part q x^2 + m x of its one inequality
// is smallest, when its cost agrees; never for a column elsewhere too.
TEST_F(QcRoundTest, DualFixingOfColumnsOnlyInOneInequality) {
    struct Case {
        const char *what;
        SmallQcModel model;
        std::vector<double> expect;  // fixing value per column, NAN: stays free
    };
    const double N = NAN;
    const std::vector<Case> cases = {
        {"continuous x^2 - 4x at its vertex",
         {{0, -5}, {10, 5}, {0, 1}, {}, {}, {}, {}, {{{{0, -4}, {1, 1}}, {{0, 0, 1}}, '<', 3}}},
         {2, -5}},
        {"integer x^2 - 5x: the lower of two equal neighbours",
         {{0}, {10}, {0}, {'I'}, {}, {}, {}, {{{{0, -5}}, {{0, 0, 1}}, '<', 0}}},
         {2}},
        {"all constraints equalities: nothing",
         {{0, 0}, {10, 10}, {0, 0}, {}, {}, {}, {}, {{{{0, -4}, {1, 1}}, {{0, 0, 1}}, '=', 3}}},
         {N, N}},
        {"linear in two inequalities: free",
         {{0, 0},
          {10, 10},
          {0, 0},
          {},
          {},
          {},
          {},
          {{{{0, 1}}, {{1, 1, -1}}, '<', 5}, {{{0, 1}}, {}, '<', 5}}},
         {N, 10}},
        {"cost against the constraint's direction: free",
         {{0}, {10}, {-1}, {}, {}, {}, {}, {{{{0, -4}}, {{0, 0, 1}}, '<', 3}}},
         {N}},
        {"a column in a row is never fixed",
         {{0}, {10}, {0}, {}, {'<'}, {20}, {{0, 0, 1}}, {{{{0, -4}}, {{0, 0, 1}}, '<', 3}}},
         {N}},
        {"a product blocks both columns",
         {{0, 0}, {10, 10}, {0, 0}, {}, {}, {}, {}, {{{}, {{0, 1, 1}}, '<', 3}}},
         {N, N}},
    };
    for (const Case &c : cases) {
        pm = build_bare(env.get(), c.model);
        ASSERT_NE(nullptr, pm) << c.what;
        ASSERT_EQ(0, presolve_qc_dual_fix_pure_cols(env.get(), pm)) << c.what;
        for (size_t j = 0; j < c.expect.size(); j++) {
            if (std::isnan(c.expect[j]))
                EXPECT_TRUE(is_free(pm, int32_t(j))) << c.what << " column " << j;
            else
                EXPECT_TRUE(fixed_at(pm, int32_t(j), c.expect[j]))
                    << c.what << " column " << j << " [" << pm->col_lb[j] << ", "
                    << pm->col_ub[j] << "]";
        }
        presolve_model_free(env.get(), &pm);
    }
}

// a x = r alone: r / a, pulled onto a bound it passes by at most
// FeasibilityTol, infeasible farther out.
TEST_F(QcRoundTest, SingleTermEqualities) {
    struct Case {
        double ub, a, rhs;
        int status;
        double value;
    };
    const Case cases[] = {
        {1.0, 2.0, 3.0, 3, 0.0},
        {1.4999995, 2.0, 3.0, 0, 1.4999995},
        {5.0, 2.0, 3.0, 0, 1.5},
        {5.0, -2.0, 1.0, 3, 0.0},
    };
    for (const Case &c : cases) {
        pm = build_bare(env.get(), {{0, 0}, {c.ub, 1}, {0, 0}, {}, {}, {}, {},
                               {{{{1, 1}}, {{1, 1, 1}}, '<', 1}, {{{0, c.a}}, {}, '=', c.rhs}}});
        ASSERT_NE(nullptr, pm);
        EXPECT_EQ(c.status, presolve_qc_single_term_equalities(env.get(), pm)) << c.a << " " << c.ub;
        if (c.status == 3) {
            EXPECT_EQ(0, pm->infeas.col);
        } else {
            EXPECT_TRUE(fixed_at(pm, 0, c.value)) << pm->col_lb[0];
        }
        EXPECT_TRUE(is_free(pm, 1));
        presolve_model_free(env.get(), &pm);
    }
}

TEST(HyperbolicRowSolve, ClosedFormAndNewtonSearch) {
    struct Case {
        const char *what;
        std::vector<double> c, w, s;
        double b;
        int status;
    };
    const Case cases[] = {
        {"the free optimum satisfies the row", {1}, {4}, {2}, 10, 0},
        {"the row binds", {1}, {4}, {1}, 1, 0},
        {"the row binds at a scaled coefficient", {1}, {4}, {2}, 2, 0},
        {"two columns share a binding row", {1, 2}, {4, 1}, {1, 3}, 1, 0},
        {"a zero weight gives up", {1, 1}, {4, 0}, {1, 1}, 1, 1},
    };
    const double tol = 1e-6;
    for (const Case &c : cases) {
        const int32_t n = int32_t(c.c.size());
        std::vector<double> x(size_t(n), 0.0);
        ASSERT_EQ(c.status, hyperbolic_row_solve(n, c.c.data(), c.w.data(), c.s.data(), c.b,
                                                 x.data(), tol, nullptr))
            << c.what;
        if (c.status != 0) continue;
        double row = 0.0;
        bool free_optimum = true;
        for (int32_t i = 0; i < n; i++) {
            row += c.s[i] * x[i];
            free_optimum = free_optimum && std::fabs(x[i] - std::sqrt(c.w[i] / c.c[i])) < 1e-12;
        }
        EXPECT_LT(row, c.b + tol) << c.what;
        // Either the free optimum, or a point on the row where the
        // gradients c - w / x^2 are proportional to s (one multiplier).
        if (!free_optimum) {
            EXPECT_NEAR(row, c.b, 1e-5) << c.what;
            const double mu0 = (c.w[0] / (x[0] * x[0]) - c.c[0]) / c.s[0];
            EXPECT_GT(mu0, 0.0) << c.what;
            for (int32_t i = 1; i < n; i++)
                EXPECT_NEAR(mu0, (c.w[i] / (x[i] * x[i]) - c.c[i]) / c.s[i], 1e-4) << c.what;
        }
    }
}

// The one-row model of the LP presolve: columns 0, 1 a pair x y >= 4
// outside the row (costs 1 and 4), columns 2, 3 a pair in the row
// 2 x2 + x4 <= rhs (costs 1 and 1), column 4 alone in the row.
SmallQcModel one_row_model(double rhs) {
    return {{0, 0, 0, 0, 0},
            {INF, INF, INF, INF, INF},
            {1, 4, 1, 1, 1},
            {},
            {'<'},
            {rhs},
            {{0, 2, 2}, {0, 4, 1}},
            {{{}, {{0, 1, -1}}, '<', -4}, {{}, {{2, 3, -1}}, '<', -4}}};
}

TEST_F(QcRoundTest, HyperbolicModelSolvedInClosedForm) {
    struct Case {
        const char *what;
        double rhs;
        double x2;  // value of column 2; its partner gets 4 / x2
    };
    const Case cases[] = {
        {"the row does not bind", 10, 2.0},
        {"the row binds at x2 = 1", 2, 1.0},
    };
    for (const bool arrays : {false, true})
    for (const Case &c : cases) {
        pm = build_bare(env.get(), one_row_model(c.rhs));
        ASSERT_NE(nullptr, pm);
        if (arrays) {
            ASSERT_EQ(0, presolve_linked_to_arrays(env.get(), pm));
            pm->arr.mode = 1;
        }
        ASSERT_EQ(0, presolve_qc_hyperbolic_row(env.get(), pm, nullptr)) << c.what;
        EXPECT_TRUE(fixed_at(pm, 0, 4.0)) << c.what << " " << pm->col_lb[0];
        EXPECT_TRUE(fixed_at(pm, 1, 1.0)) << c.what << " " << pm->col_lb[1];
        EXPECT_TRUE(fixed_at(pm, 2, c.x2, 2e-6)) << c.what << " " << pm->col_lb[2];
        EXPECT_NEAR(4.0 / pm->col_lb[2], pm->col_lb[3], 1e-12) << c.what;
        EXPECT_TRUE(fixed_at(pm, 4, 0.0)) << c.what;
        for (int32_t j = 0; j < 5; j++) EXPECT_LT(pm->col_len[j], 0) << c.what << " " << j;
        for (int32_t q = 0; q < pm->qc.count; q++)
            EXPECT_EQ(pm->qc.quad_begin[q], pm->qc.quad_end[q]) << c.what;
        EXPECT_LE(2.0 * pm->col_lb[2] + pm->col_lb[4], c.rhs + 1e-6) << c.what;
        presolve_model_free(env.get(), &pm);
    }
}

// x y >= 0 holds on the whole non-negative box: its columns take their
// cheapest value 0 instead of the partner's 0 / 0.
TEST_F(QcRoundTest, HyperbolicConstraintWithZeroSideFixesAtZero) {
    SmallQcModel m = one_row_model(10);
    for (int k = 0; k < 2; k++) {
        m.lb.push_back(0);
        m.ub.push_back(INF);
        m.obj.push_back(1);
    }
    m.qcs.push_back({{}, {{5, 6, -1}}, '<', 0});
    pm = build_bare(env.get(), m);
    ASSERT_NE(nullptr, pm);
    ASSERT_EQ(0, presolve_qc_hyperbolic_row(env.get(), pm, nullptr));
    EXPECT_TRUE(fixed_at(pm, 5, 0.0)) << pm->col_lb[5];
    EXPECT_TRUE(fixed_at(pm, 6, 0.0)) << pm->col_lb[6];
    EXPECT_TRUE(fixed_at(pm, 2, 2.0, 1e-9));
    EXPECT_TRUE(fixed_at(pm, 3, 2.0, 1e-9));
}

TEST_F(QcRoundTest, HyperbolicShapesOutsideTheFormAreLeftAlone) {
    struct Case {
        const char *what;
        void (*edit)(SmallQcModel &);
    };
    const Case cases[] = {
        {"equality row", [](SmallQcModel &m) { m.sense[0] = '='; }},
        {"negative row coefficient", [](SmallQcModel &m) { m.entries[1].value = -1; }},
        {"finite upper bound", [](SmallQcModel &m) { m.ub[1] = 100; }},
        {"linear term in a constraint", [](SmallQcModel &m) { m.qcs[0].lin.push_back({1, 1}); }},
        {"a column in two pairs", [](SmallQcModel &m) { m.qcs[1].quad[0].a = 0; }},
        {"a zero cost", [](SmallQcModel &m) { m.obj[4] = 0; }},
    };
    for (const Case &c : cases) {
        SmallQcModel m = one_row_model(10);
        c.edit(m);
        pm = build_bare(env.get(), m);
        ASSERT_NE(nullptr, pm) << c.what;
        ASSERT_EQ(0, presolve_qc_hyperbolic_row(env.get(), pm, nullptr)) << c.what;
        for (int32_t j = 0; j < 5; j++) {
            EXPECT_GE(pm->col_len[j], 0) << c.what << " " << j;
            EXPECT_EQ(m.ub[size_t(j)], pm->col_ub[j]) << c.what << " " << j;
        }
        for (int32_t q = 0; q < pm->qc.count; q++)
            EXPECT_LT(pm->qc.quad_begin[q], pm->qc.quad_end[q]) << c.what;
        presolve_model_free(env.get(), &pm);
    }
}

// Every allocation of the round may fail: 10001 and a model that can
// still be freed, until the budget suffices and the round fixes.
TEST_F(QcRoundTest, AllocationFailureSweep) {
    env.get()->pv.DualReductions = 1;
    env.get()->pv.Presolve = -1;
    env.get()->pv.KEST_PAR_SOLREDUCTION = 1;
    bool done = false;
    for (long budget = 0; budget < 200 && !done; budget++) {
        env.never_fail();
        pm = build_bare(env.get(), one_row_model(10));
        ASSERT_NE(nullptr, pm);
        env.fail_after(budget);
        const int rc = presolve_reduction_round(env.get(), pm, nullptr, nullptr, 1, 0);
        env.never_fail();
        if (rc == 0) {
            done = true;
            EXPECT_TRUE(fixed_at(pm, 2, 2.0, 1e-9));
        } else {
            EXPECT_EQ(ERR_OUT_OF_MEMORY, rc) << budget;
        }
        presolve_model_free(env.get(), &pm);
    }
    EXPECT_TRUE(done);
}

// Zero right-hand-side doubletons into the quadratic constraints (main
// presolve, linked form).  Columns: 0 = x, 1 = y, 2 = w (a column of the
// constraint that no row holds).  Entries are listed in row order.
struct DoubletonCase {
    const char *what;
    std::vector<double> lb, ub;
    std::vector<char> type;
    std::vector<Entry> row;  // row 0 in list order (a second row when given)
    std::vector<Qc> qcs;
    int32_t removed;  // the column substituted out, -1 none
    int32_t kept;
    double factor;              // x_removed = factor x_kept
    double kept_lb, kept_ub;    // the kept column's bounds afterwards
    char kept_type;
};

TEST_F(QcRoundTest, ZeroSideDoubletonsSubstitutedIntoTheConstraints) {
    const Qc square_and_product = {{{0, 1}}, {{0, 0, 1}, {0, 1, 1}, {2, 2, 1}}, '<', 50};
    const Qc with_y = {{{1, 1}}, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}}, '<', 50};
    const std::vector<DoubletonCase> cases = {
        {"y integer first candidate, ratio -0.5: x = 2y instead",
         {0, 0, 0}, {7, 10, 5}, {'C', 'I', 'C'}, {{0, 0, 1}, {0, 1, -2}},
         {square_and_product, with_y}, 0, 1, 2.0, 0, 3, 'I'},
        {"x integer, y continuous without constraint marks: y becomes binary",
         {0, -5, 0}, {1, 5, 5}, {'I', 'C', 'C'}, {{0, 0, 1}, {0, 1, -1}},
         {square_and_product}, 0, 1, 1.0, 0, 1, 'B'},
        {"ratio 150 is left alone",
         {0, 0, 0}, {7, 10, 5}, {'C', 'C', 'C'}, {{0, 0, 1}, {0, 1, -150}},
         {square_and_product, with_y}, -1, -1, 0, 0, 0, 'C'},
        {"two integers in ratio 3/2 are left alone",
         {0, 0, 0}, {7, 10, 5}, {'I', 'I', 'C'}, {{0, 0, 2}, {0, 1, -3}},
         {square_and_product, with_y}, -1, -1, 0, 0, 0, 'C'},
        {"a side of 1e-9 is no zero side",
         {0, 0, 0}, {7, 10, 5}, {'C', 'C', 'C'}, {{0, 0, 1}, {0, 1, -2}},
         {square_and_product, with_y}, -1, -1, 0, 0, 0, 'C'},
    };
    for (const DoubletonCase &c : cases) {
        SmallQcModel m{c.lb, c.ub, {1, 1, 0}, c.type, {'='}, {0}, {}, c.qcs};
        if (std::string(c.what).find("1e-9") != std::string::npos) m.rhs[0] = 1e-9;
        // Insertion puts an entry at the front of its row: insert backwards.
        for (size_t k = c.row.size(); k-- > 0;) m.entries.push_back(c.row[k]);
        pm = build_bare(env.get(), m);
        ASSERT_NE(nullptr, pm) << c.what;
        pm->load.mip_presolve = 1;
        presolve_mark_qc_cols(pm, nullptr);
        if (c.removed == 0 && c.kept_type == 'B') pm->col_flags[1] = 0;
        presolve_compute_row_activity(pm, env.get(), 0, nullptr);
        env.get()->pv.IntFeasTol = 1e-5;
        const std::vector<double> before_obj(pm->col_obj, pm->col_obj + 3);
        ASSERT_EQ(0, presolve_qc_doubleton_aggregate(env.get(), pm)) << c.what;
        if (c.removed < 0) {
            for (int32_t j = 0; j < 3; j++) EXPECT_GE(pm->col_len[j], 0) << c.what;
            presolve_model_free(env.get(), &pm);
            continue;
        }
        EXPECT_LT(pm->col_len[c.removed], 0) << c.what;
        EXPECT_EQ(c.kept_lb, pm->col_lb[c.kept]) << c.what;
        EXPECT_EQ(c.kept_ub, pm->col_ub[c.kept]) << c.what;
        EXPECT_EQ(c.kept_type, pm->col_type[c.kept]) << c.what;
        EXPECT_NEAR(before_obj[size_t(c.kept)] + c.factor * before_obj[size_t(c.removed)],
                    pm->col_obj[c.kept], 1e-12)
            << c.what;
        // No constraint names the removed column, and each constraint takes
        // the same value at a point and its image.
        for (int32_t q = 0; q < pm->qc.count; q++) {
            for (int32_t p = pm->qc.quad_begin[q]; p < pm->qc.quad_end[q]; p++) {
                EXPECT_NE(c.removed, pm->qc.quad_col1[p]) << c.what;
                EXPECT_NE(c.removed, pm->qc.quad_col2[p]) << c.what;
                EXPECT_LE(pm->qc.quad_col1[p], pm->qc.quad_col2[p]) << c.what;
            }
            for (int32_t p = pm->qc.lin_begin[q]; p < pm->qc.lin_end[q]; p++)
                EXPECT_NE(c.removed, pm->qc.lin_col[p]) << c.what;
            for (const double v : {0.5, 1.0, 3.0}) {
                std::vector<double> x = {0, 0, 1.5};
                x[size_t(c.kept)] = v;
                x[size_t(c.removed)] = c.factor * v;
                double orig = -c.qcs[size_t(q)].rhs, now = -pm->qc.rhs[q];
                for (const Lin &l : c.qcs[size_t(q)].lin) orig += l.val * x[size_t(l.col)];
                for (const Quad &t : c.qcs[size_t(q)].quad)
                    orig += t.val * x[size_t(t.a)] * x[size_t(t.b)];
                for (int32_t p = pm->qc.lin_begin[q]; p < pm->qc.lin_end[q]; p++)
                    now += pm->qc.lin_val[p] * x[size_t(pm->qc.lin_col[p])];
                for (int32_t p = pm->qc.quad_begin[q]; p < pm->qc.quad_end[q]; p++)
                    now += pm->qc.quad_val[p] * x[size_t(pm->qc.quad_col1[p])] *
                           x[size_t(pm->qc.quad_col2[p])];
                EXPECT_NEAR(orig, now, 1e-9) << c.what << " constraint " << q;
            }
        }
        presolve_model_free(env.get(), &pm);
    }
}

// x = 2y in a constraint holding x^2 and x y: one merged term 6 y^2; a
// column in two such rows goes out through the first only.
TEST_F(QcRoundTest, DoubletonSubstitutionMergesTermsAndUsesAColumnOnce) {
    SmallQcModel m{{0, 0, 0},
                   {10, 10, 10},
                   {0, 0, 0},
                   {'C', 'C', 'C'},
                   {'=', '='},
                   {0, 0},
                   {{0, 0, 1}, {0, 1, -2}, {1, 2, -1}, {1, 0, 1}},
                   {{{}, {{0, 0, 1}, {0, 1, 1}}, '<', 5}, {{{2, 1}}, {}, '<', 5}}};
    pm = build_bare(env.get(), m);
    ASSERT_NE(nullptr, pm);
    pm->load.mip_presolve = 1;
    presolve_mark_qc_cols(pm, nullptr);
    presolve_compute_row_activity(pm, env.get(), 0, nullptr);
    ASSERT_EQ(0, presolve_qc_doubleton_aggregate(env.get(), pm));
    EXPECT_LT(pm->col_len[0], 0);
    ASSERT_EQ(1, pm->qc.quad_end[0] - pm->qc.quad_begin[0]);
    const int32_t p = pm->qc.quad_begin[0];
    EXPECT_EQ(1, pm->qc.quad_col1[p]);
    EXPECT_EQ(1, pm->qc.quad_col2[p]);
    EXPECT_NEAR(6.0, pm->qc.quad_val[p], 1e-12);
    // Row 1 (x - z = 0) waits: x is gone, z stays.
    EXPECT_GE(pm->col_len[2], 0);
}

// b u - a u + a b <= 0 (columns u = 0 binary, a = 1, b = 2): with the
// bound row b - u <= 0 and b <= 1 it becomes t1^2 + 3 t2^2 - 4 t3^2 <= 0
// over three new columns and rows; without the bound row, or with a side
// of 1e-12, it stays.
TEST_F(QcRoundTest, ThreeTermConstraintWithBoundRowDiagonalized) {
    struct Case {
        const char *what;
        bool bound_row;
        double rhs;
        bool rewritten;
    };
    const Case cases[] = {
        {"bound row b <= u", true, 0.0, true},
        {"no bound row", false, 0.0, false},
        {"side 1e-12", true, 1e-12, false},
    };
    for (const Case &c : cases) {
        SmallQcModel m{{0, 0, 0},
                       {1, 4, 1},
                       {0, 0, 0},
                       {'B', 'C', 'C'},
                       {},
                       {},
                       {},
                       {{{}, {{0, 1, -1}, {0, 2, 1}, {1, 2, 1}}, '<', c.rhs}}};
        if (c.bound_row) {
            m.sense = {'<'};
            m.rhs = {0};
            m.entries = {{0, 2, 1}, {0, 0, -1}};
        }
        pm = build_bare(env.get(), m);
        ASSERT_NE(nullptr, pm) << c.what;
        pm->load.mip_presolve = 1;
        presolve_compute_row_activity(pm, env.get(), 0, nullptr);
        const int32_t cols = pm->num_cols, rows = pm->num_rows;
        ASSERT_EQ(0, presolve_qc_diagonalize(env.get(), pm)) << c.what;
        if (!c.rewritten) {
            EXPECT_EQ(cols, pm->num_cols) << c.what;
            EXPECT_EQ(rows, pm->num_rows) << c.what;
            EXPECT_EQ(-1.0, pm->qc.quad_val[pm->qc.quad_begin[0]]) << c.what;
            presolve_model_free(env.get(), &pm);
            continue;
        }
        ASSERT_EQ(cols + 3, pm->num_cols) << c.what;
        ASSERT_EQ(rows + 3, pm->num_rows) << c.what;
        // The new columns' values from their rows at points of the box:
        // the diagonal form is 12 times the original, and t3 >= 0 wherever
        // the bound row holds.
        for (const double u : {0.0, 1.0})
            for (const double a : {0.0, 0.5, 3.0})
                for (const double b : {0.0, 0.25, 1.0}) {
                    if (b > u) continue;  // the bound row
                    std::vector<double> x(size_t(pm->num_cols), 0.0);
                    x[0] = u;
                    x[1] = a;
                    x[2] = b;
                    for (int32_t r = rows; r < rows + 3; r++) {
                        EXPECT_EQ('=', pm->row_sense[r]);
                        double rest = 0.0;
                        int32_t t = -1;
                        for (const PresolveNode *e = pm->row_head[r]; e; e = e->next_in_row) {
                            if (e->column >= cols) {
                                t = e->column;
                                EXPECT_EQ(-1.0, e->value);
                            } else {
                                rest += e->value * x[size_t(e->column)];
                            }
                        }
                        ASSERT_GE(t, 0);
                        x[size_t(t)] = rest;
                    }
                    double form = 0.0;
                    for (int32_t p = pm->qc.quad_begin[0]; p < pm->qc.quad_end[0]; p++) {
                        ASSERT_GE(pm->qc.quad_col1[p], cols);
                        form += pm->qc.quad_val[p] * x[size_t(pm->qc.quad_col1[p])] *
                                x[size_t(pm->qc.quad_col2[p])];
                    }
                    EXPECT_NEAR(12.0 * (b * u - a * u + a * b), form, 1e-12);
                    for (int32_t j = cols; j < cols + 3; j++) {
                        EXPECT_GE(x[size_t(j)], pm->col_lb[j] - 1e-12);
                    }
                }
        presolve_model_free(env.get(), &pm);
    }
}

// q x^2 + p y z <= 0 with y and z defined by equations: columns x = 0,
// y = 1, z = 2, r = 3 (in [0, 100]) and u = 4 (binary), r - 5u <= 0.
// y = 1 + x (or x + u) and z = x - r collapse it to x r + r - x <= 0; the
// new constraint takes the old one's value at every point of the rows.
TEST_F(QcRoundTest, ConeVariablesDefinedByEquationsCollapse) {
    struct Case {
        const char *what;
        bool y_with_u;  // y = x + u instead of y = 1 + x
        double z_scale;  // z = z_scale (x - r)
        char sense;
        double rhs;
        bool collapsed;
    };
    const Case cases[] = {
        {"y = 1 + x, z = x - r", false, 1.0, '<', 0.0, true},
        {"side 1e-12 is zero within 1e-10", false, 1.0, '<', 1e-12, true},
        {"z = 2 (x - r) does not fit the square's coefficient", false, 2.0, '<', 0.0, false},
        {"y = x + u in an inequality", true, 1.0, '<', 0.0, true},
        {"y = x + u in an equation: at u = 0 it would force x = 0", true, 1.0, '=', 0.0, false},
        {"y = 1 + x in an equation", false, 1.0, '=', 0.0, true},
    };
    for (const Case &c : cases) {
        SmallQcModel m{{0, 0, 0, 0, 0},
                       {10, INF, INF, 100, 1},
                       {1, 2, 3, 0, 0},
                       {'C', 'C', 'C', 'C', 'B'},
                       {'=', '=', '<'},
                       {c.y_with_u ? 0.0 : 1.0, 0, 0},
                       {{0, 1, 1}, {0, 0, -1}, {1, 2, 1}, {1, 0, -c.z_scale}, {1, 3, c.z_scale},
                        {2, 3, 1}, {2, 4, -5}},
                       {{{}, {{0, 0, 1}, {1, 2, -1}}, c.sense, c.rhs}}};
        if (c.y_with_u) m.entries.push_back({0, 4, -1});
        pm = build_bare(env.get(), m);
        ASSERT_NE(nullptr, pm) << c.what;
        pm->load.mip_presolve = 1;
        presolve_mark_qc_cols(pm, nullptr);
        presolve_compute_row_activity(pm, env.get(), 0, nullptr);
        env.get()->pv.IntFeasTol = 1e-5;
        const int32_t rows = pm->num_rows;
        ASSERT_EQ(0, presolve_qc_cone_collapse(env.get(), pm)) << c.what;
        if (!c.collapsed) {
            EXPECT_GE(pm->col_len[1], 0) << c.what;
            EXPECT_GE(pm->col_len[2], 0) << c.what;
            EXPECT_EQ(2, pm->qc.quad_end[0] - pm->qc.quad_begin[0]) << c.what;
            presolve_model_free(env.get(), &pm);
            continue;
        }
        EXPECT_LT(pm->col_len[1], 0) << c.what;
        EXPECT_LT(pm->col_len[2], 0) << c.what;
        int substitutions = 0;
        for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next)
            if (r->type == REDREC_SUBST_COL) substitutions++;
        EXPECT_EQ(2, substitutions) << c.what;
        EXPECT_EQ(c.sense, pm->qc.sense[0]) << c.what;
        // Costs: x takes y's and -k z's (k = -1), r takes k z's; the
        // constant (or u) takes y's.
        EXPECT_DOUBLE_EQ(1 + 2 + 3, pm->col_obj[0]) << c.what;
        EXPECT_DOUBLE_EQ(-3, pm->col_obj[3]) << c.what;
        EXPECT_DOUBLE_EQ(c.y_with_u ? 2.0 : 0.0, pm->col_obj[4]) << c.what;
        // z >= 0 stays as a row: x - r >= 0.
        bool z_row = false;
        for (int32_t r = rows; r < pm->num_rows; r++) {
            double at = 0.0;  // the row at x = 1, r = 2: violated
            for (const PresolveNode *e = pm->row_head[r]; e; e = e->next_in_row)
                if (e->column >= 0) at += e->value * (e->column == 0 ? 1.0 : e->column == 3 ? 2.0 : 0.0);
            if (at > pm->row_rhs[r]) z_row = true;
        }
        EXPECT_TRUE(z_row) << c.what;
        for (const double u : {0.0, 1.0})
            for (const double x : {0.0, 0.5, 4.0})
                for (const double r : {0.0, 1.0, 5.0}) {
                    if (r > 5.0 * u) continue;
                    const double y = c.y_with_u ? x + u : 1.0 + x, z = x - r;
                    std::vector<double> v = {x, y, z, r, u};
                    double now = -pm->qc.rhs[0];
                    for (int32_t p = pm->qc.lin_begin[0]; p < pm->qc.lin_end[0]; p++)
                        now += pm->qc.lin_val[p] * v[size_t(pm->qc.lin_col[p])];
                    for (int32_t p = pm->qc.quad_begin[0]; p < pm->qc.quad_end[0]; p++)
                        now += pm->qc.quad_val[p] * v[size_t(pm->qc.quad_col1[p])] *
                               v[size_t(pm->qc.quad_col2[p])];
                    const double orig = x * x - y * z;
                    // Equal, except where y = x + u at u = 0 leaves -x <= 0
                    // for the original 0 <= 0: both hold there.
                    if (c.y_with_u && u == 0.0) {
                        EXPECT_LE(now, 1e-12) << c.what;
                        EXPECT_LE(orig, 1e-12) << c.what;
                    } else {
                        EXPECT_NEAR(orig, now, 1e-12) << c.what << " " << x << " " << r;
                    }
                }
        presolve_model_free(env.get(), &pm);
    }
}

// The best point of model data d over a grid: every integer value of an
// integer column, 41 values across the range of a continuous one (the
// ranges must be finite and small).  False when no grid point is feasible
// within 1e-9.
bool best_grid_point(const ModelData *d, std::vector<double> *best) {
    const int n = d->num_vars;
    std::vector<std::vector<double>> values(static_cast<size_t>(n));
    for (int j = 0; j < n; j++) {
        const double l = d->lin.lb[j], u = d->lin.ub[j];
        if (!(u - l < 100.0)) return false;
        const bool integer = d->lin.vtype != nullptr && d->lin.vtype[j] != 'C';
        const int steps = integer ? int(u - l + 0.5) : 40;
        for (int k = 0; k <= steps; k++)
            values[size_t(j)].push_back(integer ? std::round(l + k) : l + (u - l) * k / 40.0);
    }
    std::vector<double> x(size_t(n), 0.0);
    std::vector<int> at(size_t(n), 0);
    double best_obj = INFINITY;
    bool found = false;
    for (bool more = true; more;) {
        for (int j = 0; j < n; j++) x[size_t(j)] = values[size_t(j)][size_t(at[size_t(j)])];
        if (qcp_test::violation(d, x) <= 1e-9 && qcp_test::objective(d, x) < best_obj - 1e-12) {
            best_obj = qcp_test::objective(d, x);
            *best = x;
            found = true;
        }
        more = false;
        for (int j = 0; j < n && !more; j++) {
            if (++at[size_t(j)] < int(values[size_t(j)].size())) {
                more = true;
            } else {
                at[size_t(j)] = 0;
            }
        }
    }
    return found;
}

// The main presolve on min -x with x - 2y = 0, x in [0, 7], y integer in
// [0, 10], x^2 + x y + w^2 <= 50, w in [0, 5]: the optimum -4 lies at
// x = 4, y = 2.  The best point of the presolved model (searched over its
// integer values and bounds), mapped back, is feasible in the original
// and optimal.
TEST(QcRoundPresolve, DoubletonModelKeepsItsOptimum) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    double obj[3] = {-1, 0, 0}, lb[3] = {0, 0, 0}, ub[3] = {7, 10, 5};
    KSMmodel *model = nullptr;
    ASSERT_EQ(0, KSMnewmodel(env, &model, "dbl", 3, obj, lb, ub, const_cast<char *>("CIC"),
                             nullptr));
    int ri[2] = {0, 1};
    double rv[2] = {1, -2};
    ASSERT_EQ(0, KSMaddconstr(model, 2, ri, rv, '=', 0.0, nullptr));
    int q1[3] = {0, 0, 2}, q2[3] = {0, 1, 2};
    double qv[3] = {1, 1, 1};
    ASSERT_EQ(0, KSMaddqconstr(model, 0, nullptr, nullptr, 3, q1, q2, qv, '<', 50.0, nullptr));
    ASSERT_EQ(0, KSMupdatemodel(model));
    model->env->pv.KEST_PAR_MOREPREINFO = 1;
    KSMmodel *pre = nullptr;
    ASSERT_EQ(0, KSMpresolvemodel(model, &pre)) << KSMgeterrormsg(env);
    ASSERT_NE(nullptr, pre);
    const ModelData *d = pre->data;
    const int n = d->num_vars;
    ASSERT_LE(n, 3);
    std::vector<double> best;
    ASSERT_TRUE(best_grid_point(d, &best));
    best.push_back(0.0);
    std::vector<double> orig(3, NAN);
    ASSERT_EQ(0, uncrush_primal(model->env, model->presolve_link.log, best.data(), orig.data(), 3));
    EXPECT_LE(qcp_test::violation(model->data, orig), 1e-6);
    EXPECT_NEAR(-4.0, qcp_test::objective(model->data, orig), 1e-6 * 4.0);
    EXPECT_NEAR(4.0, orig[0], 1e-6);
    EXPECT_NEAR(2.0, orig[1], 1e-6);
    KSMfreemodel(pre);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

// The main-presolve steps of the round under failing allocations: the
// cone model of the collapse with a doubleton x6 = x5 / 2 in a second
// constraint and the three-term pattern on columns 7..9 in a third.  Each
// budget ends in 0 or 10001, and a budget that suffices does all three.
TEST_F(QcRoundTest, MainPresolveStepsSurviveAllocationFailures) {
    SmallQcModel m{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                   {10, INF, INF, 100, 1, 8, 4, 1, 4, 1},
                   {1, 2, 3, 0, 0, 0, 0, 0, 0, 0},
                   {'C', 'C', 'C', 'C', 'B', 'C', 'C', 'B', 'C', 'C'},
                   {'=', '=', '<', '=', '<'},
                   {1, 0, 0, 0, 0},
                   {{0, 1, 1}, {0, 0, -1}, {1, 2, 1}, {1, 0, -1}, {1, 3, 1}, {2, 3, 1}, {2, 4, -5},
                    {3, 6, -2}, {3, 5, 1}, {4, 9, 1}, {4, 7, -1}},
                   {{{}, {{0, 0, 1}, {1, 2, -1}}, '<', 0},
                    {{{5, 1}}, {{5, 5, 1}, {6, 6, 1}}, '<', 20},
                    {{}, {{7, 8, -1}, {7, 9, 1}, {8, 9, 1}}, '<', 0}}};
    env.get()->pv.DualReductions = 1;
    env.get()->pv.Presolve = -1;
    env.get()->pv.Aggregate = 1;
    env.get()->pv.IntFeasTol = 1e-5;
    bool done = false;
    for (long budget = 0; budget < 400 && !done; budget++) {
        env.never_fail();
        pm = build_bare(env.get(), m);
        ASSERT_NE(nullptr, pm);
        pm->load.mip_presolve = 1;
        presolve_mark_qc_cols(pm, nullptr);
        presolve_compute_row_activity(pm, env.get(), 0, nullptr);
        const int32_t cols = pm->num_cols;
        env.fail_after(budget);
        const int rc = presolve_reduction_round(env.get(), pm, nullptr, nullptr, 1, 0);
        env.never_fail();
        if (rc == 0) {
            done = true;
            EXPECT_LT(pm->col_len[1], 0);  // y and z of the collapse
            EXPECT_LT(pm->col_len[2], 0);
            EXPECT_LT(pm->col_len[6], 0);  // x6 = x5 / 2
            EXPECT_EQ(cols + 3, pm->num_cols);  // t1, t2, t3
        } else {
            EXPECT_EQ(ERR_OUT_OF_MEMORY, rc) << budget;
        }
        presolve_model_free(env.get(), &pm);
    }
    EXPECT_TRUE(done);
}

// Random small all-integer models with doubleton equations x_a = m x_b
// and quadratic constraints (feasible at a chosen point): the main
// presolve keeps the optimum that enumeration finds, and the best point of
// the presolved model maps back feasible and optimal.
TEST(QcRoundPresolve, RandomIntegerModelsKeepTheirOptimum) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    uint64_t state = 12345;
    auto next = [&](int range) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return int((state >> 33) % uint64_t(range));
    };
    int compared = 0;
    for (int seed = 0; seed < 200; seed++) {
        const int n = 4;
        std::vector<double> obj(n), lb(n, -2.0), ub(n, 3.0);
        std::vector<double> x0(n);
        for (int j = 0; j < n; j++) {
            obj[size_t(j)] = next(7) - 3;
            x0[size_t(j)] = next(4) - 1;
        }
        std::string types(size_t(n), 'I');
        KSMmodel *model = nullptr;
        ASSERT_EQ(0, KSMnewmodel(env, &model, "rand", n, obj.data(), lb.data(), ub.data(),
                                 types.data(), nullptr));
        // A doubleton x_a - m x_b = 0 through x0's values where it fits.
        const int a = next(n), b = (a + 1 + next(n - 1)) % n;
        const int m = next(2) + 1;
        const double image = m * x0[size_t(b)];
        if (image <= 3.0 && image >= -2.0) {
            x0[size_t(a)] = image;
            int ri[2] = {a, b};
            double rv[2] = {1.0, -double(m)};
            ASSERT_EQ(0, KSMaddconstr(model, 2, ri, rv, '=', 0.0, nullptr));
        }
        for (int k = 0; k < 2; k++) {
            std::vector<int> q1, q2, li;
            std::vector<double> qv, lv;
            double act = 0.0;
            for (int t = 0; t < 3; t++) {
                const int i = next(n), j = next(n);
                const double v = next(5) - 2;
                q1.push_back(i);
                q2.push_back(j);
                qv.push_back(v);
                act += v * x0[size_t(i)] * x0[size_t(j)];
            }
            const int l = next(n);
            const double w = next(5) - 2;
            li.push_back(l);
            lv.push_back(w);
            act += w * x0[size_t(l)];
            const char sense = next(3) == 0 ? '=' : '<';
            ASSERT_EQ(0, KSMaddqconstr(model, 1, li.data(), lv.data(), 3, q1.data(), q2.data(),
                                       qv.data(), sense, act + (sense == '=' ? 0.0 : next(3)),
                                       nullptr));
        }
        ASSERT_EQ(0, KSMupdatemodel(model));
        std::vector<double> truth;
        ASSERT_TRUE(best_grid_point(model->data, &truth)) << "seed " << seed;
        const double optimum = qcp_test::objective(model->data, truth);

        model->env->pv.KEST_PAR_MOREPREINFO = 1;
        KSMmodel *pre = nullptr;
        ASSERT_EQ(0, KSMpresolvemodel(model, &pre)) << KSMgeterrormsg(env);
        ASSERT_NE(nullptr, pre);
        const ModelData *d = pre->data;
        bool all_integer = true;
        for (int j = 0; j < d->num_vars; j++)
            all_integer = all_integer && d->lin.vtype != nullptr && d->lin.vtype[j] != 'C';
        // Other passes may leave a free continuous column standing for a
        // product: such a presolved model is not enumerated.
        if (!all_integer) {
            KSMfreemodel(pre);
            KSMfreemodel(model);
            continue;
        }
        compared++;
        std::vector<double> best;
        ASSERT_TRUE(best_grid_point(d, &best) || d->num_vars == 0) << "seed " << seed;
        best.push_back(0.0);
        std::vector<double> orig(size_t(n), NAN);
        ASSERT_EQ(0, uncrush_primal(model->env, model->presolve_link.log, best.data(),
                                    orig.data(), n));
        EXPECT_LE(qcp_test::violation(model->data, orig), 1e-6) << "seed " << seed;
        for (int j = 0; j < n; j++)
            EXPECT_NEAR(std::round(orig[size_t(j)]), orig[size_t(j)], 1e-6) << "seed " << seed;
        EXPECT_NEAR(optimum, qcp_test::objective(model->data, orig), 1e-6) << "seed " << seed;
        KSMfreemodel(pre);
        KSMfreemodel(model);
    }
    EXPECT_GT(compared, 0);
    KSMfreeenv(env);
}

// The LP presolve on min x + y + u + v + w + z with x y >= 4, u v >= 1,
// w z >= 0 (as -x y <= -4, -u v <= -1, -w z <= 0) and the row
// 2x + u <= b: the one-row model is solved in closed form and nothing is
// left.  For b = 10 the row does not bind: optimum 6 at x = y = 2,
// u = v = 1; for b = 3 it binds, and the optimum is the smallest of
// x + 4/x + u + 1/u on 2x + u = 3, found here by a fine search.  w and z
// end at 0, never NaN.
TEST(QcRoundPresolve, HyperbolicOneRowModelSolvedByTheLpPresolve) {
    for (const double b : {10.0, 3.0}) {
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        double obj[6] = {1, 1, 1, 1, 1, 1};
        KSMmodel *model = nullptr;
        ASSERT_EQ(0, KSMnewmodel(env, &model, "hyp", 6, obj, nullptr, nullptr, nullptr, nullptr));
        int ri[2] = {0, 2};
        double rv[2] = {2, 1};
        ASSERT_EQ(0, KSMaddconstr(model, 2, ri, rv, '<', b, nullptr));
        const int pairs[3][2] = {{0, 1}, {2, 3}, {4, 5}};
        const double sides[3] = {-4, -1, 0};
        for (int k = 0; k < 3; k++) {
            int qa[1] = {pairs[k][0]}, qb[1] = {pairs[k][1]};
            double v[1] = {-1};
            ASSERT_EQ(0,
                      KSMaddqconstr(model, 0, nullptr, nullptr, 1, qa, qb, v, '<', sides[k], nullptr));
        }
        ASSERT_EQ(0, KSMupdatemodel(model));
        // Method 7 keeps the quadratic constraints as they are.
        model->env->pv.Method = 7;
        WorkCounter counter;
        work_counter_init(&counter, 0);
        int status = -1;
        ASSERT_EQ(0, presolve_lp(model, &counter, &status, 0)) << KSMgeterrormsg(env);
        ASSERT_EQ(0, status);
        // Nothing is left: the build hands over no presolved model, or an
        // empty one.
        Model *pre = model->presolve_link.presolved;
        if (pre != nullptr) {
            EXPECT_EQ(0, pre->data->num_vars) << b;
            EXPECT_EQ(0, pre->data->num_constrs) << b;
        }
        ASSERT_NE(nullptr, model->presolve_link.log);
        std::vector<double> reduced(1, 0.0);
        std::vector<double> x(6, NAN);
        ASSERT_EQ(0,
                  uncrush_primal(model->env, model->presolve_link.log, reduced.data(), x.data(), 6));
        for (const double v : x) EXPECT_FALSE(std::isnan(v)) << b;
        EXPECT_LE(qcp_test::violation(model->data, x), 1e-6) << b;
        double best = INFINITY;
        for (int k = 1; k < 1500000; k++) {
            const double t = 1.5 * k / 1500000.0, u = b - 2.0 * t;
            if (u > 0.0) best = std::fmin(best, t + 4.0 / t + u + 1.0 / u);
        }
        if (b == 10.0) best = 6.0;
        EXPECT_NEAR(best, qcp_test::objective(model->data, x), 1e-6 * best) << b;
        EXPECT_EQ(0.0, x[4]) << b;
        EXPECT_EQ(0.0, x[5]) << b;
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}

// The round's later steps on a main-presolve working model, with the
// parameters at their defaults (and both SOS big-M limits 0).
void main_presolve_params(Env *env) {
    ParamValues &pv = env->pv;
    pv.Presolve = -1;
    pv.DualReductions = 1;
    pv.Aggregate = 1;
    pv.KEST_PAR_SOLREDUCTION = 1;
    pv.KEST_PAR_PREBOUND = 1;
    pv.KEST_PAR_PREPARTOBJ = -1;
    pv.PreQLinearize = -1;
    pv.KEST_PAR_PROBEQUAD = -1;
    pv.PreSOS1BigM = 0.0;
    pv.PreSOS2BigM = 0.0;
}

PresolveModel *main_presolve_model(Env *env, const SmallQcModel &m) {
    PresolveModel *pm = build_bare(env, m);
    if (pm == nullptr) return nullptr;
    pm->load.mip_presolve = 1;
    pm->settings.global_target = 1;
    presolve_mark_qc_cols(pm, nullptr);
    presolve_compute_row_activity(pm, env, 0, nullptr);
    return pm;
}

int32_t live_sos(const PresolveModel *pm) {
    int32_t k = 0;
    for (int32_t s = 0; s < pm->sos.count; s++)
        if (pm->sos.type[s] > 0) k++;
    return k;
}

int32_t binary_cols(const PresolveModel *pm) {
    int32_t k = 0;
    for (int32_t j = 0; j < pm->num_cols; j++)
        if (pm->col_len[j] >= 0 && pm->col_type[j] == 'B') k++;
    return k;
}

// Small constraints that the round decides alone: what is left of the
// quadratic constraints, the SOS sets and binaries it made, and the bounds
// a constraint became.  Columns x, y, z, w in that order.
TEST_F(QcRoundTest, SmallConstraintsDecidedByTheRound) {
    struct Case {
        const char *what;
        SmallQcModel model;
        int status;
        int32_t sos, new_binaries;
        std::vector<double> lb, ub;  // afterwards, where given
    };
    const std::vector<Case> cases = {
        {"x^2 + y^2 <= -1: infeasible",
         {{-5, -5}, {5, 5}, {0, 0}, {'C', 'C'}, {}, {}, {}, {{{}, {{0, 0, 1}, {1, 1, 1}}, '<', -1}}},
         3, 0, 0, {}, {}},
        {"x^2 + y^2 <= 10 on [-1, 1]^2: redundant",
         {{-1, -1}, {1, 1}, {1, 1}, {'C', 'C'}, {}, {}, {}, {{{}, {{0, 0, 1}, {1, 1, 1}}, '<', 10}}},
         0, 0, 0, {-1, -1}, {1, 1}},
        {"x^2 <= 2, x integer in [-5, 5]: x in [-1, 1]",
         {{-5}, {5}, {1}, {'I'}, {}, {}, {}, {{{}, {{0, 0, 1}}, '<', 2}}},
         0, 0, 0, {-1}, {1}},
        {"3x^2 - 12y^2 = 0, x, y >= 0: the row x = 2y",
         {{0, 0}, {10, 10}, {1, 1}, {'C', 'C'}, {}, {}, {}, {{{}, {{0, 0, 3}, {1, 1, -12}}, '=', 0}}},
         0, 0, 0, {}, {}},
        {"x^2 - 3x + 2 = 0: x = 1 + z with z binary",
         {{0}, {5}, {1}, {'C'}, {}, {}, {}, {{{{0, -3}}, {{0, 0, 1}}, '=', -2}}},
         0, 0, 1, {}, {}},
        {"x y + z w = 0 on [0, 10]: two SOS1 pairs",
         {{0, 0, 0, 0}, {10, 10, 10, 10}, {1, 1, 1, 1}, {'C', 'C', 'C', 'C'}, {}, {}, {},
          {{{}, {{0, 1, 1}, {2, 3, 1}}, '=', 0}}},
         0, 2, 0, {}, {}},
    };
    main_presolve_params(env.get());
    for (const Case &c : cases) {
        pm = main_presolve_model(env.get(), c.model);
        ASSERT_NE(nullptr, pm) << c.what;
        const int32_t binaries = binary_cols(pm);
        EXPECT_EQ(c.status, presolve_reduction_round(env.get(), pm, nullptr, nullptr, 1, 0))
            << c.what;
        if (c.status == 0) {
            EXPECT_EQ(0, pm->qc.count) << c.what;
            EXPECT_EQ(c.sos, live_sos(pm)) << c.what;
            EXPECT_EQ(c.new_binaries, binary_cols(pm) - binaries) << c.what;
            for (size_t j = 0; j < c.lb.size(); j++) {
                EXPECT_EQ(c.lb[j], pm->col_lb[j]) << c.what << " column " << j;
                EXPECT_EQ(c.ub[j], pm->col_ub[j]) << c.what << " column " << j;
            }
        }
        presolve_model_free(env.get(), &pm);
    }
}

// The two-root equality x^2 - 3x + 2 = 0 and the two-square equality
// 3x^2 - 12y^2 = 0 leave rows that hold exactly the roots: every point of
// the rows (over the new binary's two values) meets the constraint.
TEST_F(QcRoundTest, RowsFromEqualitiesHoldExactlyTheirRoots) {
    main_presolve_params(env.get());
    pm = main_presolve_model(
        env.get(), {{0, 0, 0}, {5, 10, 10}, {1, 1, 1}, {'C', 'C', 'C'}, {}, {}, {},
                    {{{{0, -3}}, {{0, 0, 1}}, '=', -2}, {{}, {{1, 1, 3}, {2, 2, -12}}, '=', 0}}});
    ASSERT_NE(nullptr, pm);
    ASSERT_EQ(0, presolve_reduction_round(env.get(), pm, nullptr, nullptr, 1, 0));
    EXPECT_EQ(0, pm->qc.count);
    ASSERT_EQ(4, pm->num_cols);
    const int32_t z = 3;
    ASSERT_EQ('B', pm->col_type[z]);
    // Every live row, read as a function of its columns: for x it must fix
    // x by z; for y, z it must fix y = 2 z.
    auto rows_hold = [&](const double *v) {
        for (int32_t r = 0; r < pm->num_rows; r++) {
            if (pm->row_len[r] < 0) continue;
            double act = 0.0;
            for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
                if (e->column >= 0) act += e->value * v[e->column];
            if (act > pm->row_rhs[r] + 1e-9) return false;
            if (pm->row_sense[r] == '=' && act < pm->row_rhs[r] - 1e-9) return false;
        }
        return true;
    };
    for (const double zv : {0.0, 1.0}) {
        // x takes the root that z names and nothing else.
        int roots = 0;
        for (int k = 0; k <= 50; k++) {
            const double v[4] = {0.1 * k, 2.0, 1.0, zv};
            if (!rows_hold(v)) continue;
            roots++;
            EXPECT_NEAR(0.0, v[0] * v[0] - 3.0 * v[0] + 2.0, 1e-9) << zv << " " << v[0];
        }
        EXPECT_EQ(1, roots) << zv;
    }
    for (int k = 0; k <= 100; k++) {
        for (const double y : {0.0, 2.0, 5.0}) {
            const double v[4] = {1.0, 0.1 * k, y, 0.0};
            const bool on_rows = rows_hold(v);
            const bool meets = std::fabs(3.0 * v[1] * v[1] - 12.0 * y * y) < 1e-9;
            EXPECT_EQ(meets, on_rows) << v[1] << " " << y;
        }
    }
}

// KEST_PAR_PREBOUND 0 ends the round after the activity check; so does a
// model of the LP presolve given no bound copies.
TEST_F(QcRoundTest, BoundWorkGatedOff) {
    struct Case {
        const char *what;
        int prebound, mip_presolve;
    };
    const Case cases[] = {
        {"KEST_PAR_PREBOUND 0", 0, 1},
        {"LP presolve without copies", 1, 0},
    };
    main_presolve_params(env.get());
    for (const Case &c : cases) {
        env.get()->pv.KEST_PAR_PREBOUND = c.prebound;
        pm = main_presolve_model(env.get(), {{-5, -1}, {5, 1}, {1, 1}, {'I', 'C'}, {}, {}, {},
                                             {{{}, {{0, 0, 1}}, '<', 2},
                                              {{}, {{1, 1, 1}}, '<', 10}}});
        ASSERT_NE(nullptr, pm) << c.what;
        pm->load.mip_presolve = c.mip_presolve;
        ASSERT_EQ(0, presolve_reduction_round(env.get(), pm, nullptr, nullptr, 1, 0)) << c.what;
        // The redundant y^2 <= 10 goes in the activity check; x^2 <= 2 stays.
        EXPECT_EQ(1, pm->qc.count) << c.what;
        EXPECT_EQ(-5.0, pm->col_lb[0]) << c.what;
        EXPECT_EQ(5.0, pm->col_ub[0]) << c.what;
        presolve_model_free(env.get(), &pm);
    }
}

// Every allocation of the whole round may fail: 10001 and a model that can
// still be freed, until the budget suffices and every constraint is
// decided.
TEST_F(QcRoundTest, AllocationFailureSweepThroughTheLaterSteps) {
    main_presolve_params(env.get());
    const SmallQcModel m{{-5, 0, 0, 0, 0, 0, 0, 0},
                         {5, 5, 10, 10, 10, 10, 10, 10},
                         {1, 1, 1, 1, 1, 1, 1, 1},
                         {'I', 'C', 'C', 'C', 'C', 'C', 'C', 'C'},
                         {},
                         {},
                         {},
                         {{{}, {{0, 0, 1}}, '<', 2},
                          {{{1, -3}}, {{1, 1, 1}}, '=', -2},
                          {{}, {{2, 2, 3}, {3, 3, -12}}, '=', 0},
                          {{}, {{4, 5, 1}, {6, 7, 1}}, '=', 0}}};
    bool done = false;
    for (long budget = 0; budget < 400 && !done; budget++) {
        env.never_fail();
        pm = main_presolve_model(env.get(), m);
        ASSERT_NE(nullptr, pm);
        env.fail_after(budget);
        const int rc = presolve_reduction_round(env.get(), pm, nullptr, nullptr, 1, 0);
        env.never_fail();
        if (rc == 0) {
            done = true;
            EXPECT_EQ(0, pm->qc.count);
            EXPECT_EQ(2, live_sos(pm));
            EXPECT_EQ(-1.0, pm->col_lb[0]);
            EXPECT_EQ(1.0, pm->col_ub[0]);
        } else {
            EXPECT_EQ(ERR_OUT_OF_MEMORY, rc) << budget;
        }
        presolve_model_free(env.get(), &pm);
    }
    EXPECT_TRUE(done);
}

// Whole presolves of small models that the round decides: the best point
// of what is left (searched over its grid; nothing may be left), mapped
// back, meets the original constraints and bounds and has the known
// optimum.
TEST(QcRoundPresolve, DecidedConstraintsKeepTheOptimum) {
    struct Case {
        const char *what;
        std::vector<double> obj, lb, ub;
        std::string types;
        std::vector<int> lin_ind;
        std::vector<double> lin_val;
        std::vector<int> q1, q2;
        std::vector<double> qv;
        char sense;
        double rhs, optimum;
    };
    const std::vector<Case> cases = {
        {"min x, x^2 - 3x + 2 = 0", {1}, {0}, {5}, "C", {0}, {-3}, {0}, {0}, {1}, '=', -2, 1},
        {"max x, x^2 - 3x + 2 = 0", {-1}, {0}, {5}, "C", {0}, {-3}, {0}, {0}, {1}, '=', -2, -2},
        {"min x + y, x^2 + y^2 <= 10 on [-1, 1]^2", {1, 1}, {-1, -1}, {1, 1}, "CC", {}, {},
         {0, 1}, {0, 1}, {1, 1}, '<', 10, -2},
        {"min x, x^2 <= 2, x integer", {1}, {-5}, {5}, "I", {}, {}, {0}, {0}, {1}, '<', 2, -1},
        {"min -x - y, 3x^2 - 12y^2 = 0", {-1, -1}, {0, 0}, {10, 4}, "CC", {}, {}, {0, 1}, {0, 1},
         {3, -12}, '=', 0, -12},
    };
    for (const Case &c : cases) {
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        const int n = int(c.obj.size());
        std::vector<double> obj = c.obj, lb = c.lb, ub = c.ub;
        std::string types = c.types;
        KSMmodel *model = nullptr;
        ASSERT_EQ(0, KSMnewmodel(env, &model, "small", n, obj.data(), lb.data(), ub.data(),
                                 types.data(), nullptr));
        std::vector<int> li = c.lin_ind, q1 = c.q1, q2 = c.q2;
        std::vector<double> lv = c.lin_val, qv = c.qv;
        ASSERT_EQ(0, KSMaddqconstr(model, int(li.size()), li.data(), lv.data(), int(q1.size()),
                                   q1.data(), q2.data(), qv.data(), c.sense, c.rhs, nullptr));
        ASSERT_EQ(0, KSMupdatemodel(model));
        model->env->pv.KEST_PAR_MOREPREINFO = 1;
        KSMmodel *pre = nullptr;
        ASSERT_EQ(0, KSMpresolvemodel(model, &pre)) << c.what << ": " << KSMgeterrormsg(env);
        std::vector<double> best;
        if (pre != nullptr) {
            EXPECT_EQ(0, pre->data->num_qconstrs) << c.what;
            ASSERT_TRUE(best_grid_point(pre->data, &best) || pre->data->num_vars == 0) << c.what;
        }
        best.push_back(0.0);
        std::vector<double> orig(size_t(n), NAN);
        ASSERT_EQ(0, uncrush_primal(model->env, model->presolve_link.log, best.data(),
                                    orig.data(), n))
            << c.what;
        EXPECT_LE(qcp_test::violation(model->data, orig), 1e-6) << c.what;
        for (int j = 0; j < n; j++) {
            EXPECT_GE(orig[size_t(j)], c.lb[size_t(j)] - 1e-9) << c.what;
            EXPECT_LE(orig[size_t(j)], c.ub[size_t(j)] + 1e-9) << c.what;
            if (c.types[size_t(j)] != 'C') {
                EXPECT_NEAR(std::round(orig[size_t(j)]), orig[size_t(j)], 1e-9) << c.what;
            }
        }
        EXPECT_NEAR(c.optimum, qcp_test::objective(model->data, orig),
                    1e-6 * std::fmax(1.0, std::fabs(c.optimum)))
            << c.what;
        KSMfreemodel(pre);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}


// Whole solves by KSMoptimize of the small models whose quadratic
// constraints presolve removes: the Status, the ObjVal and the point, which
// must meet the original constraints, bounds and integrality, with the
// objective recomputed.  The MIP search takes no quadratic constraints, so
// the integer cases are solved only because presolve leaves none.
TEST(QcRoundPresolve, SmallModelsSolvedWhole) {
    struct QcRow {
        std::vector<int> lin_ind;
        std::vector<double> lin_val;
        std::vector<int> q1, q2;
        std::vector<double> qv;
        char sense;
        double rhs;
    };
    struct LinRow {
        std::vector<int> ind;
        std::vector<double> val;
        char sense;
        double rhs;
    };
    struct Case {
        const char *what;
        std::vector<double> obj, lb, ub;
        std::string types;
        std::vector<LinRow> rows;
        std::vector<QcRow> qcs;
        int status;
        double objval;
        std::vector<double> x;  // the point, where it is unique (NaN: any value)
        bool big_m_off;         // PreSOS1BigM = PreSOS2BigM = 0
        double x_tol;           // of the point's entries
    };
    const double any = NAN;
    // min x + y over x y >= 4 is solved by the barrier on its cone form
    // (the row 2x <= 10 becomes a bound first, so the closed form of the
    // one-row model does not apply): the objective is flat along the
    // hyperbola at (2, 2), and the point is known only to about the square
    // root of the barrier's tolerance.
    const std::vector<Case> cases = {
        {"x^2 + y^2 <= -1", {1, 1}, {-5, -5}, {5, 5}, "CC", {},
         {{{}, {}, {0, 1}, {0, 1}, {1, 1}, '<', -1}}, 3, 0, {}, false, 1e-6},
        {"min x + y, x^2 + y^2 <= 10 on [-1, 1]^2", {1, 1}, {-1, -1}, {1, 1}, "CC", {},
         {{{}, {}, {0, 1}, {0, 1}, {1, 1}, '<', 10}}, 2, -2, {-1, -1}, false, 1e-6},
        {"max x, x^2 <= 2, x integer in [-5, 5]", {-1}, {-5}, {5}, "I", {},
         {{{}, {}, {0}, {0}, {1}, '<', 2}}, 2, -1, {1}, false, 1e-6},
        {"max x + y, 3x^2 - 12y^2 = 0, x <= 10, y <= 4", {-1, -1}, {0, 0}, {10, 4}, "CC", {},
         {{{}, {}, {0, 1}, {0, 1}, {3, -12}, '=', 0}}, 2, -12, {8, 4}, false, 1e-6},
        {"min x, x^2 - 3x + 2 = 0", {1}, {0}, {5}, "C", {},
         {{{0}, {-3}, {0}, {0}, {1}, '=', -2}}, 2, 1, {1}, false, 1e-6},
        {"max x, x^2 - 3x + 2 = 0", {-1}, {0}, {5}, "C", {},
         {{{0}, {-3}, {0}, {0}, {1}, '=', -2}}, 2, -2, {2}, false, 1e-6},
        {"max x + y + z + w, x y + z w = 0 on [0, 10], big-M off", {-1, -1, -1, -1},
         {0, 0, 0, 0}, {10, 10, 10, 10}, "CCCC", {},
         {{{}, {}, {0, 2}, {1, 3}, {1, 1}, '=', 0}}, 2, -20, {any, any, any, any}, true, 1e-6},
        {"min x + y, -x y <= -4, 2x <= 10", {1, 1}, {0, 0}, {INF, INF}, "CC",
         {{{0}, {2}, '<', 10}}, {{{}, {}, {0}, {1}, {-1}, '<', -4}}, 2, 4, {2, 2}, false, 1e-3},
        {"min x + y + u + v, -x y <= -4, -u v <= 0, 2x <= 10", {1, 1, 1, 1}, {0, 0, 0, 0},
         {INF, INF, INF, INF}, "CCCC", {{{0}, {2}, '<', 10}},
         {{{}, {}, {0}, {1}, {-1}, '<', -4}, {{}, {}, {2}, {3}, {-1}, '<', 0}}, 2, 4,
         {2, 2, 0, 0}, false, 1e-3},
    };
    for (const Case &c : cases) {
        for (const int presolve : {-1, 1, 2}) {
            const std::string what = std::string(c.what) + ", Presolve " + std::to_string(presolve);
            KSMenv *env = nullptr;
            ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
            const int n = int(c.obj.size());
            std::vector<double> obj = c.obj, lb = c.lb, ub = c.ub;
            KSMmodel *model = nullptr;
            ASSERT_EQ(0, KSMnewmodel(env, &model, "small", n, obj.data(), lb.data(), ub.data(),
                                     c.types.c_str(), nullptr));
            for (const LinRow &r : c.rows) {
                std::vector<int> ind = r.ind;
                std::vector<double> val = r.val;
                ASSERT_EQ(0, KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), r.sense,
                                          r.rhs, nullptr));
            }
            for (const QcRow &q : c.qcs) {
                std::vector<int> li = q.lin_ind, q1 = q.q1, q2 = q.q2;
                std::vector<double> lv = q.lin_val, qv = q.qv;
                ASSERT_EQ(0, KSMaddqconstr(model, int(li.size()), li.data(), lv.data(),
                                           int(q1.size()), q1.data(), q2.data(), qv.data(),
                                           q.sense, q.rhs, nullptr));
            }
            KSMenv *menv = KSMgetenv(model);
            ASSERT_EQ(0, KSMsetintparam(menv, "Presolve", presolve));
            if (c.big_m_off) {
                ASSERT_EQ(0, KSMsetdblparam(menv, "PreSOS1BigM", 0.0));
                ASSERT_EQ(0, KSMsetdblparam(menv, "PreSOS2BigM", 0.0));
            }
            ASSERT_EQ(0, KSMupdatemodel(model));
            const int rc = KSMoptimize(model);
            ASSERT_EQ(0, rc) << what << ": " << KSMgeterrormsg(env);
            int status = 0;
            ASSERT_EQ(0, KSMgetintattr(model, "Status", &status));
            EXPECT_EQ(c.status, status) << what;
            if (c.status == 2 && status == 2) {
                double objval = NAN;
                ASSERT_EQ(0, KSMgetdblattr(model, "ObjVal", &objval));
                EXPECT_NEAR(c.objval, objval, 1e-6 * std::fmax(1.0, std::fabs(c.objval))) << what;
                std::vector<double> x(size_t(n), NAN);
                ASSERT_EQ(0, KSMgetdblattrarray(model, "X", 0, n, x.data()));
                EXPECT_LE(qcp_test::violation(model->data, x), 1e-6) << what;
                for (int j = 0; j < n; j++) {
                    if (c.types[size_t(j)] != 'C') {
                        EXPECT_NEAR(std::round(x[size_t(j)]), x[size_t(j)], 1e-9) << what;
                    }
                    if (!std::isnan(c.x[size_t(j)])) {
                        // A column the case puts at 0 must be there, whatever the solver.
                        const double tol = c.x[size_t(j)] == 0.0 ? 1e-6 : c.x_tol;
                        EXPECT_NEAR(c.x[size_t(j)], x[size_t(j)], tol) << what << " column " << j;
                    }
                }
                EXPECT_NEAR(objval, qcp_test::objective(model->data, x),
                            1e-6 * std::fmax(1.0, std::fabs(objval)))
                    << what;
                if (c.types.find_first_not_of('C') != std::string::npos) {
                    double bound = NAN;
                    ASSERT_EQ(0, KSMgetdblattr(model, "ObjBound", &bound)) << what;
                    EXPECT_LE(bound, objval + 1e-6 * std::fmax(1.0, std::fabs(objval))) << what;
                }
            }
            KSMfreemodel(model);
            KSMfreeenv(env);
        }
    }
}

}  // namespace
