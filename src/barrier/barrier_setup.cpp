// Set-up of the barrier work record from a model: the record itself, the
// common-coefficient columns, the bound counts and the cone set-up.
#include "barrier/barrier_setup.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "barrier/barrier_work.h"
#include "barrier/cone_layout.h"
#include "barrier/cone_rows.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_scaling.h"
#include "model/row_matrix.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/layer_hooks.h"
#include "runtime/logging.h"
#include "runtime/work.h"

namespace {

// Bounds and right-hand sides at or beyond this magnitude are infinite.
constexpr double INFINITE_BOUND = 1e30;
// Start value of the norms, minima and objective measures: none yet.
constexpr double NOT_YET = 1e100;
// Columns whose nonzeros differ from the first by at most this share a
// common coefficient.
constexpr double COMMON_COEF_TOL = 1e-10;
// Most nonzeros the device path accepts.
constexpr int64_t DEVICE_MAX_NONZEROS = 2000000000;

// Replaces *array by a zeroed array of count elements, null for count <= 0
// (an earlier array is freed, so that a set-up run again leaks nothing).
// 0 or 10001.
template <typename T>
int alloc_zeroed(Env *env, T **array, int64_t count) {
    env_free_clear(env, *array);
    if (count <= 0) return 0;
    *array = static_cast<T *>(env_calloc(env, size_t(count), sizeof(T)));
    return *array != nullptr ? 0 : ERR_OUT_OF_MEMORY;
}

// Right-hand side norms over the finite entries only: an infinite entry is
// the side of a row that does not bind, and would make the primal
// feasibility tolerance meaningless.
void rhs_norms(const ModelData *d, double *norm2, double *norm_max) {
    double sum = 0.0, big = 0.0;
    for (int32_t i = 0; i < d->num_constrs; i++) {
        const double a = std::fabs(d->lin.rhs[i]);
        if (!(a < INFINITE_BOUND)) continue;
        sum += a * a;
        if (a > big) big = a;
    }
    *norm2 = std::sqrt(sum);
    *norm_max = big;
}

void obj_norms(const ModelData *d, double *norm2, double *norm_max) {
    double sum = 0.0, big = 0.0;
    for (int32_t j = 0; j < d->num_vars; j++) {
        const double a = std::fabs(d->lin.obj[j]);
        sum += a * a;
        if (a > big) big = a;
    }
    *norm2 = std::sqrt(sum);
    *norm_max = big;
}

// The device decision: 0 to go on (on the processor in this build), 10033
// when a device is required and a check answers no.
int device_decision(Env *env, const ModelData *d, BarrierWork *w) {
    if (env->pv.KEST_PAR_BARGPU == 0) return 0;
    const bool required = env->pv.KEST_PAR_REQUIREGPU != 0;
    const char *reason =
        required ? "but KEST_PAR_REQUIREGPU is 1. Stopping." : "running on CPU instead";
    if (d->num_nzs > DEVICE_MAX_NONZEROS) {
        // Too large for the device: the processor solves it, required or not.
        log_printf(env, "GPU currently doesn't support >2B NZ\n");
        return 0;
    }
    const DeviceHooks &device = runtime_hooks()->device;
    if (device.gpu_build_check(env, reason) != 0 && device.gpu_supported_check(env, reason) != 0) {
        w->dev.gpu = 1;
        return 0;
    }
    return required ? ERR_DEVICE_UNAVAILABLE : 0;
}

// The objective Q diagonal when every objective term is diagonal (a later
// term of an index overwrites an earlier one); null otherwise.
int q_diagonal(Env *env, const ModelData *d, BarrierWork *w) {
    w->lp.q_diag = nullptr;
    const int32_t nq = d->num_qnzs;
    if (nq <= 0) return 0;
    for (int32_t t = 0; t < nq; t++)
        if (d->quad.q_row[t] != d->quad.q_col[t]) return 0;
    KSM_TRY(alloc_zeroed(env, &w->lp.q_diag, w->cols));
    for (int32_t t = 0; t < nq; t++) w->lp.q_diag[d->quad.q_row[t]] = d->quad.q_val[t];
    return 0;
}

// Steps of the set-up from the allocation of the history on; the caller
// frees the record on a nonzero code.
int fill_record(Model *model, BarrierWork *w) {
    Env *env = model->env;
    const ModelData *d = model->data;
    const int32_t m = w->rows, n = w->cols, q = w->cones;
    const int64_t nm = int64_t(n) + m;

    w->iter = -1;
    w->hist.cap = BARRIER_HISTORY_STEP;
    w->iter_solve.use = -1;
    w->iter_solve.estimate = -1;
    w->iter_solve.budget = -1;
    double **hist[] = {&w->hist.pobj, &w->hist.pres, &w->hist.pres_raw, &w->hist.dobj,
                       &w->hist.dres, &w->hist.dres_raw, &w->hist.mu,   &w->hist.complementarity};
    for (double **h : hist) KSM_TRY(alloc_zeroed(env, h, w->hist.cap));

    KSM_TRY(device_decision(env, d, w));

    w->settings.bar_safe = w->run.bar_safe_cur = env->pv.KEST_PAR_BARSAFE;
    const double cutoff = env->pv.Cutoff;
    w->objective.cutoff = cutoff < NOT_YET ? cutoff + 1e-6 + 1e-6 * std::fabs(cutoff) : cutoff;
    w->norms.free_reg = 1e-12;

    const int32_t k = q > 0 ? d->quad.cone_beg[q] : 0;

    KSM_TRY(alloc_zeroed(env, &w->lp.lb, n));
    KSM_TRY(alloc_zeroed(env, &w->lp.ub, n));
    KSM_TRY(alloc_zeroed(env, &w->lp.obj, n));
    KSM_TRY(alloc_zeroed(env, &w->lp.rhs, m));
    KSM_TRY(barrier_common_coef_cols(d, env, w));
    if (n > 0) {
        std::memcpy(w->lp.lb, d->lin.lb, size_t(n) * sizeof(double));
        std::memcpy(w->lp.ub, d->lin.ub, size_t(n) * sizeof(double));
        std::memcpy(w->lp.obj, d->lin.obj, size_t(n) * sizeof(double));
    }
    // Infinite sides are clipped to +-1e30 on the side a row of each stored
    // sense leaves open, so that later passes may treat them as finite.
    for (int32_t i = 0; i < m; i++) {
        double b = d->lin.rhs[i];
        if (model_row_stored_sense(d, i) == '<') {
            if (b > INFINITE_BOUND) b = INFINITE_BOUND;
        } else if (d->lin.sense[i] == '>') {
            if (b < -INFINITE_BOUND) b = -INFINITE_BOUND;
        }
        w->lp.rhs[i] = b;
    }
    // The scaling factors, for the residuals of the point in the model's
    // own units.
    if (d->scaling.col_scale != nullptr && d->scaling.row_scale != nullptr) {
        KSM_TRY(alloc_zeroed(env, &w->lp.col_scale, n));
        KSM_TRY(alloc_zeroed(env, &w->lp.row_scale, m));
        if (n > 0) std::memcpy(w->lp.col_scale, d->scaling.col_scale, size_t(n) * sizeof(double));
        if (m > 0) std::memcpy(w->lp.row_scale, d->scaling.row_scale, size_t(m) * sizeof(double));
    }
    w->lp.obj_scale = d->scaling.obj_scale != 0.0 ? d->scaling.obj_scale : 1.0;
    w->lp.obj_const_q = 0.0;
    w->lp.ub_begin = 0;
    w->lp.ub_end = n;

    KSM_TRY(alloc_zeroed(env, &w->lp.col_kind, nm));
    KSM_TRY(alloc_zeroed(env, &w->lp.zeros, nm));
    KSM_TRY(alloc_zeroed(env, &w->best.xs, nm));
    KSM_TRY(alloc_zeroed(env, &w->best.y, m));
    KSM_TRY(alloc_zeroed(env, &w->best.z, nm));
    KSM_TRY(alloc_zeroed(env, &w->best.w, n));
    w->best.iter = w->best.iter2 = -1;
    w->best.min_pres = w->best.min_dres = w->best.min_mu_tau = NOT_YET;
    w->best.min_pres_raw = w->best.min_dres_raw = w->best.min_mu = NOT_YET;
    w->run.good_step_iter = w->run.restart_iter = 0;
    KSM_TRY(alloc_zeroed(env, &w->x, nm));
    KSM_TRY(alloc_zeroed(env, &w->y, m));
    KSM_TRY(alloc_zeroed(env, &w->z, nm));
    KSM_TRY(alloc_zeroed(env, &w->ubslack, n));
    KSM_TRY(alloc_zeroed(env, &w->ubdual, n));
    KSM_TRY(alloc_zeroed(env, &w->lbslack, k));
    KSM_TRY(alloc_zeroed(env, &w->lbdual, k));
    // Per direction set: dx, dy (with one entry per cone), dz, dw, dv over
    // the columns and slacks, dg and dh over the cone columns, and the
    // refinement work vector.
    const int64_t dir_len[8] = {nm, nm + q, nm, nm, nm, k, k, 2 * nm};
    for (int kind = 0; kind < 8; kind++)
        for (int s = 0; s < 2; s++) KSM_TRY(alloc_zeroed(env, &w->dir[2 * kind + s], dir_len[kind]));
    KSM_TRY(alloc_zeroed(env, &w->resid.rp, m));
    KSM_TRY(alloc_zeroed(env, &w->resid.rd, nm));
    KSM_TRY(alloc_zeroed(env, &w->resid.ru, n));
    KSM_TRY(alloc_zeroed(env, &w->resid.rc, k));
    KSM_TRY(alloc_zeroed(env, &w->resid.comp_rhs, nm));
    KSM_TRY(alloc_zeroed(env, &w->resid.comp_rhs_u, nm));
    KSM_TRY(alloc_zeroed(env, &w->resid.comp_rhs_c, k));
    KSM_TRY(alloc_zeroed(env, &w->resid.nrhs, nm));
    // The normal-equation solves' own vector for Theta r, apart from every
    // direction they may be given.
    KSM_TRY(alloc_zeroed(env, &w->iter_solve.scratch, nm));

    KSM_TRY(q_diagonal(env, d, w));
    w->settings.crossover_follows = d->num_qnzs <= 0 && q <= 0 && env->pv.Crossover != 0 ? 1 : 0;

    // No column is dense until the dense-column selection says so.
    KSM_TRY(alloc_zeroed(env, &w->dense.pos, n));
    for (int32_t j = 0; j < n; j++) w->dense.pos[j] = -1;
    KSM_TRY(alloc_zeroed(env, &w->scaling.theta_inv, nm));
    KSM_TRY(alloc_zeroed(env, &w->scaling.theta, nm));

    // The ordering's timer reads the clock too: its seconds are the
    // "Ordering time" of the log and the progress lines of a long ordering.
    for (int t = 0; t < BARRIER_TIMER_COUNT; t++)
        timer_init(&w->run.timers[t],
                   t == BARRIER_TIMER_ORDERING_INNER || t == BARRIER_TIMER_ORDERING ? 1 : 0);

    if (q > 0) KSM_TRY(barrier_cone_setup(model, w));
    barrier_count_bounds(d, w);
    return 0;
}

}  // namespace

