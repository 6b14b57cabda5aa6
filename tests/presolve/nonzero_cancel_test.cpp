// Nonzero cancellation on small working models: which rows and columns
// are combined, the matrix and right-hand sides that result, the records
// that postsolve reads, and the behaviour when memory runs out.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "presolve/kernel/row_col_tests.h"
#include "presolve/sparsify/nonzero_cancel.h"
#include "presolve/kernel/linked_purge.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/postsolve/reduction_records.h"
#include "presolve/kernel/row_activity.h"
#include "presolve_test_env.h"
#include "runtime/env_array.h"

namespace {

using presolve_test::BudgetEnv;

constexpr double INF = 1e30;

// The linked form's invariants, checked after the full purge that makes
// the nonzero count exact.
void expect_consistent(PresolveModel *pm) {
    presolve_purge_deleted_nonzeros(pm, 1);
    presolve_test::expect_linked_form_consistent(pm);
}

// A model given by dense rows.
struct Dense {
    std::vector<double> lb, ub, obj;
    std::string types;
    std::vector<std::vector<double>> rows;
    std::vector<char> sense;
    std::vector<double> rhs;
};

void set_env(Env *env) {
    env->pv.FeasibilityTol = 1e-6;
    env->pv.KEST_PAR_PRECANCELSELECT = -1;
    env->context.presolve_quiet = 1;
}

PresolveModel *build(Env *env, const Dense &m) {
    const int32_t n = int32_t(m.lb.size()), rows = int32_t(m.rows.size());
    PresolveModel *pm = presolve_test::make_model(env, rows, n);
    if (pm == nullptr) return nullptr;
    pm->load.mip_presolve = 1;
    EXPECT_EQ(0, env_array_resize(env, pm->col_type, pm->col_capacity));
    for (int32_t j = 0; j < n; j++) {
        pm->col_lb[j] = m.lb[j];
        pm->col_ub[j] = m.ub[j];
        pm->col_obj[j] = m.obj[j];
        pm->col_type[j] = m.types[j];
    }
    for (int32_t i = 0; i < rows; i++) {
        pm->row_sense[i] = m.sense[i];
        pm->row_rhs[i] = m.rhs[i];
        for (int32_t j = 0; j < n; j++) {
            if (m.rows[i][j] == 0.0) continue;
            EXPECT_EQ(0, presolve_insert_nonzero(env, pm, i, j, m.rows[i][j], nullptr));
        }
    }
    presolve_compute_row_activity(pm, env, 0, nullptr);
    return pm;
}

// The live matrix as dense rows.
std::vector<std::vector<double>> dense_rows(const PresolveModel *pm) {
    std::vector<std::vector<double>> rows(size_t(pm->num_rows),
                                          std::vector<double>(size_t(pm->num_cols), 0.0));
    for (int32_t i = 0; i < pm->num_rows; i++)
        for (const PresolveNode *e = pm->row_head[i]; e != nullptr; e = e->next_in_row)
            if (e->column >= 0) rows[size_t(i)][size_t(e->column)] = e->value;
    return rows;
}

void expect_rows_near(const std::vector<std::vector<double>> &got,
                      const std::vector<std::vector<double>> &want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++)
        for (size_t j = 0; j < got[i].size(); j++)
            EXPECT_NEAR(got[i][j], want[i][j], 1e-12) << "entry (" << i << ", " << j << ")";
}

int count_records(const PresolveModel *pm, int32_t type) {
    int n = 0;
    for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next) n += r->type == type;
    return n;
}

