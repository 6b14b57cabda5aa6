// The barrier's starting iterate: unit scaling, one factorization, the
// primal and dual least-squares estimates, Mehrotra's shifts into the
// interior, and the measurement of the new iterate.
#include "barrier/barrier_start.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "barrier/barrier_residuals.h"
#include "barrier/barrier_setup.h"
#include "barrier/barrier_work.h"
#include "barrier/cholesky_factor.h"
#include "barrier/cone_arith.h"
#include "barrier/cone_scaling.h"
#include "barrier/normal_solve.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/work.h"

namespace {

constexpr double START_CLAMP = 1e10;

// v clamped into [-1e10, 1e10]; a value not above -1e10, NaN included,
// becomes -1e10.
inline double clamp_entry(double v) {
    return v > -START_CLAMP ? (v < START_CLAMP ? v : START_CLAMP) : -START_CLAMP;
}

// Signed distance of a cone block to its cone's boundary: sqrt(2h) for the
// 80-bit half determinant h when h is above 2^-1075 (below every positive
// double), else -sqrt(-2h), h rounded to double.
double cone_distance(int32_t len, const double *block) {
    const long double h = cone_half_det(len, block);
    const double hd = static_cast<double>(h);
    return h > std::ldexp(1.0L, -1075) ? std::sqrt(2.0 * hd) : -std::sqrt(-2.0 * hd);
}


// Everything barrier_start_point reads or writes, checked before anything
// is written: 10002 for a missing array, 10003 for dimensions or ranges
// that do not fit the model.
int check_start_inputs(const Model *model, const BarrierWork *w, const CholeskyFactor *f) {
    if (model == nullptr || model->data == nullptr || model->env == nullptr || w == nullptr || f == nullptr)
        return ERR_NULL_ARGUMENT;
    const ModelData *md = model->data;
    const int32_t m = w->rows, n = w->cols, q = w->cones, k = w->cone_vars;
    if (m != md->num_constrs || n != md->num_vars || m < 0 || n < 0) return ERR_INVALID_ARGUMENT;
    if (q < 0 || k < 0 || k > n || (q == 0) != (k == 0)) return ERR_INVALID_ARGUMENT;
    if (w->lp.ub_begin < w->lp.ub_end && (w->lp.ub_begin < 0 || w->lp.ub_end > n)) return ERR_INVALID_ARGUMENT;
    if (w->lp.lbslack_begin < w->lp.lbslack_end && (w->lp.lbslack_begin < 0 || w->lp.lbslack_end > k))
        return ERR_INVALID_ARGUMENT;
    if (n + m > 0 && (w->x == nullptr || w->z == nullptr || w->scaling.theta == nullptr ||
                      w->scaling.theta_inv == nullptr || w->resid.nrhs == nullptr || w->resid.rd == nullptr ||
                      w->lp.col_kind == nullptr || w->lp.zeros == nullptr))
        return ERR_NULL_ARGUMENT;
    if (n > 0 && (w->lp.obj == nullptr || w->lp.lb == nullptr || w->lp.ub == nullptr || w->ubslack == nullptr ||
                  w->ubdual == nullptr))
        return ERR_NULL_ARGUMENT;
    if (m > 0 && (w->y == nullptr || w->lp.rhs == nullptr || md->lin.sense == nullptr))
        return ERR_NULL_ARGUMENT;
    if ((m > 0 || f->dim > 0) && w->dir[2] == nullptr) return ERR_NULL_ARGUMENT;
    if (q > 0) {
        if (w->cone.head == nullptr || w->cone.of == nullptr || w->cone.scale == nullptr ||
            w->cone.w == nullptr || w->cone.theta == nullptr || w->cone.theta_inv == nullptr ||
            w->lbslack == nullptr || w->lbdual == nullptr)
            return ERR_NULL_ARGUMENT;
        if (w->cone.head[0] != 0 || w->cone.head[q] != k) return ERR_INVALID_ARGUMENT;
        for (int32_t c = 0; c < q; c++)
            if (w->cone.head[c + 1] <= w->cone.head[c]) return ERR_INVALID_ARGUMENT;
        for (int32_t c = 0; c < q; c++)
            for (int32_t j = w->cone.head[c]; j < w->cone.head[c + 1]; j++)
                if (w->cone.of[j] != c) return ERR_INVALID_ARGUMENT;
    }
    return 0;
}

// The unit scaling of the first factorization: theta and theta_inv over
// every column and slack, the cone diagonals, and the cones' unit scaling
// vectors with scale 1.
void unit_scaling(const ModelData *md, BarrierWork *w) {
    const int32_t m = w->rows, n = w->cols, q = w->cones, k = w->cone_vars;
    const uint8_t *kind = w->lp.col_kind;
    for (int32_t j = 0; j < k; j++) {
        const double e = w->cone.head[w->cone.of[j]] == j ? -1.0 : ((kind[j] & 2) ? 0.5 : 1.0);
        w->scaling.theta[j] = e;
        w->scaling.theta_inv[j] = 1.0 / e;
        w->cone.theta[j] = e;
        w->cone.theta_inv[j] = 1.0L / static_cast<long double>(e);
    }
    for (int32_t j = k; j < n; j++) {
        double e = 1.0;
        switch (kind[j] & 3) {
            case 0: e = 1e-6; break;
            case 3: e = 0.5; break;
            default: e = 1.0; break;
        }
        w->scaling.theta[j] = e;
        w->scaling.theta_inv[j] = 1.0 / e;
    }
    for (int32_t i = 0; i < m; i++) {
        const double e = md->lin.sense[i] != '=' ? 1.0 : 0.0;
        w->scaling.theta[n + i] = e;
        w->scaling.theta_inv[n + i] = e;
    }
    if (q > 0) {
        for (int32_t j = 0; j < k; j++) w->cone.w[j] = 0.0L;
        for (int32_t c = 0; c < q; c++) {
            const int32_t head = w->cone.head[c];
            w->cone.scale[c] = 1.0L;
            // sqrt(1.5) as a double, widened: the head's unit vector makes
            // its cone block twice the identity, as the other members with
            // an upper bound.
            w->cone.w[head] = (kind[head] & 2) ? static_cast<long double>(1.224744871391589) : 1.0L;
        }
    }
}

// Upper-bound slacks and explicit lower-bound slacks of the primal point.
void primal_slacks(BarrierWork *w) {
    const uint8_t *kind = w->lp.col_kind;
    for (int32_t j = 0; j < w->cols; j++) w->ubslack[j] = 0.0;
    for (int32_t j = w->lp.ub_begin; j < w->lp.ub_end; j++)
        if (kind[j] & 2) w->ubslack[j] = w->lp.ub[j] - w->x[j];
    for (int32_t j = 0; j < w->cone_vars; j++) w->lbslack[j] = 0.0;
    for (int32_t j = w->lp.lbslack_begin; j < w->lp.lbslack_end; j++)
        if (barrier_explicit_lower(w, j)) w->lbslack[j] = w->x[j] - w->lp.lb[j];
}

// The second dual estimate from the column solution v of the least-squares
// solve with the objective: y from its row solution, z = -v where x has a
// lower bound (every slack), ubdual = v where it has an upper bound.
void second_duals(BarrierWork *w, const double *v) {
    const int32_t m = w->rows, n = w->cols, k = w->cone_vars;
    const uint8_t *kind = w->lp.col_kind;
    for (int32_t i = 0; i < m; i++) w->y[i] = w->dir[2][i];
    for (int32_t j = 0; j < n + m; j++) w->z[j] = 0.0;
    for (int32_t j = 0; j < n; j++) w->ubdual[j] = 0.0;
    for (int32_t j = 0; j < k; j++) {
        w->z[j] = -v[j];
        if (kind[j] & 2) w->ubdual[j] = v[j];
    }
    for (int32_t j = k; j < n; j++) {
        switch (kind[j] & 3) {
            case 3:
                w->z[j] = -v[j];
                w->ubdual[j] = v[j];
                break;
            case 1: w->z[j] = -v[j]; break;
            case 2: w->ubdual[j] = v[j]; break;
            default: break;
        }
    }
    for (int32_t i = 0; i < m; i++) w->z[n + i] = -v[n + i];
}

// Shifts every pair and cone block into the interior and clamps at 1e10.
void apply_shifts(const Env *env, BarrierWork *w, double dp, double dd) {
    const int32_t m = w->rows, n = w->cols, q = w->cones, k = w->cone_vars;
    const uint8_t *kind = w->lp.col_kind;
    if (q > 0) {
        if (env->pv.KEST_PAR_SOCPBOUNDS != 3 && dp == dd) dp = dd * 1.10323;
        for (int32_t c = 0; c < q; c++) {
            const int32_t b = w->cone.head[c], len = w->cone.head[c + 1] - b;
            barrier_cone_shift(len, w->x + b, dp);
            barrier_cone_shift(len, w->z + b, dd);
        }
    }
    for (int32_t j = k; j < n + m; j++) {
        if (kind[j] & 1) {
            w->x[j] = std::min(w->x[j] + dp, START_CLAMP);
            w->z[j] = std::min(w->z[j] + dd, START_CLAMP);
        } else {
            w->x[j] = clamp_entry(w->x[j]);
        }
    }
    for (int32_t j = w->lp.ub_begin; j < w->lp.ub_end; j++) {
        if (kind[j] & 2) {
            w->ubslack[j] = std::min(w->ubslack[j] + dp, START_CLAMP);
            w->ubdual[j] = std::min(w->ubdual[j] + dd, START_CLAMP);
        }
    }
    for (int32_t j = w->lp.lbslack_begin; j < w->lp.lbslack_end; j++) {
        if (barrier_explicit_lower(w, j)) {
            w->lbslack[j] = std::min(w->lbslack[j] + dp, START_CLAMP);
            w->lbdual[j] = std::min(w->lbdual[j] + dd, START_CLAMP);
        }
    }
    for (int32_t i = 0; i < m; i++) w->y[i] = clamp_entry(w->y[i]);
    w->run.bar_safe_cur = std::min(dp, dd);
    double s = 0.0;
    for (int32_t j = 0; j < n + m; j++) s += w->x[j] * w->x[j];
    w->norms.x_norm2 = s;
}

// The complementarity pairs of the plain (not homogeneous) form: a restart
// from a homogeneous iterate no longer has the tau kappa pair.
int64_t plain_pair_count(const ModelData *md, const BarrierWork *w) {
    int64_t rows_ineq = 0;
    for (int32_t i = 0; i < w->rows; i++)
        if (md->lin.sense[i] != '=') rows_ineq++;
    return int64_t(w->cone_vars) + int64_t(w->lp.n_lb) + int64_t(w->lp.n_ub) + rows_ineq;
}

}  // namespace