int barrier_work_create(Model *model, BarrierWork **out) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    if (model == nullptr || model->data == nullptr || model->env == nullptr)
        return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    if (model->data->scaling.col_scale == nullptr) KSM_TRY(model_scale(model, env->pv.ScaleFlag));
    KSM_TRY(build_row_matrix(model));
    const ModelData *d = model->data;
    if (!cones_laid_out(d)) return ERR_INVALID_ARGUMENT;

    BarrierWork *w = static_cast<BarrierWork *>(env_calloc(env, 1, sizeof(BarrierWork)));
    if (w == nullptr) return ERR_OUT_OF_MEMORY;

    const int homogeneous = env->pv.BarHomogeneous;
    w->settings.homogeneous = homogeneous == -1 ? 0 : homogeneous;
    w->settings.careful = env->context.careful_barrier != 0 || env->pv.NumericFocus >= 2 ? 1 : 0;
    w->settings.reserved_flag = -1;
    w->dense.sep = env->pv.KEST_PAR_BARDENSESEP;
    w->rows = w->rows_normal = w->row_len = d->num_constrs;
    w->cols = d->num_vars;
    w->cones = d->num_cones;
    w->tau = 1.0;
    w->kappa = 0.0;

    w->res.pres_all = w->res.pres_all_raw = w->res.dres = w->res.dres_raw = NOT_YET;
    w->res.pinf_max = w->res.dinf_max = w->res.mu = w->res.mu_tau = w->norms.norm_aux = NOT_YET;
    w->res.pinf_model = w->best.pinf_model = NOT_YET;
    w->best.dobj = -NOT_YET;
    for (double &s : w->step.hist) s = NOT_YET;

    w->objective.sense = double(d->model_sense);
    w->objective.report_sense =
        env->context.root_relaxation_sense == -1 ? -w->objective.sense : w->objective.sense;

    rhs_norms(d, &w->norms.b_norm2, &w->norms.b_norm_max);
    obj_norms(d, &w->norms.c_norm2, &w->norms.c_norm_max);
    w->tol.conv = model_is_pure_qcp(model) ? env->pv.BarQCPConvTol : env->pv.BarConvTol;
    w->tol.pfeas = w->tol.conv * (w->norms.b_norm2 + std::sqrt(double(w->rows) + 1.0));
    w->tol.dfeas = w->tol.conv * (w->norms.c_norm2 + std::sqrt(double(w->cols) + 1.0));
    w->tol.pfeas10 = w->tol.dfeas10 = 10.0 * w->tol.conv;
    w->run.flops_est = 2.0 * double(d->num_nzs);

    const int rc = fill_record(model, w);
    if (rc != 0) {
        barrier_work_free(env, w);
        return rc;
    }
    *out = w;
    return 0;
}

