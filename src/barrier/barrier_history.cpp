// The barrier's iteration history and best iterate.
#include "barrier/barrier_history.h"

#include <cmath>
#include <cstdint>

#include "barrier/barrier_work.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

// Bounds at or below this are infinite: such a column was not shifted.
constexpr double INFINITE_LOWER = -1e30;

// The larger of a and b, not a number when either is: a comparison with an
// iterate whose residual or complementarity is not a number must fail.
double max_or_nan(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return NAN;
    return a > b ? a : b;
}

double relative_residual(const BarrierWork *w, double p, double d) {
    return max_or_nan(p / (w->norms.b_norm2 + 1.0), d / (w->norms.c_norm2 + 1.0));
}

// The eight history arrays in their order in the record.
double **history_array(BarrierWork *w, int which) {
    double **arrays[8] = {&w->hist.pobj, &w->hist.pres, &w->hist.pres_raw, &w->hist.dobj,
                          &w->hist.dres, &w->hist.dres_raw, &w->hist.mu, &w->hist.complementarity};
    return arrays[which];
}

// Grows every history array to hist.cap + 100 entries and then raises
// hist.cap.  An array that cannot grow stays as it was; those grown before
// it keep their larger block, which hist.cap does not claim, so the record
// stays consistent.
int grow_history(Env *env, BarrierWork *w) {
    if (w->hist.cap > INT32_MAX - BARRIER_HISTORY_STEP) return ERR_OUT_OF_MEMORY;
    const int32_t cap = w->hist.cap + BARRIER_HISTORY_STEP;
    for (int which = 0; which < 8; which++)
        KSM_TRY(env_array_resize(env, *history_array(w, which), cap));
    w->hist.cap = cap;
    return 0;
}

// Saves the current iterate divided by tau as the best one.
void save_best(BarrierWork *w) {
    const int32_t n = w->cols, m = w->rows;
    const double h = 1.0 / w->tau;
    for (int32_t j = 0; j < n + m; j++) w->best.xs[j] = h * w->x[j];
    for (int32_t j = w->cone_vars; j < n; j++)
        if (w->lp.lb[j] > INFINITE_LOWER) w->best.xs[j] += w->lp.lb[j];
    for (int32_t i = 0; i < m; i++) w->best.y[i] = h * w->y[i];
    for (int32_t j = 0; j < n + m; j++) w->best.z[j] = h * w->z[j];
    for (int32_t j = 0; j < n; j++) w->best.w[j] = h * w->ubdual[j];
    w->best.iter = w->iter;
    w->best.pinf_model = w->res.pinf_model;
}

}  // namespace

int barrier_is_better_iterate(const BarrierWork *w, int kind) {
    const int32_t b = kind == 0 ? w->best.iter : w->best.iter2;
    if (b < 0) return 1;
    const int32_t k = w->iter;
    const double *P = kind == 0 ? w->hist.pres : w->hist.pres_raw;
    const double *D = kind == 0 ? w->hist.dres : w->hist.dres_raw;
    const double *C = kind == 0 ? w->hist.mu : w->hist.complementarity;
    const double min_p = kind == 0 ? w->best.min_pres : w->best.min_pres_raw;
    const double min_d = kind == 0 ? w->best.min_dres : w->best.min_dres_raw;

    const double s = 1.0 / (std::sqrt(w->norms.z_norm2 * w->norms.x_norm2) + 1.0);
    const double rb = relative_residual(w, P[b], D[b]);
    const double rc = relative_residual(w, P[k], D[k]);
    const double rm = relative_residual(w, min_p, min_d);
    const double pairs = double(w->lp.comp_pairs);
    const double gb = C[b] * pairs * s;
    const double gc = C[k] * pairs * s;

    if (max_or_nan(rb, gb) - 1e-10 > max_or_nan(rc, gc)) return 1;
    if ((rc < 10.0 * rm && gc < 0.1 * gb) || (gc < 0.01 * gb && rc < 100.0 * rm)) return 1;
    return 0;
}

int barrier_record_iteration(Env *env, BarrierWork *w, int force) {
    if (w == nullptr) return ERR_NULL_ARGUMENT;
    const int32_t k = w->iter;
    if (k < 0) return ERR_INVALID_ARGUMENT;
    while (k >= w->hist.cap) KSM_TRY(grow_history(env, w));

    w->hist.pobj[k] = w->objective.pobj;
    w->hist.pres[k] = w->res.pres;
    w->hist.pres_raw[k] = w->res.pres_raw;
    w->hist.dobj[k] = w->objective.dobj;
    w->hist.dres[k] = w->res.dres;
    w->hist.dres_raw[k] = w->res.dres_raw;
    w->hist.mu[k] = w->res.mu_tau;
    w->hist.complementarity[k] = w->res.mu;

    w->best.min_pres = std::fmin(w->best.min_pres, w->res.pres);
    w->best.min_dres = std::fmin(w->best.min_dres, w->res.dres);
    w->best.min_mu_tau = std::fmin(w->best.min_mu_tau, w->res.mu_tau);
    w->best.min_pres_raw = std::fmin(w->best.min_pres_raw, w->res.pres_raw);
    w->best.min_dres_raw = std::fmin(w->best.min_dres_raw, w->res.dres_raw);
    w->best.min_mu = std::fmin(w->best.min_mu, w->res.mu);

    if (force || barrier_is_better_iterate(w, 0)) save_best(w);
    if (barrier_is_better_iterate(w, 1)) w->best.iter2 = k;
    return 0;
}
