// Fixing and dual fixing of a column in both matrix forms, the activity
// data kept right through fixings and bound changes, and implied bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/dual_fixing.h"
#include "presolve/kernel/implied_bounds.h"
#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/postsolve/reduction_records.h"
#include "presolve_test_env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

using presolve_test::BudgetEnv;

constexpr double INF = 1e30;

struct Entry {
    int32_t row, col;
    double value;
};

struct SmallModel {
    std::vector<double> lb, ub, obj;
    std::vector<char> sense;
    std::vector<double> rhs;
    std::vector<Entry> entries;
};

// The model in linked form with its activity data; with arrays the array
// form is built from it and made current.
PresolveModel *build(Env *env, const SmallModel &m, bool arrays) {
    PresolveModel *pm =
        presolve_test::make_model(env, int32_t(m.rhs.size()), int32_t(m.lb.size()));
    if (pm == nullptr) return nullptr;
    for (size_t j = 0; j < m.lb.size(); j++) {
        pm->col_lb[j] = m.lb[j];
        pm->col_ub[j] = m.ub[j];
        pm->col_obj[j] = m.obj[j];
    }
    for (size_t r = 0; r < m.rhs.size(); r++) {
        pm->row_sense[r] = m.sense[r];
        pm->row_rhs[r] = m.rhs[r];
    }
    for (const Entry &e : m.entries)
        EXPECT_EQ(0, presolve_insert_nonzero(env, pm, e.row, e.col, e.value, nullptr));
    if (arrays) {
        EXPECT_EQ(0, presolve_linked_to_arrays(env, pm));
        pm->arr.mode = 1;
        presolve_refresh_row_activity(pm, env, 0, nullptr);
    } else {
        presolve_compute_row_activity(pm, env, 0, nullptr);
    }
    return pm;
}

int fix(Env *env, PresolveModel *pm, int32_t j, double x, int remove, bool arrays) {
    return arrays ? presolve_fix_col(env, pm, j, x, INF, remove)
                  : presolve_fix_col_with_q(env, pm, j, x, INF, remove);
}

int dual_fix(Env *env, PresolveModel *pm, int32_t j, bool arrays) {
    return arrays ? presolve_lp_dual_fix_col(env, pm, j, INF, 1e-6)
                  : presolve_dual_fix_col(env, pm, j, INF, 1e-6);
}

// The activity data of every live row against a recomputation from the
// same form.
void expect_activity_exact(Env *env, PresolveModel *pm, bool arrays, const std::string &what) {
    const int32_t m = pm->num_rows;
    std::vector<double> max_gap(pm->row_max_gap, pm->row_max_gap + m);
    std::vector<double> min_gap(pm->row_min_gap, pm->row_min_gap + m);
    std::vector<int32_t> max_inf(pm->row_max_inf, pm->row_max_inf + m);
    std::vector<int32_t> min_inf(pm->row_min_inf, pm->row_min_inf + m);
    if (arrays)
        presolve_refresh_row_activity(pm, env, 0, nullptr);
    else
        presolve_compute_row_activity(pm, env, 0, nullptr);
    for (int32_t r = 0; r < m; r++) {
        if (pm->row_len[r] < 0) continue;
        EXPECT_EQ(max_inf[r], pm->row_max_inf[r]) << what << " row " << r;
        EXPECT_EQ(min_inf[r], pm->row_min_inf[r]) << what << " row " << r;
        if (pm->row_max_inf[r] == 0) {
            EXPECT_NEAR(max_gap[r], pm->row_max_gap[r], 1e-9) << what << " row " << r;
        }
        if (pm->row_min_inf[r] == 0) {
            EXPECT_NEAR(min_gap[r], pm->row_min_gap[r], 1e-9) << what << " row " << r;
        }
    }
}

const char *form_name(bool arrays) { return arrays ? "arrays" : "linked"; }

