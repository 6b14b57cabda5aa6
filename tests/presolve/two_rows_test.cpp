// Two-row reductions of the main presolve loop on small working models
// whose result is derived by hand: partners made redundant, pairs that
// cannot hold together, bounds and coefficients tightened, the cases the
// pass must leave alone, the activity data left current, and an
// allocation-failure sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/mip/two_rows.h"
#include "small_mip_model.h"

namespace {

using small_mip::Model;

constexpr double INF = 1e30;

void defaults(Env *env) {
    env->pv.FeasibilityTol = 1e-6;
    env->pv.NumericFocus = 0;
}

struct CoefWant {
    int32_t row, col;
    double value;
};
struct BoundWant {
    int32_t col;
    double lb, ub;
};

struct Case {
    const char *what;
    Model model;
    int mode = 1;
    int numeric_focus = 0;
    int mip = 1;  // loaded by the main loop (full presolve)
    int status = 0;
    std::vector<int32_t> removed = {};
    std::vector<CoefWant> coefs = {};
    std::vector<double> rhs = {};  // expected right-hand sides (empty: unchanged)
    std::vector<BoundWant> bounds = {};
    int32_t infeas_row = -1, infeas_row2 = -1, infeas_col = -1;
};

// Binaries x, y, z, w (columns 0-3) and two rows.
Model binaries(const char *sense, std::vector<double> rhs, std::vector<small_mip::Entry> e) {
    return Model{{0, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}, "BBBB", sense, std::move(rhs),
                 std::move(e)};
}

std::vector<Case> cases() {
    std::vector<Case> c;
    // Under x + y + z <= 1 the part x + y of x + y + w <= 2 is at most 1.
    const Model redundant = binaries(
        "<<", {1, 2}, {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 0, 1}, {1, 1, 1}, {1, 3, 1}});
    c.push_back({"a partner that can no longer be violated goes", redundant});
    c.back().removed = {1};
    c.push_back({"the same without full presolve", redundant});
    c.back().mip = 0;
    c.back().removed = {1};
    // x + y + 2w <= 2: U' = 1, so w's coefficient drops to 1 and the
    // right-hand side to 1.
    const Model coef = binaries(
        "<<", {1, 2}, {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 0, 1}, {1, 1, 1}, {1, 3, 2}});
    c.push_back({"a binary's coefficient is tightened", coef});
    c.back().coefs = {{1, 3, 1}, {1, 0, 1}, {1, 1, 1}};
    c.back().rhs = {1, 1};
    c.push_back({"without full presolve no coefficient changes", coef});
    c.back().mip = 0;
    c.back().coefs = {{1, 3, 2}};
    c.back().rhs = {1, 2};
    // A negative coefficient of an integer at lower bound 0: x + y - 3w <= 0
    // under x + y <= 1 has U' = 1, so -3 becomes -1.
    c.push_back({"a negative coefficient is tightened",
                 Model{{0, 0, 0}, {1, 1, 4}, {0, 0, 0}, "BBI", "<<", {1, 0},
                       {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}, {1, 2, -3}}}});
    c.back().coefs = {{1, 2, -1}};
    c.back().rhs = {1, 0};
    // x + y = 1 and x + y + w = 3: the partner's largest activity is 2.
    c.push_back({"a pair that cannot hold together",
                 binaries("==", {1, 3},
                          {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}, {1, 3, 1}})});
    c.back().status = KSM_INFEASIBLE;
    c.back().infeas_row = 0;
    c.back().infeas_row2 = 1;
    // x + y + z <= 2 cannot bind x + y beyond its bounds.
    c.push_back({"a pivot row that does not bind the shared part",
                 binaries("<<", {2, 2},
                          {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 0, 1}, {1, 1, 1}, {1, 3, 1}})});
    c.push_back({"a pivot row with a tiny coefficient is skipped",
                 binaries("<<", {1, 2},
                          {{0, 0, 1}, {0, 1, 1}, {0, 2, 1e-7}, {1, 0, 1}, {1, 1, 1},
                           {1, 3, 1}})});
    // 1e6 x + 1e6 y + w <= 1e6 + 1 is redundant under x + y <= 1, but its
    // coefficients are 1e6 times the pivot row's.
    const Model scaled = binaries(
        "<<", {1, 1e6 + 1}, {{0, 0, 1}, {0, 1, 1}, {1, 0, 1e6}, {1, 1, 1e6}, {1, 3, 1}});
    c.push_back({"a badly scaled redundant partner goes by default", scaled});
    c.back().removed = {1};
    c.push_back({"a cautious NumericFocus keeps a badly scaled partner", scaled});
    c.back().numeric_focus = 1;
    // -x - y <= -1 (x + y >= 1) leaves x + y + w <= 2 room 1 for w.
    const Model ge{{0, 0, 0}, {1, 1, 5}, {0, 0, 0}, "BBC", "<<", {-1, 2},
                   {{0, 0, -1}, {0, 1, -1}, {1, 0, 1}, {1, 1, 1}, {1, 2, 1}}};
    c.push_back({"the partner's tighter minimum bounds its other column", ge});
    c.back().bounds = {{2, 0, 1}};
    c.push_back({"without full presolve no bound changes", ge});
    c.back().mip = 0;
    c.back().bounds = {{2, 0, 5}};
    Model ge_free = ge;
    ge_free.lb[2] = -INF;
    ge_free.ub[2] = INF;
    c.push_back({"the one infinite term of the partner gets the bound", ge_free});
    c.back().bounds = {{2, -INF, 1}};
    // x + y <= 1 forces w >= 2 in x + y + w = 3.
    c.push_back({"an equality partner's tighter maximum bounds its other column",
                 Model{{0, 0, 0}, {1, 1, 5}, {0, 0, 0}, "BBC", "<=", {1, 3},
                       {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}, {1, 2, 1}}}});
    c.back().bounds = {{2, 2, 5}};
    // With w >= 2 the equality itself gives x + y <= 1 and, as the next
    // pivot row, makes the first row redundant.
    c.back().removed = {0};
    // Under x + y >= 1, x + y + w <= 1.5 gives w <= 0.5 and x + y - w <= 0
    // gives w >= 1.
    c.push_back({"bounds of one pivot row that cross",
                 Model{{0, 0, 0}, {1, 1, 5}, {0, 0, 0}, "BBC", "<<<", {-1, 1.5, 0},
                       {{0, 0, -1}, {0, 1, -1}, {1, 0, 1}, {1, 1, 1}, {1, 2, 1}, {2, 0, 1},
                        {2, 1, 1}, {2, 2, -1}}}});
    c.back().status = KSM_INFEASIBLE;
    c.back().infeas_col = 2;
    // x + y + 5 w1 + 5 w2 <= 11 is redundant under x + y <= 1, but its
    // shared part spans only 2 of its activity range of 12.
    const Model wide{{0, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}, "BBCC", "<<", {1, 11},
                     {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}, {1, 2, 5}, {1, 3, 5}}};
    c.push_back({"mode 1 drops a partner whose shared part spans little", wide});
    c.push_back({"mode 2 keeps it", wide});
    c.back().mode = 2;
    c.back().removed = {1};
    // x + y + w1 + ... + w8 <= 9 is redundant under x + y <= 1; its row is
    // long beside the pivot's short columns, so its shared entries are
    // gathered through those columns.
    Model longer{{0, 0}, {1, 1}, {0, 0}, "BB", "<<", {1, 9}, {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}}};
    for (int32_t j = 2; j < 10; j++) {
        longer.lb.push_back(0);
        longer.ub.push_back(1);
        longer.obj.push_back(0);
        longer.types += 'B';
        longer.entries.push_back({1, j, 1});
    }
    c.push_back({"a long partner is found through the pivot's columns", longer});
    c.back().mode = 2;
    c.back().removed = {1};
    // With 9 w1 and right-hand side 10 the largest activity under x + y <= 1
    // exceeds the right-hand side by U' = 7: w1's coefficient becomes 7 and
    // the right-hand side 8.
    Model longer_coef = longer;
    longer_coef.entries[4].value = 9;
    longer_coef.rhs[1] = 10;
    c.push_back({"a long partner's coefficient is tightened", longer_coef});
    c.back().mode = 2;
    c.back().coefs = {{1, 2, 7}, {1, 3, 1}};
    c.back().rhs = {1, 8};
    return c;
}