int barrier_start_point(Model *model, BarrierWork *work, CholeskyFactor *factor, WorkCounter *counter) {
    KSM_TRY(check_start_inputs(model, work, factor));
    // The timers need a counter.
    WorkCounter local_counter;
    counter = work_counter_or_local(counter, &local_counter);
    const ModelData *md = model->data;
    Env *env = model->env;
    const int32_t m = work->rows, n = work->cols, q = work->cones;

    work->tau = 1.0;
    work->kappa = 0.0;
    work->lp.comp_pairs = plain_pair_count(md, work);

    unit_scaling(md, work);
    if (q > 0) cone_normal_terms(model, work);

    if (!work->iter_solve.use) {
        timer_start(&work->run.timers[BARRIER_TIMER_NUMERIC], counter);
        const int rc = barrier_factor_numeric(model, work, factor, counter);
        timer_stop(&work->run.timers[BARRIER_TIMER_NUMERIC], counter);
        KSM_TRY(rc);
        if (model->status != KSM_LOADED) return 0;
    }
    const int limit = check_limits(env, counter);
    if (limit != 0) {
        model->status = limit;
        return 0;
    }

    // Primal least-squares point: with Theta the unit scaling, x minimises
    // 1/2 x' Theta^-1 x - sum ub_j x_j over the upper-bounded columns
    // subject to [A I_s] x = rhs.
    double *nrhs = work->resid.nrhs;
    for (int32_t j = 0; j < n + m; j++) nrhs[j] = 0.0;
    for (int32_t j = work->lp.ub_begin; j < work->lp.ub_end; j++)
        if (work->lp.col_kind[j] & 2) nrhs[j] = -work->lp.ub[j];
    KSM_TRY(barrier_solve_normal(model, work, factor, work->x, work->dir[2], nrhs, work->lp.rhs, counter));
    primal_slacks(work);

    barrier_start_duals(work);
    double dp = 0.0, dd = 0.0;
    barrier_start_shifts(m, n, q, work, &dp, &dd);

    const int start_kind = env->pv.KEST_PAR_BARSTART;
    if (start_kind != 1) {
        for (int32_t j = 0; j < n; j++)
            nrhs[j] = work->lp.obj[j] + (work->lp.q_diag ? work->lp.q_diag[j] * work->x[j] : 0.0);
        for (int32_t i = 0; i < m; i++) nrhs[n + i] = 0.0;
        // rd is scratch here: the residuals below overwrite it.
        KSM_TRY(barrier_solve_normal(model, work, factor, work->resid.rd, work->dir[2], nrhs, work->lp.zeros,
                                     counter));
        second_duals(work, work->resid.rd);
        double dp2 = 0.0, dd2 = 0.0;
        barrier_start_shifts(m, n, q, work, &dp2, &dd2);
        if (start_kind == 2 || dd2 < dd) {
            dp = dp2;
            dd = dd2;
        } else {
            barrier_start_duals(work);
        }
    }

    apply_shifts(env, work, dp, dd);
    if (q > 0) cone_start_scaling(work);

    timer_start(&work->run.timers[BARRIER_TIMER_RESIDUALS], counter);
    barrier_residuals(model, work, 1, counter);
    timer_stop(&work->run.timers[BARRIER_TIMER_RESIDUALS], counter);
    barrier_recenter_duals(work);
    return 0;
}

