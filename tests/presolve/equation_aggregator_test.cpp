// The equation aggregator on small working models: which column of a
// doubleton goes and which stays, the bound transfer and the fixings it
// leads to, switching rows, chains through the map, both sides on one
// column, the column roles each mode allows, the activity data kept
// current, and an allocation-failure sweep.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "presolve/aggregation/equation_aggregator.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/postsolve/reduction_records.h"
#include "small_mip_model.h"

namespace {

using small_mip::Entry;
using small_mip::Model;

void defaults(Env *env) {
    env->pv.FeasibilityTol = 1e-6;
    env->pv.KEST_PAR_AGGMULTLIMIT = 1e14;
    env->pv.KEST_PAR_PREQSUBST = -1;
    env->context.presolve_quiet = 1;
}

// The one-term substitution records: column = constant + coef * other.
struct OneTerm {
    int32_t column, other;
    double coef, constant;
};
std::vector<OneTerm> one_term_records(const PresolveModel *pm) {
    std::vector<OneTerm> out;
    for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next) {
        if (r->type != REDREC_SUBST_COL || r->form != REDREC_FORM_SHORT) continue;
        const auto *p = static_cast<const RedSubstColShort *>(r->payload);
        if (p->n != 1) continue;
        out.push_back({p->column, p->columns[0], p->coefs[0], p->constant});
    }
    return out;
}

// The activity data of every live row equal a fresh computation, up to the
// outward rounding of sums kept entry by entry.
void expect_activity_fresh(PresolveModel *pm, Env *env) {
    for (int32_t r = 0; r < pm->num_rows; r++) {
        if (pm->row_len[r] < 0) continue;
        const int32_t max_inf = pm->row_max_inf[r], min_inf = pm->row_min_inf[r];
        const double max_gap = pm->row_max_gap[r], min_gap = pm->row_min_gap[r];
        presolve_compute_row_activity(pm, env, 1, &r);
        EXPECT_EQ(pm->row_max_inf[r], max_inf) << "row " << r;
        EXPECT_EQ(pm->row_min_inf[r], min_inf) << "row " << r;
        EXPECT_NEAR(pm->row_max_gap[r], max_gap, 1e-9 * (1 + std::fabs(max_gap))) << "row " << r;
        EXPECT_NEAR(pm->row_min_gap[r], min_gap, 1e-9 * (1 + std::fabs(min_gap))) << "row " << r;
    }
}

class EquationAggregator : public ::testing::Test {
protected:
    void TearDown() override { presolve_model_free(env.get(), &pm); }
    void make(const Model &m) {
        defaults(env.get());
        pm = small_mip::build(env.get(), m);
        ASSERT_NE(pm, nullptr);
        pm->settings.int_feas_tol = 1e-5;
    }
    int run(int mode = 0) {
        return presolve_aggregate_equation_map(pm, env.get(), mode, pm->num_rows, nullptr, &out);
    }
    presolve_test::BudgetEnv env;
    PresolveModel *pm = nullptr;
    int out = -1;
};