// Two rows over three columns:  x0 + 2 x1 - x2 <= 4,  x0 - x1 + 3 x2 = 2.
SmallModel two_rows() {
    return {{0, -INF, 1}, {5, 3, INF}, {1, -2, 0.5}, {'<', '='}, {4, 2},
            {{0, 0, 1}, {0, 1, 2}, {0, 2, -1}, {1, 0, 1}, {1, 1, -1}, {1, 2, 3}}};
}

class ColumnFixingTest : public ::testing::TestWithParam<bool> {
protected:
    void TearDown() override { presolve_model_free(env.get(), &pm); }
    bool arrays() const { return GetParam(); }
    BudgetEnv env;
    PresolveModel *pm = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Forms, ColumnFixingTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &p) {
                             return std::string(form_name(p.param));
                         });

// The objective constant takes the column's whole objective term at the
// fixing value: linear, quadratic (the partner's cost takes the cross
// term), piecewise linear (the piece that holds the value, its slope
// included).
TEST_P(ColumnFixingTest, ObjectiveTermsGoIntoTheConstant) {
    struct Case {
        const char *what;
        double x;
        int kind;  // 0 linear, 1 quadratic, 2 piecewise linear
        double constant;  // expected objective constant
        double partner_cost;  // expected cost of column 1
    };
    // Piecewise: pieces 2x (x < 1), 1 + x (x < 3), 7 - x after that.
    const Case cases[] = {
        {"linear", 2.0, 0, 2.0, -2.0},
        {"quadratic", 2.0, 1, 2.0 + 0.5 * 4.0 * 3.0, -2.0 + 2.0 * 1.5},
        {"pwl inside a piece", 0.5, 2, 1.0, -2.0},
        {"pwl on a breakpoint takes the right piece", 1.0, 2, 2.0, -2.0},
        {"pwl beyond the last breakpoint", 4.0, 2, 3.0, -2.0},
    };
    for (const Case &c : cases) {
        presolve_model_free(env.get(), &pm);
        pm = build(env.get(), two_rows(), arrays());
        ASSERT_NE(pm, nullptr);
        if (c.kind == 1) {
            ASSERT_EQ(0, env_array_resize(env.get(), pm->qobj.diag, pm->col_capacity));
            ASSERT_EQ(0, env_array_resize(env.get(), pm->qobj.start, pm->col_capacity + 1));
            ASSERT_EQ(0, env_array_resize(env.get(), pm->qobj.count, pm->col_capacity));
            ASSERT_EQ(0, env_array_resize(env.get(), pm->qobj.index, 2));
            ASSERT_EQ(0, env_array_resize(env.get(), pm->qobj.value, 2));
            for (int32_t j = 0; j < pm->num_cols; j++) {
                pm->qobj.diag[j] = 0.0;
                pm->qobj.start[j] = j == 0 ? 0 : 1;
                pm->qobj.count[j] = j < 2 ? 1 : 0;
            }
            pm->qobj.diag[0] = 3.0;
            pm->qobj.index[0] = 1;  // the term 1.5 x0 x1, in both lists
            pm->qobj.value[0] = 1.5;
            pm->qobj.index[1] = 0;
            pm->qobj.value[1] = 1.5;
            pm->col_flags[0] |= COLFLAG_QOBJ;
            pm->col_flags[1] |= COLFLAG_QOBJ;
        }
        if (c.kind == 2) {
            ASSERT_EQ(0, env_array_resize(env.get(), pm->pwl.start, pm->col_capacity));
            ASSERT_EQ(0, env_array_resize(env.get(), pm->pwl.count, pm->col_capacity));
            ASSERT_EQ(0, env_array_resize(env.get(), pm->pwl.slope, 3));
            ASSERT_EQ(0, env_array_resize(env.get(), pm->pwl.intercept, 3));
            ASSERT_EQ(0, env_array_resize(env.get(), pm->pwl.break_at, 3));
            for (int32_t j = 0; j < pm->num_cols; j++) pm->pwl.start[j] = pm->pwl.count[j] = 0;
            pm->pwl.count[0] = 3;
            const double slope[] = {2, 1, -1}, icpt[] = {0, 1, 7}, brk[] = {1, 3, INF};
            for (int p = 0; p < 3; p++) {
                pm->pwl.slope[p] = slope[p];
                pm->pwl.intercept[p] = icpt[p];
                pm->pwl.break_at[p] = brk[p];
            }
            pm->col_obj[0] = 0.0;
            pm->col_flags[0] |= COLFLAG_PWL;
            pm->pwl.num_cols = 1;
        }
        ASSERT_EQ(0, fix(env.get(), pm, 0, c.x, 1, arrays())) << c.what;
        EXPECT_DOUBLE_EQ(c.constant, pm->obj_constant) << c.what;
        EXPECT_DOUBLE_EQ(c.partner_cost, pm->col_obj[1]) << c.what;
        EXPECT_EQ(0.0, pm->col_obj[0]) << c.what;
        EXPECT_EQ(-2, pm->col_len[0]) << c.what;
        EXPECT_EQ(0, pm->pwl.num_cols) << c.what;
        ASSERT_NE(pm->reductions.records, nullptr);
        EXPECT_EQ(REDREC_FIX_COL, pm->reductions.records->type) << c.what;
        if (c.kind == 1) {
            ASSERT_NE(pm->reductions.records->next, nullptr);
            EXPECT_EQ(REDREC_FIX_COL_Q, pm->reductions.records->next->type) << c.what;
            EXPECT_EQ(0, pm->qobj.count[1]) << c.what;  // the mirrored term went too
        }
        // The entries moved into the right-hand sides.
        EXPECT_DOUBLE_EQ(4.0 - c.x, pm->row_rhs[0]) << c.what;
        EXPECT_DOUBLE_EQ(2.0 - c.x, pm->row_rhs[1]) << c.what;
        EXPECT_EQ(2, pm->row_len[0]) << c.what;
        expect_activity_exact(env.get(), pm, arrays(), c.what);
    }
}

