// Residuals, objectives, complementarity and scaling of a barrier iterate.
#include "barrier/barrier_residuals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "barrier/barrier_compl_rhs.h"
#include "barrier/barrier_products.h"
#include "barrier/barrier_work.h"
#include "barrier/cone_arith.h"
#include "barrier/cone_scaling.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/vector_dot.h"
#include "runtime/work.h"

namespace {

// Euclidean norm of v[begin .. end), 0 for an empty range.
inline double range_norm(const double *v, int32_t begin, int32_t end) {
    if (end <= begin) return 0.0;
    return std::sqrt(vector_dot(end - begin, v + begin, v + begin));
}

// Dot product of a and b over [begin .. end), 0 for an empty range.
inline double range_dot(const double *a, const double *b, int32_t begin, int32_t end) {
    if (end <= begin) return 0.0;
    return vector_dot(end - begin, a + begin, b + begin);
}

// The 80-bit sum of a_j b_j over [begin .. end), 0 for an empty range.
inline long double range_dot_ext(const double *a, const double *b, int32_t begin, int32_t end) {
    if (end <= begin) return 0.0L;
    return cone_dot_ext(end - begin, a + begin, b + begin);
}

// The largest entry of the primal residuals rp, ru and rc of the point
// x / tau in the model's own units, relative to 1 plus the size of the
// row's right-hand side or the bound there (as the barrier holds them,
// lower bounds shifted to zero).  A row scaled by t has the
// residual r / t against the right-hand side b / t, so the ratio is
// |r| / (t + |b|); a column scaled by s has r s against u s, so
// |r| / (1 / s + |u|).  A small factor can make a residual that is small in
// the scaled data large in the model's units.
double model_units_residual(const BarrierWork *w) {
    const double *rs = w->lp.row_scale, *cs = w->lp.col_scale;
    const double *rp = w->resid.rp, *ru = w->resid.ru, *rc = w->resid.rc;
    double worst = 0.0;
    for (int32_t i = 0; i < w->rows; i++) {
        const double t = rs != nullptr ? rs[i] : 1.0;
        worst = std::max(worst, std::fabs(rp[i]) / (t + std::fabs(w->lp.rhs[i])));
    }
    const uint8_t *kind = w->lp.col_kind;
    for (int32_t j = w->lp.ub_begin; j < w->lp.ub_end; j++) {
        if (!(kind[j] & 2)) continue;
        const double s = cs != nullptr ? cs[j] : 1.0;
        worst = std::max(worst, std::fabs(ru[j]) / (1.0 / s + std::fabs(w->lp.ub[j])));
    }
    for (int32_t j = w->lp.lbslack_begin; j < w->lp.lbslack_end; j++) {
        if (!barrier_explicit_lower(w, j)) continue;
        const double s = cs != nullptr ? cs[j] : 1.0;
        worst = std::max(worst, std::fabs(rc[j]) / (1.0 / s + std::fabs(w->lp.lb[j])));
    }
    return worst / w->tau;
}

// The residual vectors, their raw norms and largest entries, and the
// norms divided by tau.
void residual_vectors(Model *model, BarrierWork *w, WorkCounter *counter) {
    const ModelData *md = model->data;
    const char *sense = md->lin.sense;
    const int32_t n = w->cols, m = w->rows, k = w->cone_vars, nm = n + m;
    const double tau = w->tau;
    double *rp = w->resid.rp, *rd = w->resid.rd;
    const double *x = w->x, *y = w->y, *z = w->z;

    barrier_both_products(model, w, x, y, rp, rd, counter);

    for (int32_t i = 0; i < m; i++) rp[i] = w->lp.rhs[i] * tau - rp[i];
    const double p_normal = range_dot(rp, rp, 0, w->rows_normal);
    const double p_rest = range_dot(rp, rp, w->rows_normal, m);
    w->res.pres_raw = std::sqrt(p_normal);
    w->res.pres_all_raw = std::sqrt(p_normal + p_rest);

    const double *obj = w->lp.obj, *zu = w->ubdual, *zc = w->lbdual;
    for (int32_t j = 0; j < k; j++) rd[j] = obj[j] * tau + zu[j] - (rd[j] + z[j] + zc[j]);
    for (int32_t j = k; j < n; j++) rd[j] = obj[j] * tau - (rd[j] + z[j]) + zu[j];
    for (int32_t j = n; j < nm; j++) rd[j] = -(z[j] + rd[j]);
    if (w->lp.q_diag)
        for (int32_t j = 0; j < n; j++) rd[j] += w->lp.q_diag[j] * x[j];
    w->res.dres_raw = range_norm(rd, 0, nm);

    const uint8_t *kind = w->lp.col_kind;
    double *ru = w->resid.ru, *rc = w->resid.rc;
    for (int32_t j = 0; j < n; j++) ru[j] = 0.0;
    for (int32_t j = w->lp.ub_begin; j < w->lp.ub_end; j++)
        if (kind[j] & 2) ru[j] = w->lp.ub[j] * tau - (x[j] + w->ubslack[j]);
    w->res.ures_raw = range_norm(ru, w->lp.ub_begin, w->lp.ub_end);

    for (int32_t j = 0; j < k; j++) rc[j] = 0.0;
    for (int32_t j = w->lp.lbslack_begin; j < w->lp.lbslack_end; j++)
        if (barrier_explicit_lower(w, j)) rc[j] = x[j] - (w->lp.lb[j] * tau + w->lbslack[j]);
    w->res.lres_raw = range_norm(rc, w->lp.lbslack_begin, w->lp.lbslack_end);

    double pmax = 0.0;
    for (int32_t i = 0; i < m; i++) pmax = std::max(pmax, std::fabs(rp[i]));
    for (int32_t j = w->lp.ub_begin; j < w->lp.ub_end; j++) pmax = std::max(pmax, std::fabs(ru[j]));
    for (int32_t j = w->lp.lbslack_begin; j < w->lp.lbslack_end; j++)
        pmax = std::max(pmax, std::fabs(rc[j]));
    const double pmodel = model_units_residual(w);

    // A negative residual on a column with a lower bound could be taken up
    // by a smaller dual slack as far as that slack stays non-negative.
    double dmax = 0.0;
    for (int32_t j = 0; j < n; j++) {
        const double r = rd[j];
        double e = std::fabs(r);
        if (j < k) {
            if (r < 0.0 && barrier_explicit_lower(w, j)) e = std::max(0.0, -(r + zc[j]));
        } else if (r < 0.0 && (kind[j] & 1)) {
            e = std::max(0.0, -(r + z[j]));
        }
        dmax = std::max(dmax, e);
    }
    for (int32_t i = 0; i < m; i++)
        if (sense[i] != '=' && y[i] > dmax) dmax = y[i];

    const double t = 1.0 / tau;
    w->res.pres = w->res.pres_raw * t;
    w->res.pres_all = w->res.pres_all_raw * t;
    w->res.dres = w->res.dres_raw * t;
    w->res.ures = w->res.ures_raw * t;
    w->res.lres = w->res.lres_raw * t;
    w->res.pinf_max = pmax * t;
    w->res.pinf_model = pmodel;
    w->res.dinf_max = dmax * t;
}

// mu and mu_tau from the four complementarity sums in 80 bits, each sum
// added to the running total rounded to double.
void complementarity(BarrierWork *w) {
    const int32_t k = w->cone_vars, nm = w->cols + w->rows;
    const long double s1 = k > 0 ? cone_dot_ext2(k, w->cone.lambda, w->cone.lambda) : 0.0L;
    const long double s2 = range_dot_ext(w->lbslack, w->lbdual, w->lp.lbslack_begin, w->lp.lbslack_end);
    const long double s3 = range_dot_ext(w->x, w->z, k, nm);
    const long double s4 = range_dot_ext(w->ubslack, w->ubdual, w->lp.ub_begin, w->lp.ub_end);
    double total = static_cast<double>(s1);
    total = static_cast<double>(static_cast<long double>(total) + s2);
    total = static_cast<double>(static_cast<long double>(total) + s3);
    total = static_cast<double>(static_cast<long double>(total) + s4);
    const double tau = w->tau;
    w->res.mu = w->lp.comp_pairs >= 1 ? (w->kappa * tau + total) / double(w->lp.comp_pairs) : 0.0;
    w->res.mu_tau = w->res.mu / (tau * tau);
}

// The objectives, the homogeneous gap and the best dual objective.
void objectives(const Model *model, BarrierWork *w) {
    const ModelData *md = model->data;
    const int32_t n = w->cols, m = w->rows;
    const double tau = w->tau;
    double q = 0.0;
    if (w->lp.q_diag) {
        for (int32_t j = 0; j < n; j++) q += w->lp.q_diag[j] * w->x[j] * w->x[j];
        q = 0.5 * q / tau;
    }
    const double constant = w->lp.obj_const_q * tau;
    w->objective.pobj_int = constant + range_dot(w->lp.obj, w->x, 0, n) + q;
    w->objective.pobj = w->objective.pobj_int / (tau * w->lp.obj_scale) + md->lin.obj_con;
    const double by = range_dot(w->lp.rhs, w->y, 0, m);
    const double uz = range_dot(w->lp.ub, w->ubdual, w->lp.ub_begin, w->lp.ub_end);
    const double lz = range_dot(w->lp.lb, w->lbdual, w->lp.lbslack_begin, w->lp.lbslack_end);
    w->objective.dobj_int = constant + ((by - uz) + (lz - q));
    w->objective.dobj = w->objective.dobj_int / (tau * w->lp.obj_scale) + md->lin.obj_con;
    w->resid.gap_val = w->kappa - w->objective.dobj_int + w->objective.pobj_int;
    if (w->res.dinf_max < 0.1 * model->env->pv.FeasibilityTol)
        w->best.dobj = std::max(w->best.dobj, w->objective.dobj);
}

// The regularisation of free columns follows mu once iterating.
void free_regularisation(BarrierWork *w) {
    if (w->iter != 0 && w->lp.comp_pairs != 0 && w->norms.free_x_norm != 0.0) {
        const double v = 0.05 * w->res.mu / w->norms.free_x_norm;
        w->norms.free_reg = v > 1e-12 ? std::min(v, 1e-6) : 1e-12;
    } else {
        w->norms.free_reg = 1e-6;
    }
}

// The scaling diagonal of the next factorization.
void scaling_diagonal(const Model *model, BarrierWork *w) {
    const int32_t n = w->cols, m = w->rows, k = w->cone_vars;
    const uint8_t *kind = w->lp.col_kind;
    const double *x = w->x, *z = w->z, *xu = w->ubslack, *zu = w->ubdual;
    double *theta_inv = w->scaling.theta_inv, *theta = w->scaling.theta;

    for (int32_t j = 0; j < k; j++) {
        const int32_t c = w->cone.of[j];
        const long double s = w->cone.scale[c];
        long double v = w->cone.head[c] == j ? -(s * s) : s * s;
        if (kind[j] & 2) v += static_cast<long double>(zu[j] / xu[j]);
        if (barrier_explicit_lower(w, j))
            v += static_cast<long double>(w->lbdual[j] / w->lbslack[j]);
        if (std::fabs(v) < 1e-30L) v = 1e-30L;
        w->cone.theta_inv[j] = v;
        w->cone.theta[j] = 1.0L / v;
        theta_inv[j] = static_cast<double>(v);
        theta[j] = static_cast<double>(1.0L / v);
    }

    int pert = model->env->pv.KEST_PAR_BARFREEPERT;
    if (pert < 0) pert = w->cones == 0 ? 1 : 0;
    const double eps = 1e-8 * std::fabs(w->objective.pobj) + 1e-8;
    for (int32_t j = k; j < n; j++) {
        double d = 0.0;
        if (kind[j] & 1) d += z[j] / x[j];
        if (kind[j] & 2) d += zu[j] / xu[j];
        if (w->lp.q_diag) d += w->lp.q_diag[j];
        if (d > 0.0) {
            theta_inv[j] = d;
            theta[j] = std::min(1.0 / d, 1e12);
        } else if (pert) {
            const double a = std::max(std::fabs(x[j]), 1e-10);
            const double p = std::clamp(eps / (a * a), 1e-12, 1e-6);
            theta_inv[j] = 0.0;
            theta[j] = 1.0 / p;
        } else {
            theta_inv[j] = 0.0;
            theta[j] = 1.0 / w->norms.free_reg;
        }
    }
    for (int32_t j = n; j < n + m; j++) {
        if (kind[j] != 0) {
            const double d = z[j] / x[j];
            theta_inv[j] = d;
            theta[j] = std::min(1.0 / d, 1e12);
        } else {
            theta_inv[j] = 0.0;
            theta[j] = 0.0;
        }
    }
}

// The rule for one dual slack s on its primal value p: s moves towards
// mu / p as far as room allows, and the change is booked against r with
// sign (r -= sign * delta).
inline void recenter_one(double mu, double p, double *s, double *r, double sign) {
    const double room = sign * *r;
    const double t = mu / p - *s;
    const double delta =
        t > 0.0 ? std::min(t, std::max(1e-20, room)) : std::max(t, std::min(-1e-20, room));
    *s += delta;
    *r -= sign * delta;
}

}  // namespace

