// The set-up of the barrier's work record: dimensions, working copies and
// the clipped right-hand side, norms and tolerances from finite sides only,
// the parameters read, the start values, the arrays by length (none for an
// empty dimension), the quadratic diagonal, the common-coefficient columns,
// the bound counts, the cone maps, the device decision, the scaling of an
// unscaled model, and allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "barrier/barrier_history.h"
#include "barrier/barrier_setup.h"
#include "barrier/barrier_work.h"
#include "barrier_test_models_setup.h"
#include "factor_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "test_env.h"

namespace {

using factor_test::HookedEnv;
using setup_test::ModelSpec;
using setup_test::Row;

constexpr double INF = 1e100;

// Three columns and four rows: x0 + x1 <= 4, x1 + 2 x2 = 3, x0 - x2 >= -2
// and an empty row >= 0; x0 in [0, 5], x1 in [-1, inf), x2 free.
ModelSpec small_lp() {
    ModelSpec s;
    s.n = 3;
    s.lb = {0.0, -1.0, -INF};
    s.ub = {5.0, INF, INF};
    s.obj = {1.0, -2.0, 3.0};
    s.rows = {{{{0, 1.0}, {1, 1.0}}, '<', 4.0},
              {{{1, 1.0}, {2, 2.0}}, '=', 3.0},
              {{{0, 1.0}, {2, -1.0}}, '>', -2.0},
              {{}, '>', 0.0}};
    return s;
}

class BarrierSetupTest : public setup_test::WorkTest {};

TEST_F(BarrierSetupTest, SmallLinearProgram) {
    ASSERT_NO_FATAL_FAILURE(make(small_lp()));
    const ModelData *d = model->data;
    const int32_t n = 3, m = 4;
    EXPECT_EQ(work->rows, m);
    EXPECT_EQ(work->rows_normal, m);
    EXPECT_EQ(work->cols, n);
    EXPECT_EQ(work->cones, 0);
    EXPECT_EQ(work->cone_vars, 0);
    for (int32_t j = 0; j < n; j++) {
        EXPECT_EQ(work->lp.lb[j], d->lin.lb[j]);
        EXPECT_EQ(work->lp.ub[j], d->lin.ub[j]);
        EXPECT_EQ(work->lp.obj[j], d->lin.obj[j]);
    }
    for (int32_t i = 0; i < m; i++) EXPECT_EQ(work->lp.rhs[i], d->lin.rhs[i]);
    // Norms of (4, 3, 2, 0) (the '>' rows as stored) and of (1, -2, 3).
    EXPECT_DOUBLE_EQ(work->norms.b_norm2, std::sqrt(29.0));
    EXPECT_EQ(work->norms.b_norm_max, 4.0);
    EXPECT_DOUBLE_EQ(work->norms.c_norm2, std::sqrt(14.0));
    EXPECT_EQ(work->norms.c_norm_max, 3.0);
    EXPECT_EQ(work->tol.conv, 1e-8);
    EXPECT_DOUBLE_EQ(work->tol.pfeas, 1e-8 * (std::sqrt(29.0) + std::sqrt(5.0)));
    EXPECT_DOUBLE_EQ(work->tol.dfeas, 1e-8 * (std::sqrt(14.0) + 2.0));
    EXPECT_DOUBLE_EQ(work->tol.pfeas10, 1e-7);
    EXPECT_DOUBLE_EQ(work->tol.dfeas10, 1e-7);
    // Bounds: x0 two, x1 a lower one, x2 free; three inequality rows.
    EXPECT_EQ(work->lp.n_lb, 2);
    EXPECT_EQ(work->lp.n_ub, 1);
    EXPECT_EQ(work->lp.n_free, 1);
    EXPECT_EQ(work->lp.comp_pairs, 2 + 1 + 3);
    // Start values.
    EXPECT_EQ(work->iter, -1);
    EXPECT_GT(work->hist.cap, 0);
    EXPECT_EQ(work->best.iter, -1);
    EXPECT_EQ(work->best.iter2, -1);
    EXPECT_EQ(work->iter_solve.use, -1);
    EXPECT_EQ(work->iter_solve.estimate, -1);
    EXPECT_EQ(work->iter_solve.budget, -1);
    EXPECT_EQ(work->settings.reserved_flag, -1);
    EXPECT_EQ(work->dense.sep, -1);
    EXPECT_EQ(work->run.good_step_iter, 0);
    EXPECT_EQ(work->run.restart_iter, 0);
    for (double v : {work->res.pres_all, work->res.pres_all_raw, work->res.dres, work->res.dres_raw,
                     work->res.pinf_max, work->res.dinf_max, work->res.mu, work->res.mu_tau,
                     work->norms.norm_aux, work->best.min_pres, work->best.min_dres, work->best.min_mu_tau,
                     work->best.min_pres_raw, work->best.min_dres_raw, work->best.min_mu})
        EXPECT_EQ(v, 1e100);
    EXPECT_EQ(work->best.dobj, -1e100);
    EXPECT_EQ(work->norms.free_reg, 1e-12);
    EXPECT_EQ(work->objective.cutoff, 1e100);
    EXPECT_EQ(work->lp.obj_scale, 1.0);
    EXPECT_EQ(work->lp.obj_const_q, 0.0);
    EXPECT_EQ(work->lp.ub_begin, 0);
    EXPECT_EQ(work->lp.ub_end, n);
    EXPECT_EQ(work->settings.homogeneous, 0);
    EXPECT_EQ(work->settings.careful, 0);
    EXPECT_EQ(work->dev.gpu, 0);
    EXPECT_EQ(work->objective.sense, 1.0);
    EXPECT_EQ(work->objective.report_sense, 1.0);
    EXPECT_EQ(work->settings.crossover_follows, 1);
    EXPECT_EQ(work->lp.q_diag, nullptr);
    EXPECT_EQ(work->cone.of, nullptr);
    EXPECT_EQ(work->cone_map.row_begin, nullptr);
    EXPECT_EQ(work->tau, 1.0);
    EXPECT_EQ(work->dense.count, 0);
    for (int32_t j = 0; j < n; j++) EXPECT_EQ(work->dense.pos[j], -1);
    for (int32_t j = 0; j < n + m; j++) {
        EXPECT_EQ(work->lp.col_kind[j], 0);
        EXPECT_EQ(work->lp.zeros[j], 0.0);
    }
    // The ordering's timers read the clock; the others count work only.
    for (int t = 0; t < BARRIER_TIMER_COUNT; t++)
        EXPECT_EQ(work->run.timers[t].with_clock,
                  t == BARRIER_TIMER_ORDERING_INNER || t == BARRIER_TIMER_ORDERING ? 1 : 0);
    // Direction arrays: dy with one entry per cone, the refinement vectors
    // twice the iterate; none over the (absent) cone columns.
    for (int s = 0; s < 2; s++) {
        EXPECT_NE(work->dir[s], nullptr);
        EXPECT_EQ(work->dir[10 + s], nullptr);
        EXPECT_EQ(work->dir[12 + s], nullptr);
        ASSERT_NE(work->dir[14 + s], nullptr);
        for (int32_t p = 0; p < 2 * (n + m); p++) EXPECT_EQ(work->dir[14 + s][p], 0.0);
    }
    EXPECT_EQ(work->lbslack, nullptr);
    EXPECT_EQ(work->resid.rc, nullptr);
}

// The history a set-up record starts with keeps every iteration recorded
// into it, well past its first capacity: the termination tests read
// entries several iterations back, and the fall-back to the best iterate
// reads the entry of that iterate, which may be any earlier one.
TEST_F(BarrierSetupTest, HistoryKeepsEveryRecordedIteration) {
    ASSERT_NO_FATAL_FAILURE(make(small_lp()));
    ASSERT_GT(work->hist.cap, 0);
    const int32_t last = 3 * work->hist.cap + 7;
    for (int32_t k = 0; k <= last; k++) {
        work->iter = k;
        const double shrink = 1.0 / double(k + 1);
        work->objective.pobj = 10.0 + shrink;
        work->objective.dobj = 10.0 - shrink;
        work->res.pres = work->res.pres_raw = shrink;
        work->res.dres = work->res.dres_raw = 2.0 * shrink;
        work->res.mu_tau = work->res.mu = 3.0 * shrink;
        ASSERT_EQ(barrier_record_iteration(model->env, work, 0), 0) << "iteration " << k;
    }
    for (int32_t k = 0; k <= last; k++) {
        SCOPED_TRACE("entry " + std::to_string(k));
        const double shrink = 1.0 / double(k + 1);
        EXPECT_EQ(work->hist.pobj[k], 10.0 + shrink);
        EXPECT_EQ(work->hist.dobj[k], 10.0 - shrink);
        EXPECT_EQ(work->hist.pres[k], shrink);
        EXPECT_EQ(work->hist.pres_raw[k], shrink);
        EXPECT_EQ(work->hist.dres[k], 2.0 * shrink);
        EXPECT_EQ(work->hist.dres_raw[k], 2.0 * shrink);
        EXPECT_EQ(work->hist.mu[k], 3.0 * shrink);
        EXPECT_EQ(work->hist.complementarity[k], 3.0 * shrink);
    }
    // Every iterate improved on the one before: the best is the last, and
    // its entry is there to restore from.
    ASSERT_EQ(work->best.iter, last);
    EXPECT_EQ(work->hist.pobj[work->best.iter], 10.0 + 1.0 / double(last + 1));
    EXPECT_EQ(work->best.min_pres, 1.0 / double(last + 1));
}

// An empty dimension gives null arrays of that length and a valid record.
TEST_F(BarrierSetupTest, EmptyDimensions) {
    struct Case {
        int n;
        int rows;
    };
    for (const Case c : {Case{3, 0}, Case{0, 2}, Case{0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.n << " columns, " << c.rows << " rows");
        ModelSpec s;
        s.n = c.n;
        s.obj.assign(size_t(c.n), 2.0);
        for (int i = 0; i < c.rows; i++) s.rows.push_back(Row{{}, '=', 1.0 + i});
        KSMmodel *mdl = setup_test::build_model(env, s);
        ASSERT_NE(mdl, nullptr);
        BarrierWork *w = setup_test::make_work(mdl);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->rows, c.rows);
        EXPECT_EQ(w->cols, c.n);
        if (c.rows == 0) {
            EXPECT_EQ(w->lp.rhs, nullptr);
            EXPECT_EQ(w->y, nullptr);
            EXPECT_EQ(w->resid.rp, nullptr);
            EXPECT_EQ(w->best.y, nullptr);
            EXPECT_EQ(w->norms.b_norm2, 0.0);
            EXPECT_EQ(w->norms.b_norm_max, 0.0);
        } else {
            EXPECT_DOUBLE_EQ(w->norms.b_norm2, std::sqrt(5.0));
        }
        if (c.n == 0) {
            for (const double *p :
                 {w->lp.lb, w->lp.ub, w->lp.obj, w->ubslack, w->ubdual, w->resid.ru, w->best.w})
                EXPECT_EQ(p, nullptr);
            EXPECT_EQ(w->lp.col_coef, nullptr);
            EXPECT_EQ(w->dense.pos, nullptr);
            EXPECT_EQ(w->norms.c_norm2, 0.0);
        } else {
            EXPECT_DOUBLE_EQ(w->norms.c_norm2, std::sqrt(12.0));
            EXPECT_EQ(w->norms.c_norm_max, 2.0);
        }
        EXPECT_EQ(w->x == nullptr, c.n + c.rows == 0);
        EXPECT_EQ(w->dir[14] == nullptr, c.n + c.rows == 0);
        EXPECT_NE(w->hist.pobj, nullptr);
        EXPECT_DOUBLE_EQ(w->tol.pfeas, 1e-8 * (w->norms.b_norm2 + std::sqrt(c.rows + 1.0)));
        barrier_work_free(mdl->env, w);
        KSMfreemodel(mdl);
    }
}

// Parameters and environment marks the set-up reads.
TEST_F(BarrierSetupTest, ParametersAndMarks) {
    struct Case {
        const char *name;
        int homogeneous, numeric_focus, careful_flag, root_sense, model_sense;
        double cutoff;
        int want_homogeneous, want_careful;
        double want_cutoff, want_report_sense;
    };
    const Case table[] = {
        {"defaults", -1, 0, 0, 0, 1, 1e100, 0, 0, 1e100, 1.0},
        {"homogeneous on", 1, 0, 0, 0, 1, 1e100, 1, 0, 1e100, 1.0},
        {"homogeneous off", 0, 0, 0, 0, 1, 1e100, 0, 0, 1e100, 1.0},
        {"numeric focus 1", -1, 1, 0, 0, 1, 1e100, 0, 0, 1e100, 1.0},
        {"numeric focus 2", -1, 2, 0, 0, 1, 1e100, 0, 1, 1e100, 1.0},
        {"careful flag", -1, 0, 1, 0, 1, 1e100, 0, 1, 1e100, 1.0},
        {"cutoff 100", -1, 0, 0, 0, 1, 100.0, 0, 0, 100.000101, 1.0},
        {"cutoff -100", -1, 0, 0, 0, 1, -100.0, 0, 0, -99.999899, 1.0},
        {"root relaxation shown negated", -1, 0, 0, -1, 1, 1e100, 0, 0, 1e100, -1.0},
        {"root relaxation", -1, 0, 0, 1, 1, 1e100, 0, 0, 1e100, 1.0},
        {"maximize", -1, 0, 0, 0, -1, 1e100, 0, 0, 1e100, -1.0},
        {"maximize shown negated", -1, 0, 0, -1, -1, 1e100, 0, 0, 1e100, 1.0},
    };
    for (const Case &c : table) {
        SCOPED_TRACE(c.name);
        ModelSpec s = small_lp();
        s.sense = c.model_sense;
        KSMmodel *mdl = setup_test::build_model(env, s);
        ASSERT_NE(mdl, nullptr);
        Env *e = mdl->env;
        e->pv.BarHomogeneous = c.homogeneous;
        e->pv.NumericFocus = c.numeric_focus;
        e->pv.Cutoff = c.cutoff;
        e->context.careful_barrier = c.careful_flag;
        e->context.root_relaxation_sense = c.root_sense;
        BarrierWork *w = setup_test::make_work(mdl);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->settings.homogeneous, c.want_homogeneous);
        EXPECT_EQ(w->settings.careful, c.want_careful);
        EXPECT_NEAR(w->objective.cutoff, c.want_cutoff, 1e-12 * std::fabs(c.want_cutoff));
        EXPECT_EQ(w->objective.sense, double(c.model_sense));
        EXPECT_EQ(w->objective.report_sense, c.want_report_sense);
        barrier_work_free(e, w);
        KSMfreemodel(mdl);
    }
}

