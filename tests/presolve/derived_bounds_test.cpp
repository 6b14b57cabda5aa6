// Derived bounds: a column removed with its rows when some value inside its
// bounds satisfies them all whatever the other columns do, the objective
// moved through an equality row first, the limits of the enumeration, the
// replay that recovers the column's value, and memory failures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/lp/derived_bounds.h"
#include "presolve/postsolve/postsolve_lp.h"
#include "presolve/postsolve/reduction_records.h"
#include "presolve_test_env.h"
#include "runtime/errors.h"

namespace {

using presolve_test::BudgetEnv;

constexpr double INF = 1e30;

using Lp = presolve_test::DenseLp;

PresolveModel *load(Env *env, const Lp &lp) { return presolve_test::load_dense_lp(env, lp); }

class DerivedBoundsTest : public ::testing::Test {
protected:
    void TearDown() override { presolve_model_free(env.get(), &pm); }
    PresolveModel *make(const Lp &lp) {
        presolve_model_free(env.get(), &pm);
        pm = load(env.get(), lp);
        return pm;
    }
    // The REDREC_CRUSH records of column j.
    int32_t crush_records(int32_t j) const {
        int32_t n = 0;
        for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next)
            n += r->type == REDREC_CRUSH && redrec_payload<RedCrush>(r)->column == j;
        return n;
    }
    BudgetEnv env;
    PresolveModel *pm = nullptr;
};

// n two-sided neighbours x_k in [0, 1] of w in [0, 1000]: w + sum x <= 100
// and w - sum x <= 100 always leave room for w.
Lp two_sided(int32_t n) {
    Lp lp;
    lp.lb.assign(size_t(n) + 1, 0.0);
    lp.ub.assign(size_t(n) + 1, 1.0);
    lp.ub[0] = 1000.0;
    lp.obj.assign(size_t(n) + 1, 0.0);
    std::vector<double> a(size_t(n) + 1, 1.0), b(size_t(n) + 1, -1.0);
    b[0] = 1.0;
    lp.rows = {a, b};
    lp.sense = {'<', '<'};
    lp.rhs = {100, 100};
    return lp;
}

struct DerivedCase {
    std::string what;
    Lp lp;
    bool removed;  // column 0 goes with its rows
};

TEST_F(DerivedBoundsTest, ColumnsGoWithTheirRowsExactlyWhenTheRowsAlwaysLeaveRoom) {
    const std::vector<DerivedCase> cases = {
        {"x + w <= 12 with x in [0, 5] leaves w at least 7",
         {{0, 0}, {10, 5}, {0, 0}, {{1, 1}}, {'<'}, {12}},
         true},
        {"x in [0, 15] can push w below 0",
         {{0, 0}, {10, 15}, {0, 0}, {{1, 1}}, {'<'}, {12}},
         false},
        {"a cost without an equality row keeps the column",
         {{0, 0}, {10, 5}, {1, 0}, {{1, 1}}, {'<'}, {12}},
         false},
        {"w <= x and w >= x - 0.5 meet for every x",
         {{0, 0}, {10, 1}, {0, 0}, {{1, -1}, {-1, 1}}, {'<', '<'}, {0, 0.5}},
         true},
        {"w <= x and w >= 1 - x part at x = 0",
         {{0, 0}, {10, 1}, {0, 0}, {{1, -1}, {-1, -1}}, {'<', '<'}, {0, -1}},
         false},
        {"an unbounded neighbour on the worst side keeps the column",
         {{0, 0}, {10, INF}, {0, 0}, {{1, 1}}, {'<'}, {12}},
         false},
        {"an unbounded neighbour on the harmless side does not",
         {{0, -INF}, {10, 0}, {0, 0}, {{1, 1}}, {'<'}, {12}},
         true},
        {"w >= 1.5x - 1 and w = (14 + 0.5x) / 3 meet at x = 0 and part as x grows",
         {{2, 0}, {INF, INF}, {0, 0}, {{-1, 1.5}, {3, -0.5}}, {'<', '='}, {1, 14}},
         false},
        {"w >= x - 5 and w <= x + 3 stay 8 apart however large x grows",
         {{0, 0}, {INF, INF}, {0, 0}, {{-1, 1}, {1, -1}}, {'<', '<'}, {5, 3}},
         true},
        {"w >= x - 5 and w <= 0.5x + 3 part as x grows",
         {{0, 0}, {INF, INF}, {0, 0}, {{-1, 1}, {1, -0.5}}, {'<', '<'}, {5, 3}},
         false},
        {"w >= -x - 5 and w <= 3 - 0.5x part as a free x falls",
         {{-INF, -INF}, {INF, INF}, {0, 0}, {{-1, -1}, {1, 0.5}}, {'<', '<'}, {5, 3}},
         false},
        {"a free w in one equality row with a free neighbour",
         {{-INF, -INF}, {INF, INF}, {0, 0}, {{1, 1}}, {'='}, {3}},
         true},
        {"eight two-sided neighbours are enumerated", two_sided(8), true},
        {"nine two-sided neighbours are too many", two_sided(9), false},
    };
    for (const DerivedCase &c : cases) {
        ASSERT_NE(make(c.lp), nullptr) << c.what;
        ASSERT_EQ(presolve_derived_bounds(pm, env.get()), 0) << c.what;
        if (c.removed) {
            EXPECT_EQ(pm->col_len[0], -2) << c.what;
            EXPECT_EQ(pm->counts.cols_removed, 1) << c.what;
            EXPECT_EQ(pm->counts.rows_removed, pm->num_rows) << c.what;
            for (int32_t i = 0; i < pm->num_rows; i++) EXPECT_EQ(pm->row_len[i], -1) << c.what;
            for (int32_t j = 1; j < pm->num_cols; j++) EXPECT_EQ(pm->col_len[j], 0) << c.what;
            EXPECT_EQ(crush_records(0), 1) << c.what;
        } else {
            // Another column may go with the rows; column 0 stays.
            EXPECT_GE(pm->col_len[0], 0) << c.what;
            EXPECT_EQ(crush_records(0), 0) << c.what;
        }
    }
}