// Doubleton rows: what is eliminated, through what, and what stays.
TEST_F(EquationAggregator, DoubletonChoices) {
    struct Case {
        const char *what;
        Model model;
        int32_t eliminated;  // -1: no substitution
        int32_t kept;
        double coef, constant;  // eliminated = constant + coef * kept
        bool row_removed;
    };
    const Case cases[] = {
        {"u - v = 0 over continuous columns: the first stays",
         {{0, 0}, {10, 10}, {0, 0}, "CC", "=", {0}, {{0, 0, 1}, {0, 1, -1}}},
         1, 0, 1.0, 0.0, true},
        {"2x + 4y = 6 over integers: y stays, x = 3 - 2y",
         {{-10, -10}, {10, 10}, {0, 0}, "II", "=", {6}, {{0, 0, 2}, {0, 1, 4}}},
         0, 1, -2.0, 3.0, true},
        {"2x + 3y = 6 over integers: ratio 1.5 passes",
         {{0, 0}, {10, 10}, {0, 0}, "II", "=", {6}, {{0, 0, 2}, {0, 1, 3}}},
         -1, -1, 0, 0, false},
        {"x + y = 1e-7: too small a right-hand side",
         {{0, 0}, {10, 10}, {0, 0}, "CC", "=", {1e-7}, {{0, 0, 1}, {0, 1, 1}}},
         -1, -1, 0, 0, false},
        {"one continuous column: it goes, the integer stays",
         {{0, 0}, {10, 10}, {0, 0}, "IC", "=", {4}, {{0, 0, 1}, {0, 1, 2}}},
         1, 0, -0.5, 2.0, true},
        {"the column with more entries stays",
         {{0, 0}, {10, 10}, {0, 0}, "CC", "=<", {2, 9}, {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}}},
         0, 1, -1.0, 2.0, true},
        {"a binary and a general integer of equal magnitude: the binary stays",
         {{0, 0}, {5, 1}, {0, 0}, "IB", "=", {1}, {{0, 0, 1}, {0, 1, 1}}},
         0, 1, -1.0, 1.0, true},
        {"an inequality is no candidate",
         {{0, 0}, {10, 10}, {0, 0}, "CC", "<", {1}, {{0, 0, 1}, {0, 1, -1}}},
         -1, -1, 0, 0, false},
        {"a fixed column passes",
         {{0, 3}, {10, 3}, {0, 0}, "CC", "=", {4}, {{0, 0, 1}, {0, 1, 1}}},
         -1, -1, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_model_free(env.get(), &pm);
        make(c.model);
        ASSERT_EQ(run(), 0);
        EXPECT_EQ(out, 0);
        EXPECT_EQ(pm->row_len[0] < 0, c.row_removed);
        const std::vector<OneTerm> recs = one_term_records(pm);
        if (c.eliminated < 0) {
            EXPECT_TRUE(recs.empty());
            for (int32_t j = 0; j < pm->num_cols; j++) EXPECT_GE(pm->col_len[j], 0);
        } else {
            ASSERT_EQ(recs.size(), 1u);
            EXPECT_EQ(recs[0].column, c.eliminated);
            EXPECT_EQ(recs[0].other, c.kept);
            EXPECT_NEAR(recs[0].coef, c.coef, 1e-12);
            EXPECT_NEAR(recs[0].constant, c.constant, 1e-12);
            EXPECT_EQ(pm->col_len[c.eliminated], -3);
        }
        expect_activity_fresh(pm, env.get());
        small_mip::expect_consistent(pm);
    }
}

// The kept column's bounds take over what the eliminated column implies.
TEST_F(EquationAggregator, KeptColumnTakesOverTheBounds) {
    // x + y = 10 with x in [2, 5] (continuous, eliminated) and y in [0, 20]
    // with a second entry (kept, first in the row): y in [5, 8].  The second row sees the
    // substitution: 3 x + y <= 30 becomes -2 y <= 0.
    make({{2, 0}, {5, 20}, {1, 0}, "CC", "=<", {10, 30},
          {{0, 1, 1}, {0, 0, 1}, {1, 0, 3}, {1, 1, 1}}});
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(pm->col_lb[1], 5.0);
    EXPECT_EQ(pm->col_ub[1], 8.0);
    EXPECT_EQ(pm->col_len[0], -3);
    EXPECT_NEAR(small_mip::coef(pm, 1, 1), -2.0, 1e-12);
    EXPECT_NEAR(pm->row_rhs[1], 0.0, 1e-12);
    // The objective follows: x = 10 - y.
    EXPECT_NEAR(pm->col_obj[1], -1.0, 1e-12);
    EXPECT_NEAR(pm->obj_constant, 10.0, 1e-12);
    expect_activity_fresh(pm, env.get());
    small_mip::expect_consistent(pm);
}