// The working right-hand side: an infinite side of a row that leaves it open
// is clipped to 1e30 in magnitude, in either stored form of '>' rows, and
// the norms and the primal feasibility tolerance see the finite sides only.
TEST_F(BarrierSetupTest, InfiniteSidesAreClippedAndLeftOutOfTheNorms) {
    ModelSpec s;
    s.n = 2;
    s.rows = {{{{0, 1.0}}, '<', 1e40},
              {{{0, 1.0}, {1, 1.0}}, '=', 3.0},
              {{{1, 1.0}}, '>', -1e40},
              {{{0, 2.0}}, '<', -4.0},
              {{{1, 1.0}}, '>', 1e35}};
    ASSERT_NO_FATAL_FAILURE(make(s));
    ModelData *d = model->data;
    ASSERT_NE(d->rows_negated, 0);  // '>' rows stored negated, as less-or-equal rows
    // Stored: 1e40, 3, 1e40, -4, -1e35.
    EXPECT_EQ(work->lp.rhs[0], 1e30);
    EXPECT_EQ(work->lp.rhs[1], 3.0);
    EXPECT_EQ(work->lp.rhs[2], 1e30);
    EXPECT_EQ(work->lp.rhs[3], -4.0);
    EXPECT_EQ(work->lp.rhs[4], -1e35);  // binding side: kept
    EXPECT_DOUBLE_EQ(work->norms.b_norm2, 5.0);
    EXPECT_EQ(work->norms.b_norm_max, 4.0);
    EXPECT_DOUBLE_EQ(work->tol.pfeas, 1e-8 * (5.0 + std::sqrt(6.0)));
    barrier_work_free(model->env, work);
    work = nullptr;

    // The same rows with the '>' rows held as given.
    for (int32_t j = 0; j < d->num_vars; j++)
        for (int64_t p = d->matrix.col_beg[j]; p < d->matrix.col_beg[j] + d->matrix.col_len[j]; p++)
            if (d->lin.sense[d->matrix.row_ind[p]] == '>') d->matrix.coef[p] = -d->matrix.coef[p];
    for (int32_t i = 0; i < d->num_constrs; i++)
        if (d->lin.sense[i] == '>') d->lin.rhs[i] = -d->lin.rhs[i];
    d->rows_negated = 0;
    ASSERT_EQ(barrier_work_create(model, &work), 0);
    EXPECT_EQ(work->lp.rhs[0], 1e30);
    EXPECT_EQ(work->lp.rhs[2], -1e30);
    EXPECT_EQ(work->lp.rhs[4], 1e35);
    EXPECT_DOUBLE_EQ(work->norms.b_norm2, 5.0);
}

