// The dominated-columns pass on small working models: which columns it
// fixes and where, the type and bound rules, the columns it leaves alone,
// and its behaviour when memory runs out.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "presolve/kernel/linked_purge.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/mip/dominated_cols.h"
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

struct Entry {
    int32_t row, col;
    double value;
};

struct Small {
    std::vector<double> lb, ub, obj;
    std::string types;
    std::vector<char> sense;
    std::vector<double> rhs;
    std::vector<Entry> entries;
    std::vector<uint32_t> flags;  // empty: all 0
};

void set_env(Env *env) {
    env->pv.FeasibilityTol = 1e-6;
    env->context.presolve_quiet = 1;
}

PresolveModel *build(Env *env, const Small &m) {
    PresolveModel *pm =
        presolve_test::make_model(env, int32_t(m.rhs.size()), int32_t(m.lb.size()));
    if (pm == nullptr) return nullptr;
    pm->load.mip_presolve = 1;
    EXPECT_EQ(0, env_array_resize(env, pm->col_type, pm->col_capacity));
    for (size_t j = 0; j < m.lb.size(); j++) {
        pm->col_lb[j] = m.lb[j];
        pm->col_ub[j] = m.ub[j];
        pm->col_obj[j] = m.obj[j];
        pm->col_type[j] = m.types[j];
        if (!m.flags.empty()) pm->col_flags[j] = m.flags[j];
    }
    for (size_t r = 0; r < m.rhs.size(); r++) {
        pm->row_sense[r] = m.sense[r];
        pm->row_rhs[r] = m.rhs[r];
    }
    for (const Entry &e : m.entries)
        EXPECT_EQ(0, presolve_insert_nonzero(env, pm, e.row, e.col, e.value, nullptr));
    presolve_compute_row_activity(pm, env, 0, nullptr);
    return pm;
}

// The columns the pass fixed (no entries left), with their bounds' value.
std::map<int32_t, double> fixed_cols(const PresolveModel *pm, const Small &m) {
    std::map<int32_t, double> fixed;
    for (int32_t j = 0; j < pm->num_cols; j++) {
        int32_t entries = 0;
        for (const Entry &e : m.entries) entries += e.col == j ? 1 : 0;
        if (entries > 0 && pm->col_len[j] <= 0) fixed[j] = pm->col_lb[j];
    }
    return fixed;
}