// A column with flags beyond the objective's stays, empty and fixed, and
// nothing is logged.
TEST_P(ColumnFixingTest, AFlaggedColumnStaysEmpty) {
    pm = build(env.get(), two_rows(), arrays());
    ASSERT_NE(pm, nullptr);
    pm->col_flags[2] = COLFLAG_SEMICONT;
    ASSERT_EQ(0, fix(env.get(), pm, 2, 2.0, 1, arrays()));
    EXPECT_EQ(0, pm->col_len[2]);
    EXPECT_EQ(2.0, pm->col_lb[2]);
    EXPECT_EQ(2.0, pm->col_ub[2]);
    EXPECT_EQ(nullptr, pm->reductions.records);
    EXPECT_EQ(2, pm->row_len[1]);
    expect_activity_exact(env.get(), pm, arrays(), "semi-continuous");
    if (arrays()) {
        // Gone from the row-wise arrays too, so that row walks miss it.
        for (int32_t r = 0; r < 2; r++)
            for (int64_t p = pm->arr.row_start[r]; p < pm->arr.row_start[r] + pm->arr.row_len[r];
                 p++)
                EXPECT_NE(2, pm->arr.row_col[p]);
    }
}

// Bound changes and fixings one after the other: the activity data stay
// what a recomputation gives, infinite bounds included.
TEST_P(ColumnFixingTest, ActivityFollowsBoundChangesAndFixings) {
    pm = build(env.get(), two_rows(), arrays());
    ASSERT_NE(pm, nullptr);
    struct Change {
        const char *what;
        int32_t col;
        double lb, ub;  // the new bounds; fix when equal
    };
    const Change changes[] = {
        {"infinite lower bound made finite", 1, -4.0, 3.0},
        {"finite upper bound made infinite", 0, 0.0, INF},
        {"both bounds", 2, 1.5, 7.0},
        {"nothing changes", 2, 1.5, 7.0},
        {"fix", 1, -1.0, -1.0},
        {"upper bound back to finite", 0, 0.5, 2.0},
        {"fix the last", 0, 2.0, 2.0},
    };
    for (const Change &c : changes) {
        if (c.lb == c.ub) {
            ASSERT_EQ(0, fix(env.get(), pm, c.col, c.lb, 1, arrays())) << c.what;
        } else {
            const double lo = pm->col_lb[c.col], uo = pm->col_ub[c.col];
            if (arrays())
                presolve_update_row_activity(pm, c.col, lo, uo, c.lb, c.ub, INF);
            else
                presolve_update_activity_linked(pm, c.col, lo, uo, c.lb, c.ub, INF);
            pm->col_lb[c.col] = c.lb;
            pm->col_ub[c.col] = c.ub;
        }
        expect_activity_exact(env.get(), pm, arrays(), c.what);
    }
}

