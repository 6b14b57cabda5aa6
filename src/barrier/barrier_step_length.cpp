// Step lengths, the corrector weight search and the complementarity after a trial step.
#include "barrier/barrier_step_length.h"

#include "barrier/barrier_work.h"
#include "barrier/cone_step.h"
#include "runtime/work.h"

namespace {

// The running step may go slightly beyond the full Newton step.
constexpr double STEP_START = 1.001;
// No bounded quantity of an iterate falls below this value.
constexpr double STEP_FLOOR = 1e-30;
// A step that hits a bound stops this far short of the floor.
constexpr double STEP_MARGIN = 1e-13;

// One entry of the ratio test: lowers the running step a so that s + a d
// stays at the floor.
inline double ratio_one(double a, double s, double d) {
    if (s + a * d < 0) a = (STEP_FLOOR - s) / d - STEP_MARGIN;
    return a;
}

// Ratio test of s over [begin, end) along d0 + t d1 (d0 alone when d1 is
// null).
double ratio_range(double a, const double *s, const double *d0, const double *d1, double t,
                   int64_t begin, int64_t end) {
    if (d1) {
        for (int64_t j = begin; j < end; j++) a = ratio_one(a, s[j], d0[j] + t * d1[j]);
    } else {
        for (int64_t j = begin; j < end; j++) a = ratio_one(a, s[j], d0[j]);
    }
    return a;
}

// The same over the entries whose col_kind has bit 1.
double ratio_range_bounded(double a, const double *s, const double *d0, const double *d1,
                           double t, const uint8_t *kind, int64_t begin, int64_t end) {
    if (d1) {
        for (int64_t j = begin; j < end; j++)
            if (kind[j] & 1) a = ratio_one(a, s[j], d0[j] + t * d1[j]);
    } else {
        for (int64_t j = begin; j < end; j++)
            if (kind[j] & 1) a = ratio_one(a, s[j], d0[j]);
    }
    return a;
}

// v0 += f v1 over [begin, end).
void add_scaled(double *v0, const double *v1, double f, int64_t begin, int64_t end) {
    for (int64_t j = begin; j < end; j++) v0[j] += f * v1[j];
}

}  // namespace

void barrier_step_lengths(Model *, BarrierWork *work, double t, double *alpha_p, double *alpha_d,
                          WorkCounter *counter) {
    const BarrierWork *bw = work;
    const int64_t nm = int64_t(bw->cols) + bw->rows;
    const int64_t k = bw->cone_vars;
    // With weight 0 set 1 is left unread: before the first corrector of an
    // iteration it holds scratch of the solves.
    const bool with1 = t != 0;
    const double *const *dir = bw->dir;
    auto set1 = [&](int j) -> const double * { return with1 ? dir[j + 1] : nullptr; };
    const double *sv = bw->step_vals;

    double a = STEP_START;
    a = ratio_range_bounded(a, bw->x, dir[0], set1(0), t, bw->lp.col_kind, k, nm);
    a = ratio_range(a, bw->ubslack, dir[6], set1(6), t, bw->lp.ub_begin, bw->lp.ub_end);
    a = ratio_range(a, bw->lbslack, dir[10], set1(10), t, 0, k);
    a = ratio_one(a, bw->tau, sv[0] + (with1 ? t * sv[1] : 0.0));
    a = ratio_one(a, bw->kappa, sv[4] + (with1 ? t * sv[5] : 0.0));
    double ap = a > 0 ? a : 0.0;

    a = STEP_START;
    a = ratio_range(a, bw->z, dir[4], set1(4), t, k, nm);
    a = ratio_range(a, bw->ubdual, dir[8], set1(8), t, bw->lp.ub_begin, bw->lp.ub_end);
    a = ratio_range(a, bw->lbdual, dir[12], set1(12), t, bw->lp.lbslack_begin, bw->lp.lbslack_end);
    a = ratio_one(a, bw->tau, sv[2] + (with1 ? t * sv[3] : 0.0));
    a = ratio_one(a, bw->kappa, sv[6] + (with1 ? t * sv[7] : 0.0));
    double ad = a > 0 ? a : 0.0;

    if (bw->cones > 0) cone_step_limits(work, t, &ap, &ad);
    if (bw->step.equal) {
        const double both = ap < ad ? ap : ad;
        ap = both;
        ad = both;
    }
    *alpha_p = ap;
    *alpha_d = ad;
    work_counter_charge(counter, 7.0 * double(nm) + 6.0 * double(bw->lp.ub_end - bw->lp.ub_begin));
}