TEST(NonzeroCancelRows, CombinesRowsWithAnEqualityRow) {
    struct Case {
        const char *what;
        Dense model;
        int mode;
        std::vector<std::vector<double>> rows;  // expected matrix
        std::vector<double> rhs;
    };
    const std::vector<double> lb4(4, 0.0), ub4(4, 10.0), c4(4, 1.0);
    auto with_second = [&](std::vector<double> second, double rhs) {
        return Dense{lb4, ub4, c4, "CCCC", {{1, 1, 1, 0}, second}, {'=', '<'}, {1, rhs}};
    };
    const Case cases[] = {
        // -2 times the equality: three entries go and w <= 3 is left.
        {"three entries cancel", with_second({2, 2, 2, 1}, 5), 2,
         {{1, 1, 1, 0}, {0, 0, 0, 1}}, {1, 3}},
        // Ratios 1 and 1 + 1e-9 are neither equal nor clearly apart.
        {"ambiguous ratios", with_second({-1, -1 - 1e-9, -1, 1}, 5), 2,
         {{1, 1, 1, 0}, {-1, -1 - 1e-9, -1, 1}}, {1, 5}},
        // 1 + 1e-6 is clearly larger than 1: the two equal ratios win.
        {"a clearly different ratio", with_second({-1, -1 - 1e-6, -1, 1}, 5), 2,
         {{1, 1, 1, 0}, {0, -1e-6, 0, 1}}, {1, 6}},
        {"multiplier too large", with_second({1500, 1500, 1500, 1}, 5), 2,
         {{1, 1, 1, 0}, {1500, 1500, 1500, 1}}, {1, 5}},
        {"multiplier too small", with_second({0.0005, 0.0005, 0.0005, 1}, 5), 2,
         {{1, 1, 1, 0}, {0.0005, 0.0005, 0.0005, 1}}, {1, 5}},
        // The row misses z: with the two-column search z becomes fill.
        {"one missing column in mode 2", with_second({2, 2, 0, 1}, 5), 2,
         {{1, 1, 1, 0}, {0, 0, -2, 1}}, {1, 3}},
        {"one missing column in mode 0", with_second({2, 2, 0, 1}, 5), 0,
         {{1, 1, 1, 0}, {2, 2, 0, 1}}, {1, 5}},
        // A pivot of two entries never allows a missing column.
        {"one missing column of a short pivot",
         Dense{lb4, ub4, c4, "CCCC", {{1, 1, 0, 0}, {2, 0, 0, 1}}, {'=', '<'}, {1, 5}}, 2,
         {{1, 1, 0, 0}, {2, 0, 0, 1}}, {1, 5}},
        // An inequality row is no pivot.
        {"inequality pivot",
         Dense{lb4, ub4, c4, "CCCC", {{1, 1, 1, 0}, {2, 2, 2, 1}}, {'<', '<'}, {1, 5}}, 2,
         {{1, 1, 1, 0}, {2, 2, 2, 1}}, {1, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BudgetEnv env;
        set_env(env.get());
        PresolveModel *pm = build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        ASSERT_EQ(0, presolve_cancel_rows(pm, env.get(), c.mode, nullptr));
        expect_rows_near(dense_rows(pm), c.rows);
        for (size_t i = 0; i < c.rhs.size(); i++) EXPECT_NEAR(pm->row_rhs[i], c.rhs[i], 1e-12);
        const bool combined = c.rows[1] != c.model.rows[1];
        EXPECT_EQ(count_records(pm, REDREC_SPARSIFY), combined ? 1 : 0);
        EXPECT_EQ(pm->counts.coef_changes, combined ? 1 : 0);
        expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

TEST(NonzeroCancelRows, RecordCarriesTheMultiplierForTheDuals) {
    BudgetEnv env;
    set_env(env.get());
    const Dense m{{0, 0, 0, 0}, {10, 10, 10, 10}, {1, 1, 1, 1}, "CCCC",
                  {{1, 1, 1, 0}, {2, 2, 2, 1}}, {'=', '<'}, {1, 5}};
    PresolveModel *pm = build(env.get(), m);
    ASSERT_NE(pm, nullptr);
    ASSERT_EQ(0, presolve_cancel_rows(pm, env.get(), 2, nullptr));
    ASSERT_NE(pm->reductions.records, nullptr);
    ASSERT_EQ(pm->reductions.records->type, REDREC_SPARSIFY);
    const auto *r = static_cast<const RedSparsify *>(pm->reductions.records->payload);
    // Row 1 became row 1 - 2 row 0: the dual of row 0 takes -2 times row
    // 1's.
    EXPECT_EQ(r->row1, 0);
    EXPECT_EQ(r->row2, 1);
    EXPECT_DOUBLE_EQ(r->mult, -2.0);
    // The activities were recomputed for the changed row: w <= 3 over
    // w in [0, 10].
    EXPECT_EQ(pm->row_max_inf[1], 0);
    EXPECT_DOUBLE_EQ(pm->row_max_gap[1], 7.0);
    presolve_model_free(env.get(), &pm);
}

TEST(NonzeroCancelRows, TheOtherSideOfARangedRowMovesWithIt) {
    // -4 <= 2x + 2y + 2z + w <= 5 with x + y + z = 1 becomes -6 <= w <= 3.
    BudgetEnv env;
    set_env(env.get());
    const Dense m{{0, 0, 0, 0}, {10, 10, 10, 10}, {1, 1, 1, 1}, "CCCC",
                  {{1, 1, 1, 0}, {2, 2, 2, 1}}, {'=', '<'}, {1, 5}};
    PresolveModel *pm = build(env.get(), m);
    ASSERT_NE(pm, nullptr);
    ASSERT_EQ(0, env_array_resize(env.get(), pm->ranges.rows, 1));
    ASSERT_EQ(0, env_array_resize(env.get(), pm->ranges.other, 1));
    pm->ranges.capacity = 1;
    pm->ranges.slots = 1;
    pm->ranges.rows[0] = 1;
    pm->ranges.other[0] = -4;
    ASSERT_EQ(0, presolve_cancel_rows(pm, env.get(), 2, nullptr));
    EXPECT_DOUBLE_EQ(pm->row_rhs[1], 3.0);
    EXPECT_DOUBLE_EQ(pm->ranges.other[0], -6.0);
    presolve_model_free(env.get(), &pm);
}

TEST(NonzeroCancelCols, NeedsANetGainAboveFour) {
    // x0 is free; x1, x2 (and x3) are multiples of it in both rows.
    auto model = [](int extra) {
        Dense m{{-INF, 0, 0, 0},
                {INF, 10, 10, 10},
                {1, 1, 1, 1},
                "CCCC",
                {{1, 2, 3, 0}, {1, 2, 3, 0}},
                {'<', '<'},
                {10, 12}};
        if (extra != 0) {
            m.rows[0][3] = 1;
            m.rows[1][3] = 1;
        }
        return m;
    };
    struct Case {
        const char *what;
        Dense model;
        int records;
    };
    const Case cases[] = {
        {"gain of four", model(0), 0},
        {"gain of six", model(1), 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BudgetEnv env;
        set_env(env.get());
        PresolveModel *pm = build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        ASSERT_EQ(0, presolve_cancel_cols(pm, env.get(), 2, nullptr));
        EXPECT_EQ(count_records(pm, REDREC_CANCEL), c.records);
        if (c.records == 0) {
            expect_rows_near(dense_rows(pm), c.model.rows);
        } else {
            // Only x0 is left in the rows; the costs took x0's multiples.
            expect_rows_near(dense_rows(pm), {{1, 0, 0, 0}, {1, 0, 0, 0}});
            EXPECT_DOUBLE_EQ(pm->col_obj[1], 1.0 - 2.0);
            EXPECT_DOUBLE_EQ(pm->col_obj[2], 1.0 - 3.0);
            EXPECT_DOUBLE_EQ(pm->col_obj[3], 1.0 - 1.0);
            EXPECT_LE(pm->col_lb[0], -INF);
            EXPECT_GE(pm->col_ub[0], INF);
            for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next) {
                const auto *p = static_cast<const RedCancel *>(r->payload);
                EXPECT_EQ(p->col_a, 0);
                EXPECT_DOUBLE_EQ(p->t, -c.model.rows[0][size_t(p->col_b)]);
                EXPECT_EQ(p->s, 1.0);
                EXPECT_EQ(p->c, 0.0);
            }
        }
        expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

TEST(NonzeroCancelCols, TheImpliedFreeColumnTakesTheShiftedBounds) {
    // x0 in [-30, 30] with x0 + x1 + x2 = 0 and x1, x2 in [0, 10]: the
    // equality implies both bounds of x0.  x0 = x0' - x1 - x2 cancels x1
    // and x2 in all three rows; x3 and x4 would bring fill into the
    // all-positive equality with a negative sign and stay.
    const Dense m{{-30, 0, 0, 0, 0},
                  {30, 10, 10, 10, 10},
                  {0, 1, 1, 1, 1},
                  "CCCCC",
                  {{1, 1, 1, 0, 0}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}},
                  {'=', '<', '<'},
                  {0, 40, 40}};
    BudgetEnv env;
    set_env(env.get());
    PresolveModel *pm = build(env.get(), m);
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(presolve_col_lb_free(pm, env.get(), 0, nullptr), 1);
    EXPECT_EQ(presolve_col_ub_free(pm, env.get(), 0, nullptr), 1);
    EXPECT_EQ(presolve_col_lb_free(pm, env.get(), 1, nullptr), 0);
    ASSERT_EQ(0, presolve_cancel_cols(pm, env.get(), 2, nullptr));
    EXPECT_EQ(count_records(pm, REDREC_CANCEL), 2);
    expect_rows_near(dense_rows(pm), {{1, 0, 0, 0, 0}, {1, 0, 0, 1, 1}, {1, 0, 0, 1, 1}});
    // x0' = x0 + x1 + x2 lies in [-30, 50].
    EXPECT_DOUBLE_EQ(pm->col_lb[0], -30.0);
    EXPECT_DOUBLE_EQ(pm->col_ub[0], 50.0);
    // The activities follow the new bounds: row 1's maximum is
    // 50 + 10 + 10 - 40.
    EXPECT_EQ(pm->row_max_inf[1], 0);
    EXPECT_DOUBLE_EQ(pm->row_max_gap[1], 30.0);
    expect_consistent(pm);
    presolve_model_free(env.get(), &pm);
}

TEST(NonzeroCancel, OutOfMemoryAtEveryAllocationIsReported) {
    const Dense rows_model{{0, 0, 0, 0}, {10, 10, 10, 10}, {1, 1, 1, 1}, "CCCC",
                           {{1, 1, 1, 0}, {2, 2, 0, 1}}, {'=', '<'}, {1, 5}};
    const Dense cols_model{{-INF, 0, 0, 0}, {INF, 10, 10, 10}, {1, 1, 1, 1}, "CCCC",
                           {{1, 2, 3, 1}, {1, 2, 3, 1}}, {'<', '<'}, {10, 12}};
    for (int row_mode = 0; row_mode <= 1; row_mode++) {
        SCOPED_TRACE(row_mode);
        bool finished = false;
        for (long k = 0; k < 300 && !finished; k++) {
            SCOPED_TRACE(k);
            BudgetEnv env;
            set_env(env.get());
            PresolveModel *pm = build(env.get(), row_mode != 0 ? rows_model : cols_model);
            ASSERT_NE(pm, nullptr);
            env.fail_after(k);
            const int rc = presolve_cancel(pm, env.get(), row_mode, 2, nullptr);
            env.never_fail();
            if (rc == 0) {
                finished = true;
                EXPECT_GT(pm->counts.coef_changes, 0);
            } else {
                EXPECT_EQ(rc, 10001);
            }
            expect_consistent(pm);
            presolve_model_free(env.get(), &pm);
        }
        EXPECT_TRUE(finished);
    }
}

}  // namespace