TEST_P(ColumnFixingTest, DualFixing) {
    struct Case {
        const char *what;
        SmallModel model;
        int expect_rc;
        int32_t col_len;  // of column 0 afterwards
        double value;     // its bounds afterwards, when fixed
        int32_t record;   // newest record type, 0 none
    };
    const Case cases[] = {
        {"an equality row holds the column",
         {{0, 0}, {10, 10}, {-1, 1}, {'='}, {3}, {{0, 0, -1}, {0, 1, 1}}},
         0, 1, 0, 0},
        {"negative coefficients and a negative cost: at the upper bound",
         {{0, 0}, {10, 10}, {-1, 1}, {'<', '<'}, {3, 4}, {{0, 0, -1}, {0, 1, 1}, {1, 0, -2}}},
         0, -2, 10, REDREC_FIX_COL},
        {"positive coefficients and a positive cost: at the lower bound",
         {{1, 0}, {10, 10}, {2, 1}, {'<'}, {30}, {{0, 0, 1}, {0, 1, 1}}},
         0, -2, 1, REDREC_FIX_COL},
        {"no cost and no upper bound: removed with its rows",
         {{0, 0}, {INF, 10}, {0, 1}, {'<', '<'}, {3, 4}, {{0, 0, -1}, {0, 1, 1}, {1, 0, -2}}},
         0, -2, 0, REDREC_COL_FROM_ROWS},
        {"an improving cost without a bound: unbounded",
         {{0, 0}, {INF, 10}, {-1, 1}, {'<'}, {3}, {{0, 0, -1}, {0, 1, 1}}},
         5, 1, 0, 0},
        {"rows on both sides: nothing",
         {{0, 0}, {10, 10}, {0, 1}, {'<', '<'}, {3, 4}, {{0, 0, -1}, {0, 1, 1}, {1, 0, 2}}},
         0, 2, 0, 0},
    };
    for (const Case &c : cases) {
        presolve_model_free(env.get(), &pm);
        pm = build(env.get(), c.model, arrays());
        ASSERT_NE(pm, nullptr);
        EXPECT_EQ(c.expect_rc, dual_fix(env.get(), pm, 0, arrays())) << c.what;
        EXPECT_EQ(c.col_len, pm->col_len[0]) << c.what;
        if (c.record == 0) {
            EXPECT_EQ(nullptr, pm->reductions.records) << c.what;
        } else {
            ASSERT_NE(nullptr, pm->reductions.records) << c.what;
            EXPECT_EQ(c.record, pm->reductions.records->type) << c.what;
        }
        if (c.record == REDREC_FIX_COL) {
            EXPECT_EQ(c.value, pm->col_lb[0]) << c.what;
        }
        if (c.expect_rc == 5) {
            EXPECT_EQ(0, pm->infeas.col) << c.what;
        }
        if (c.record == REDREC_COL_FROM_ROWS) {
            // Every row of the column went, and its other column lost its
            // entry there.
            EXPECT_LT(pm->row_len[0], 0) << c.what;
            EXPECT_LT(pm->row_len[1], 0) << c.what;
            EXPECT_EQ(0, pm->col_len[1]) << c.what;
        }
        if (c.expect_rc == 0) expect_activity_exact(env.get(), pm, arrays(), c.what);
    }
}

