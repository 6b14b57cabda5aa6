// Moving a barrier iterate along a direction.
#include "barrier/barrier_take_step.h"

#include <cmath>

#include "barrier/barrier_work.h"
#include "barrier/cone_arith.h"
#include "barrier/cone_scaling.h"

namespace {

// No bounded quantity of an iterate falls below this value.
constexpr double STEP_FLOOR = 1e-30;
// The largest back-off: a step is at worst halved.
constexpr double MAX_BACKOFF = 0.5;
// 1.1 - 1 in double, so that a full step of 1 maps to 1 exactly below.
constexpr double ELEVEN_TENTHS_LESS_ONE = 1.1 - 1.0;
static_assert(ELEVEN_TENTHS_LESS_ONE == 0.10000000000000009, "double value of 1.1 - 1");

inline double floor_at(double v) { return v < STEP_FLOOR ? STEP_FLOOR : v; }
inline double min1(double v) { return v < 1.0 ? v : 1.0; }

// Whether entry j of the lower range carries an explicit lower-bound slack:
// a finite lower bound, except that a cone's first column needs a positive
// one (a bound of zero or below is implied by the cone).
bool has_explicit_lb(const BarrierWork *bw, int64_t j) {
    const double l = bw->lp.lb[j];
    const int32_t c = bw->cone.of ? bw->cone.of[j] : -1;
    if (c >= 0 && bw->cone.head[c] == j) return l > 0;
    return l > -1e30;
}

// Damped step lengths for the factor f of the given lengths.
struct Damped {
    double ap;
    double ad;
};
inline Damped damp(double f, double alpha_p, double alpha_d) {
    return Damped{min1(f * alpha_p), min1(f * alpha_d)};
}

// Dot product of the scaled points of one cone after the trial step: 80-bit
// terms, a double running sum.
double cone_trial_product(const long double *lambda, const double *dxc, const double *dzc,
                          int64_t b, int64_t e, double ap, double ad) {
    double s = 0;
    for (int64_t j = b; j < e; j++)
        s = double(s + (lambda[j] + (long double)ap * dxc[j]) * (lambda[j] + (long double)ad * dzc[j]));
    return s;
}

// Cone determinant of lambda + a d over one cone: 80-bit terms, a double
// running value.
double cone_trial_det(const long double *lambda, const double *d, int64_t b, int64_t e, double a) {
    const long double head = lambda[b] + (long double)a * d[b];
    double det = double(head * head);
    for (int64_t j = b + 1; j < e; j++) {
        const long double v = lambda[j] + (long double)a * d[j];
        det = double(det - v * v);
    }
    return det;
}

}  // namespace

