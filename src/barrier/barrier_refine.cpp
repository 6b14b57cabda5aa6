// Refinement of augmented-system solves: the residual of a candidate,
// plain iterative refinement with the factor, and the preconditioned
// Krylov iteration with smoothing.
#include "barrier/barrier_refine.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "barrier/barrier_products.h"
#include "barrier/barrier_work.h"
#include "barrier/cholesky_factor.h"
#include "barrier/cone_arith.h"
#include "barrier/normal_solve.h"
#include "model/model.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/vector_dot.h"

namespace {

// A correction is kept only when it lowers the squared residual norm by at
// least this factor.
constexpr double REFINE_GAIN = 0.99;
constexpr int REFINE_MAX_CORRECTIONS = 5;
constexpr int KRYLOV_MAX_PASSES = 100;
// Passes without gain after the last accepted one that end the iteration.
constexpr int KRYLOV_STALL_PASSES = 2;
constexpr double KRYLOV_MIN_PRODUCT_NORM = 1e-16;

// The residual of (cx, cy) into res_x (n + m) and res_y (m); see the
// header.  No output overlaps an input.
void aug_residual(Model *model, BarrierWork *bw, const double *cx, const double *cy, const double *r_x,
                  const double *r_y, double *res_x, double *res_y, WorkCounter *counter) {
    const int32_t n = bw->cols, m = bw->rows, k = bw->cone_vars;
    const int64_t nm = int64_t(n) + m;
    barrier_both_products(model, bw, cx, cy, res_y, res_x, counter);
    if (k > 0) {
        double *cw = bw->cone.work;
        std::memcpy(cw, cx, sizeof(double) * size_t(k));
        cone_block_mul(bw, cw);
        for (int32_t j = 0; j < k; j++) res_x[j] -= cw[j];
    }
    const double *theta_inv = bw->scaling.theta_inv;
    for (int64_t j = k; j < nm; j++) res_x[j] -= theta_inv[j] * cx[j];
    for (int64_t j = 0; j < nm; j++) res_x[j] = r_x[j] - res_x[j];
    for (int32_t i = 0; i < m; i++) res_y[i] = r_y[i] - res_y[i];
}

// y <- K x for the augmented matrix K (the same operator as the residual
// without right-hand sides): y_x = [A I_s]' x_y - Theta^-1 x_x, y_y =
// [A I_s] x_x.  x and y hold the x part then the y part.
void aug_product(Model *model, BarrierWork *bw, const double *x, double *y, WorkCounter *counter) {
    const int32_t n = bw->cols, m = bw->rows, k = bw->cone_vars;
    const int64_t nm = int64_t(n) + m;
    barrier_both_products(model, bw, x, x + nm, y + nm, y, counter);
    if (k > 0) {
        double *cw = bw->cone.work;
        std::memcpy(cw, x, sizeof(double) * size_t(k));
        cone_block_mul(bw, cw);
        for (int32_t j = 0; j < k; j++) y[j] -= cw[j];
    }
    const double *theta_inv = bw->scaling.theta_inv;
    for (int64_t j = k; j < nm; j++) y[j] -= theta_inv[j] * x[j];
}

// The squared norms of a residual's two parts.
void residual_norms(const BarrierWork *bw, const double *res_x, const double *res_y, double *row2,
                    double *col2) {
    *row2 = vector_dot(bw->rows, res_y, res_y);
    *col2 = vector_dot(bw->cols + bw->rows, res_x, res_x);
}

// What both modes read, checked before anything is written.  The lengths
// the Krylov mode forms (n + 2m + dense.count) must fit the 32-bit counts
// of the kernels.
int check_refine(const Model *model, const BarrierWork *bw, const CholeskyFactor *factor, const double *dx,
                 const double *dy, const double *r_x, const double *r_y, const double *row_norm,
                 const double *col_norm) {
    if (model == nullptr || model->data == nullptr || bw == nullptr || factor == nullptr ||
        row_norm == nullptr || col_norm == nullptr)
        return ERR_NULL_ARGUMENT;
    const ModelData *md = model->data;
    const int32_t n = md->num_vars, m = md->num_constrs;
    if (bw->cols != n || bw->rows != m || n < 0 || m < 0) return ERR_INVALID_ARGUMENT;
    if (bw->dense.count < 0 || bw->cone_vars < 0 || bw->cone_vars > n) return ERR_INVALID_ARGUMENT;
    if (int64_t(n) + 2 * int64_t(m) + bw->dense.count > std::numeric_limits<int32_t>::max())
        return ERR_INVALID_ARGUMENT;
    if (n + m == 0) return 0;
    if (dx == nullptr || r_x == nullptr || bw->scaling.theta_inv == nullptr || bw->dir[14] == nullptr ||
        bw->dir[15] == nullptr)
        return ERR_NULL_ARGUMENT;
    if (m > 0 && (dy == nullptr || r_y == nullptr || md->lin.sense == nullptr)) return ERR_NULL_ARGUMENT;
    if (n > 0 && (md->matrix.col_beg == nullptr || md->matrix.col_len == nullptr)) return ERR_NULL_ARGUMENT;
    if (bw->cone_vars > 0 && bw->cone.work == nullptr) return ERR_NULL_ARGUMENT;
    return 0;
}

// The room a solve's y part takes: the rows, one entry per dense column
// behind them, and the row-side length the solve clears up to.
int64_t solve_y_room(const BarrierWork *bw, const CholeskyFactor *factor) {
    int64_t room = int64_t(bw->rows) + bw->dense.count;
    if (factor->dim > room) room = factor->dim;
    if (bw->row_len > room) room = bw->row_len;
    return room;
}

}  // namespace