// Each allocation failing in turn: 10001 with the model as it was, then
// success once the allocations go through.
TEST_P(ColumnFixingTest, FailedRecordsLeaveTheModel) {
    for (const int what : {0, 1}) {  // 0 fixing with a piecewise objective, 1 dual fixing
        bool done = false;
        for (long budget = 0; !done; budget++) {
            ASSERT_LT(budget, 50);
            presolve_model_free(env.get(), &pm);
            SmallModel m = two_rows();
            if (what == 1) m.ub[2] = INF, m.obj[2] = 0.0, m.entries[5].value = -3, m.sense[1] = '<';
            pm = build(env.get(), m, arrays());
            ASSERT_NE(pm, nullptr);
            if (what == 0) {
                ASSERT_EQ(0, env_array_resize(env.get(), pm->pwl.start, pm->col_capacity));
                ASSERT_EQ(0, env_array_resize(env.get(), pm->pwl.count, pm->col_capacity));
                ASSERT_EQ(0, env_array_resize(env.get(), pm->pwl.slope, 2));
                ASSERT_EQ(0, env_array_resize(env.get(), pm->pwl.intercept, 2));
                ASSERT_EQ(0, env_array_resize(env.get(), pm->pwl.break_at, 2));
                for (int32_t j = 0; j < pm->num_cols; j++) pm->pwl.start[j] = pm->pwl.count[j] = 0;
                pm->pwl.count[0] = 2;
                pm->pwl.slope[0] = 1, pm->pwl.slope[1] = 3;
                pm->pwl.intercept[0] = 0, pm->pwl.intercept[1] = -2;
                pm->pwl.break_at[0] = 1, pm->pwl.break_at[1] = INF;
                pm->col_flags[0] = COLFLAG_PWL;
                pm->col_obj[0] = 0.0;
                pm->pwl.num_cols = 1;
            }
            const double constant = pm->obj_constant, rhs0 = pm->row_rhs[0];
            env.fail_after(budget);
            const int rc = what == 0 ? fix(env.get(), pm, 0, 2.0, 1, arrays())
                                     : dual_fix(env.get(), pm, 2, arrays());
            env.never_fail();
            if (rc == 0) {
                done = true;
                if (what == 0) {
                    EXPECT_DOUBLE_EQ(4.0, pm->obj_constant);
                }
                continue;
            }
            EXPECT_EQ(ERR_OUT_OF_MEMORY, rc);
            EXPECT_EQ(constant, pm->obj_constant);
            EXPECT_EQ(rhs0, pm->row_rhs[0]);
            EXPECT_GE(pm->col_len[what == 0 ? 0 : 2], 0);
            EXPECT_EQ(what == 0 ? 1 : 0, pm->pwl.num_cols);
            EXPECT_EQ(nullptr, pm->reductions.records);
        }
    }
}

// Gives column 0 the pieces of (slopes, intercepts, right ends).
void set_pwl(Env *env, PresolveModel *pm, const std::vector<double> &slope,
             const std::vector<double> &icpt, const std::vector<double> &brk) {
    const int32_t k = int32_t(slope.size());
    ASSERT_EQ(0, env_array_resize(env, pm->pwl.start, pm->col_capacity));
    ASSERT_EQ(0, env_array_resize(env, pm->pwl.count, pm->col_capacity));
    ASSERT_EQ(0, env_array_resize(env, pm->pwl.slope, k));
    ASSERT_EQ(0, env_array_resize(env, pm->pwl.intercept, k));
    ASSERT_EQ(0, env_array_resize(env, pm->pwl.break_at, k));
    for (int32_t j = 0; j < pm->num_cols; j++) pm->pwl.start[j] = pm->pwl.count[j] = 0;
    pm->pwl.count[0] = k;
    for (int32_t p = 0; p < k; p++) {
        pm->pwl.slope[p] = slope[p];
        pm->pwl.intercept[p] = icpt[p];
        pm->pwl.break_at[p] = brk[p];
    }
    pm->col_obj[0] = 0.0;
    pm->col_flags[0] |= COLFLAG_PWL;
    pm->pwl.num_cols = 1;
}