void barrier_take_step(BarrierWork *work, const double *dx, const double *dy, const double *dz,
                       const double *dw, const double *dv, const double *dg, const double *dh,
                       const double *dx_cone, const double *dz_cone, double dtau_p, double dtau_d,
                       double dkappa_p, double alpha_p, double alpha_d) {
    BarrierWork *bw = work;
    const int64_t n = bw->cols;
    const int64_t m = bw->rows;
    const int64_t nm = n + m;
    const int64_t k = bw->cone_vars;
    const int32_t q = bw->cones;
    const int32_t *head = bw->cone.head;
    const uint8_t *kind = bw->lp.col_kind;
    const long double *lambda = bw->cone.lambda;

    // Back-off and neighbourhood factor.
    double beta, gamma;
    if (bw->settings.careful) {
        beta = 0.1;
        gamma = 0.1;
    } else {
        gamma = 0.01;
        if (bw->iter_solve.use > 0)
            beta = 0.1;
        else if (q > 0 || bw->lp.q_diag)
            beta = 1e-3;
        else
            beta = 1e-6;
    }
    Damped a = damp(1 - beta, alpha_p, alpha_d);
    if (a.ap * a.ad > 5e-5) bw->run.good_step_iter = bw->iter + 1;

    // Complementarity of the damped trial point: the smallest product and
    // the new average.  An empty cone has no product.
    double kmin = 1e100, sum = 0;
    for (int32_t c = 0; c < q; c++) {
        if (head[c + 1] <= head[c]) continue;
        const double p = cone_trial_product(lambda, dx_cone, dz_cone, head[c], head[c + 1], a.ap, a.ad);
        if (p < kmin) kmin = p;
        sum += p;
    }
    const double *x = bw->x;
    const double *z = bw->z;
    for (int64_t j = k; j < nm; j++) {
        if (!(kind[j] & 1)) continue;
        const double p = (x[j] + a.ap * dx[j]) * (z[j] + a.ad * dz[j]);
        if (p < kmin) kmin = p;
        sum += p;
    }
    for (int64_t j = bw->lp.ub_begin; j < bw->lp.ub_end; j++) {
        if (!(kind[j] & 2)) continue;
        const double p = (bw->ubslack[j] + a.ap * dw[j]) * (bw->ubdual[j] + a.ad * dv[j]);
        if (p < kmin) kmin = p;
        sum += p;
    }
    for (int64_t j = bw->lp.lbslack_begin; j < bw->lp.lbslack_end; j++) {
        if (!has_explicit_lb(bw, j)) continue;
        const double p = (bw->lbslack[j] + a.ap * dg[j]) * (bw->lbdual[j] + a.ad * dh[j]);
        if (p < kmin) kmin = p;
        sum += p;
    }
    const double pairs = bw->lp.comp_pairs > 0 ? double(bw->lp.comp_pairs) : 1.0;
    const double mu_new = ((bw->tau + a.ap * dtau_p) * (bw->kappa + a.ad * dkappa_p) + sum) / pairs;
    const double nbhd = gamma * mu_new;

    // Back off further when a product would come too close to zero; a
    // product of zero takes the largest back-off.
    if (kmin < nbhd) {
        const double want = kmin > 0 ? gamma * beta * mu_new / kmin : MAX_BACKOFF;
        if (want > beta) beta = want;
    }
    if (beta > MAX_BACKOFF) beta = MAX_BACKOFF;
    a = damp(1 - beta, alpha_p, alpha_d);

    // Cone neighbourhood: the geometric mean of the primal and dual cone
    // determinants stays at least the fraction of the new average.
    for (int32_t c = 0; c < q && beta < MAX_BACKOFF;) {
        const int64_t b = head[c], e = head[c + 1];
        if (e <= b) {
            c++;
            continue;
        }
        const double pd = cone_trial_det(lambda, dx_cone, b, e, a.ap) * cone_trial_det(lambda, dz_cone, b, e, a.ad);
        if (std::sqrt(pd > 0 ? pd : 0.0) >= nbhd) {
            c++;
            continue;
        }
        beta *= 10;
        if (beta < MAX_BACKOFF) {
            a = damp(1 - beta, alpha_p, alpha_d);
        } else {
            beta = MAX_BACKOFF;
            a = damp(MAX_BACKOFF, alpha_p, alpha_d);
        }
    }

    // The tau kappa pair of the homogeneous form.
    if (bw->kappa > 0) {
        while (beta < MAX_BACKOFF) {
            if ((bw->tau + a.ap * dtau_p) * (bw->kappa + a.ad * dkappa_p) >= nbhd) break;
            beta *= 10;
            if (beta < MAX_BACKOFF) {
                a = damp(1 - beta, alpha_p, alpha_d);
            } else {
                beta = MAX_BACKOFF;
                a = damp(MAX_BACKOFF, alpha_p, alpha_d);
            }
        }
    }

    // With cones a full step stays full and a short one shrinks by 10%.
    if (q > 0) {
        a.ap = std::fmax(0.9 * a.ap, 1.1 * a.ap - ELEVEN_TENTHS_LESS_ONE);
        a.ad = std::fmax(0.9 * a.ad, 1.1 * a.ad - ELEVEN_TENTHS_LESS_ONE);
    }
    const double ap = a.ap, ad = a.ad;

    // Linear update of x and z (cone columns are replaced below).
    double xs = 0, zs = 0, xmax = 0, zmax = 0;
    double *xw = bw->x;
    double *zw = bw->z;
    for (int64_t j = 0; j < nm; j++) {
        double xj = xw[j] + ap * dx[j];
        double zj = zw[j] + ad * dz[j];
        if (kind[j] & 1) {
            xj = floor_at(xj);
            zj = floor_at(zj);
        }
        xw[j] = xj;
        zw[j] = zj;
        xs += xj * xj;
        zs += zj * zj;
        if (xj > xmax) xmax = xj;
        if (zj > zmax) zmax = zj;
    }
    for (int64_t j = bw->lp.ub_begin; j < bw->lp.ub_end; j++) {
        if (!(kind[j] & 2)) continue;
        bw->ubslack[j] = floor_at(bw->ubslack[j] + ap * dw[j]);
        bw->ubdual[j] = floor_at(bw->ubdual[j] + ad * dv[j]);
    }
    for (int64_t j = bw->lp.lbslack_begin; j < bw->lp.lbslack_end; j++) {
        if (!has_explicit_lb(bw, j)) continue;
        bw->lbslack[j] = floor_at(bw->lbslack[j] + ap * dg[j]);
        bw->lbdual[j] = floor_at(bw->lbdual[j] + ad * dh[j]);
    }
    double ys = 0;
    for (int64_t i = 0; i < m; i++) {
        const double yi = bw->y[i] + ad * dy[i];
        bw->y[i] = yi;
        ys += yi * yi;
    }

    // Cones: the scaled points after the step, strictly inside their cones,
    // and x and z in the model's coordinates from them.
    if (k > 0) {
        double *nx = bw->cone.new_x;
        double *nz = bw->cone.new_z;
        for (int64_t j = 0; j < k; j++) {
            nx[j] = double(lambda[j] + (long double)ap * dx_cone[j]);
            nz[j] = double(lambda[j] + (long double)ad * dz_cone[j]);
        }
        for (int32_t c = 0; c < q; c++)
            if (head[c + 1] > head[c]) cone_push_inside(head[c + 1] - head[c], nx + head[c]);
        for (int32_t c = 0; c < q; c++)
            if (head[c + 1] > head[c]) cone_push_inside(head[c + 1] - head[c], nz + head[c]);
        for (int64_t j = 0; j < k; j++) {
            xw[j] = nx[j];
            zw[j] = nz[j];
        }
        cone_scale_apply(work, -1, xw);
        cone_scale_apply(work, 1, zw);
    }

    // Homogeneous form: bring the dual side from its tau to the primal tau.
    const double tau_p = bw->tau + ap * dtau_p;
    const double tau_d = bw->tau + ad * dtau_d;
    if (!(tau_d == tau_p)) {
        const double f = tau_p / tau_d;
        for (int64_t i = 0; i < m; i++) bw->y[i] *= f;
        for (int64_t j = 0; j < nm; j++) zw[j] *= f;
        for (int64_t j = 0; j < k; j++) bw->cone.new_z[j] *= f;
        for (int64_t j = bw->lp.ub_begin; j < bw->lp.ub_end; j++) bw->ubdual[j] *= f;
        for (int64_t j = bw->lp.lbslack_begin; j < bw->lp.lbslack_end; j++) bw->lbdual[j] *= f;
    }
    bw->tau = tau_p;
    bw->kappa += ap * dkappa_p;

    bw->norms.x_norm2 = xs;
    bw->norms.y_norm2 = ys;
    bw->norms.z_norm2 = zs;
    bw->norms.x_max = xmax;
    bw->norms.z_max = zmax;
    if (bw->lp.n_free >= 1) {
        double fs = 0;
        for (int64_t j = 0; j < n; j++)
            if (kind[j] == 0) fs += xw[j] * xw[j];
        bw->norms.free_x_norm = std::sqrt(fs);
    }
}