int barrier_common_coef_cols(const ModelData *data, Env *env, BarrierWork *work) {
    if (data == nullptr || work == nullptr) return ERR_NULL_ARGUMENT;
    env_free_clear(env, work->lp.col_coef);
    const int32_t n = work->cols;
    if (n <= 0) return 0;
    double *coef = nullptr;
    KSM_TRY(alloc_zeroed(env, &coef, n));
    const LinearMatrix &a = data->matrix;
    int64_t sum = 0;
    for (int32_t j = 0; j < n; j++) {
        const int64_t c = a.col_len[j];
        if (c <= 0) continue;
        const double *v = a.coef + a.col_beg[j];
        bool common = true;
        for (int64_t p = 1; p < c && common; p++) common = std::fabs(v[p] - v[0]) <= COMMON_COEF_TOL;
        if (!common) continue;
        coef[j] = v[0];
        sum += c * c;
    }
    if (sum < 2 * int64_t(n)) {
        env_free(env, coef);
        return 0;
    }
    work->lp.col_coef = coef;
    return 0;
}

void barrier_count_bounds(const ModelData *data, BarrierWork *work) {
    work->lp.n_ub = work->lp.n_lb = work->lp.n_free = 0;
    work->dense.count = work->dense.aux = 0;
    const int32_t n = work->cols, k = work->cone_vars;
    const double *lb = data->lin.lb;
    const double *ub = data->lin.ub;
    for (int32_t j = 0; j < k; j++) {
        const bool head = work->cone.head[work->cone.of[j]] == j;
        if (head ? work->lp.lb[j] > 0.0 : work->lp.lb[j] > -INFINITE_BOUND) work->lp.n_lb++;
        if (ub[j] < INFINITE_BOUND) work->lp.n_ub++;
    }
    for (int32_t j = k; j < n; j++) {
        const bool has_lb = lb[j] > -INFINITE_BOUND;
        const bool has_ub = ub[j] < INFINITE_BOUND;
        if (!has_lb && !has_ub) work->lp.n_free++;
        if (has_lb) work->lp.n_lb++;
        if (has_ub) work->lp.n_ub++;
    }
    int64_t inequalities = 0;
    for (int32_t i = 0; i < work->rows; i++)
        if (data->lin.sense[i] != '=') inequalities++;
    work->lp.comp_pairs = int64_t(k) + work->lp.n_lb + work->lp.n_ub + inequalities;
}