// The main presolve evaluates the function at the value: on a breakpoint
// the smaller of the two pieces, and a value off a vertical piece's foot
// lies outside its domain (3, nothing changed).
TEST(MainPresolveFixing, PiecewiseValueAtTheFixingValue) {
    BudgetEnv env;
    struct Case {
        const char *what;
        double x;
        std::vector<double> slope, icpt, brk;
        int rc;
        double constant;
    };
    const Case cases[] = {
        // 3 - x up to 1, then 2x: both give 2 at x = 1.
        {"on a breakpoint of a continuous function", 1.0, {-1, 2}, {3, 0}, {1, INF}, 0, 2.0},
        // x up to 1, then 5 + x: the smaller value at the breakpoint.
        {"on a jump takes the smaller piece", 1.0, {1, 1}, {0, 5}, {1, INF}, 0, 1.0},
        {"inside the second piece", 2.0, {1, 1}, {0, 5}, {1, INF}, 0, 7.0},
        // x up to 1, then a vertical piece standing at x = 1 with value 4.
        {"at the foot of a vertical piece", 1.0, {1, 1e30}, {0, 4}, {1, INF}, 0, 1.0},
        {"off the domain of a vertical last piece", 3.0, {1, 1e30}, {0, 4}, {1, INF}, 3, 0.0},
    };
    for (const Case &c : cases) {
        PresolveModel *pm = build(env.get(), two_rows(), false);
        ASSERT_NE(pm, nullptr);
        pm->load.mip_presolve = 1;
        set_pwl(env.get(), pm, c.slope, c.icpt, c.brk);
        EXPECT_EQ(c.rc, presolve_fix_col_with_q(env.get(), pm, 0, c.x, INF, 1)) << c.what;
        EXPECT_DOUBLE_EQ(c.constant, pm->obj_constant) << c.what;
        if (c.rc == 3) {
            EXPECT_EQ(0, pm->infeas.col) << c.what;
            EXPECT_EQ(2, pm->col_len[0]) << c.what;
            EXPECT_EQ(1, pm->pwl.num_cols) << c.what;
            EXPECT_EQ(nullptr, pm->reductions.records) << c.what;
        }
        presolve_model_free(env.get(), &pm);
    }
}

TEST(NearFixedColumn, FixesWithinTheToleranceOrReportsCrossedBounds) {
    BudgetEnv env;
    // Bounds [1, 1 + 1e-9], no cost: the midpoint, activity data kept.
    SmallModel m = two_rows();
    m.lb[0] = 1.0;
    m.ub[0] = 1.0 + 1e-9;
    m.obj[0] = 0.0;
    PresolveModel *pm = build(env.get(), m, false);
    ASSERT_NE(pm, nullptr);
    const double max_gap = pm->row_max_gap[0];
    ASSERT_EQ(0, presolve_fix_near_fixed_col(env.get(), pm, 0, 1e-6));
    const double v = 1.0 + 5e-10;
    EXPECT_EQ(-2, pm->col_len[0]);
    EXPECT_DOUBLE_EQ(4.0 - v, pm->row_rhs[0]);
    EXPECT_DOUBLE_EQ(2.0 - v, pm->row_rhs[1]);
    EXPECT_EQ(max_gap, pm->row_max_gap[0]);
    ASSERT_NE(nullptr, pm->reductions.records);
    EXPECT_EQ(REDREC_FIX_COL, pm->reductions.records->type);
    EXPECT_DOUBLE_EQ(v, redrec_payload<RedFixCol>(pm->reductions.records)->value);
    presolve_model_free(env.get(), &pm);

    // A range too wide for the coefficients: nothing.
    m.ub[0] = 1.1;
    pm = build(env.get(), m, false);
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(0, presolve_fix_near_fixed_col(env.get(), pm, 0, 1e-6));
    EXPECT_EQ(2, pm->col_len[0]);
    presolve_model_free(env.get(), &pm);

    // Crossed by more than twice the tolerance: infeasible.
    m.lb[0] = 2.0;
    m.ub[0] = 1.0;
    pm = build(env.get(), m, false);
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(3, presolve_fix_near_fixed_col(env.get(), pm, 0, 1e-6));
    EXPECT_EQ(0, pm->infeas.col);
    EXPECT_EQ(2, pm->col_len[0]);
    presolve_model_free(env.get(), &pm);
}