void barrier_aug_residual(Model *model, BarrierWork *work, const double *cand, const double *r_x,
                          const double *r_y, double *out, WorkCounter *counter) {
    const int64_t nm = int64_t(work->cols) + work->rows;
    aug_residual(model, work, cand, cand + nm, r_x, r_y, out, out + nm, counter);
}

int barrier_refine(Model *model, BarrierWork *work, CholeskyFactor *factor, double *dx, double *dy,
                   const double *r_x, const double *r_y, double *row_norm, double *col_norm,
                   WorkCounter *counter) {
    if (row_norm != nullptr) *row_norm = 0.0;
    if (col_norm != nullptr) *col_norm = 0.0;
    KSM_TRY(check_refine(model, work, factor, dx, dy, r_x, r_y, row_norm, col_norm));
    BarrierWork *bw = work;
    const int32_t m = bw->rows;
    const int64_t nm = int64_t(bw->cols) + m;
    if (nm == 0) return 0;
    if (bw->dir[7] == nullptr || bw->dir[9] == nullptr) return ERR_NULL_ARGUMENT;
    // The correction's y part goes into dir[15], 2 (n + m) entries.
    if (solve_y_room(bw, factor) > 2 * nm) return ERR_INVALID_ARGUMENT;
    double *res_y = bw->dir[7], *res_x = bw->dir[9];
    double *trial_x = bw->dir[14], *trial_y = bw->dir[15];

    aug_residual(model, bw, dx, dy, r_x, r_y, res_x, res_y, counter);
    double row2 = 0.0, col2 = 0.0;
    residual_norms(bw, res_x, res_y, &row2, &col2);
    *row_norm = std::sqrt(row2);
    *col_norm = std::sqrt(col2);
    double best = row2 + col2;
    const double tol2 = bw->tol.refine * bw->tol.refine;
    if (!(tol2 > best)) {
        for (int accepted = 0;;) {
            // The correction for the current residual, then the trial
            // solution and its residual in place of the old one.
            KSM_TRY(barrier_solve_normal(model, bw, factor, trial_x, trial_y, res_x, res_y, counter));
            for (int64_t j = 0; j < nm; j++) trial_x[j] += dx[j];
            for (int32_t i = 0; i < m; i++) trial_y[i] += dy[i];
            aug_residual(model, bw, trial_x, trial_y, r_x, r_y, res_x, res_y, counter);
            residual_norms(bw, res_x, res_y, &row2, &col2);
            const double now = row2 + col2;
            if (!(REFINE_GAIN * best > now)) break;
            std::memcpy(dx, trial_x, sizeof(double) * size_t(nm));
            if (m > 0) std::memcpy(dy, trial_y, sizeof(double) * size_t(m));
            *row_norm = std::sqrt(row2);
            *col_norm = std::sqrt(col2);
            if (++accepted == REFINE_MAX_CORRECTIONS || tol2 > now) break;
            best = now;
        }
    }
    // The scratch is borrowed from the direction set, which expects it
    // zero.
    for (double *v : {res_y, res_x, trial_x, trial_y}) std::memset(v, 0, sizeof(double) * size_t(nm));
    return 0;
}

