// Column groups: columns of A with equal rows below the first row of more
// than four entries form groups no larger than the formation's buffers
// hold, only when they carry enough of the formation work; each panel lists the
// groups whose first member has rows in it.  Allocation failures leave a
// factor safe to free.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "barrier/barrier_work.h"
#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_symbolic.h"
#include "factor_test_env.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "barrier_work_builder.h"

namespace {

using factor_test::HookedEnv;

// A constraint matrix given by its columns' rows, as the data of a model.
struct Columns {
    std::vector<std::vector<int32_t>> cols;
    std::vector<int64_t> beg;
    std::vector<int32_t> len, rows;
    ModelData data{};
    void publish(int32_t m) {
        beg.clear();
        len.clear();
        rows.clear();
        for (const auto &c : cols) {
            beg.push_back(int64_t(rows.size()));
            len.push_back(int32_t(c.size()));
            rows.insert(rows.end(), c.begin(), c.end());
        }
        data.num_constrs = m;
        data.num_vars = int32_t(cols.size());
        data.num_nzs = int64_t(rows.size());
        data.matrix.col_beg = beg.data();
        data.matrix.col_len = len.data();
        data.matrix.row_ind = rows.data();
    }
};

// m = 300 rows: 50 singleton columns on rows 0 .. 49, `same` columns on
// rows 50 .. 169, and ten staggered columns of 30 rows each.
Columns grouped_matrix(int32_t same) {
    Columns c;
    for (int32_t i = 0; i < 50; i++) c.cols.push_back({i});
    std::vector<int32_t> block(120);
    std::iota(block.begin(), block.end(), 50);
    for (int32_t j = 0; j < same; j++) c.cols.push_back(block);
    for (int32_t j = 0; j < 10; j++) {
        std::vector<int32_t> r(30);
        std::iota(r.begin(), r.end(), 170 + 10 * j);
        c.cols.push_back(r);
    }
    c.publish(300);
    return c;
}

struct Analysed {
    BarrierWork *work = nullptr;
    CholeskyFactor *factor = nullptr;
};

// The symbolic analysis of A A^T in the identity order, then the rows of A
// renumbered to the factor's positions as the barrier does.
void analyse(HookedEnv &h, Columns &c, Analysed *out) {
    Env *env = h.env();
    const int32_t m = c.data.num_constrs;
    h.model()->data = &c.data;
    BarrierWork *w = barrier_test::zeroed_work(h.model());
    ASSERT_NE(w, nullptr);
    out->work = w;
    w->rows = w->rows_normal = m;
    w->cols = c.data.num_vars;
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(cholesky_factor_create(env, 0, m, &f), 0);
    out->factor = f;
    f->regular_dim = m;
    f->perm = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(m)));
    for (int32_t i = 0; i < m; i++) f->perm[i] = i;
    ASSERT_EQ(cholesky_symbolic(h.model(), barrier_test::normal_view(h.model(), w), f, nullptr), 0);
    for (auto &col : c.cols)
        for (int32_t &r : col) r = f->perm[r];
    c.publish(m);
}

void release(HookedEnv &h, Analysed &a) {
    cholesky_factor_free(h.env(), a.factor);
    barrier_work_free(h.env(), a.work);
    h.model()->data = nullptr;
}

