// Binary disjunctions as linear rows: each side outcome, the rows they add
// (checked against the disjunction on every binary point), the modes of
// the whole disjunction, the expression clean-up, the bounds one side
// obeys while the other holds, and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "presolve/kernel/linked_purge.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/mip/presolve_disjunction.h"
#include "presolve_test_env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

using presolve_test::BudgetEnv;

constexpr double NONE = 1e100;

// Binary x (0), y (1), z (2) and a continuous w (3) in [0, 5000], no rows.
class DisjunctionTest : public ::testing::Test {
protected:
    void SetUp() override {
        Env *e = env.get();
        e->pv.FeasibilityTol = 1e-6;
        e->pv.PreSOS1BigM = -1;
        pm = presolve_test::make_model(e, 0, 4);
        ASSERT_NE(nullptr, pm);
        ASSERT_EQ(0, env_array_resize(e, pm->col_type, pm->col_capacity));
        const char types[] = {'B', 'B', 'B', 'C'};
        for (int32_t j = 0; j < 4; j++) {
            pm->col_type[j] = types[j];
            pm->col_lb[j] = 0.0;
            pm->col_ub[j] = j == 3 ? 5000.0 : 1.0;
        }
        work_counter_init(&work, 0);
    }
    void TearDown() override { presolve_model_free(env.get(), &pm); }

    // One side over x and y: x + y (sense) rhs, z = a enforcing it.
    int side(int32_t a, char sense, double rhs, int32_t *classify = nullptr, double lo = -NONE,
             double hi = NONE, double big_m = -1.0) {
        const int32_t cols[] = {0, 1};
        const double coefs[] = {1.0, 1.0};
        return presolve_indicator_side_rows(env.get(), pm, 2, a, 2, cols, coefs, sense, rhs, lo,
                                            hi, big_m, classify, &work);
    }
    int32_t classify(int32_t a, char sense, double rhs, double lo = -NONE, double hi = NONE) {
        int32_t k = -1;
        EXPECT_EQ(0, side(a, sense, rhs, &k, lo, hi));
        return k;
    }

    // Row r as (column, value) pairs in column order.
    std::vector<std::pair<int32_t, double>> row(int32_t r) {
        std::vector<std::pair<int32_t, double>> out;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
            if (e->column >= 0) out.push_back({e->column, e->value});
        std::sort(out.begin(), out.end());
        return out;
    }

    // Every binary point of x, y, z (w at 0) meets the rows from `first` on
    // exactly when it meets the disjunction.
    void expect_rows_state(int32_t first,
                           const std::function<bool(double, double, double)> &holds) {
        for (int mask = 0; mask < 8; mask++) {
            const double x[4] = {double(mask & 1), double((mask >> 1) & 1), double((mask >> 2) & 1),
                                 0.0};
            bool rows_hold = true;
            for (int32_t r = first; r < pm->num_rows; r++) {
                double act = 0.0;
                for (const auto &[j, v] : row(r)) act += v * x[j];
                const double g = act - pm->row_rhs[r];
                const bool ok = pm->row_sense[r] == '=' ? std::fabs(g) <= 1e-9 : g <= 1e-9;
                rows_hold = rows_hold && ok;
            }
            EXPECT_EQ(holds(x[0], x[1], x[2]), rows_hold)
                << "x " << x[0] << " y " << x[1] << " z " << x[2];
        }
    }

    BudgetEnv env;
    PresolveModel *pm = nullptr;
    WorkCounter work{};
};