int barrier_corrector_weight(Model *model, BarrierWork *work, int pass, int trials,
                             WorkCounter *counter) {
    BarrierWork *bw = work;
    // Lower end of the weights.  The first corrector searches no lower than
    // the predictor's step product (at least 0.01); a later one down to 0.
    double low = 0;
    if (pass <= 1) {
        const double e = bw->step.alpha_p * bw->step.alpha_d;
        low = e >= 1 ? 1.0 : (e > 0.01 ? e : 0.01);
    }

    bw->step.best_primal = -1e100;
    bw->step.best_dual = -1e100;
    double wp = 0, wd = 0;
    const double spacing = trials > 1 ? 1.0 / double(trials - 1) : 0.0;
    for (int l = trials - 1; l >= 0; l--) {
        const double t = trials > 1 ? double(l) * (1 - low) * spacing + low : 1.0;
        double sp, sd;
        if (t != 0) {
            barrier_step_lengths(model, work, t, &sp, &sd, counter);
        } else {
            sp = bw->step.alpha_p;
            sd = bw->step.alpha_d;
        }
        // A smaller weight has to gain more than 0.01% to replace a larger.
        if (sp > bw->step.best_primal * 1.0001) {
            bw->step.best_primal = sp;
            wp = t;
        }
        if (sd > bw->step.best_dual * 1.0001) {
            bw->step.best_dual = sd;
            wd = t;
        }
    }

    // Merge set 1 into set 0; a side whose weight is 0 stays as it is.
    const int64_t nm = int64_t(bw->cols) + bw->rows;
    const int64_t k = bw->cone_vars;
    double **dir = bw->dir;
    double *sv = bw->step_vals;
    if (wp != 0) {
        add_scaled(dir[0], dir[1], wp, 0, nm);
        add_scaled(dir[6], dir[7], wp, bw->lp.ub_begin, bw->lp.ub_end);
        add_scaled(dir[10], dir[11], wp, bw->lp.lbslack_begin, bw->lp.lbslack_end);
        if (k > 0) add_scaled(bw->cone.dir_x[0], bw->cone.dir_x[1], wp, 0, k);
        sv[0] += wp * sv[1];
        sv[4] += wp * sv[5];
    }
    if (wd != 0) {
        add_scaled(dir[4], dir[5], wd, 0, nm);
        add_scaled(dir[2], dir[3], wd, 0, bw->rows);
        add_scaled(dir[8], dir[9], wd, bw->lp.ub_begin, bw->lp.ub_end);
        add_scaled(dir[12], dir[13], wd, bw->lp.lbslack_begin, bw->lp.lbslack_end);
        if (k > 0) add_scaled(bw->cone.dir_z[0], bw->cone.dir_z[1], wd, 0, k);
        sv[2] += wd * sv[3];
        sv[6] += wd * sv[7];
    }

    const double rows1 = bw->dir_res_rows[1] * wp;
    const double cols1 = bw->dir_res_cols[1] * wd;
    if (rows1 > bw->dir_res_rows[0]) bw->dir_res_rows[0] = rows1;
    if (cols1 > bw->dir_res_cols[0]) bw->dir_res_cols[0] = cols1;
    return (wp == 0 && wd == 0) ? 1 : 0;
}

double barrier_trial_mu(const BarrierWork *work, const double *dx, const double *dz,
                        const double *dw, const double *dv, const double *dg, const double *dh,
                        const double *dx_cone, const double *dz_cone, double dtau, double dkappa,
                        double alpha_p, double alpha_d) {
    const BarrierWork *bw = work;
    const int64_t n = bw->cols;
    const int64_t nm = n + bw->rows;
    const int64_t k = bw->cone_vars;

    // Cones: the scaled points after the step, their products in 80 bits.
    double s = 0;
    const long double *lambda = bw->cone.lambda;
    for (int64_t j = 0; j < k; j++) {
        const double sp = alpha_p * dx_cone[j];
        const double sd = alpha_d * dz_cone[j];
        s = double(s + (lambda[j] + (long double)sp) * (lambda[j] + (long double)sd));
    }
    const double cone_floor = double(bw->cones) * 1e-60;
    if (s < cone_floor) s = cone_floor;

    const double *x = bw->x;
    const double *z = bw->z;
    const uint8_t *kind = bw->lp.col_kind;
    for (int64_t j = k; j < n; j++)
        if (kind[j] & 1) s += (x[j] + alpha_p * dx[j]) * (z[j] + alpha_d * dz[j]);
    // Row slacks: an equality row's slack holds zero values and directions.
    for (int64_t j = n; j < nm; j++) s += (x[j] + alpha_p * dx[j]) * (z[j] + alpha_d * dz[j]);

    const double *w = bw->ubslack;
    const double *v = bw->ubdual;
    for (int64_t j = bw->lp.ub_begin; j < bw->lp.ub_end; j++)
        s += (w[j] + alpha_p * dw[j]) * (v[j] + alpha_d * dv[j]);
    const double *g = bw->lbslack;
    const double *h = bw->lbdual;
    for (int64_t j = bw->lp.lbslack_begin; j < bw->lp.lbslack_end; j++)
        s += (g[j] + alpha_p * dg[j]) * (h[j] + alpha_d * dh[j]);

    if (bw->lp.comp_pairs < 1) return 0;
    const double mu =
        ((bw->tau + alpha_p * dtau) * (bw->kappa + alpha_d * dkappa) + s) / double(bw->lp.comp_pairs);
    return mu < 1e-30 ? 1e-30 : mu;
}