void barrier_start_duals(BarrierWork *work) {
    const int32_t m = work->rows, n = work->cols, k = work->cone_vars;
    const uint8_t *kind = work->lp.col_kind;
    for (int32_t i = 0; i < m; i++) work->y[i] = 0.0;
    for (int32_t j = 0; j < n + m; j++) work->z[j] = 0.0;
    for (int32_t j = 0; j < n; j++) work->ubdual[j] = 0.0;
    if (k >= 1) {
        for (int32_t j = 0; j < k; j++) work->lbdual[j] = 0.0;
        for (int32_t j = 0; j < k; j++) work->z[j] = work->lp.obj[j];
    }
    for (int32_t j = k; j < n; j++) {
        const double d = work->lp.obj[j] + (work->lp.q_diag ? work->x[j] * work->lp.q_diag[j] : 0.0);
        switch (kind[j] & 3) {
            case 3:
                work->z[j] = d / 2;
                work->ubdual[j] = -d / 2;
                break;
            case 1: work->z[j] = d; break;
            case 2: work->ubdual[j] = -d; break;
            default: break;
        }
    }
}

void barrier_start_shifts(int32_t rows, int32_t cols, int32_t cones, BarrierWork *work, double *shift_p,
                          double *shift_d) {
    const BarrierWork *w = work;
    const uint8_t *kind = w->lp.col_kind;
    const int32_t k = w->cone_vars;

    // Smallest entry of each side over the pairs; a cone counts with its
    // head and its distance.
    double mp = 1e100, md = 1e100;
    for (int32_t c = 0; c < cones; c++) {
        const int32_t b = w->cone.head[c], len = w->cone.head[c + 1] - b;
        mp = std::min({mp, w->x[b], cone_distance(len, w->x + b)});
        md = std::min({md, w->z[b], cone_distance(len, w->z + b)});
    }
    for (int32_t j = k; j < cols + rows; j++) {
        if (kind[j] & 1) {
            mp = std::min(mp, w->x[j]);
            md = std::min(md, w->z[j]);
        }
    }
    for (int32_t j = 0; j < cols; j++) {
        if (kind[j] & 2) {
            mp = std::min(mp, w->ubslack[j]);
            md = std::min(md, w->ubdual[j]);
        }
    }
    for (int32_t j = w->lp.lbslack_begin; j < w->lp.lbslack_end; j++) {
        if (barrier_explicit_lower(w, j)) {
            mp = std::min(mp, w->lbslack[j]);
            md = std::min(md, w->lbdual[j]);
        }
    }
    const double dp0 = std::max(-1.5 * mp, 1e-4), dd0 = std::max(-1.5 * md, 1e-4);

    // Complementarity of the shifted pairs and the sums of each side.
    double prod = 0.0, sp = 0.0, sd = 0.0;
    auto pair = [&](double p, double d) {
        prod += (p + dp0) * (d + dd0);
        sp += p + dp0;
        sd += d + dd0;
    };
    for (int32_t c = 0; c < cones; c++) {
        const int32_t b = w->cone.head[c], len = w->cone.head[c + 1] - b;
        pair(cone_distance(len, w->x + b), cone_distance(len, w->z + b));
    }
    for (int32_t j = k; j < cols + rows; j++)
        if (kind[j] & 1) pair(w->x[j], w->z[j]);
    for (int32_t j = 0; j < cols; j++)
        if (kind[j] & 2) pair(w->ubslack[j], w->ubdual[j]);
    for (int32_t j = w->lp.lbslack_begin; j < w->lp.lbslack_end; j++)
        if (barrier_explicit_lower(w, j)) pair(w->lbslack[j], w->lbdual[j]);

    double ap = sd > 0.0 ? dp0 + 0.5 * prod / sd : 100.0;
    double ad = sp > 0.0 ? dd0 + 0.5 * prod / sp : 100.0;
    if (w->lp.q_diag == nullptr && cones == 0) {
        ap = std::max(ap, std::sqrt(w->norms.b_norm_max * 1.0001 * ap));
        ad = std::max(ad, std::sqrt(w->norms.c_norm_max * 1.0001 * ad));
    }
    double floor = 0.1;
    if (w->settings.bar_safe != 0.0)
        floor = w->settings.bar_safe;
    else if (w->settings.careful)
        floor = 1000.0;
    else if (cones > 0)
        floor = 0.1;
    else
        floor = w->lp.q_diag != nullptr ? 1000.0 : 0.1;
    *shift_p = floor < ap ? ap : floor;
    *shift_d = floor < ad ? ad : floor;
}

void barrier_cone_shift(int32_t len, double *block, double shift) {
    if (len <= 0) return;
    for (int32_t i = 0; i < len; i++) block[i] = clamp_entry(block[i]);
    const double g = cone_distance(len, block);
    if (g > shift) shift = g;
    double s = 0.0;
    for (int32_t i = 1; i < len; i++) s += block[i] * block[i];
    block[0] = std::max(block[0], std::sqrt(std::max(shift * shift + s, 1e-30)));
    if (cone_half_det(len, block) == 0.0L) block[0] *= 1.0000000000001;
}
