// Complementarity right-hand sides of the predictor and the correctors.
#include "barrier/barrier_compl_rhs.h"

#include <algorithm>
#include <cstdint>

#include "barrier/barrier_work.h"
#include "barrier/cone_scaling.h"
#include "barrier/cone_step.h"
#include "runtime/work.h"

namespace {

// How one corrector forms the right-hand side of a pair (p, d) with its
// direction (dp, dd).
struct PairRule {
    int k;          // corrector index, 0 for the predictor
    double target;  // centering value
    double step_p;  // trial steps of the centrality correctors
    double step_d;
};

inline double pair_rhs(const PairRule &r, double p, double d, double dp, double dd) {
    if (r.k == 0) return -p * d;
    if (r.k == 1) return r.target - dp * dd;
    const double v = (p + r.step_p * dp) * (d + r.step_d * dd);
    if (v < 0.1 * r.target) return 0.1 * r.target - v;
    if (v > 10.0 * r.target) return std::max(10.0 * r.target - v, -10.0 * r.target);
    return 0.0;
}

}  // namespace

void barrier_compl_rhs(Model *, BarrierWork *work, int k, double target, WorkCounter *counter) {
    BarrierWork *w = work;
    const int32_t n = w->cols, m = w->rows, nc = w->cone_vars, nm = n + m;
    const uint8_t *kind = w->lp.col_kind;
    const double *x = w->x, *z = w->z, *xu = w->ubslack, *zu = w->ubdual;
    const double *xc = w->lbslack, *zc = w->lbdual;
    double *rhs = w->resid.comp_rhs, *rhs_u = w->resid.comp_rhs_u, *rhs_c = w->resid.comp_rhs_c;

    for (int32_t j = 0; j < nm; j++) rhs[j] = 0.0;
    for (int32_t j = 0; j < n; j++) rhs_u[j] = 0.0;
    for (int32_t j = 0; j < nc; j++) rhs_c[j] = 0.0;

    PairRule rule{k, target, 0.0, 0.0};
    if (k >= 2) {
        rule.step_p = std::min(1.5 * w->step.alpha_p + 0.3, 1.001);
        rule.step_d = std::min(1.5 * w->step.alpha_d + 0.3, 1.001);
    }
    const double *dx = w->dir[0], *dz = w->dir[4], *dxu = w->dir[6], *dzu = w->dir[8];
    const double *dxc = w->dir[10], *dzc = w->dir[12];
    // The predictor reads no direction.
    const bool with_dir = k >= 1;
    for (int32_t j = 0, e = n + w->rows_normal; j < e; j++)
        if (kind[j] & 1)
            rhs[j] = pair_rhs(rule, x[j], z[j], with_dir ? dx[j] : 0.0, with_dir ? dz[j] : 0.0);
    for (int32_t j = w->lp.ub_begin; j < w->lp.ub_end; j++)
        if (kind[j] & 2)
            rhs_u[j] =
                pair_rhs(rule, xu[j], zu[j], with_dir ? dxu[j] : 0.0, with_dir ? dzu[j] : 0.0);
    for (int32_t j = w->lp.lbslack_begin; j < w->lp.lbslack_end; j++)
        if (barrier_explicit_lower(w, j))
            rhs_c[j] =
                pair_rhs(rule, xc[j], zc[j], with_dir ? dxc[j] : 0.0, with_dir ? dzc[j] : 0.0);
    // tau and kappa move with the primal trial step on both sides.
    PairRule tk_rule = rule;
    tk_rule.step_d = rule.step_p;
    w->resid.comp_rhs_tk = pair_rhs(tk_rule, w->tau, w->kappa, w->step_vals[0], w->step_vals[4]);

    // The cone kernel knows the affine form and the second-order form, which
    // every corrector uses for the cones.
    if (w->cones > 0) cone_compl_rhs(w, k == 0 ? 0 : 1, target, rhs);

    // A corrector only corrects the complementarity of the direction found,
    // so its residuals are zero.
    const double *r_d = k == 0 ? w->resid.rd : w->lp.zeros;
    const double *r_u = k == 0 ? w->resid.ru : w->lp.zeros;
    const double *r_c = k == 0 ? w->resid.rc : w->lp.zeros;

    double *nrhs = w->resid.nrhs;
    if (nrhs != r_d)
        for (int32_t j = 0; j < nm; j++) nrhs[j] = r_d[j];
    if (nc > 0) {
        double *scratch = w->dir[5];
        for (int32_t j = 0; j < nc; j++) scratch[j] = rhs[j];
        cone_scale_apply(w, 1, scratch);
        for (int32_t j = 0; j < nc; j++) nrhs[j] -= scratch[j];
    }
    for (int32_t j = nc; j < nm; j++)
        if (kind[j] & 1) nrhs[j] -= rhs[j] / x[j];
    for (int32_t j = w->lp.ub_begin; j < w->lp.ub_end; j++)
        if (kind[j] & 2) nrhs[j] += (rhs_u[j] - zu[j] * r_u[j]) / xu[j];
    for (int32_t j = w->lp.lbslack_begin; j < w->lp.lbslack_end; j++)
        if (barrier_explicit_lower(w, j)) nrhs[j] += (zc[j] * r_c[j] - rhs_c[j]) / xc[j];

    work_counter_charge(counter,
                        13.0 * double(n) + 3.0 * (double(w->lp.ub_end - w->lp.ub_begin) + double(m)));
}