TEST_F(DisjunctionTest, BigMRowsForEitherValueOfZ) {
    // z = 1 implies x + y <= 1: x + y + z <= 2.
    EXPECT_EQ(DISJ_BIGM, classify(1, '<', 1.0));
    ASSERT_EQ(0, side(1, '<', 1.0));
    ASSERT_EQ(1, pm->num_rows);
    EXPECT_EQ((std::vector<std::pair<int32_t, double>>{{0, 1}, {1, 1}, {2, 1}}), row(0));
    EXPECT_EQ(2.0, pm->row_rhs[0]);
    EXPECT_EQ('<', pm->row_sense[0]);
    expect_rows_state(0, [](double x, double y, double z) { return z < 0.5 || x + y <= 1; });
    // z = 0 implies x + y <= 1: x + y - z <= 1.
    ASSERT_EQ(0, side(0, '<', 1.0));
    ASSERT_EQ(2, pm->num_rows);
    EXPECT_EQ((std::vector<std::pair<int32_t, double>>{{0, 1}, {1, 1}, {2, -1}}), row(1));
    EXPECT_EQ(1.0, pm->row_rhs[1]);
    expect_rows_state(1, [](double x, double y, double z) { return z > 0.5 || x + y <= 1; });
    // Activity of the new rows: x + y + z <= 2 has largest activity 3.
    EXPECT_EQ(1.0, pm->row_max_gap[0]);
    presolve_purge_deleted_nonzeros(pm, 1);
    presolve_test::expect_linked_form_consistent(pm);
}

// An equality side needs both parts: x + y = 1 when z = 1.
TEST_F(DisjunctionTest, EqualitySideGivesTwoRows) {
    EXPECT_EQ(DISJ_BIGM, classify(1, '=', 1.0));
    ASSERT_EQ(0, side(1, '=', 1.0));
    EXPECT_EQ(2, pm->num_rows);
    expect_rows_state(0, [](double x, double y, double z) { return z < 0.5 || x + y == 1; });
}

TEST_F(DisjunctionTest, SidesThatNeverBindOrNeverHold) {
    // x + y <= 2 always holds.
    EXPECT_EQ(DISJ_NOTHING, classify(1, '<', 2.0));
    ASSERT_EQ(0, side(1, '<', 2.0));
    EXPECT_EQ(0, pm->num_rows);
    // x + y <= -1 never holds: z = 1 is ruled out.
    EXPECT_EQ(DISJ_NEVER_HOLDS, classify(1, '<', -1.0));
    EXPECT_EQ(1.0, pm->col_ub[2]);
    ASSERT_EQ(0, side(1, '<', -1.0));
    EXPECT_EQ(0.0, pm->col_ub[2]);
    EXPECT_EQ(1, pm->counts.bound_changes);
    EXPECT_EQ(0, pm->num_rows);
    // With z = 0 now, a side for z = 1 adds nothing.
    EXPECT_EQ(DISJ_NOTHING, classify(1, '<', 0.0));
    // A side for z = 0 is a plain row.
    EXPECT_EQ(DISJ_PLAIN_ROW, classify(0, '<', 1.0));
    ASSERT_EQ(0, side(0, '<', 1.0));
    ASSERT_EQ(1, pm->num_rows);
    EXPECT_EQ((std::vector<std::pair<int32_t, double>>{{0, 1}, {1, 1}}), row(0));
    EXPECT_EQ(1.0, pm->row_rhs[0]);
    // An empty expression: 0 <= -1 never holds, 0 <= 1 always.
    pm->col_ub[2] = 1.0;
    int32_t k = -1;
    ASSERT_EQ(0, presolve_indicator_side_rows(env.get(), pm, 2, 1, 0, nullptr, nullptr, '<', -1.0,
                                              -NONE, NONE, -1.0, &k, &work));
    EXPECT_EQ(DISJ_NEVER_HOLDS, k);
    ASSERT_EQ(0, presolve_indicator_side_rows(env.get(), pm, 2, 1, 0, nullptr, nullptr, '=', 1e-7,
                                              -NONE, NONE, -1.0, &k, &work));
    EXPECT_EQ(DISJ_NOTHING, k);
}

// Ruling out the value that z is fixed to crosses its bounds: infeasible.
TEST_F(DisjunctionTest, FixingOffAFixedIndicatorIsInfeasible) {
    pm->col_lb[2] = 1.0;
    EXPECT_EQ(3, presolve_fix_indicator_off(1e30, pm, 2, 1));
    EXPECT_EQ(2, pm->infeas.col);
    EXPECT_EQ(0, pm->counts.bound_changes);
    pm->col_lb[2] = 0.0;
    pm->col_ub[2] = 1.0;
    EXPECT_EQ(0, presolve_fix_indicator_off(1e30, pm, 1, 0));
    EXPECT_EQ(1.0, pm->col_lb[1]);
    EXPECT_EQ(1, pm->counts.bound_changes);
}