int barrier_refine_krylov(Model *model, BarrierWork *work, CholeskyFactor *factor, double *dx,
                          double *dy, const double *r_x, const double *r_y, double *row_norm,
                          double *col_norm, WorkCounter *counter) {
    if (row_norm != nullptr) *row_norm = 0.0;
    if (col_norm != nullptr) *col_norm = 0.0;
    KSM_TRY(check_refine(model, work, factor, dx, dy, r_x, r_y, row_norm, col_norm));
    BarrierWork *bw = work;
    const int32_t m = bw->rows;
    const int32_t nm = bw->cols + m;  // fits: checked with the longer lengths
    const int32_t len = nm + m;       // a full (x, y) vector
    if (nm == 0) return 0;

    // The running solution T and its recurrence residual R.
    double *t = bw->dir[14], *r = bw->dir[15];
    std::memcpy(t, dx, sizeof(double) * size_t(nm));
    if (m > 0) std::memcpy(t + nm, dy, sizeof(double) * size_t(m));
    aug_residual(model, bw, t, t + nm, r_x, r_y, r, r + nm, counter);
    double row2 = 0.0, col2 = 0.0;
    residual_norms(bw, r, r + nm, &row2, &col2);
    *row_norm = std::sqrt(row2);
    *col_norm = std::sqrt(col2);
    double best = row2 + col2;
    const double tol2 = bw->tol.refine * bw->tol.refine;
    if (tol2 > best) return 0;

    // The solve writes one entry per dense column behind the rows (and
    // clears up to the row-side length).
    const int64_t wide = int64_t(nm) + solve_y_room(bw, factor);
    Env *env = model->env;
    EnvArray<double> q_store, p_store, z_store, s_store;
    KSM_TRY(q_store.reserve(env, wide));
    KSM_TRY(p_store.reserve(env, wide));
    KSM_TRY(z_store.reserve(env, wide));
    KSM_TRY(s_store.reserve(env, wide));
    double *q = q_store.data(), *p = p_store.data(), *z = z_store.data(), *s = s_store.data();

    KSM_TRY(barrier_solve_normal(model, bw, factor, q, q + nm, r, r + nm, counter));
    double rho = vector_dot(len, r, q);
    double scale = std::sqrt(vector_dot(len, r, r));
    if (rho == 0.0) return 0;
    std::memset(s, 0, sizeof(double) * size_t(len));
    double theta_prev = 0.0;
    int last_accepted = -1;
    for (int pass = 0;; pass++) {
        aug_product(model, bw, q, p, counter);
        const double sigma = vector_dot(len, q, p);
        if (sigma == 0.0) break;
        const double alpha = rho / sigma;
        if (std::sqrt(vector_dot(len, p, p)) < KRYLOV_MIN_PRODUCT_NORM) break;
        for (int32_t j = 0; j < len; j++) r[j] -= alpha * p[j];
        // P's storage now holds the right-hand side of the next solve; the
        // solve leaves it free for the true residual below.
        std::memcpy(p, r, sizeof(double) * size_t(len));

        // Smoothing of the iterates: the weight of the new conjugate-
        // gradient step is the norm of its updated residual relative to the
        // smoothed residual's norm so far.
        double theta = std::sqrt(vector_dot(len, r, r)) / scale;
        const double c = 1.0 / std::sqrt(theta * theta + 1.0);
        const double tp2 = theta_prev * theta_prev, c2 = c * c;
        for (int32_t j = 0; j < len; j++) {
            s[j] = c2 * (tp2 * s[j] + alpha * q[j]);
            t[j] += s[j];
        }

        KSM_TRY(barrier_solve_normal(model, bw, factor, z, z + nm, p, p + nm, counter));
        const double rho_new = vector_dot(len, r, z);
        if (rho_new == 0.0) break;
        const double beta = rho_new / rho;
        for (int32_t j = 0; j < len; j++) q[j] = z[j] + beta * q[j];

        // The true residual of T decides acceptance.
        aug_residual(model, bw, t, t + nm, r_x, r_y, p, p + nm, counter);
        residual_norms(bw, p, p + nm, &row2, &col2);
        double now = row2 + col2;
        if (REFINE_GAIN * best > now) {
            std::memcpy(dx, t, sizeof(double) * size_t(nm));
            if (m > 0) std::memcpy(dy, t + nm, sizeof(double) * size_t(m));
            *row_norm = std::sqrt(row2);
            *col_norm = std::sqrt(col2);
            last_accepted = pass;
        } else {
            if (pass - last_accepted > KRYLOV_STALL_PASSES) break;
            now = best;
        }
        if (pass == KRYLOV_MAX_PASSES - 1) break;
        scale *= theta * c;
        if (tol2 > now) break;
        theta_prev = theta;
        best = now;
        rho = rho_new;
    }
    return 0;
}