TEST_F(BarrierSetupTest, QuadraticDiagonal) {
    struct Case {
        const char *name;
        std::vector<setup_test::QTerm> q;
        int sense;
        bool diagonal;
        std::vector<double> want;  // stored: twice the coefficient times the sense
    };
    const Case table[] = {
        {"diagonal", {{0, 0, 1.5}, {2, 2, 4.0}}, 1, true, {3.0, 0.0, 8.0}},
        {"diagonal, maximize", {{1, 1, -1.0}}, -1, true, {0.0, 2.0, 0.0}},
        {"one product", {{0, 0, 1.0}, {0, 1, 0.5}, {1, 1, 1.0}}, 1, false, {}},
    };
    for (const Case &c : table) {
        SCOPED_TRACE(c.name);
        ModelSpec s = small_lp();
        s.q = c.q;
        s.sense = c.sense;
        KSMmodel *mdl = setup_test::build_model(env, s);
        ASSERT_NE(mdl, nullptr);
        BarrierWork *w = setup_test::make_work(mdl);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->settings.crossover_follows, 0);
        if (!c.diagonal) {
            EXPECT_EQ(w->lp.q_diag, nullptr);
        } else {
            ASSERT_NE(w->lp.q_diag, nullptr);
            for (int32_t j = 0; j < 3; j++) EXPECT_EQ(w->lp.q_diag[j], c.want[size_t(j)]) << j;
        }
        barrier_work_free(mdl->env, w);
        KSMfreemodel(mdl);
    }
}