// Called with a negative big-M limit and PreSOS1BigM -1, the limit is
// 1000: w <= 0 with w in [0, 5000] takes a slack column and an SOS1 set.
TEST_F(DisjunctionTest, LargeBigMTakesTheSlackColumnAndSos1Form) {
    const int32_t cols[] = {3};
    const double coefs[] = {1.0};
    for (int32_t a : {1, 0}) {
        SCOPED_TRACE(a);
        const int32_t rows = pm->num_rows, ncols = pm->num_cols, nsos = pm->sos.count;
        int32_t k = -1;
        ASSERT_EQ(0, presolve_indicator_side_rows(env.get(), pm, 2, a, 1, cols, coefs, '<', 0.0,
                                                  -NONE, NONE, -1.0, &k, &work));
        EXPECT_EQ(DISJ_SOS1, k);
        ASSERT_EQ(0, presolve_indicator_side_rows(env.get(), pm, 2, a, 1, cols, coefs, '<', 0.0,
                                                  -NONE, NONE, -1.0, nullptr, &work));
        const int32_t w = ncols;
        ASSERT_EQ(ncols + (a == 0 ? 2 : 1), pm->num_cols);
        EXPECT_EQ(0.0, pm->col_lb[w]);
        EXPECT_EQ(5000.0, pm->col_ub[w]);
        EXPECT_EQ('C', pm->col_type[w]);
        ASSERT_EQ(nsos + 1, pm->sos.count);
        EXPECT_EQ(1, pm->sos.type[nsos]);
        const int32_t member = a == 1 ? 2 : w + 1;
        EXPECT_EQ(member, pm->sos.member[pm->sos.begin[nsos]]);
        EXPECT_EQ(w, pm->sos.member[pm->sos.begin[nsos] + 1]);
        EXPECT_TRUE(pm->col_flags[w] & COLFLAG_SOS1);
        // The row w_orig - w <= 0 (and z + z' = 1 for a = 0 before it).
        const int32_t last = pm->num_rows - 1;
        EXPECT_EQ((std::vector<std::pair<int32_t, double>>{{3, 1}, {w, -1}}), row(last));
        EXPECT_EQ(0.0, pm->row_rhs[last]);
        if (a == 0) {
            ASSERT_EQ(rows + 2, pm->num_rows);
            EXPECT_EQ('B', pm->col_type[w + 1]);
            EXPECT_EQ((std::vector<std::pair<int32_t, double>>{{2, 1}, {w + 1, 1}}), row(rows));
            EXPECT_EQ('=', pm->row_sense[rows]);
            EXPECT_EQ(1.0, pm->row_rhs[rows]);
        }
    }
    // A limit of 10000 given by the caller allows big-M rows.
    int32_t k = -1;
    ASSERT_EQ(0, presolve_indicator_side_rows(env.get(), pm, 2, 1, 1, cols, coefs, '<', 0.0,
                                              -NONE, NONE, 10000.0, &k, &work));
    EXPECT_EQ(DISJ_BIGM, k);
}