void barrier_residuals(Model *model, BarrierWork *work, int update_cones, WorkCounter *counter) {
    const bool cones = update_cones == 1 && work->cones > 0;
    residual_vectors(model, work, counter);
    if (cones) cone_scaling_update(work);
    complementarity(work);
    objectives(model, work);
    free_regularisation(work);
    if (work->iter > 10 && work->hist.mu[work->iter - 1] > 0.99 * work->hist.mu[work->iter - 2])
        barrier_recenter_duals(work);
    scaling_diagonal(model, work);

    const double n = work->cols, m = work->rows, nub = work->lp.ub_end - work->lp.ub_begin;
    work_counter_charge(counter, 6.0 * n + 4.0 * m);
    if (cones) cone_normal_terms(model, work);
    work_counter_charge(counter, 17.0 * n + 6.0 * m + 4.0 * nub);

    barrier_compl_rhs(model, work, 0, 0.0, counter);
}

void barrier_recenter_duals(BarrierWork *work) {
    if (work->cone_vars > 0) return;
    const int32_t n = work->cols;
    const uint8_t *kind = work->lp.col_kind;
    const double mu = work->res.mu;
    double *rd = work->resid.rd;
    for (int32_t j = 0; j < n; j++) {
        if (kind[j] & 1) recenter_one(mu, work->x[j], &work->z[j], &rd[j], 1.0);
        if (kind[j] & 2) recenter_one(mu, work->ubslack[j], &work->ubdual[j], &rd[j], -1.0);
    }
    for (int32_t i = 0; i < work->rows_normal; i++) {
        const int32_t j = n + i;
        if (kind[j] == 1) recenter_one(mu, work->x[j], &work->z[j], &rd[j], 1.0);
    }
}