// The replay of the record: the column's value from the stored rows at the
// neighbours' values, and the pivot row's dual that carries its cost.
struct Replay {
    std::vector<double> x, s, d, y;
    LpReplayVectors v{};
    Replay(int32_t n, int32_t m) : x(size_t(n)), s(size_t(m)), d(size_t(n)), y(size_t(m)) {
        v.n = n;
        v.m = m;
        v.x = x.data();
        v.s = s.data();
        v.d = d.data();
        v.y = y.data();
        v.inf_bound = INF;
    }
};

TEST_F(DerivedBoundsTest, TheCostMovesThroughTheEqualityRowAndPostsolveRecoversTheColumn) {
    // min 2w + x with x + 2w = 4, w in [0, 10], x in [0, 1]: w = (4 - x) / 2.
    ASSERT_NE(make({{0, 0}, {10, 1}, {2, 1}, {{2, 1}}, {'='}, {4}}), nullptr);
    ASSERT_EQ(presolve_derived_bounds(pm, env.get()), 0);
    ASSERT_EQ(pm->col_len[0], -2);
    EXPECT_DOUBLE_EQ(pm->col_obj[0], 0.0);
    // 2w = 4 - x: x's cost falls by 1, the constant gains 4.
    EXPECT_DOUBLE_EQ(pm->col_obj[1], 0.0);
    EXPECT_DOUBLE_EQ(pm->obj_constant, 4.0);
    ASSERT_NE(pm->reductions.records, nullptr);
    ASSERT_EQ(pm->reductions.records->type, REDREC_CRUSH);
    ASSERT_EQ(crush_records(0), 1);
    for (const double xv : {0.0, 0.25, 1.0}) {
        Replay r(pm->num_cols, pm->num_rows);
        r.x[1] = xv;
        uncrush_lp_record(pm->reductions.records, &r.v);
        EXPECT_NEAR(r.x[0], (4.0 - xv) / 2.0, 1e-12) << xv;
        // The row's dual makes w's reduced cost 2 - 2 y zero.
        EXPECT_NEAR(r.y[0], 1.0, 1e-12) << xv;
    }
}

TEST_F(DerivedBoundsTest, PostsolvePutsTheColumnBetweenItsRows) {
    // w <= x and w >= x - 0.5 over x in [0, 1], w in [0, 10].
    ASSERT_NE(make({{0, 0}, {10, 1}, {0, 0}, {{1, -1}, {-1, 1}}, {'<', '<'}, {0, 0.5}}), nullptr);
    ASSERT_EQ(presolve_derived_bounds(pm, env.get()), 0);
    ASSERT_EQ(pm->col_len[0], -2);
    for (const double xv : {0.0, 0.3, 1.0}) {
        Replay r(pm->num_cols, pm->num_rows);
        r.x[1] = xv;
        uncrush_lp_record(pm->reductions.records, &r.v);
        const double w = r.x[0];
        EXPECT_LE(w - xv, 1e-9) << xv;
        EXPECT_LE(-w + xv, 0.5 + 1e-9) << xv;
        EXPECT_GE(w, -1e-9) << xv;
        EXPECT_LE(w, 10 + 1e-9) << xv;
    }
}

TEST_F(DerivedBoundsTest, FlaggedColumnsAndTheLinkedFormAreLeftAlone) {
    const Lp lp = {{0, 0}, {10, 5}, {0, 0}, {{1, 1}}, {'<'}, {12}};
    ASSERT_NE(make(lp), nullptr);
    pm->col_flags[0] = COLFLAG_SOS1;
    pm->col_flags[1] = COLFLAG_SOS1;
    ASSERT_EQ(presolve_derived_bounds(pm, env.get()), 0);
    EXPECT_EQ(pm->col_len[0], 1);
    ASSERT_NE(make(lp), nullptr);
    pm->arr.mode = 0;
    ASSERT_EQ(presolve_derived_bounds(pm, env.get()), 0);
    EXPECT_EQ(pm->col_len[0], 1);
}

TEST_F(DerivedBoundsTest, FailsCleanlyWhenMemoryRunsOut) {
    const Lp lp = {{0, 0}, {10, 1}, {2, 1}, {{2, 1}}, {'='}, {4}};
    for (long budget = 0;; budget++) {
        ASSERT_NE(make(lp), nullptr);
        env.fail_after(budget);
        const int rc = presolve_derived_bounds(pm, env.get());
        env.never_fail();
        if (rc == 0) {
            EXPECT_EQ(pm->col_len[0], -2);
            break;
        }
        ASSERT_EQ(rc, ERR_OUT_OF_MEMORY) << budget;
        // The column and its cost stay as they were.
        EXPECT_EQ(pm->col_len[0], 1) << budget;
        EXPECT_EQ(pm->col_obj[0], 2.0) << budget;
        EXPECT_EQ(pm->obj_constant, 0.0) << budget;
        EXPECT_EQ(pm->counts.rows_removed, 0) << budget;
        ASSERT_LT(budget, 100);
    }
}

}  // namespace