// z = 0: x + y <= 1; z = 1: x + y <= 0.  Each side's big-M is tightened by
// the other side (outcome 3 for both).
TEST_F(DisjunctionTest, ModesDecideWhetherBothSidesAreBuilt) {
    struct Case {
        int32_t mode;
        int32_t built;
    } cases[] = {{1, 0}, {2, 1}, {3, 1}, {4, 1}, {0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        TearDown();
        SetUp();
        int32_t c0[] = {0, 1}, c1[] = {1, 0};
        double v0[] = {1, 1}, v1[] = {1, 1};
        DisjunctionSide s0{2, c0, v0, '<', 1.0};
        DisjunctionSide s1{2, c1, v1, '<', 0.0};
        int32_t mcols[4];
        double m0[4], m1[4];
        int32_t out = -1;
        ASSERT_EQ(0, presolve_disjunction_to_rows(env.get(), pm, 2, &s0, &s1, mcols, m0, m1, -1.0,
                                                  c.mode, &out, &work));
        EXPECT_EQ(c.built, out);
        EXPECT_EQ(c.built ? 2 : 0, pm->num_rows);
        if (c.built)
            expect_rows_state(0, [](double x, double y, double z) {
                return z > 0.5 ? x + y <= 0 : x + y <= 1;
            });
    }
    // The classification that the modes read: over binary columns a bound
    // of 1.995 is one of 1, which tightens the big-M of 2; 2.5 is 2, which
    // does not.
    EXPECT_EQ(DISJ_BIGM_TIGHTENED, classify(1, '<', 0.0, -NONE, 1.0));
    EXPECT_EQ(DISJ_BIGM_TIGHTENED, classify(1, '<', 0.0, -NONE, 1.995));
    EXPECT_EQ(DISJ_BIGM, classify(1, '<', 0.0, -NONE, 2.5));
}

// Mode 3 leaves sides alone that both need plain big-M rows; mode 1 any
// pair that needs rows on both sides.
TEST_F(DisjunctionTest, UntightenedPairIsLeftAloneInModesOneToThree) {
    for (int32_t mode : {1, 2, 3, 4}) {
        SCOPED_TRACE(mode);
        TearDown();
        SetUp();
        // z = 0: x <= 0; z = 1: y <= 0 (the other side says nothing).
        int32_t c0[] = {0}, c1[] = {1};
        double v0[] = {1}, v1[] = {1};
        DisjunctionSide s0{1, c0, v0, '<', 0.0};
        DisjunctionSide s1{1, c1, v1, '<', 0.0};
        int32_t mcols[2];
        double m0[2], m1[2];
        int32_t out = -1;
        ASSERT_EQ(0, presolve_disjunction_to_rows(env.get(), pm, 2, &s0, &s1, mcols, m0, m1, -1.0,
                                                  mode, &out, &work));
        EXPECT_EQ(mode == 4 ? 1 : 0, out);
        if (out)
            expect_rows_state(0, [](double x, double y, double z) {
                return z > 0.5 ? y <= 0 : x <= 0;
            });
    }
}

TEST_F(DisjunctionTest, CleaningMovesFixedTermsAndDividesByTheGcd) {
    Env *e = env.get();
    pm->col_type[3] = 'I';
    pm->col_lb[3] = pm->col_ub[3] = 4.0;  // fixed
    // 2 x + 4 y + 3 w = 20: w's term moves, 2 x + 4 y = 8.
    {
        int32_t n = 3;
        int32_t cols[] = {0, 1, 3};
        double coefs[] = {2, 4, 3};
        double rhs = 20;
        ASSERT_EQ(0, presolve_clean_linear_expr(e, &n, cols, coefs, '=', &rhs, nullptr, nullptr,
                                                pm->col_lb, pm->col_ub, pm->col_type, &work));
        ASSERT_EQ(2, n);
        EXPECT_EQ(8.0, rhs);
        EXPECT_EQ(2.0, coefs[0]);
        EXPECT_EQ(4.0, coefs[1]);
    }
    // 2 x + 4 y + 3 w <= 17 with the range [-3, 19]: 2 x + 4 y <= 5 on
    // [-15, 7], divided by 2: x + 2 y <= 2 on [-7, 3].
    {
        int32_t n = 3;
        int32_t cols[] = {0, 1, 3};
        double coefs[] = {2, 4, 3};
        double rhs = 17, lo = -3, hi = 19;
        ASSERT_EQ(0, presolve_clean_linear_expr(e, &n, cols, coefs, '<', &rhs, &lo, &hi,
                                                pm->col_lb, pm->col_ub, pm->col_type, &work));
        ASSERT_EQ(2, n);
        EXPECT_EQ(1.0, coefs[0]);
        EXPECT_EQ(2.0, coefs[1]);
        EXPECT_EQ(2.0, rhs);
        EXPECT_EQ(-7.0, lo);
        EXPECT_EQ(3.0, hi);
    }
    // Without a range an inequality stays as it is; a tiny coefficient of an
    // unbounded column is kept.
    {
        pm->col_ub[1] = 1e30;
        int32_t n = 2;
        int32_t cols[] = {0, 1};
        double coefs[] = {2, 1e-14};
        double rhs = 3, hi = 9;
        ASSERT_EQ(0, presolve_clean_linear_expr(e, &n, cols, coefs, '<', &rhs, nullptr, nullptr,
                                                pm->col_lb, pm->col_ub, pm->col_type, &work));
        EXPECT_EQ(2, n);
        ASSERT_EQ(0, presolve_clean_linear_expr(e, &n, cols, coefs, '<', &rhs, nullptr, &hi,
                                                pm->col_lb, pm->col_ub, nullptr, &work));
        EXPECT_EQ(2, n);
        EXPECT_EQ(1e-14, coefs[1]);
    }
}

TEST_F(DisjunctionTest, BoundsWhileTheOtherSideHolds) {
    const int32_t cols[] = {0, 1, 3};
    const double a[] = {1, 1, 0};
    double hi = 0, lo = 0;
    // x + y while x + y <= 1.5 holds: at most 1.5, no lower bound.
    presolve_disjunction_bounds(pm, 1e30, 3, cols, a, a, '<', 1.5, &hi, &lo, &work);
    EXPECT_NEAR(1.5, hi, 1e-8);
    EXPECT_GE(hi, 1.5);
    EXPECT_EQ(-NONE, lo);
    // While 2 x + 2 y = 2 holds: exactly 1 (with a margin).
    const double b[] = {2, 2, 0};
    presolve_disjunction_bounds(pm, 1e30, 3, cols, a, b, '=', 2.0, &hi, &lo, &work);
    EXPECT_NEAR(1.0, hi, 1e-8);
    EXPECT_NEAR(1.0, lo, 1e-8);
    EXPECT_GE(hi, 1.0);
    EXPECT_LE(lo, 1.0);
    // x + w while x - y <= 0 holds: w in [0, 5000] bounds it by 1 + 5000
    // at best through y's bound; the result is a valid bound.
    const double c[] = {1, 0, 1};
    const double d[] = {1, -1, 0};
    presolve_disjunction_bounds(pm, 1e30, 3, cols, c, d, '<', 0.0, &hi, &lo, &work);
    EXPECT_GE(hi, 5001.0 - 1e-6);
    // Nothing in common: no bound.
    const double e[] = {0, 0, 1};
    presolve_disjunction_bounds(pm, 1e30, 3, cols, a, e, '<', 0.0, &hi, &lo, &work);
    EXPECT_EQ(NONE, hi);
    EXPECT_EQ(-NONE, lo);
}

// Every allocation of the slack-column form failing in turn gives 10001
// and leaves the linked form consistent; then the form is built.
TEST_F(DisjunctionTest, AllocationFailuresReturnOutOfMemory) {
    const int32_t cols[] = {3};
    const double coefs[] = {1.0};
    for (long budget = 0;; budget++) {
        ASSERT_LT(budget, 200);
        env.fail_after(budget);
        const int rc = presolve_indicator_side_rows(env.get(), pm, 2, 0, 1, cols, coefs, '<', 0.0,
                                                    -NONE, NONE, -1.0, nullptr, &work);
        env.never_fail();
        presolve_purge_deleted_nonzeros(pm, 1);
        presolve_test::expect_linked_form_consistent(pm);
        if (rc == 0) break;
        EXPECT_EQ(ERR_OUT_OF_MEMORY, rc);
        TearDown();
        SetUp();
    }
    EXPECT_EQ(1, pm->sos.count);
    EXPECT_EQ(6, pm->num_cols);
}

}  // namespace
