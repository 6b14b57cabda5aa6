// The work record's links to the bound preparation and the dense-column
// selection: the kinds, ranges and free count written into the record, the
// lower-bound shift on the record's copies (same row activities and
// objective at every point), the dense selection stored and dropped, and
// allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "barrier/barrier_bounds.h"
#include "barrier/barrier_setup.h"
#include "barrier/barrier_work.h"
#include "barrier_test_models_setup.h"
#include "factor_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "test_env.h"

namespace {

using factor_test::HookedEnv;
using setup_test::ModelSpec;

constexpr double INF = 1e100;

// A cone (columns 0-1, head lower bound 0) and four columns: x2 in [1, 3],
// x3 in [2, inf), x4 and x5 free and alone in one row (no bound implied);
// rows x0 + x2 - x3 = 4, x1 - x3 <= 6, x4 - x5 = 0, x2 + x3 >= 1, none of
// which implies column 2's upper bound.
ModelSpec bounds_model() {
    ModelSpec s;
    s.n = 6;
    s.lb = {0.0, -INF, 1.0, 2.0, -INF, -INF};
    s.ub = {INF, INF, 3.0, INF, INF, INF};
    s.obj = {1.0, 0.0, 2.0, -1.0, 0.5, 0.0};
    s.rows = {{{{0, 1.0}, {2, 1.0}, {3, -1.0}}, '=', 4.0},
              {{{1, 1.0}, {3, -1.0}}, '<', 6.0},
              {{{4, 1.0}, {5, -1.0}}, '=', 0.0},
              {{{2, 1.0}, {3, 1.0}}, '>', 1.0}};
    s.cone_sizes = {2};
    return s;
}

class BarrierSetupFactorTest : public setup_test::WorkTest {};

TEST_F(BarrierSetupFactorTest, BoundSetupFillsTheRecord) {
    ASSERT_NO_FATAL_FAILURE(make(bounds_model()));
    ASSERT_EQ(barrier_bound_setup(model, work, nullptr), 0);
    // Columns: cone head and member (no explicit bound kinds), x2 both
    // bounds, x3 lower, x4 and x5 free; rows: equality, inequality,
    // equality, inequality.
    EXPECT_EQ(work->lp.col_kind[2], BARRIER_BOUND_BOTH);
    EXPECT_EQ(work->lp.col_kind[3], BARRIER_BOUND_LOWER);
    EXPECT_EQ(work->lp.col_kind[4], BARRIER_BOUND_NONE);
    EXPECT_EQ(work->lp.col_kind[5], BARRIER_BOUND_NONE);
    const uint8_t rows[] = {BARRIER_ROW_EQUALITY, BARRIER_ROW_INEQUALITY, BARRIER_ROW_EQUALITY,
                            BARRIER_ROW_INEQUALITY};
    for (int32_t i = 0; i < 4; i++) EXPECT_EQ(work->lp.col_kind[6 + i], rows[i]) << "row " << i;
    EXPECT_EQ(work->lp.n_free, 2);
    // The only finite upper bound is column 2's; it becomes the width.
    EXPECT_EQ(work->lp.ub_begin, 2);
    EXPECT_EQ(work->lp.ub_end, 3);
    EXPECT_EQ(work->lp.ub[2], 2.0);
    // No cone column has a lower bound that needs a slack.
    EXPECT_EQ(work->lp.lbslack_begin, work->lp.lbslack_end);
}

// After the shift every point x of the model and x' = x - l of the
// shifted problem give the same row residuals and the same objective.
TEST_F(BarrierSetupFactorTest, ShiftKeepsActivitiesAndObjective) {
    ModelSpec s = bounds_model();
    s.q = {{2, 2, 1.5}, {3, 3, 0.5}};  // diagonal: the linear part moves too
    ASSERT_NO_FATAL_FAILURE(make(s));
    ASSERT_EQ(barrier_bound_setup(model, work, nullptr), 0);
    const ModelData *d = model->data;
    const std::vector<double> rhs0(work->lp.rhs, work->lp.rhs + 4), obj0(work->lp.obj, work->lp.obj + 6);
    const std::vector<double> lb(d->lin.lb, d->lin.lb + 6);
    ASSERT_NE(work->lp.q_diag, nullptr);
    barrier_shift_lower_bounds(model, work);
    const double x[] = {2.0, 1.0, 1.5, 2.5, -3.0, 4.0};
    std::vector<double> xs(x, x + 6);
    for (int32_t j = 2; j < 6; j++)
        if (std::fabs(lb[size_t(j)]) < 1e30) xs[size_t(j)] -= lb[size_t(j)];
    auto activity = [&](const double *v, int32_t i) {
        double a = 0.0;
        for (int32_t j = 0; j < 6; j++)
            for (int64_t p = d->matrix.col_beg[j]; p < d->matrix.col_beg[j] + d->matrix.col_len[j]; p++)
                if (d->matrix.row_ind[p] == i) a += d->matrix.coef[p] * v[j];
        return a;
    };
    for (int32_t i = 0; i < 4; i++)
        EXPECT_NEAR(activity(x, i) - rhs0[size_t(i)], activity(xs.data(), i) - work->lp.rhs[i], 1e-12) << i;
    auto objective = [&](const double *v, const double *c, double constant) {
        double f = constant;
        for (int32_t j = 0; j < 6; j++) f += c[j] * v[j] + 0.5 * work->lp.q_diag[j] * v[j] * v[j];
        return f;
    };
    EXPECT_NEAR(objective(x, obj0.data(), 0.0), objective(xs.data(), work->lp.obj, work->lp.obj_const_q),
                1e-12);
    EXPECT_NE(work->lp.obj_const_q, 0.0);
}

// A model of at least 1000 rows, where the selection acts: a cone of
// columns 0-2 whose members take the even and the odd rows, columns 3 ..
// n-2 one per row, and column n-1 in every row.  With a length threshold of
// 700 the long column and the cone (all rows) are dense, the members (half
// the rows each) are not.
ModelSpec dense_model(int32_t m) {
    ModelSpec s;
    s.n = m + 4;
    s.lb.assign(size_t(s.n), 0.0);
    s.lb[1] = s.lb[2] = -INF;
    s.rows.resize(size_t(m));
    for (int32_t i = 0; i < m; i++) {
        auto &r = s.rows[size_t(i)];
        r.sense = '=';
        r.rhs = 1.0;
        r.terms = {{1 + i % 2, 0.5}, {3 + i, 1.0}, {m + 3, 1.0}};
    }
    s.rows[0].terms.push_back({0, 1.0});
    s.cone_sizes = {3};
    return s;
}

TEST_F(BarrierSetupFactorTest, NormalSetupStoresAndResetDropsTheSelection) {
    const int32_t m = 1200;
    ASSERT_NO_FATAL_FAILURE(make(dense_model(m)));
    model->env->pv.KEST_PAR_BARDENSETHRESH = 700;
    ASSERT_EQ(barrier_normal_setup(model, work, nullptr), 0);
    EXPECT_EQ(work->norms.norm_aux, 0.0);
    ASSERT_EQ(work->dense.count, 2);
    ASSERT_NE(work->dense.list, nullptr);
    const int32_t n = work->cols;
    EXPECT_GE(work->dense.pos[n - 1], 0);
    EXPECT_EQ(work->dense.list[work->dense.pos[n - 1]], n - 1);
    EXPECT_GE(work->cone.mark[0], 0);
    EXPECT_EQ(work->dense.list[work->cone.mark[0]], n + 0);
    for (int32_t j = 0; j < n - 1; j++) EXPECT_EQ(work->dense.pos[j], -1) << j;

    barrier_dense_reset(model, work);
    EXPECT_EQ(work->dense.list, nullptr);
    EXPECT_EQ(work->dense.count, 0);
    EXPECT_EQ(work->dense.aux, 0);
    EXPECT_EQ(work->cone.mark[0], -1);
    for (int32_t j = 0; j < n; j++) EXPECT_EQ(work->dense.pos[j], -1) << j;

    // Fewer than 1000 rows: nothing is dense.
    barrier_work_free(model->env, work);
    KSMfreemodel(model);
    ASSERT_NO_FATAL_FAILURE(make(dense_model(200)));
    model->env->pv.KEST_PAR_BARDENSETHRESH = 50;
    ASSERT_EQ(barrier_normal_setup(model, work, nullptr), 0);
    EXPECT_EQ(work->dense.count, 0);
    EXPECT_EQ(work->cone.mark[0], -1);
}

TEST_F(BarrierSetupFactorTest, MismatchedRecordsAreRefused) {
    ASSERT_NO_FATAL_FAILURE(make(bounds_model()));
    EXPECT_EQ(barrier_bound_setup(nullptr, work, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(barrier_normal_setup(model, nullptr, nullptr), ERR_NULL_ARGUMENT);
    work->rows = 3;
    EXPECT_EQ(barrier_bound_setup(model, work, nullptr), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(barrier_normal_setup(model, work, nullptr), ERR_INVALID_ARGUMENT);
    work->rows = 4;
}

// Allocation failures: the bound set-up leaves the record as it was, the
// normal set-up leaves no selection; nothing leaks.
TEST(BarrierSetupFactorAllocation, FailureSweeps) {
    for (int routine = 0; routine < 2; routine++) {
        for (long budget = 0;; budget++) {
            SCOPED_TRACE(testing::Message() << (routine == 0 ? "bound set-up" : "normal set-up")
                                            << ", budget " << budget);
            HookedEnv h;
            ASSERT_EQ(KSMstartenv(h.env()), 0);
            h.env()->pv.OutputFlag = 0;
            const long before = h.live();
            KSMmodel *mdl = setup_test::build_model(h.env(), routine == 0 ? bounds_model() : dense_model(1100));
            ASSERT_NE(mdl, nullptr);
            BarrierWork *w = setup_test::make_work(mdl);
            ASSERT_NE(w, nullptr);
            mdl->env->pv.KEST_PAR_BARDENSETHRESH = 700;
            const int32_t nm = w->cols + w->rows;
            const std::vector<uint8_t> kinds(w->lp.col_kind, w->lp.col_kind + nm);
            const std::vector<double> ub(w->lp.ub, w->lp.ub + w->cols);
            h.fail_after(budget);
            const int rc = routine == 0 ? barrier_bound_setup(mdl, w, nullptr)
                                        : barrier_normal_setup(mdl, w, nullptr);
            h.never_fail();
            ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "rc " << rc;
            if (rc != 0 && routine == 0) {
                EXPECT_EQ(std::vector<uint8_t>(w->lp.col_kind, w->lp.col_kind + nm), kinds);
                EXPECT_EQ(std::vector<double>(w->lp.ub, w->lp.ub + w->cols), ub);
            }
            if (rc != 0 && routine == 1) {
                EXPECT_EQ(w->dense.count, 0);
                EXPECT_EQ(w->dense.list, nullptr);
                for (int32_t j = 0; j < w->cols; j++) EXPECT_EQ(w->dense.pos[j], -1);
            }
            if (rc == 0 && routine == 1) {
                EXPECT_EQ(w->dense.count, 2);
            }
            barrier_work_free(mdl->env, w);
            KSMfreemodel(mdl);
            EXPECT_EQ(h.live(), before);
            if (rc == 0) break;
        }
    }
}

}  // namespace