TEST(DominatedCols, FixesTheDominatedColumnAtItsBound) {
    struct Case {
        const char *what;
        Small model;
        std::map<int32_t, double> fixed;
    };
    // min x0 + x1 + 10 x2, x0 + x1 + x2 = 5, x0 + x1 - x3 <= 4: x0 and x1
    // are alike; x2 is free, x3 >= 0.
    auto alike = [](double ub) {
        return Small{{0, 0, -INF, 0},
                     {ub, ub, INF, INF},
                     {1, 1, 10, 0},
                     "CCCC",
                     {'=', '<'},
                     {5, 4},
                     {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 0, 1}, {1, 1, 1}, {1, 3, -1}},
                     {}};
    };
    // min x0 + x1 with x0 + x1 >= 2 (held as -x0 - x1 <= -2), the given
    // types and lower bound of x1.
    auto covering = [](const char *types, double lb1) {
        return Small{{0, lb1}, {INF, INF}, {1, 1}, types, {'<'}, {-2},
                     {{0, 0, -1}, {0, 1, -1}}, {}};
    };
    const Case cases[] = {
        // The tie is broken once: the first column is the dominated one
        // (it is the first seen as such), and its twin is left.
        {"identical continuous columns", covering("CC", 0), {{0, 0.0}}},
        // Only the continuous column may dominate: the integer one goes,
        // in either order.
        {"continuous before integer", covering("CI", 0), {{1, 0.0}}},
        {"integer before continuous", covering("IC", 0), {{0, 0.0}}},
        // x1 could be fixed only at -1e8.
        {"fixing bound too large", covering("CC", -1e8), {{0, 0.0}}},
        // The dominating x0 may grow for ever: x1 goes to 0.
        {"infinite upper bound of the dominating column", alike(INF), {{1, 0.0}}},
        // x0's upper bound of 10 binds and nothing implies it.
        {"finite upper bound that the rows do not imply", alike(10), {}},
        // min -x0 - x1 with x0 + x1 <= 2: the row implies x0 <= 2.
        {"implied upper bound of the dominating column",
         {{0, 0}, {10, 10}, {-1, -1}, "CC", {'<'}, {2}, {{0, 0, 1}, {0, 1, 1}}, {}},
         {{1, 0.0}}},
        // Every non-empty row an equality: the pass does nothing.
        {"equality rows only",
         {{0, 0}, {INF, INF}, {1, 1}, "CC", {'='}, {2}, {{0, 0, 1}, {0, 1, 1}}, {}},
         {}},
        // x0 and x1 share only an equality row; the inequality is x2's.
        {"no inequality row in common",
         {{0, 0, 0},
          {INF, INF, 5},
          {1, 1, 1},
          "CCC",
          {'=', '<'},
          {2, 3},
          {{0, 0, 1}, {0, 1, 1}, {1, 2, 1}},
          {}},
         {}},
        {"a flagged column takes no part",
         {{0, 0}, {INF, INF}, {1, 1}, "CC", {'<'}, {-2}, {{0, 0, -1}, {0, 1, -1}},
          {COLFLAG_KEEP, 0}},
         {}},
        // x1 costs more than x0 and helps less in both rows; the second
        // row implies x0 <= 8.
        {"cheaper and stronger column",
         {{0, 0}, {INF, 4}, {1, 2}, "CC", {'<', '<'}, {-2, 8},
          {{0, 0, -2}, {0, 1, -1}, {1, 0, 1}, {1, 1, 1}}, {}},
         {{1, 0.0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BudgetEnv env;
        set_env(env.get());
        PresolveModel *pm = build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        ASSERT_EQ(0, presolve_dominated_cols(pm, env.get(), nullptr));
        EXPECT_EQ(fixed_cols(pm, c.model), c.fixed);
        expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

// Rows of more than 50 entries: with many candidates in one batch on the
// row's own matrix, with few entry by entry.
TEST(DominatedCols, LongRowsOfTwins) {
    constexpr int32_t N = 60;
    struct Case {
        const char *what;
        double cost, coef, rhs, ub;
        int32_t flagged;  // columns past this one carry a flag
        int32_t fixed;    // columns fixed
        int32_t kept;     // the candidate left
    };
    const Case cases[] = {
        // min sum x with sum x >= 2: each twin is dominated by the next one
        // (second phase); the last one stays.
        {"covering row, one batch", 1.0, -1.0, -2.0, INF, N, N - 1, N - 1},
        // min -sum x with sum x <= 2: the first twin dominates the others
        // (first phase, its upper bound implied by the row).
        {"packing row, one batch", -1.0, 1.0, 2.0, 10.0, N, N - 1, 0},
        // Only three candidates in the long row: scanned entry by entry.
        {"few candidates", 1.0, -1.0, -2.0, INF, 3, 2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Small m;
        m.lb.assign(N, 0.0);
        m.ub.assign(N, c.ub);
        m.obj.assign(N, c.cost);
        m.types.assign(N, 'C');
        m.sense = {'<'};
        m.rhs = {c.rhs};
        m.flags.assign(N, 0);
        for (int32_t j = 0; j < N; j++) {
            m.entries.push_back({0, j, c.coef});
            if (j >= c.flagged) m.flags[size_t(j)] = COLFLAG_KEEP;
        }
        BudgetEnv env;
        set_env(env.get());
        PresolveModel *pm = build(env.get(), m);
        ASSERT_NE(pm, nullptr);
        ASSERT_EQ(0, presolve_dominated_cols(pm, env.get(), nullptr));
        const std::map<int32_t, double> fixed = fixed_cols(pm, m);
        EXPECT_EQ(int32_t(fixed.size()), c.fixed);
        EXPECT_EQ(fixed.count(c.kept), 0u);
        EXPECT_GT(pm->col_len[c.kept], 0);
        for (const auto &[j, v] : fixed) {
            EXPECT_LT(j, c.flagged);
            EXPECT_EQ(v, 0.0);
        }
        expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

TEST(DominatedCols, FixingsMoveIntoTheRightHandSides) {
    // min x0 + 2 x1, x0 + x1 >= 2, x1 in [1, 5]: x1 is fixed at 1 and
    // the row becomes -x0 <= -1.
    const Small m{{0, 1}, {INF, 5}, {1, 2}, "CC", {'<'}, {-2}, {{0, 0, -1}, {0, 1, -1}}, {}};
    BudgetEnv env;
    set_env(env.get());
    PresolveModel *pm = build(env.get(), m);
    ASSERT_NE(pm, nullptr);
    ASSERT_EQ(0, presolve_dominated_cols(pm, env.get(), nullptr));
    EXPECT_LE(pm->col_len[1], 0);
    EXPECT_EQ(pm->row_len[0], 1);
    EXPECT_DOUBLE_EQ(pm->row_rhs[0], -1.0);
    EXPECT_DOUBLE_EQ(pm->obj_constant, 2.0);
    presolve_model_free(env.get(), &pm);
}

TEST(DominatedCols, PairTestFollowsTheDefinition) {
    // Columns of one copy: c0 = (row0: 1, row1: 2), c1 = (row0: 1, row1: 3),
    // c2 = (row0: -1), c3 = (row2: 1) with row 2 an equality.
    BudgetEnv env;
    set_env(env.get());
    const Small m{{0, 0, 0, 0}, {9, 9, 9, 9}, {1, 1, -1, 1}, "CCCC", {'<', '<', '='},
                  {4, 4, 1}, {}, {}};
    PresolveModel *pm = build(env.get(), m);
    ASSERT_NE(pm, nullptr);
    const int32_t cols[4] = {0, 1, 2, 3};
    const int64_t start[5] = {0, 2, 4, 5, 6};
    const int32_t rows[6] = {0, 1, 0, 1, 0, 2};
    const double vals[6] = {1, 2, 1, 3, -1, 1};
    const uint32_t eq[4] = {0, 0, 0, 4}, pos[4] = {3, 3, 0, 0}, neg[4] = {0, 0, 1, 0};
    const DominanceColumns copy{4, cols, start, rows, vals, eq, pos, neg};
    std::vector<double> buffer(3, 7.0);
    struct Pair {
        int32_t j;
        double s;
        int32_t k;
        double t;
        int expected;
    };
    const Pair pairs[] = {
        {0, 1.0, 1, 1.0, 1},   // 1 <= 1, 2 <= 3, equal costs
        {1, 1.0, 0, 1.0, 0},   // 3 > 2
        {0, -1.0, 1, -1.0, 0}, // -1 <= -1 but -2 > -3
        {1, -1.0, 0, -1.0, 1},
        {2, -1.0, 0, 1.0, 1},  // 1 <= 1 in row 0, 0 <= 2 in row 1, cost 1 <= 1
        {2, -1.0, 1, -1.0, 0}, // cost 1 above -1
        {0, 1.0, 3, 1.0, 0},   // the equality rows differ
        {3, 1.0, 0, 1.0, 0},
    };
    for (const Pair &p : pairs) {
        SCOPED_TRACE(std::to_string(p.j) + " vs " + std::to_string(p.k));
        EXPECT_EQ(presolve_col_dominates(pm, &copy, p.j, p.s, p.k, p.t, buffer.data()),
                  p.expected);
    }
    presolve_model_free(env.get(), &pm);
}

TEST(DominatedCols, OutOfMemoryAtEveryAllocationIsReported) {
    const Small m{{0, 0, -INF, 0},
                  {INF, INF, INF, INF},
                  {1, 1, 10, 0},
                  "CCCC",
                  {'=', '<'},
                  {5, 4},
                  {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 0, 1}, {1, 1, 1}, {1, 3, -1}},
                  {}};
    bool finished = false;
    for (long k = 0; k < 200 && !finished; k++) {
        SCOPED_TRACE(k);
        BudgetEnv env;
        set_env(env.get());
        PresolveModel *pm = build(env.get(), m);
        ASSERT_NE(pm, nullptr);
        env.fail_after(k);
        const int rc = presolve_dominated_cols(pm, env.get(), nullptr);
        env.never_fail();
        if (rc == 0) {
            finished = true;
            EXPECT_LE(pm->col_len[1], 0);
        } else {
            EXPECT_EQ(rc, 10001);
        }
        expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
    EXPECT_TRUE(finished);
}

}  // namespace