int barrier_cone_setup(Model *model, BarrierWork *work) {
    if (model == nullptr || model->data == nullptr || work == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    const ModelData *d = model->data;
    if (!cones_laid_out(d) || work->cones != d->num_cones || work->cols != d->num_vars)
        return ERR_INVALID_ARGUMENT;
    const int32_t n = work->cols, q = work->cones;

    KSM_TRY(alloc_zeroed(env, &work->cone.of, n));
    for (int32_t j = 0; j < n; j++) work->cone.of[j] = -1;
    KSM_TRY(alloc_zeroed(env, &work->cone.head, int64_t(q) + 1));
    int32_t k = 0;
    for (int32_t j = 0; j < q; j++) {
        // The blocks are consecutive, so the first member listed is the
        // block's first column also for an empty cone.
        work->cone.head[j] = k;
        for (int32_t p = d->quad.cone_beg[j]; p < d->quad.cone_beg[j + 1]; p++) {
            work->cone.of[d->quad.cone_ind[p]] = j;
            k++;
        }
    }
    if (work->cone.head != nullptr) work->cone.head[q] = k;
    work->cone_vars = k;

    KSM_TRY(alloc_zeroed(env, &work->cone.new_x, k));
    KSM_TRY(alloc_zeroed(env, &work->cone.new_z, k));
    KSM_TRY(alloc_zeroed(env, &work->cone.work, k));
    // The normal-equation solves apply the cones' blocks through this
    // rank-one vector (filled with the blocks' normal-matrix terms).
    KSM_TRY(alloc_zeroed(env, &work->iter_solve.cone_vec, k));
    long double **cone80[] = {&work->cone.lambda, &work->cone.e1,        &work->cone.e2,
                              &work->cone.e3,     &work->cone.e4,        &work->cone.e5,
                              &work->cone.w,      &work->cone.theta_inv, &work->cone.theta};
    for (long double **a : cone80) KSM_TRY(alloc_zeroed(env, a, k));

    KSM_TRY(alloc_zeroed(env, &work->cone.scale, q));
    for (int32_t j = 0; j < q; j++) work->cone.scale[j] = 1.0L;
    KSM_TRY(alloc_zeroed(env, &work->cone.mark, q));
    for (int32_t j = 0; j < q; j++) work->cone.mark[j] = -1;

    for (int s = 0; s < 2; s++) {
        KSM_TRY(alloc_zeroed(env, &work->cone.dir_x[s], k));
        KSM_TRY(alloc_zeroed(env, &work->cone.dir_z[s], k));
    }
    return barrier_cone_rows(model, work);
}