TEST_F(BarrierSetupTest, CrossoverFollowsOnlyLinearPrograms) {
    model = setup_test::build_model(env, small_lp());
    ASSERT_NE(model, nullptr);
    model->env->pv.Crossover = 0;
    work = setup_test::make_work(model);
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(work->settings.crossover_follows, 0);
}

TEST_F(BarrierSetupTest, CommonCoefficientColumns) {
    struct Case {
        const char *name;
        std::vector<std::vector<double>> cols;  // values of each column in rows 0, 1, ...
        bool kept;
        std::vector<double> want;
    };
    const Case table[] = {
        // S = 9 + 4 + 0 + 0 = 13 >= 2 n = 8.
        {"equal within 1e-10", {{2.0, 2.0 + 5e-11, 2.0}, {-1.0, -1.0}, {1.0, 1.0 + 1e-9}, {}}, true,
         {2.0, -1.0, 0.0, 0.0}},
        // S = n single nonzeros < 2 n.
        {"single nonzeros", {{3.0}, {4.0}, {5.0}}, false, {}},
        // S = 1 + 4 = 5 < 6.
        {"too few", {{7.0}, {1.0, 1.0}, {1.0, 2.0}}, false, {}},
        // S = 1 + 4 + 1 = 6 = 2 n: kept.
        {"at the bound", {{7.0}, {1.0, 1.0}, {9.0}}, true, {7.0, 1.0, 9.0}},
    };
    for (const Case &c : table) {
        SCOPED_TRACE(c.name);
        ModelSpec s;
        s.n = int(c.cols.size());
        size_t rows = 0;
        for (const auto &col : c.cols) rows = std::max(rows, col.size());
        s.rows.resize(rows);
        for (auto &r : s.rows) r.sense = '=';
        for (size_t j = 0; j < c.cols.size(); j++)
            for (size_t i = 0; i < c.cols[j].size(); i++) s.rows[i].terms.push_back({int(j), c.cols[j][i]});
        KSMmodel *mdl = setup_test::build_model(env, s);
        ASSERT_NE(mdl, nullptr);
        BarrierWork *w = setup_test::make_work(mdl);
        ASSERT_NE(w, nullptr);
        if (!c.kept) {
            EXPECT_EQ(w->lp.col_coef, nullptr);
        } else {
            ASSERT_NE(w->lp.col_coef, nullptr);
            for (size_t j = 0; j < c.want.size(); j++) EXPECT_EQ(w->lp.col_coef[j], c.want[j]) << j;
        }
        barrier_work_free(mdl->env, w);
        KSMfreemodel(mdl);
    }
}