TEST(TwoRows, PairsOfRows) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        defaults(env.get());
        env.get()->pv.NumericFocus = c.numeric_focus;
        PresolveModel *pm = small_mip::build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        pm->load.mip_presolve = c.mip;
        const int32_t m = int32_t(c.model.rhs.size());
        EXPECT_EQ(presolve_two_rows(pm, env.get(), nullptr, c.mode), c.status);
        if (c.status == KSM_INFEASIBLE) {
            EXPECT_EQ(pm->infeas.row, c.infeas_row);
            EXPECT_EQ(pm->infeas.aux[0], c.infeas_row2);
            EXPECT_EQ(pm->infeas.col, c.infeas_col);
        }
        int32_t gone = 0;
        for (int32_t r = 0; r < m; r++) {
            const bool want_gone =
                std::find(c.removed.begin(), c.removed.end(), r) != c.removed.end();
            EXPECT_EQ(pm->row_len[r] < 0, want_gone) << "row " << r;
            gone += pm->row_len[r] < 0;
        }
        EXPECT_EQ(pm->counts.rows_removed, gone);
        for (const CoefWant &w : c.coefs)
            EXPECT_DOUBLE_EQ(small_mip::coef(pm, w.row, w.col), w.value)
                << "row " << w.row << " column " << w.col;
        for (size_t r = 0; r < c.rhs.size(); r++) EXPECT_DOUBLE_EQ(pm->row_rhs[r], c.rhs[r]);
        for (const BoundWant &b : c.bounds) {
            EXPECT_DOUBLE_EQ(pm->col_lb[b.col], b.lb) << "column " << b.col;
            EXPECT_DOUBLE_EQ(pm->col_ub[b.col], b.ub) << "column " << b.col;
        }
        if (c.status == 0) {
            // The activity data must be those of the rows as they now stand.
            std::vector<double> min_gap(pm->row_min_gap, pm->row_min_gap + m),
                max_gap(pm->row_max_gap, pm->row_max_gap + m);
            std::vector<int32_t> min_inf(pm->row_min_inf, pm->row_min_inf + m),
                max_inf(pm->row_max_inf, pm->row_max_inf + m);
            presolve_compute_row_activity(pm, env.get(), 0, nullptr);
            for (int32_t r = 0; r < m; r++) {
                if (pm->row_len[r] < 0) continue;
                EXPECT_DOUBLE_EQ(pm->row_min_gap[r], min_gap[r]) << "row " << r;
                EXPECT_DOUBLE_EQ(pm->row_max_gap[r], max_gap[r]) << "row " << r;
                EXPECT_EQ(pm->row_min_inf[r], min_inf[r]) << "row " << r;
                EXPECT_EQ(pm->row_max_inf[r], max_inf[r]) << "row " << r;
            }
        }
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

