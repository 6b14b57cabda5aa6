// The statistics block the barrier logs before its iterations.
#include "barrier/barrier_stats_log.h"

#include <cmath>
#include <cstdint>

#include "barrier/barrier_setup.h"
#include "barrier/barrier_work.h"
#include "barrier/cholesky_estimate.h"
#include "barrier/cholesky_factor.h"
#include "barrier/normal_matrix.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/logging.h"

namespace {

// log10(e): the decimal order is taken from the natural logarithm.
constexpr double LOG10_E = 0.43429448190325176;

// With the output off (0, not silenced) a callback may still take the
// lines: the user callback, which receives them as messages, or the log
// callback.
bool statistics_visible(const Env *env) {
    if (env->pv.OutputFlag > 0) return true;
    // A negative OutputFlag fails both tests, so installed callbacks get no lines either.
    return env->pv.OutputFlag == 0 &&
           (env->callbacks.callback != nullptr || env->callbacks.log_callback != nullptr);
}

}  // namespace

// For example, 4567 has e = 3: at 10^4 it rounds to 0, which is too far off; at 10^3 it becomes
// 5000, off by 433 and under the limit of 456.7, so 5000 is returned.
double barrier_estimate_round(double v) {
    if (v == 0.0) v = 1e-10;
    // An infinite v must leave here: k would start at infinity, never count down, and the loop
    // would not end.
    if (!std::isfinite(v)) return v;
    // Truncation goes toward zero, so values between 0.1 and 1 also get order 0 and enter the
    // loop.
    const double e = std::trunc(std::log(v) * LOG10_E);
    double r = v;
    if (e >= 0) {
        // Starting one power above the order lets 9600 become 10000.
        for (double k = e + 1; k >= 1; k--) {
            const double p = std::pow(10.0, k);
            const double t = std::floor(v / p + 0.5) * p;
            if (std::fabs(t - v) < 0.1 * v) {
                r = t;
                break;
            }
        }
    }
    return std::floor(r + 0.5);
}

// Does not test OutputFlag itself; barrier_statistics_log does that before calling.
void barrier_statistics_print(Model *model, const BarrierWork *w, const CholeskyFactor *f,
                              double memory, double seconds) {
    Env *env = model->env;
    const bool q_factor = f->matrix_mode == FACTOR_MODE_EXPLICIT;
    log_printf(env, "\n");
    log_printf(env, q_factor ? "Q statistics:\n" : "Barrier statistics:\n");
    if (w->dense.count != 0) log_printf(env, " Dense cols : %d\n", w->dense.count);
    if (w->lp.n_free != 0) log_printf(env, " Free vars  : %d\n", w->lp.n_free);
    if (q_factor) {
        // The column starts of Q: its entry count at position cols.
        const bool have = f->mat_colptr != nullptr && w->cols >= 0 && w->cols <= f->dim;
        const double q_nnz = have ? double(f->mat_colptr[w->cols]) : 0.0;
        log_printf(env, " Q NZ       : %.3e\n", q_nnz);
    } else {
        log_printf(env, " AA' NZ     : %.3e\n", 0.5 * double(w->order.nnz));
    }

    const double nnz = double(f->nnz);
    // Bytes become megabytes and are rounded before the unit is chosen, so 960 MB rounds to 1000
    // and prints as 1.0 GB. Below 0.5 MB the result is 0 and the memory figure is dropped.
    const double r = barrier_estimate_round(memory * 1e-6);
    if (r >= 1000.0)
        log_printf(env, " Factor NZ  : %.3e (roughly %.1f %s of memory)\n", nnz, r * 0.001, "GB");
    else if (r >= 1.0)
        log_printf(env, " Factor NZ  : %.3e (roughly %.0f %s of memory)\n", nnz, r, "MB");
    else
        log_printf(env, " Factor NZ  : %.3e\n", nnz);

    // The rounded value is a whole number, so the exact comparisons below work: 0.3 gives 0, 0.5
    // gives 1.
    const double s = barrier_estimate_round(seconds);
    if (q_factor || w->dev.gpu)
        log_printf(env, " Factor Ops : %.3e\n", f->ops);
    else if (s == 0.0)
        log_printf(env, " Factor Ops : %.3e (less than 1 second per iteration)\n", f->ops);
    else if (s == 1.0)
        log_printf(env, " Factor Ops : %.3e (roughly %.0f second per iteration)\n", f->ops, 1.0);
    else
        log_printf(env, " Factor Ops : %.3e (roughly %.0f seconds per iteration)\n", f->ops, s);
    log_printf(env, " Threads    : %d\n", f->threads);
}

int barrier_statistics_log(Model *model, BarrierWork *w, CholeskyFactor *f) {
    if (!statistics_visible(model->env)) return 0;
    double memory = 0.0, seconds = 0.0;
    NormalMatrix nm;
    barrier_normal_matrix(model, w, &nm);
    // Printing waits for this result, so a failure cannot leave a partial block in the log.
    const int rc = cholesky_resource_estimate(model, &nm, f, &memory, &seconds);
    if (rc != 0) return rc;
    barrier_statistics_print(model, w, f, memory, seconds);
    return 0;
}