// The bound transfer fixes the kept column: the other one is fixed too, and
// nothing is substituted.
TEST_F(EquationAggregator, FixedKeptColumnFixesTheOther) {
    struct Case {
        const char *what;
        Model model;
        double x_value, y_value;
        bool row_removed;
    };
    const Case cases[] = {
        // y integer in [0, 5] kept, x in [2, 2.5]: y = 3 - x in [0.5, 1]
        // rounds to 1, and then x = 2.
        {"a continuous column fixed by a rounded integer",
         {{2, 0}, {2.5, 5}, {0, 0}, "CI", "=", {3}, {{0, 0, 1}, {0, 1, 1}}}, 2.0, 1.0, true},
        // 2y + z = 4, y integer in [0, 3] kept, z binary: y in [1.5, 2]
        // rounds to 2, and z = 0; a binary does not go for a general
        // integer, so the row stays.
        {"a binary for a general integer: only the bounds",
         {{0, 0}, {3, 1}, {0, 0}, "IB", "=", {4}, {{0, 0, 2}, {0, 1, 1}}}, 2.0, 0.0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_model_free(env.get(), &pm);
        make(c.model);
        ASSERT_EQ(run(), 0);
        EXPECT_EQ(out, 0);
        EXPECT_TRUE(one_term_records(pm).empty());
        EXPECT_EQ(pm->col_lb[0], c.x_value);
        EXPECT_EQ(pm->col_ub[0], c.x_value);
        EXPECT_EQ(pm->col_lb[1], c.y_value);
        EXPECT_EQ(pm->col_ub[1], c.y_value);
        EXPECT_EQ(pm->row_len[0] < 0, c.row_removed);
        small_mip::expect_consistent(pm);
    }
}

TEST_F(EquationAggregator, InfeasibleDoubletons) {
    struct Case {
        const char *what;
        Model model;
    };
    const Case cases[] = {
        // x + y = 30 with both in [0, 10].
        {"bounds that cannot meet the right-hand side",
         {{0, 0}, {10, 10}, {0, 0}, "CC", "=", {30}, {{0, 0, 1}, {0, 1, 1}}}},
        // x - y = 0, then 3x + y = 2 over integers: 4x = 2.
        {"both sides on one integer column with no integral value",
         {{0, 0}, {5, 5}, {0, 0}, "II", "==", {0, 2},
          {{0, 0, 1}, {0, 1, -1}, {1, 0, 3}, {1, 1, 1}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_model_free(env.get(), &pm);
        make(c.model);
        ASSERT_EQ(run(), 0);
        EXPECT_EQ(out, 3);
        EXPECT_TRUE(pm->infeas.row >= 0 || pm->infeas.col >= 0);
    }
}

// An entry that the substitution scales below 1e-13 leaves its row:
// x0 = 1e-5 x1 makes 1e-9 x0 in row 1 an entry 1e-14 of x1.
TEST_F(EquationAggregator, EntriesScaledToNothingLeaveTheirRows) {
    make({{0, 0, 0}, {10, 100, 10}, {0, 0, 0}, "CCC", "=<<<", {0, 5, 100, 90},
          {{0, 0, 1e5}, {0, 1, -1}, {1, 0, 1e-9}, {1, 2, 1}, {2, 1, 1}, {3, 1, 1}}});
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(pm->col_len[0], -3);
    EXPECT_EQ(pm->row_len[1], 1);
    EXPECT_EQ(small_mip::coef(pm, 1, 1), 0.0);
    expect_activity_fresh(pm, env.get());
    small_mip::expect_consistent(pm);
}

// x - y = 0 records y = x; then x + y = 4 reads 2x = 4: x is fixed at 2,
// the row goes, and y follows x.
TEST_F(EquationAggregator, BothSidesOnOneColumnFixIt) {
    make({{0, 0}, {5, 5}, {1, 1}, "CC", "==", {0, 4},
          {{0, 0, 1}, {0, 1, -1}, {1, 0, 1}, {1, 1, 1}}});
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(out, 0);
    EXPECT_LT(pm->row_len[0], 0);
    EXPECT_LT(pm->row_len[1], 0);
    EXPECT_EQ(pm->col_lb[0], 2.0);
    EXPECT_EQ(pm->col_ub[0], 2.0);
    EXPECT_EQ(pm->col_len[1], -3);
    // Both costs at x = 2 are in the objective: x's in the constant, y's
    // on x.
    EXPECT_NEAR(pm->obj_constant + 2.0 * pm->col_obj[0], 4.0, 1e-12);
    small_mip::expect_consistent(pm);
}

// A column eliminated through a column that a later row eliminates: the
// first record is resolved through the second.
TEST_F(EquationAggregator, ChainsResolveToTheLastRepresentative) {
    // r0: x0 - x1 = 0 keeps x0 (first, equal lengths) and records x1 = x0;
    // r1: x2 - x0 = 1 keeps x2 (more entries) and records x0 = x2 - 1;
    // r2: x2 + x1 <= 9 keeps the others.
    make({{0, 0, 0}, {10, 10, 10}, {0, 0, 0}, "CCC", "==<<", {0, 1, 9, 8},
          {{0, 0, 1}, {0, 1, -1}, {1, 2, 1}, {1, 0, -1}, {2, 2, 1}, {2, 1, 1}, {3, 2, 1}}});
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(pm->col_len[0], -3);
    EXPECT_EQ(pm->col_len[1], -3);
    for (const OneTerm &t : one_term_records(pm)) {
        EXPECT_EQ(t.other, 2) << "column " << t.column;
        EXPECT_NEAR(t.coef, 1.0, 1e-12);
        EXPECT_NEAR(t.constant, -1.0, 1e-12);
    }
    // r2: x2 + (x2 - 1) <= 9 is 2 x2 <= 10.
    EXPECT_NEAR(small_mip::coef(pm, 2, 2), 2.0, 1e-12);
    EXPECT_NEAR(pm->row_rhs[2], 10.0, 1e-12);
    // x2 took over x0's bounds through x0 = x2 - 1: [1, 11] within [0, 10].
    EXPECT_EQ(pm->col_lb[2], 1.0);
    expect_activity_fresh(pm, env.get());
    small_mip::expect_consistent(pm);
}

// x + y + 10z = 10 with x, y in [0, 5] and z binary: x = 5 - 5z, y = 5 - 5z.
TEST_F(EquationAggregator, SwitchingRow) {
    struct Case {
        const char *what;
        Model model;
        size_t records;
        bool row_removed;
    };
    const Model base{{0, 0, 0}, {5, 5, 1}, {0, 0, 0}, "CCB", "=", {10},
                     {{0, 0, 1}, {0, 1, 1}, {0, 2, 10}}};
    Model off_middle = base;
    off_middle.rhs[0] = 9;
    Model wrong_coef = base;
    wrong_coef.entries[2].value = 8;
    wrong_coef.rhs[0] = 9;
    // -x + y - 10z = -10 (x at its lower bound when z = 0).
    Model mixed = base;
    mixed.entries[0].value = -1;
    mixed.entries[2].value = -10;
    mixed.rhs[0] = -5;
    const Case cases[] = {
        {"both columns follow z", base, 2, true},
        {"right-hand side off the middle", off_middle, 0, false},
        {"z's coefficient is not half the range", wrong_coef, 0, false},
        {"mixed signs", mixed, 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_model_free(env.get(), &pm);
        make(c.model);
        ASSERT_EQ(run(), 0);
        EXPECT_EQ(out, 0);
        const std::vector<OneTerm> recs = one_term_records(pm);
        EXPECT_EQ(recs.size(), c.records);
        EXPECT_EQ(pm->row_len[0] < 0, c.row_removed);
        // Each recorded column takes its bounds at z = 0 and z = 1 and
        // keeps the row: check it at both values.
        for (const OneTerm &t : recs) {
            EXPECT_EQ(t.other, 2);
            const double at0 = t.constant, at1 = t.constant + t.coef;
            const double lb = c.model.lb[size_t(t.column)], ub = c.model.ub[size_t(t.column)];
            EXPECT_TRUE((at0 == lb && at1 == ub) || (at0 == ub && at1 == lb));
        }
        if (c.records == 2) {
            for (double z : {0.0, 1.0}) {
                double lhs = c.model.entries[2].value * z;
                for (const OneTerm &t : recs)
                    lhs += c.model.entries[size_t(t.column)].value * (t.constant + t.coef * z);
                EXPECT_NEAR(lhs, c.model.rhs[0], 1e-12) << "z = " << z;
            }
        }
        small_mip::expect_consistent(pm);
    }
}

// A switching row's column that already stands for another column (x0 =
// x3 with x3 in [0, 4]) cannot follow z to 5 when x3 cannot: it stays, and
// so does the row; x1 follows z.
TEST_F(EquationAggregator, SwitchingRowRespectsTheRepresentativesBounds) {
    make({{0, 0, 0, 0},
          {5, 5, 1, 4},
          {0, 0, 0, 0},
          "CCBC",
          "==<<",
          {0, 10, 20, 20},
          {{0, 3, -1}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {1, 2, 10}, {2, 3, 1}, {3, 3, 1}}});
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(pm->col_ub[3], 4.0);
    EXPECT_GE(pm->row_len[1], 0);
    bool x1_follows_z = false;
    for (const OneTerm &t : one_term_records(pm)) {
        if (t.column == 0) {
            EXPECT_EQ(t.other, 3);
            EXPECT_NEAR(t.coef, 1.0, 1e-12);
        }
        if (t.column == 1) x1_follows_z = t.other == 2;
    }
    EXPECT_TRUE(x1_follows_z);
    small_mip::expect_consistent(pm);
}

// Column roles: a quadratic objective column is eliminated only from mode 2
// on and never with KEST_PAR_PREQSUBST 0; a column of another structure
// never.
TEST_F(EquationAggregator, ModesAndColumnRoles) {
    struct Case {
        const char *what;
        uint32_t flags;  // of column 0 (the one that would go)
        int mode;
        int qsubst;
        bool substituted;
    };
    const Case cases[] = {
        {"no role, mode 0", 0, 0, -1, true},
        {"linear part of a quadratic constraint, mode 0", COLFLAG_QC_LIN, 0, -1, false},
        {"linear part of a quadratic constraint, mode 1", COLFLAG_QC_LIN, 1, -1, true},
        {"quadratic-constraint term, mode 1", COLFLAG_QC_QUAD, 1, -1, false},
        {"quadratic-constraint term, mode 2", COLFLAG_QC_QUAD, 2, -1, true},
        {"quadratic-constraint term, mode 2, no quadratic substitution", COLFLAG_QC_QUAD, 2, 0,
         false},
        {"general constraint, mode 2", COLFLAG_GENCON, 2, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_model_free(env.get(), &pm);
        // x - y = 0 with y longer, so x is the one that would go.
        make({{0, 0}, {10, 10}, {0, 0}, "CC", "=<", {0, 5}, {{0, 0, 1}, {0, 1, -1}, {1, 1, 1}}});
        env.get()->pv.KEST_PAR_PREQSUBST = c.qsubst;
        pm->col_flags[0] = c.flags;
        ASSERT_EQ(run(c.mode), 0);
        EXPECT_EQ(out, 0);
        EXPECT_EQ(pm->col_len[0] == -3, c.substituted);
        EXPECT_EQ(pm->row_len[0] < 0, c.substituted);
    }
}

TEST(PresolveSelfSubst, EquationsOnOneColumn) {
    struct Case {
        const char *what;
        char type;
        double lb, ub;
        double k, c;
        int out, resolved, gave_up;
        double value;  // the fixed value when resolved by a fixing
    };
    const Case cases[] = {
        {"x = -x + 4 fixes x at 2", 'C', 0, 5, -1, 4, 0, 1, 0, 2},
        {"x = -x + 3 over integers has no value", 'I', 0, 5, -1, 3, 3, 0, 0, 0},
        {"x = -x + 20 outside the bounds", 'C', 0, 5, -1, 20, 3, 0, 0, 0},
        {"x = x + 1 has no value", 'C', 0, 5, 1, 1, 3, 0, 0, 0},
        {"x = x + 1e-8: too little to tell", 'C', 0, 5, 1, 1e-8, 0, 0, 1, 0},
        {"x = 0.5 x + 1e-7: a tiny value gives up", 'C', 0, 5, 0.5, 1e-7, 0, 0, 1, 0},
        {"x = x: redundant", 'C', 0, 5, 1, 0, 0, 1, 0, -1},
        {"x = -x: x must be 0", 'C', -1, 5, -1, 0, 0, 1, 0, 0},
        {"x = -x with x at least 1", 'C', 1, 5, -1, 0, 3, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        defaults(env.get());
        PresolveModel *pm = small_mip::build(
            env.get(), {{c.lb, 0}, {c.ub, 10}, {0, 0}, std::string(1, c.type) + "C", "<", {10},
                        {{0, 0, 1}, {0, 1, 1}}});
        ASSERT_NE(pm, nullptr);
        int out = -1, resolved = -1, gave_up = -1;
        ASSERT_EQ(presolve_resolve_self_subst(pm, env.get(), 0, c.k, c.c, &out, &resolved,
                                              &gave_up),
                  0);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(resolved, c.resolved);
        EXPECT_EQ(gave_up, c.gave_up);
        if (c.resolved && c.value >= 0) {
            EXPECT_EQ(pm->col_lb[0], c.value);
            EXPECT_EQ(pm->col_ub[0], c.value);
            // The fixed column's entry left its row, the value moving into
            // the right-hand side.
            EXPECT_NEAR(pm->row_rhs[0], 10 - c.value, 1e-12);
        }
        if (c.out == 3) {
            EXPECT_EQ(pm->infeas.col, 0);
        }
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

// The pending rows only: of ten doubletons, the one marked changed goes.
TEST_F(EquationAggregator, PendingRowsOnly) {
    Model m;
    for (int32_t i = 0; i < 10; i++) {
        for (int k = 0; k < 2; k++) {
            m.lb.push_back(0);
            m.ub.push_back(10);
            m.obj.push_back(0);
            m.types += 'C';
        }
        m.sense += '=';
        m.rhs.push_back(0);
        m.entries.push_back({i, 2 * i, 1});
        m.entries.push_back({i, 2 * i + 1, -1});
    }
    make(m);
    PresolveWorklist *wl = pm->worklist;
    presolve_worklist_set_current(wl, 1);
    // The first reset arms the set, the second starts a round with nothing
    // pending; what is marked then shows after the third.
    presolve_reset_pending(wl, pm);
    presolve_reset_pending(wl, pm);
    presolve_mark_row(wl, 3);
    presolve_reset_pending(wl, pm);
    ASSERT_EQ(presolve_aggregate_pending_equalities(pm, env.get(), 0, &out), 0);
    EXPECT_EQ(out, 0);
    for (int32_t i = 0; i < 10; i++) EXPECT_EQ(pm->row_len[i] < 0, i == 3) << "row " << i;
}

TEST(EquationAggregatorMemory, AllocationFailureSweep) {
    // A doubleton, a chain and a switching row, with a second row seeing
    // every substitution.
    const Model m{{0, 0, 0, 0, 0, 0},
                  {10, 10, 10, 5, 5, 1},
                  {1, 2, 3, 0, 0, 1},
                  "CCCCCB",
                  "===<",
                  {0, 1, 10, 40},
                  {{0, 0, 1}, {0, 1, -1}, {1, 2, 1}, {1, 0, -1}, {2, 3, 1}, {2, 4, 1}, {2, 5, 10},
                   {3, 0, 1}, {3, 1, 1}, {3, 2, 1}, {3, 3, 1}, {3, 4, 1}, {3, 5, 1}}};
    small_mip::allocation_sweep(m, [](Env *env, PresolveModel *pm) {
        defaults(env);
        pm->settings.int_feas_tol = 1e-5;
        int out = 0;
        const int rc = presolve_aggregate_equation_map(pm, env, 0, pm->num_rows, nullptr, &out);
        EXPECT_EQ(out, 0);
        return rc;
    });
}

}  // namespace