// x + y <= 1 makes each of many rows x + y + w_k <= 2 redundant, but x
// and y are long columns: the cheap mode does not look through them, the
// wide one does.
TEST(TwoRows, LongColumnsAreSearchedInTheWideModeOnly) {
    const int32_t partners = 40;
    Model m{{0, 0}, {1, 1}, {0, 0}, "BB", "<", {1}, {{0, 0, 1}, {0, 1, 1}}};
    for (int32_t k = 0; k < partners; k++) {
        const int32_t row = k + 1, w = k + 2;
        m.lb.push_back(0);
        m.ub.push_back(1);
        m.obj.push_back(0);
        m.types += 'B';
        m.sense += '<';
        m.rhs.push_back(2);
        m.entries.push_back({row, 0, 1});
        m.entries.push_back({row, 1, 1});
        m.entries.push_back({row, w, 1});
    }
    for (const int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        presolve_test::BudgetEnv env;
        defaults(env.get());
        PresolveModel *pm = small_mip::build(env.get(), m);
        ASSERT_NE(pm, nullptr);
        EXPECT_EQ(presolve_two_rows(pm, env.get(), nullptr, mode), 0);
        EXPECT_EQ(pm->counts.rows_removed, mode == 1 ? 0 : partners);
        EXPECT_EQ(pm->row_len[0], 2);
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

TEST(TwoRows, RowsOfOneEntryAreNeverPaired) {
    presolve_test::BudgetEnv env;
    defaults(env.get());
    // x <= 0 would pin x in x + y <= 2, but a row of one entry is no pivot.
    const Model m{{0, 0}, {1, 1}, {0, 0}, "BB", "<<", {0, 2}, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}}};
    PresolveModel *pm = small_mip::build(env.get(), m);
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(presolve_two_rows(pm, env.get(), nullptr, 2), 0);
    EXPECT_EQ(pm->row_len[0], 1);
    EXPECT_EQ(pm->row_len[1], 2);
    EXPECT_EQ(pm->counts.bound_changes, 0);
    presolve_model_free(env.get(), &pm);
}

TEST(TwoRows, NonSharedEntriesSkipPivotAndDeadColumns) {
    const int32_t col_len[] = {1, 0, 2, 3, 1};
    const int32_t in_pivot[] = {1, 0, 0, 2, 0};
    const int32_t cols[] = {0, 1, 2, 3, 4};
    const double vals[] = {1, 2, 3, 4, 5};
    double out_vals[5];
    int32_t out_cols[5];
    const int32_t n = presolve_row_nonshared_entries(nullptr, col_len, 0, 5, cols, vals, in_pivot,
                                                     out_vals, out_cols);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(out_cols[0], 2);
    EXPECT_EQ(out_cols[1], 4);
    EXPECT_EQ(out_vals[0], 3);
    EXPECT_EQ(out_vals[1], 5);
}

TEST(TwoRows, AllocationFailures) {
    const Case all[] = {cases()[2], cases()[10]};
    for (const Case &c : all) {
        SCOPED_TRACE(c.what);
        small_mip::allocation_sweep(c.model, [](Env *env, PresolveModel *pm) {
            defaults(env);
            return presolve_two_rows(pm, env, nullptr, 1);
        });
    }
}

}  // namespace
