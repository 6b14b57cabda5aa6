// Newton directions of the barrier iteration: the solve of the augmented
// system with refinement, the elimination of tau and kappa through the
// homogeneous second system, and the recovery of the bound, cone and dual
// slack components.
#include "barrier/barrier_direction.h"

#include <cmath>
#include <cstdint>

#include "barrier/barrier_refine.h"
#include "barrier/barrier_work.h"
#include "barrier/cholesky_factor.h"
#include "barrier/cone_scaling.h"
#include "barrier/normal_solve.h"
#include "model/model.h"
#include "runtime/errors.h"
#include "runtime/vector_dot.h"
#include "runtime/work.h"

namespace {

constexpr uint8_t KIND_LOWER = 1;  // x >= 0 with dual z
constexpr uint8_t KIND_UPPER = 2;  // finite upper bound with slack and dual


// The refinement the factor asks for; the norms stay as the caller set
// them when there is none.
int refine(Model *model, BarrierWork *w, CholeskyFactor *factor, double *dx, double *dy, const double *r_x,
           const double *r_y, double *row_norm, double *col_norm, WorkCounter *counter) {
    switch (factor->refine_mode) {
        case 1:
            return barrier_refine(model, w, factor, dx, dy, r_x, r_y, row_norm, col_norm, counter);
        case 2:
            return barrier_refine_krylov(model, w, factor, dx, dy, r_x, r_y, row_norm, col_norm, counter);
        default:
            return 0;
    }
}

// dtau from the gap equation with the plain solution (dx, dy) of the set
// and the second system (p, q); 0 when the denominator vanishes.
double homogeneous_dtau(const BarrierWork *w, const double *dx, const double *dy, const double *r_u,
                        const double *r_l, double r_g) {
    const int32_t n = w->cols, m = w->rows;
    const double *p = w->homog.dx, *q = w->homog.dy;
    const double *u = w->lp.ub, *l = w->lp.lb;
    double num =
        w->resid.comp_rhs_tk / w->tau + r_g - vector_dot(m, w->lp.rhs, dy) + vector_dot(n, w->lp.obj, dx);
    double den = vector_dot(m, w->lp.rhs, q) + w->kappa / w->tau - vector_dot(n, w->lp.obj, p);
    for (int32_t j = w->lp.ub_begin; j < w->lp.ub_end; j++) {
        if (!(w->lp.col_kind[j] & KIND_UPPER)) continue;
        const double sw = w->ubslack[j], v = w->ubdual[j];
        num += (u[j] / sw) * (w->resid.comp_rhs_u[j] - v * (r_u[j] - dx[j]));
        den += (v * u[j] / sw) * (u[j] - p[j]);
    }
    for (int32_t j = w->lp.lbslack_begin; j < w->lp.lbslack_end; j++) {
        if (!barrier_explicit_lower(w, j)) continue;
        const double g = w->lbslack[j], h = w->lbdual[j];
        num -= (l[j] / g) * (w->resid.comp_rhs_c[j] - h * (dx[j] + r_l[j]));
        den += (h * l[j] / g) * (l[j] - p[j]);
    }
    return std::fabs(den) <= 1e-30 ? 0.0 : num / den;
}

// The record's dimensions against the model's, checked before anything is
// written: every pass runs over the record's n + m entries.
int check_record(const Model *model, const BarrierWork *w) {
    if (model == nullptr || model->data == nullptr || w == nullptr) return ERR_NULL_ARGUMENT;
    if (w->cols != model->data->num_vars || w->rows != model->data->num_constrs || w->rows_normal != w->rows)
        return ERR_INVALID_ARGUMENT;
    return 0;
}

}  // namespace

int barrier_homog_system(Model *model, BarrierWork *work, CholeskyFactor *factor, WorkCounter *counter) {
    if (factor == nullptr) return ERR_NULL_ARGUMENT;
    KSM_TRY(check_record(model, work));
    BarrierWork *w = work;
    const int32_t n = w->cols, m = w->rows;
    if (n + m > 0 && (w->homog.dx == nullptr || w->homog.dy == nullptr || w->dir[0] == nullptr))
        return ERR_NULL_ARGUMENT;
    w->homog.res_rows = 0.0;
    w->homog.res_cols = 0.0;

    double *r = w->dir[0];
    for (int32_t j = 0; j < n; j++) r[j] = w->lp.obj[j];
    for (int32_t j = n; j < n + m; j++) r[j] = 0.0;
    for (int32_t j = w->lp.ub_begin; j < w->lp.ub_end; j++)
        if (w->lp.col_kind[j] & KIND_UPPER) r[j] -= w->lp.ub[j] * w->ubdual[j] / w->ubslack[j];
    for (int32_t j = w->lp.lbslack_begin; j < w->lp.lbslack_end; j++)
        if (barrier_explicit_lower(w, j)) r[j] -= w->lp.lb[j] * w->lbdual[j] / w->lbslack[j];

    KSM_TRY(barrier_solve_normal(model, w, factor, w->homog.dx, w->homog.dy, r, w->lp.rhs, counter));
    return refine(model, w, factor, w->homog.dx, w->homog.dy, r, w->lp.rhs, &w->homog.res_rows,
                  &w->homog.res_cols, counter);
}

