// The barrier's rows in the factor's order: a permutation and its inverse
// restore the model and the record exactly (the rows' scaling factors
// too), dense-column positions follow
// the permuted list, and the row-wise links find every entry's own value
// after the columns are sorted.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "barrier/barrier_row_order.h"
#include "barrier/barrier_setup.h"
#include "barrier/barrier_work.h"
#include "barrier_test_models_setup.h"
#include "factor_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"

namespace {

using factor_test::HookedEnv;
using setup_test::ModelSpec;
using setup_test::Row;

ModelSpec four_rows() {
    ModelSpec s;
    s.n = 4;
    s.obj = {1, 2, 3, 4};
    s.rows = {Row{{{0, 1.0}, {1, 2.0}}, '<', 1.0}, Row{{{1, 3.0}, {2, 4.0}, {3, 5.0}}, '=', 2.0},
              Row{{{0, 6.0}, {3, 7.0}}, '>', 3.0}, Row{{{2, 8.0}}, '<', 4.0}};
    return s;
}

// Every row-wise entry's link names the same row and value in the columns.
void expect_links(const Model *model, const BarrierWork *w) {
    const ModelData *d = model->data;
    const LinearMatrix &a = d->matrix;
    for (int32_t i = 0; i < d->num_constrs; i++)
        for (int64_t e = a.row_beg[i]; e < a.row_end[i]; e++) {
            const int64_t p = w->order.row_entry_pos[e];
            const int32_t j = a.row_col[e];
            ASSERT_GE(p, a.col_beg[j]);
            ASSERT_LT(p, a.col_beg[j] + a.col_len[j]);
            EXPECT_EQ(a.row_ind[p], i);
            EXPECT_EQ(a.coef[p], a.row_coef[e]);
        }
}

class BarrierRowOrderTest : public setup_test::WorkTest {};

TEST_F(BarrierRowOrderTest, PermutationAndInverseRestoreEverything) {
    ASSERT_NO_FATAL_FAILURE(make(four_rows()));
    ModelData *d = model->data;
    const int32_t n = 4, m = 4;
    // An iterate and two dense entries (column 2 and column 0) behind the
    // rows, as the dense-column selection leaves them.
    for (int32_t j = 0; j < n + m; j++) {
        work->x[j] = 1.0 + j;
        work->z[j] = 10.0 + j;
    }
    for (int32_t i = 0; i < m; i++) work->y[i] = 100.0 + i;
    work->dense.count = 2;
    work->dense.list = static_cast<int32_t *>(env_malloc(model->env, 2 * sizeof(int32_t)));
    ASSERT_NE(work->dense.list, nullptr);
    int32_t *list = work->dense.list;
    list[0] = 2;
    list[1] = 0;
    work->dense.pos[2] = 0;
    work->dense.pos[0] = 1;
    const int64_t nnz = d->matrix.col_beg[n - 1] + d->matrix.col_len[n - 1];
    const std::vector<int32_t> ind(d->matrix.row_ind, d->matrix.row_ind + nnz);
    const std::vector<double> rhs(d->lin.rhs, d->lin.rhs + m), wrhs(work->lp.rhs, work->lp.rhs + m);
    const std::vector<char> sense(d->lin.sense, d->lin.sense + m);
    // Row factors (the record frees them), distinct so that their places
    // show.
    if (work->lp.row_scale == nullptr)
        work->lp.row_scale = static_cast<double *>(env_malloc(model->env, size_t(m) * sizeof(double)));
    ASSERT_NE(work->lp.row_scale, nullptr);
    for (int32_t i = 0; i < m; i++) work->lp.row_scale[i] = 0.5 + i;
    const std::vector<double> x(work->x, work->x + n + m), z(work->z, work->z + n + m), y(work->y, work->y + m);

    const int32_t perm[] = {2, 0, 3, 1, 5, 4};
    std::vector<double> scratch(8);
    barrier_permute_rows(model, work, perm, scratch.data());
    for (int32_t i = 0; i < m; i++) {
        EXPECT_EQ(d->lin.rhs[perm[i]], rhs[size_t(i)]);
        EXPECT_EQ(d->lin.sense[perm[i]], sense[size_t(i)]);
        EXPECT_EQ(work->lp.rhs[perm[i]], wrhs[size_t(i)]);
        EXPECT_EQ(work->lp.row_scale[perm[i]], 0.5 + i);
        EXPECT_EQ(work->y[perm[i]], y[size_t(i)]);
        EXPECT_EQ(work->x[n + perm[i]], x[size_t(n + i)]);
        EXPECT_EQ(work->z[n + perm[i]], z[size_t(n + i)]);
    }
    for (int32_t j = 0; j < n; j++) EXPECT_EQ(work->x[j], x[size_t(j)]);
    for (size_t p = 0; p < ind.size(); p++) EXPECT_EQ(d->matrix.row_ind[p], perm[ind[p]]);
    // The list's entries swapped places, and their positions with them.
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(list[1], 2);
    EXPECT_EQ(work->dense.pos[0], 0);
    EXPECT_EQ(work->dense.pos[2], 1);
    EXPECT_EQ(d->matrix.row_beg, nullptr);

    ASSERT_EQ(barrier_link_row_entries(model, work), 0);
    ASSERT_NO_FATAL_FAILURE(expect_links(model, work));

    int32_t inverse[6];
    for (int32_t i = 0; i < 6; i++) inverse[perm[i]] = i;
    barrier_permute_rows(model, work, inverse, scratch.data());
    for (int32_t i = 0; i < m; i++) {
        EXPECT_EQ(d->lin.rhs[i], rhs[size_t(i)]);
        EXPECT_EQ(d->lin.sense[i], sense[size_t(i)]);
        EXPECT_EQ(work->lp.rhs[i], wrhs[size_t(i)]);
        EXPECT_EQ(work->lp.row_scale[i], 0.5 + i);
        EXPECT_EQ(work->y[i], y[size_t(i)]);
    }
    for (int32_t j = 0; j < n + m; j++) {
        EXPECT_EQ(work->x[j], x[size_t(j)]);
        EXPECT_EQ(work->z[j], z[size_t(j)]);
    }
    EXPECT_EQ(list[0], 2);
    EXPECT_EQ(work->dense.pos[2], 0);
    EXPECT_EQ(work->dense.pos[0], 1);
    // The columns were sorted by the links; each holds its rows again, with
    // their values.
    ASSERT_EQ(barrier_link_row_entries(model, work), 0);
    ASSERT_NO_FATAL_FAILURE(expect_links(model, work));
    for (size_t p = 0; p < ind.size(); p++) EXPECT_EQ(d->matrix.row_ind[p], ind[p]);
}

// A column whose rows are stored in descending order is sorted with its
// values before the links are made; a model without rows has no links.
TEST_F(BarrierRowOrderTest, DescendingColumnAndNoRows) {
    ASSERT_NO_FATAL_FAILURE(make(four_rows()));
    LinearMatrix &a = model->data->matrix;
    // Column 1 holds rows 0 and 1 (values 2 and 3): store them reversed.
    const int64_t b = a.col_beg[1];
    ASSERT_EQ(a.col_len[1], 2);
    std::swap(a.row_ind[b], a.row_ind[b + 1]);
    std::swap(a.coef[b], a.coef[b + 1]);
    ASSERT_EQ(barrier_link_row_entries(model, work), 0);
    EXPECT_EQ(a.row_ind[b], 0);
    EXPECT_EQ(a.coef[b], 2.0);
    ASSERT_NO_FATAL_FAILURE(expect_links(model, work));

    ModelSpec none;
    none.n = 2;
    KSMmodel *empty = setup_test::build_model(env, none);
    ASSERT_NE(empty, nullptr);
    BarrierWork *w = setup_test::make_work(empty);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(barrier_link_row_entries(empty, w), 0);
    EXPECT_EQ(w->order.row_entry_pos, nullptr);
    barrier_work_free(empty->env, w);
    KSMfreemodel(empty);
}

// Every allocation of the links failing in turn: 10001, no links, nothing
// leaked; the next call links every entry.
TEST(BarrierRowOrderAllocation, FailureSweep) {
    for (long budget = 0;; budget++) {
        HookedEnv h;
        ASSERT_EQ(KSMstartenv(h.env()), 0);
        h.env()->pv.OutputFlag = 0;
        KSMmodel *mdl = setup_test::build_model(h.env(), four_rows());
        ASSERT_NE(mdl, nullptr);
        BarrierWork *w = setup_test::make_work(mdl);
        ASSERT_NE(w, nullptr);
        const long before = h.live();
        h.fail_after(budget);
        const int rc = barrier_link_row_entries(mdl, w);
        h.never_fail();
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "budget " << budget;
        if (rc != 0) {
            EXPECT_EQ(w->order.row_entry_pos, nullptr);
            EXPECT_EQ(h.live(), before) << "budget " << budget;
            ASSERT_EQ(barrier_link_row_entries(mdl, w), 0);
        }
        ASSERT_NO_FATAL_FAILURE(expect_links(mdl, w));
        barrier_work_free(mdl->env, w);
        KSMfreemodel(mdl);
        if (rc == 0) break;
    }
}

}  // namespace