// Two cones (columns 0-2 and 3-4) and two further columns.
ModelSpec cone_model() {
    ModelSpec s;
    s.n = 7;
    s.lb = {0.0, -INF, -1.0, 1e-3, -2.0, -INF, 0.0};
    s.ub = {INF, INF, 4.0, INF, INF, INF, 1.0};
    s.obj = {1.0, 0.0, 0.0, 1.0, 0.0, 1.0, -1.0};
    s.rows = {{{{1, 1.0}, {3, 1.0}, {5, 1.0}}, '=', 1.0},
              {{{2, 1.0}, {4, -1.0}}, '<', 2.0},
              {{{0, 1.0}, {6, 1.0}}, '=', 3.0}};
    s.cone_sizes = {3, 2};
    return s;
}

TEST_F(BarrierSetupTest, ConeMapsAndArrays) {
    ASSERT_NO_FATAL_FAILURE(make(cone_model()));
    const int32_t k = 5, q = 2;
    EXPECT_EQ(work->cones, q);
    EXPECT_EQ(work->cone_vars, k);
    ASSERT_NE(work->cone.head, nullptr);
    EXPECT_EQ(work->cone.head[0], 0);
    EXPECT_EQ(work->cone.head[1], 3);
    EXPECT_EQ(work->cone.head[2], 5);
    const int32_t cone_of[] = {0, 0, 0, 1, 1, -1, -1};
    for (int32_t j = 0; j < 7; j++) EXPECT_EQ(work->cone.of[j], cone_of[j]) << j;
    for (int32_t c = 0; c < q; c++) {
        EXPECT_EQ(work->cone.scale[c], 1.0L);
        EXPECT_EQ(work->cone.mark[c], -1);
    }
    for (int32_t j = 0; j < k; j++) {
        EXPECT_EQ(work->cone.w[j], 0.0L);
        EXPECT_EQ(work->cone.theta[j], 0.0L);
        EXPECT_EQ(work->cone.theta_inv[j], 0.0L);
    }
    for (int s = 0; s < 2; s++) {
        EXPECT_NE(work->cone.dir_x[s], nullptr);
        EXPECT_NE(work->cone.dir_z[s], nullptr);
        EXPECT_NE(work->dir[10 + s], nullptr);
        EXPECT_NE(work->dir[12 + s], nullptr);
    }
    for (const long double *p : {work->cone.lambda, work->cone.e1, work->cone.e5}) EXPECT_NE(p, nullptr);
    EXPECT_NE(work->lbslack, nullptr);
    EXPECT_NE(work->resid.rc, nullptr);
    EXPECT_EQ(work->settings.crossover_follows, 0);
    // The cone row structure: cone 0 touches rows 0, 1, 2, cone 1 rows 0, 1.
    ASSERT_NE(work->cone_map.row_begin, nullptr);
    EXPECT_EQ(work->cone_map.row_begin[1], 3);
    EXPECT_EQ(work->cone_map.row_begin[2], 5);
    // Bound counts: head 0 (lower 0) and member 1 (no lower bound) count
    // none, members 2 (lower -1) and 4 (lower -2) and head 3 (lower 1e-3) a
    // lower bound; column 2's upper bound; column 5 free, column 6 both.
    EXPECT_EQ(work->lp.n_lb, 4);
    EXPECT_EQ(work->lp.n_ub, 2);
    EXPECT_EQ(work->lp.n_free, 1);
    EXPECT_EQ(work->lp.comp_pairs, int64_t(k) + 4 + 2 + 1);
}