TEST(ImpliedBoundsTest, FromRowsAndFromTheObjective) {
    BudgetEnv env;
    struct Case {
        const char *what;
        SmallModel model;
        char type;  // of column 0
        int mode;
        double lo, hi;
    };
    const Case cases[] = {
        // 3 x0 + x1 <= 9 with x1 >= 0: x0 <= 3.
        {"a '<' row bounds from above",
         {{0, 0}, {INF, 5}, {0, 0}, {'<'}, {9}, {{0, 0, 3}, {0, 1, 1}}},
         'C', PRESOLVE_IMPLIED_PRIMAL, -INF, 3},
        // x0 + x1 = 4, x1 in [0, 5]: x0 in [-1, 4].
        {"an equality row bounds both sides",
         {{-INF, 0}, {INF, 5}, {0, 0}, {'='}, {4}, {{0, 0, 1}, {0, 1, 1}}},
         'C', PRESOLVE_IMPLIED_PRIMAL, -1, 4},
        // x0 + x1 <= 2.9999999 rounds to 3 for an integer column.
        {"integer column rounds within the tolerance",
         {{0, 0}, {INF, 5}, {0, 0}, {'<'}, {2.9999999}, {{0, 0, 1}, {0, 1, 1}}},
         'I', PRESOLVE_IMPLIED_PRIMAL, -INF, 3},
        // Another infinite contribution: nothing.
        {"two infinite contributions tell nothing",
         {{-INF, -INF}, {INF, 5}, {0, 0}, {'<'}, {4}, {{0, 0, 1}, {0, 1, 1}}},
         'C', PRESOLVE_IMPLIED_PRIMAL, -INF, INF},
        {"dual: an equality row tells nothing",
         {{0, 0}, {10, 5}, {1, 0}, {'='}, {4}, {{0, 0, 1}, {0, 1, 1}}},
         'C', PRESOLVE_IMPLIED_DUAL, -INF, INF},
        // Cost pushes x0 down, no row stops it: some optimum has x0 = 0.
        {"dual: a positive cost and a loose row",
         {{0, 0}, {10, 5}, {1, 0}, {'<'}, {20}, {{0, 0, 1}, {0, 1, 1}}},
         'C', PRESOLVE_IMPLIED_DUAL, -INF, 0},
        // No cost and a row that never binds: the column may sit anywhere
        // in its range, 0 included.
        {"dual: no cost and a loose row",
         {{0, 0}, {10, 5}, {0, 0}, {'<'}, {20}, {{0, 0, 1}, {0, 1, 1}}},
         'C', PRESOLVE_IMPLIED_DUAL, 0, 0},
        // A negative cost pushes x0 up; the row binds from 20 - 5 = 15 on.
        {"dual: a negative cost up to where the row may bind",
         {{0, 0}, {10, 5}, {-1, 0}, {'<'}, {12}, {{0, 0, 1}, {0, 1, 1}}},
         'C', PRESOLVE_IMPLIED_DUAL, 7, INF},
    };
    for (const Case &c : cases) {
        PresolveModel *pm = build(env.get(), c.model, false);
        ASSERT_NE(pm, nullptr);
        ASSERT_EQ(0, env_array_resize(env.get(), pm->col_type, pm->col_capacity));
        for (int32_t j = 0; j < pm->num_cols; j++) pm->col_type[j] = 'C';
        pm->col_type[0] = c.type;
        pm->settings.int_feas_tol = 1e-5;
        double lo = 0, hi = 0;
        presolve_col_implied_bounds(pm, 0, INF, c.mode, 0, -1, 0.0, &lo, &hi);
        EXPECT_DOUBLE_EQ(c.lo, lo) << c.what;
        EXPECT_DOUBLE_EQ(c.hi, hi) << c.what;
        presolve_model_free(env.get(), &pm);
    }
}

}  // namespace