int barrier_direction(Model *model, BarrierWork *work, CholeskyFactor *factor, int set, WorkCounter *counter) {
    if (factor == nullptr) return ERR_NULL_ARGUMENT;
    KSM_TRY(check_record(model, work));
    if (set != 0 && set != 1) return ERR_INVALID_ARGUMENT;
    BarrierWork *w = work;
    const int32_t n = w->cols, m = w->rows, k = w->cone_vars;
    const int32_t nm = n + m, nr = n + w->rows_normal;
    const bool homogeneous = w->kappa > 0.0;
    if (homogeneous && nm > 0 && (w->homog.dx == nullptr || w->homog.dy == nullptr)) return ERR_NULL_ARGUMENT;

    // The corrector carries no row, bound or gap residual.
    const double *r_y = set == 0 ? w->resid.rp : w->lp.zeros;
    const double *r_u = set == 0 ? w->resid.ru : w->lp.zeros;
    const double *r_l = set == 0 ? w->resid.rc : w->lp.zeros;
    const double r_g = set == 0 ? w->resid.gap_val : 0.0;

    double *dx = w->dir[set], *dy = w->dir[2 + set], *dz = w->dir[4 + set];
    double *dw = w->dir[6 + set], *dv = w->dir[8 + set];
    double *dg = w->dir[10 + set], *dh = w->dir[12 + set];

    w->dir_res_rows[set] = 0.0;
    w->dir_res_cols[set] = 0.0;
    KSM_TRY(barrier_solve_normal(model, w, factor, dx, dy, w->resid.nrhs, r_y, counter));
    KSM_TRY(refine(model, w, factor, dx, dy, w->resid.nrhs, r_y, &w->dir_res_rows[set], &w->dir_res_cols[set],
                   counter));

    double dtau = 0.0;
    if (homogeneous) {
        dtau = homogeneous_dtau(w, dx, dy, r_u, r_l, r_g);
        w->step_vals[set] = dtau;
        w->step_vals[2 + set] = dtau;
        const double *p = w->homog.dx, *q = w->homog.dy;
        for (int32_t j = 0; j < nm; j++) dx[j] += dtau * p[j];
        for (int32_t i = 0; i < m; i++) dy[i] += dtau * q[i];
        w->dir_res_rows[set] += w->homog.res_rows * dtau;
        w->dir_res_cols[set] += w->homog.res_cols * dtau;
        work_counter_charge(
            counter, 12.0 * double(n) + 4.0 * double(m) + 10.0 * double(w->lp.ub_end - w->lp.ub_begin));
    }

    // Scaled primal cone direction W dx.
    if (k > 0) {
        double *cx = w->cone.dir_x[set];
        for (int32_t j = 0; j < k; j++) cx[j] = dx[j];
        cone_scale_apply(w, 1, cx);
    }

    // Upper bounds: x + w = u tau.
    for (int32_t j = w->lp.ub_begin; j < w->lp.ub_end; j++) {
        if (w->lp.col_kind[j] & KIND_UPPER) {
            dw[j] = w->lp.ub[j] * dtau + r_u[j] - dx[j];
            dv[j] = (w->resid.comp_rhs_u[j] - w->ubdual[j] * dw[j]) / w->ubslack[j];
        } else {
            dw[j] = 0.0;
            dv[j] = 0.0;
        }
    }

    // Explicit lower bounds of cone columns: x - g = l tau.
    for (int32_t j = w->lp.lbslack_begin; j < w->lp.lbslack_end; j++) {
        if (barrier_explicit_lower(w, j)) {
            dg[j] = dx[j] + r_l[j] - w->lp.lb[j] * dtau;
            dh[j] = (w->resid.comp_rhs_c[j] - w->lbdual[j] * dg[j]) / w->lbslack[j];
        } else {
            dg[j] = 0.0;
            dh[j] = 0.0;
        }
    }

    if (homogeneous) {
        const double dkappa = (w->resid.comp_rhs_tk - w->kappa * dtau) / w->tau;
        w->step_vals[4 + set] = dkappa;
        w->step_vals[6 + set] = dkappa;
    }

    for (int32_t j = 0; j < nm; j++) dz[j] = 0.0;

    // Scaled dual cone direction q - W dx, and dz = W times it.
    if (k > 0) {
        const double *cx = w->cone.dir_x[set];
        double *cz = w->cone.dir_z[set];
        for (int32_t j = 0; j < k; j++) {
            cz[j] = w->resid.comp_rhs[j] - cx[j];
            dz[j] = cz[j];
        }
        cone_scale_apply(w, 1, dz);
    }

    for (int32_t j = k; j < nr; j++)
        if (w->lp.col_kind[j] & KIND_LOWER) dz[j] = (w->resid.comp_rhs[j] - w->z[j] * dx[j]) / w->x[j];

    work_counter_charge(counter, 5.0 * double(nr) + 9.0 * double(w->lp.ub_end - w->lp.ub_begin));
    return 0;
}