TEST_F(BarrierSetupTest, BoundCountsOfConeHeads) {
    struct Case {
        double head_lb;
        int32_t want_lb;
    };
    for (const Case c : {Case{0.0, 0}, Case{1e-3, 1}, Case{-1.0, 0}}) {
        SCOPED_TRACE(testing::Message() << "head lower bound " << c.head_lb);
        ModelSpec s;
        s.n = 2;
        s.lb = {c.head_lb, -INF};
        s.rows = {{{{0, 1.0}, {1, 1.0}}, '=', 1.0}};
        s.cone_sizes = {2};
        KSMmodel *mdl = setup_test::build_model(env, s);
        ASSERT_NE(mdl, nullptr);
        BarrierWork *w = setup_test::make_work(mdl);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->lp.n_lb, c.want_lb);
        EXPECT_EQ(w->lp.n_free, 0);
        EXPECT_EQ(w->lp.comp_pairs, 2 + c.want_lb);
        barrier_work_free(mdl->env, w);
        KSMfreemodel(mdl);
    }
}

TEST_F(BarrierSetupTest, ConesOutsideTheLeadingColumnsAreRefused) {
    ModelSpec s = cone_model();
    s.cone_sizes.clear();
    model = setup_test::build_model(env, s);
    ASSERT_NE(model, nullptr);
    const int members[] = {4, 5, 6};
    ASSERT_EQ(KSMaddcone(model, 3, members), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    model->env->pv.ScaleFlag = 0;
    work = reinterpret_cast<BarrierWork *>(&s);  // must be cleared
    EXPECT_EQ(barrier_work_create(model, &work), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(work, nullptr);
}

// The device path: asked for, this build logs why it runs on the processor,
// and fails only when the device is required.
TEST_F(BarrierSetupTest, DeviceAskedForButAbsent) {
    struct Case {
        int gpu, require;
        int want_rc;
        const char *want_line;  // null: no device line
    };
    const Case table[] = {
        {0, 0, 0, nullptr},
        {0, 1, 0, nullptr},
        {1, 0, 0, "Not a GPU build - running on CPU instead\n"},
        {1, 1, ERR_DEVICE_UNAVAILABLE, "Not a GPU build - but KEST_PAR_REQUIREGPU is 1. Stopping.\n"},
    };
    for (const Case &c : table) {
        SCOPED_TRACE(testing::Message() << "gpu " << c.gpu << " require " << c.require);
        KSMmodel *mdl = setup_test::build_model(env, small_lp());
        ASSERT_NE(mdl, nullptr);
        std::string log;
        capture_model_log(mdl, &log);
        mdl->env->pv.KEST_PAR_BARGPU = c.gpu;
        mdl->env->pv.KEST_PAR_REQUIREGPU = c.require;
        mdl->env->pv.ScaleFlag = 0;
        BarrierWork *w = nullptr;
        EXPECT_EQ(barrier_work_create(mdl, &w), c.want_rc);
        EXPECT_EQ(w == nullptr, c.want_rc != 0);
        if (w != nullptr) {
            EXPECT_EQ(w->dev.gpu, 0);
        }
        if (c.want_line != nullptr) {
            EXPECT_NE(log.find(c.want_line), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("GPU"), std::string::npos) << log;
        }
        barrier_work_free(mdl->env, w);
        KSMfreemodel(mdl);
    }
}

// A model without a scaling record is scaled (the working copies are of the
// scaled data); one with a record is left as it is.
TEST_F(BarrierSetupTest, UnscaledModelIsScaledOnce) {
    ModelSpec s;
    s.n = 3;
    s.ub = {10.0, 1e3, INF};
    s.obj = {1e3, 1.0, 1e-2};
    s.rows = {{{{0, 1e4}, {1, 3.0}}, '<', 5e3},
              {{{1, 1e-3}, {2, 7.0}}, '=', 2.0},
              {{{0, 2.0}, {2, 5e2}}, '>', 1.0}};
    model = setup_test::build_model(env, s);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->data->scaling.col_scale, nullptr);
    work = setup_test::make_work(model, true);
    ASSERT_NE(work, nullptr);
    const ModelData *d = model->data;
    ASSERT_NE(d->scaling.col_scale, nullptr);
    const double *scale = d->scaling.col_scale;
    const std::vector<double> coef(d->matrix.coef, d->matrix.coef + d->num_nzs);
    for (int32_t j = 0; j < 3; j++) {
        EXPECT_EQ(work->lp.lb[j], d->lin.lb[j]);
        EXPECT_EQ(work->lp.ub[j], d->lin.ub[j]);
        EXPECT_EQ(work->lp.obj[j], d->lin.obj[j]);
    }
    EXPECT_EQ(work->lp.obj_scale, d->scaling.obj_scale != 0.0 ? d->scaling.obj_scale : 1.0);
    ASSERT_NE(d->matrix.row_beg, nullptr);  // the row-wise copy is rebuilt
    barrier_work_free(model->env, work);
    work = nullptr;
    ASSERT_EQ(barrier_work_create(model, &work), 0);
    EXPECT_EQ(d->scaling.col_scale, scale);
    EXPECT_EQ(std::vector<double>(d->matrix.coef, d->matrix.coef + d->num_nzs), coef);
}

TEST_F(BarrierSetupTest, NullArguments) {
    model = setup_test::build_model(env, small_lp());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(barrier_work_create(model, nullptr), ERR_NULL_ARGUMENT);
    BarrierWork *w = reinterpret_cast<BarrierWork *>(model);
    EXPECT_EQ(barrier_work_create(nullptr, &w), ERR_NULL_ARGUMENT);
    EXPECT_EQ(w, nullptr);
}

// Every allocation failing in turn, on a model with cones, quadratic
// diagonal and common columns: 10001 with no record and nothing left once
// the model is freed; the model stays usable, and a later set-up gives the
// record of an undisturbed one.
TEST(BarrierSetupAllocation, FailureSweep) {
    ModelSpec s = cone_model();
    s.q = {{5, 5, 1.0}, {6, 6, 2.0}};
    for (long budget = 0;; budget++) {
        HookedEnv h;
        ASSERT_EQ(KSMstartenv(h.env()), 0);
        h.env()->pv.OutputFlag = 0;
        const long before = h.live();
        KSMmodel *mdl = setup_test::build_model(h.env(), s);
        ASSERT_NE(mdl, nullptr);
        BarrierWork *w = reinterpret_cast<BarrierWork *>(mdl);  // must be cleared
        h.fail_after(budget);
        const int rc = barrier_work_create(mdl, &w);
        h.never_fail();
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "budget " << budget << " rc " << rc;
        if (rc != 0) {
            EXPECT_EQ(w, nullptr) << "budget " << budget;
            ASSERT_EQ(barrier_work_create(mdl, &w), 0) << "budget " << budget;
        }
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->cone_vars, 5);
        EXPECT_EQ(w->lp.n_lb, 4);
        EXPECT_EQ(w->lp.comp_pairs, 12);
        ASSERT_NE(w->lp.q_diag, nullptr);
        const ModelData *d = mdl->data;
        for (int32_t t = 0; t < d->num_qnzs; t++) EXPECT_EQ(w->lp.q_diag[d->quad.q_row[t]], d->quad.q_val[t]);
        ASSERT_NE(w->cone_map.row_begin, nullptr);
        EXPECT_EQ(w->cone_map.row_begin[2], 5);
        barrier_work_free(mdl->env, w);
        KSMfreemodel(mdl);
        EXPECT_EQ(h.live(), before) << "budget " << budget;
        if (rc == 0) break;
    }
}

}  // namespace