// 120 equal columns: every one of them in exactly one group, no other
// column grouped, and no group larger than the formation holds.
TEST(ColumnGroups, EqualColumnsFormGroupsCoveringEachOnce) {
    HookedEnv h;
    Columns c = grouped_matrix(120);
    Analysed a;
    ASSERT_NO_FATAL_FAILURE(analyse(h, c, &a));
    const CholeskyFactor *f = a.factor;
    const double cost_before = f->factor_cost_serial;
    ASSERT_EQ(cholesky_column_groups(h.model(), barrier_test::normal_view(h.model(), a.work), a.factor), 0);
    const int32_t groups = f->group_count;
    ASSERT_GE(groups, 1);
    int32_t at = 0;
    for (int32_t g = 0; g < groups; g++) {
        EXPECT_EQ(f->group_ptr[g], at) << "group " << g;
        EXPECT_GE(f->group_size[g], 1) << "group " << g;
        EXPECT_LE(f->group_size[g], CHOLESKY_GROUP_MEMBERS_MAX) << "group " << g;
        at += f->group_size[g];
    }
    EXPECT_EQ(at, 120);
    EXPECT_EQ(f->group_rows_max, 120);
    const double formation = 120.0 * 120 * 120 + 50 + 10 * 900;
    EXPECT_DOUBLE_EQ(f->group_share, 120.0 * 120 * 120 / formation);
    EXPECT_NE(f->factor_cost_serial, cost_before);
    // The first row with more than four entries, in factor positions.
    std::vector<int32_t> row_len(300, 0);
    for (const auto &col : c.cols)
        for (int32_t r : col) row_len[size_t(r)]++;
    int32_t e = 0;
    while (row_len[size_t(e)] <= 4) e++;
    std::set<int32_t> members;
    for (int32_t g = 0; g < groups; g++)
        for (int32_t i = f->group_ptr[g]; i < f->group_ptr[g] + f->group_size[g]; i++) {
            const int32_t j = f->group_cols[i];
            EXPECT_TRUE(j >= 50 && j < 170) << "column " << j << " is not one of the equal ones";
            EXPECT_TRUE(members.insert(j).second) << "column " << j << " in two groups";
        }
    EXPECT_EQ(members.size(), 120u);
    for (int32_t j = 0; j < int32_t(c.cols.size()); j++)
        EXPECT_EQ(f->group_first_row[j], members.count(j) ? e : 300) << "column " << j;
    // Panel lists: every group once in each panel holding its rows >= e.
    for (int32_t p = 0; p < f->dim; p++) {
        std::multiset<int32_t> listed(f->panel_groups + f->panel_groups_ptr[p],
                                      f->panel_groups + f->panel_groups_ptr[p + 1]);
        std::set<int32_t> want;
        if (f->panel_map[p] > 0)
            for (int32_t g = 0; g < groups; g++) {
                const int32_t lead = f->group_cols[f->group_ptr[g]];
                for (int32_t r : c.cols[size_t(lead)])
                    if (r >= e && r >= p && r < p + f->panel_map[p]) want.insert(g);
            }
        EXPECT_EQ(std::multiset<int32_t>(want.begin(), want.end()), listed) << "panel " << p;
    }
    release(h, a);
}

// Too few equal columns (a run under 10), or too little of the formation
// in them: no groups.
TEST(ColumnGroups, NoGroupsWhereTheyWouldNotPay) {
    for (int32_t same : {9, 40}) {
        SCOPED_TRACE("equal columns " + std::to_string(same));
        HookedEnv h;
        Columns c = grouped_matrix(same);
        Analysed a;
        ASSERT_NO_FATAL_FAILURE(analyse(h, c, &a));
        ASSERT_EQ(cholesky_column_groups(h.model(), barrier_test::normal_view(h.model(), a.work), a.factor), 0);
        EXPECT_EQ(a.factor->group_count, 0);
        EXPECT_EQ(a.factor->group_share, 0.0);
        release(h, a);
    }
}

TEST(ColumnGroups, FailureAtAnyAllocationLeavesAFactorSafeToFree) {
    bool made = false;
    for (long budget = 0; !made; budget++) {
        HookedEnv h;
        const long before = h.live();
        Columns c = grouped_matrix(120);
        Analysed a;
        ASSERT_NO_FATAL_FAILURE(analyse(h, c, &a));
        h.fail_after(budget);
        const int rc = cholesky_column_groups(h.model(), barrier_test::normal_view(h.model(), a.work), a.factor);
        h.never_fail();
        made = rc == 0;
        if (!made) {
            EXPECT_EQ(rc, ERR_OUT_OF_MEMORY);
            EXPECT_EQ(a.factor->group_count, 0);
        }
        release(h, a);
        EXPECT_EQ(h.live(), before) << "budget " << budget;
    }
}

}  // namespace
