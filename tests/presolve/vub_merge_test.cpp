// Merging of variable bound rows: which two-entry rows are variable bound
// rows, what two of them on one pair give (a dropped duplicate, a fixed
// column or binary, a queued substitution, nothing when the substitution
// factors forbid it), the rewriting of longer rows over the forced columns
// (rows dropped as implied, strengthened, fixed; bound rows kept while the
// binary can still take the forcing value), the stops that still apply the
// queued substitutions, and allocation failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integer_points.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/mip/vub_merge.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "small_mip_model.h"

namespace {

using small_mip::Entry;
using small_mip::Model;

void defaults(Env *env) {
#define KSM_PARAM_INT(name, flags, mn, mx, def, doc) env->pv.name = def;
#define KSM_PARAM_DBL(name, flags, mn, mx, def, doc) env->pv.name = def;
#define KSM_PARAM_STR(name, flags, def, doc)
#define KSM_PARAM_END_PUBLIC
#include "runtime/param_defs.inc"
#undef KSM_PARAM_INT
#undef KSM_PARAM_DBL
#undef KSM_PARAM_STR
#undef KSM_PARAM_END_PUBLIC
}

struct Working {
    presolve_test::BudgetEnv env;
    WorkCounter counter{};
    PresolveModel *pm = nullptr;
    explicit Working(const Model &m) {
        defaults(env.get());
        work_counter_init(&counter, 0);
        pm = small_mip::build(env.get(), m);
        if (pm != nullptr) pm->work = &counter;
    }
    ~Working() { presolve_model_free(env.get(), &pm); }
    int run() { return presolve_merge_vubs(env.get(), pm, nullptr); }
};

// x in [lb, ub] integer (column 0), y binary (column 1), and the rows.
Model pair_model(double lb, double ub, std::vector<double> rhs, std::vector<Entry> entries) {
    Model m;
    m.lb = {lb, 0};
    m.ub = {ub, 1};
    m.obj = {0, 0};
    m.types = "IB";
    m.sense.assign(rhs.size(), '<');
    m.rhs = std::move(rhs);
    m.entries = std::move(entries);
    return m;
}

TEST(VubCode, TwoEntryRowsReadAsBoundRows) {
    struct Case {
        const char *what;
        double lb, ub, a, w, rhs;
        int code;
    };
    const Case cases[] = {
        {"-x + 5y <= 0: y = 1 pushes x up", 0, 5, -1, 5, 0, 1},
        {"-x - 5y <= -5: y = 0 pushes x up", 0, 5, -1, -5, -5, 2},
        {"x + 5y <= 5: y = 1 pushes x down", 0, 5, 1, 5, 5, 3},
        {"x - 5y <= 0: y = 0 pushes x down", 0, 5, 1, -5, 0, 4},
        {"scaled: 2x - 10y <= 0", 0, 5, 2, -10, 0, 4},
        {"shifted range: x - 5y <= 2 over [2, 7]", 2, 7, 1, -5, 2, 4},
        {"a cut short of the range: x - 4y <= 0", 0, 5, 1, -4, 0, 0},
        {"a right-hand side off the bound: x - 5y <= 1", 0, 5, 1, -5, 1, 0},
        {"a ratio off by more than 1e-13", 0, 5, 1, -(5 + 1e-12), 0, 0},
        {"a ratio off by less than 1e-13", 0, 5, 1, -(5 + 1e-14), 0, 4},
        {"a fixed column", 5, 5, 1, 0, 5, 0},
        {"an infinite bound", 0, 1e30, 1, -1e30, 0, 0},
        {"wrong sign of y's coefficient for the bound: x + 5y <= 0", 0, 5, 1, 5, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Working run(pair_model(c.lb, c.ub, {0}, {{0, 0, 1}, {0, 1, 1}}));
        ASSERT_NE(run.pm, nullptr);
        EXPECT_EQ(c.code, presolve_vub_code(run.pm, 0, c.a, c.w, c.rhs));
    }
}

// The rows of each code for x in [0, 5], as (row index given later) entries.
struct BoundRow {
    double a, w, rhs;
};
const BoundRow ROW_OF_CODE[5] = {{0, 0, 0}, {-1, 5, 0}, {-1, -5, -5}, {1, 5, 5}, {1, -5, 0}};

TEST(MergeVubs, TwoRowsOnOnePair) {
    enum Outcome { DROP_SECOND, FIX_X, FIX_Y, SUBST_X };
    struct Case {
        int first, second;
        Outcome outcome;
        double value;  // the fixed value
    };
    const Case cases[] = {
        {4, 4, DROP_SECOND, 0}, {1, 1, DROP_SECOND, 0}, {2, 2, DROP_SECOND, 0},
        {3, 3, DROP_SECOND, 0}, {4, 1, SUBST_X, 0},     {1, 4, SUBST_X, 0},
        {3, 2, SUBST_X, 0},     {2, 3, SUBST_X, 0},     {4, 3, FIX_X, 0},
        {3, 4, FIX_X, 0},       {1, 2, FIX_X, 5},       {2, 1, FIX_X, 5},
        {1, 3, FIX_Y, 0},       {3, 1, FIX_Y, 0},       {2, 4, FIX_Y, 1},
        {4, 2, FIX_Y, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("codes " + std::to_string(c.first) + " then " + std::to_string(c.second));
        const BoundRow &p = ROW_OF_CODE[c.first], &q = ROW_OF_CODE[c.second];
        const Model m = pair_model(0, 5, {p.rhs, q.rhs},
                                   {{0, 0, p.a}, {0, 1, p.w}, {1, 0, q.a}, {1, 1, q.w}});
        Working run(m);
        ASSERT_EQ(0, run.run());
        PresolveModel *pm = run.pm;
        switch (c.outcome) {
        case DROP_SECOND:
            EXPECT_EQ(2, pm->row_len[0]);
            EXPECT_LT(pm->row_len[1], 0);
            integer_points::expect_same_points(m, pm);
            break;
        case FIX_X:
            EXPECT_LT(pm->col_len[0], 0);
            EXPECT_EQ(c.value, pm->col_lb[0]);
            EXPECT_EQ(c.value, pm->col_ub[0]);
            EXPECT_GE(pm->col_len[1], 0);
            integer_points::expect_same_points(m, pm);
            break;
        case FIX_Y:
            EXPECT_LT(pm->col_len[1], 0);
            EXPECT_EQ(c.value, pm->col_lb[1]);
            EXPECT_EQ(c.value, pm->col_ub[1]);
            integer_points::expect_same_points(m, pm);
            break;
        case SUBST_X:
            // x = 5y or x = 5 - 5y: the column goes into y.
            EXPECT_EQ(-3, pm->col_len[0]);
            EXPECT_GE(pm->col_len[1], 0);
            break;
        }
        small_mip::expect_consistent(pm);
    }
}

TEST(MergeVubs, SubstitutionRefusedBeyondTheFactorLimit) {
    // x - 5y <= 0 and -x + 5y <= 0 give x = 5y, unless y's substitution
    // factors would pass the limit.
    const Model m = pair_model(0, 5, {0, 0}, {{0, 0, 1}, {0, 1, -5}, {1, 0, -1}, {1, 1, 5}});
    for (const double factor : {1.0, 1e14}) {
        SCOPED_TRACE(factor);
        Working run(m);
        run.pm->col_subst_max_factor[1] = factor;
        ASSERT_EQ(0, run.run());
        EXPECT_EQ(factor == 1.0 ? -3 : 2, run.pm->col_len[0]);
        if (factor != 1.0) {
            EXPECT_EQ(2, run.pm->row_len[0]);
        }
    }
}

// x1 in [0, u1] (column 0), x2 in [0, u2] (column 1), integers, y binary
// (column 2): the two bound rows (rows 0 and 1) and the row under test
// (row 2, entries in the order x1, x2, y).
Model forced_model(double u1, double u2, const BoundRow &b1, const BoundRow &b2,
                   std::vector<double> row, double rhs) {
    Model m;
    m.lb = {0, 0, 0};
    m.ub = {u1, u2, 1};
    m.obj = {0, 0, 0};
    m.types = "IIB";
    m.sense = "<<<";
    m.rhs = {b1.rhs, b2.rhs, rhs};
    m.entries = {{0, 0, b1.a}, {0, 2, b1.w}, {1, 1, b2.a}, {1, 2, b2.w}};
    for (int32_t j = 0; j < 3; j++)
        if (row[size_t(j)] != 0.0) m.entries.push_back({2, j, row[size_t(j)]});
    return m;
}

TEST(MergeVubs, RowsOverForcedColumns) {
    // y = 0 forces x1 and x2 to 0 (x1 - 4y <= 0, x2 - 6y <= 0), or y = 1
    // does (x1 + 4y <= 4, x2 + 6y <= 6).
    const BoundRow low1{1, -4, 0}, low2{1, -6, 0}, high1{1, 4, 4}, high2{1, 6, 6};
    const BoundRow low1_2{1, -2, 0}, low2_2{1, -2, 0};
    enum Row2 { KEPT, DROPPED, REWRITTEN };
    struct Case {
        const char *what;
        Model model;
        Row2 row2;
        double y_coef, rhs;      // row 2 when rewritten
        bool bound_rows_kept[2];  // rows 0 and 1
        int fixed_y;              // -1: y stays
        bool x_fixed;
    };
    const Case cases[] = {
        {"x1 + x2 - 2y <= 8 is implied", forced_model(4, 6, low1, low2, {1, 1, -2}, 8), DROPPED,
         0, 0, {true, true}, -1, false},
        {"x1 + x2 - 2y <= 5 becomes x1 + x2 - 7y <= 0",
         forced_model(4, 6, low1, low2, {1, 1, -2}, 5), REWRITTEN, -7, 0, {true, true}, -1,
         false},
        {"x1 + x2 <= 3 becomes x1 + x2 - 3y <= 0 and takes the bound rows",
         forced_model(4, 6, low1, low2, {1, 1, 0}, 3), REWRITTEN, -3, 0, {false, false}, -1,
         false},
        {"x1 + x2 <= 8 stays", forced_model(4, 6, low1, low2, {1, 1, 0}, 8), KEPT, 0, 0,
         {true, true}, -1, false},
        {"x1 + x2 + 3y <= 3 fixes x1 and x2", forced_model(2, 2, low1_2, low2_2, {1, 1, 3}, 3),
         DROPPED, 0, 0, {true, true}, -1, true},
        {"y = 1 forcing: x1 + x2 + 2y <= 5 becomes x1 + x2 + 5y <= 5",
         forced_model(4, 6, high1, high2, {1, 1, 2}, 5), REWRITTEN, 5, 5, {true, false}, -1,
         false},
        // The row leaves room for x1 and x2 on their own, but not for y = 1:
        // y is fixed at the value that forces them, so their bound rows stay.
        {"x1 + x2 + 5y <= 3 fixes y at the forcing value 0",
         forced_model(4, 6, low1, low2, {1, 1, 5}, 3), KEPT, 0, 0, {true, true}, 0, false},
        {"x1 + x2 - 5y <= -1 fixes y at the forcing value 1",
         forced_model(4, 6, high1, high2, {1, 1, -5}, -1), KEPT, 0, 0, {true, true}, 1, false},
        // y fixed at the value that leaves x1 and x2 free: their bound rows
        // say nothing any more.
        {"x1 + x2 - 5y <= -1 fixes y at 1, where the bound rows say nothing",
         forced_model(4, 6, low1, low2, {1, 1, -5}, -1), KEPT, 0, 0, {false, false}, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Working run(c.model);
        ASSERT_EQ(0, run.run());
        PresolveModel *pm = run.pm;
        integer_points::expect_same_points(c.model, pm);
        for (int r = 0; r < 2; r++)
            EXPECT_EQ(c.bound_rows_kept[r], pm->row_len[r] >= 0) << "bound row " << r;
        if (c.fixed_y >= 0) {
            EXPECT_LT(pm->col_len[2], 0);
            EXPECT_EQ(double(c.fixed_y), pm->col_lb[2]);
            EXPECT_EQ(double(c.fixed_y), pm->col_ub[2]);
            continue;
        }
        EXPECT_GE(pm->col_len[2], 0);
        EXPECT_EQ(c.x_fixed, pm->col_len[0] < 0 && pm->col_len[1] < 0);
        switch (c.row2) {
        case KEPT:
            EXPECT_EQ(c.model.rhs[2], pm->row_rhs[2]);
            EXPECT_EQ(c.model.entries.size() - 4, size_t(pm->row_len[2]));
            break;
        case DROPPED:
            EXPECT_LT(pm->row_len[2], 0);
            break;
        case REWRITTEN:
            EXPECT_EQ(3, pm->row_len[2]);
            EXPECT_DOUBLE_EQ(c.y_coef, small_mip::coef(pm, 2, 2));
            EXPECT_DOUBLE_EQ(c.rhs, pm->row_rhs[2]);
            EXPECT_DOUBLE_EQ(1.0, small_mip::coef(pm, 2, 0));
            EXPECT_DOUBLE_EQ(1.0, small_mip::coef(pm, 2, 1));
            break;
        }
        // The activity data kept entry by entry match a recomputation.
        const double min_gap = pm->row_min_gap[2], max_gap = pm->row_max_gap[2];
        if (pm->row_len[2] >= 0) {
            presolve_compute_row_activity(pm, run.env.get(), 0, nullptr);
            EXPECT_NEAR(pm->row_min_gap[2], min_gap, 1e-12);
            EXPECT_NEAR(pm->row_max_gap[2], max_gap, 1e-12);
        }
        small_mip::expect_consistent(pm);
    }
}

// Two pairs that each give a substitution: x1 = 5 y1 and x2 = 5 y2
// (columns x1, y1, x2, y2).
Model two_substitutions() {
    Model m;
    m.lb = {0, 0, 0, 0};
    m.ub = {5, 1, 5, 1};
    m.obj = {0, 0, 0, 0};
    m.types = "IBIB";
    m.sense = "<<<<";
    m.rhs = {0, 0, 0, 0};
    m.entries = {{0, 0, 1}, {0, 1, -5}, {1, 0, -1}, {1, 1, 5},
                 {2, 2, 1}, {2, 3, -5}, {3, 2, -1}, {3, 3, 5}};
    return m;
}

TEST(MergeVubs, StopsStillApplyTheQueuedSubstitutions) {
    struct Case {
        const char *what;
        bool spent_budget;
        double timer_limit;  // 0: no timer
        bool x1_substituted, x2_substituted;
    };
    const Case cases[] = {
        {"no stop", false, 0, true, true},
        // The first binary's work (at a rate that passes the progress
        // interval at once) leads to the stop test at the second, which
        // finds the presolve budget spent.
        {"spent budget", true, 0, true, false},
        {"timer reached at once", false, -1, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Working run(two_substitutions());
        if (c.spent_budget) {
            run.counter.rate = 1e9;
            run.pm->settings.work_budget = 0.0;
        }
        Timer timer{};
        timer.limit = c.timer_limit;
        ASSERT_EQ(0, presolve_merge_vubs(run.env.get(), run.pm, c.timer_limit != 0 ? &timer : nullptr));
        EXPECT_EQ(c.x1_substituted, run.pm->col_len[0] == -3);
        EXPECT_EQ(c.x2_substituted, run.pm->col_len[2] == -3);
        small_mip::expect_consistent(run.pm);
    }
}

TEST(MergeVubs, AllocationFailures) {
    const BoundRow low1{1, -4, 0}, low2{1, -6, 0}, low1_2{1, -2, 0}, low2_2{1, -2, 0};
    small_mip::allocation_sweep(two_substitutions(), [](Env *env, PresolveModel *pm) {
        defaults(env);
        return presolve_merge_vubs(env, pm, nullptr);
    });
    // Whatever a failure leaves, the integer points stay those of the model.
    const Model models[] = {
        forced_model(4, 6, low1, low2, {1, 1, 0}, 3),
        forced_model(4, 6, low1, low2, {1, 1, -2}, 5),
        forced_model(4, 6, low1, low2, {1, 1, 5}, 3),
        forced_model(2, 2, low1_2, low2_2, {1, 1, 3}, 3),
    };
    for (const Model &m : models) {
        small_mip::allocation_sweep(m, [&m](Env *env, PresolveModel *pm) {
            defaults(env);
            const int rc = presolve_merge_vubs(env, pm, nullptr);
            integer_points::expect_same_points(m, pm);
            return rc;
        });
    }
}

}  // namespace
