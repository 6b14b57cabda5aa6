// Adapting the number of correctors, and restarts of a stalled solve.
#include "barrier/barrier_correctors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "barrier/barrier_start.h"
#include "barrier/barrier_work.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr int32_t MAX_CORRECTORS = 20;

// For a running timer, value serves as an offset to the counter's present work, so the sum
// includes the part not yet booked; without a counter only value counts.
double elapsed(const BarrierWork *w, int timer, const WorkCounter *counter) {
    const Timer *t = &w->run.timers[timer];
    return t->value + (t->running && counter != nullptr ? counter->work : 0.0);
}

// The cap of correctors that short steps alone may reach: grows with the
// decimal order of the column count from 10^5 on.
int32_t corrector_cap(int32_t cols) {
    // The guard keeps log10 away from zero and negative counts. For example, 9999 columns give 1,
    // 10000 give 2 and 1000000 give 4.
    if (cols < 2) return 1;
    const int32_t order = int32_t(std::floor(std::log10(double(cols))));
    return order >= 4 ? order - 2 : 1;
}

}  // namespace

int barrier_adapt_correctors(BarrierWork *w, WorkCounter *counter) {
    const int32_t b = corrector_cap(w->cols);
    // Before iteration 3 the mean is taken as 1, a long step, so the short-step rule below cannot
    // add a corrector.
    const double s =
        w->iter >= 3 ? (w->step.hist[0] + w->step.hist[1] + w->step.hist[2]) / 3.0 : 1.0;
    const double rest = elapsed(w, BARRIER_TIMER_NUMERIC, counter) +
                        elapsed(w, BARRIER_TIMER_PREDICTOR, counter) +
                        elapsed(w, BARRIER_TIMER_CORRECTOR1, counter) +
                        elapsed(w, BARRIER_TIMER_STEP, counter);
    const double q = elapsed(w, BARRIER_TIMER_CORRECTORS, counter) / rest;

    int32_t c = w->settings.correctors;
    // Growth is tested first. With b = 3, c = 2 and q = 0.4, a mean step of 0.05 raises c to 3,
    // while 0.5 lowers it to 1. As b is at least 1, neither removal rule takes c below 1.
    if ((c < MAX_CORRECTORS && q < 0.25) || (c < b && q < 0.5 && s < 0.1))
        c++;
    else if ((c > b && q > 0.25) || (c >= 2 && q > 0.25 && s > 0.1))
        c--;
    w->settings.correctors = c;
    w->settings.weight_trials = c >= 9 ? 10 : std::max(c, int32_t(2)) + 1;
    return w->settings.weight_trials;
}

void barrier_restart_check(Model *model, BarrierWork *w, int *kind) {
    const int32_t k = w->iter;
    *kind = 0;

    double c = double(w->lp.comp_pairs) * w->res.mu / (std::fabs(w->objective.pobj_int) + 1.0);
    // Near feasibility the scaling lifts the effective threshold from 1e-4 to 1e-3.
    if (w->res.pinf_max < 1e-7 && w->res.dinf_max < 1e-7) c *= 0.1;

    bool pp = false, dp = false;
    if (k >= 2) {
        // Progress means within tolerance or down by more than a tenth in two iterations; entry k
        // must already be recorded.
        pp = w->tol.pfeas10 > w->res.pinf_max || 0.9 * w->hist.pres[k - 2] > w->hist.pres[k];
        dp = w->tol.dfeas10 > w->res.dinf_max || 0.9 * w->hist.dres[k - 2] > w->hist.dres[k];
    }
    bool stagnating = false;
    // The window never reaches back past a restart, and the zero test precedes the division. A
    // fall from 1.0 to 0.99 counts as stagnation.
    if (k - w->run.restart_iter >= 3)
        stagnating = w->hist.mu[k - 3] == 0.0 || w->hist.mu[k] / w->hist.mu[k - 3] > 0.98;

    const double *sh = w->step.hist;
    if (w->run.restart_iter == 0) {
        if (w->settings.bar_safe == 0.0 && w->cones == 0 && sh[2] < 0.001 && sh[1] < 0.001 &&
            sh[0] < 0.001 && stagnating && w->dir_res_rows[0] < 0.001 &&
            w->dir_res_cols[0] < 0.001 && c > 1e-4) {
            *kind = 1;
            return;
        }
        // Unlike the test above, this one also applies with cones or a nonzero bar_safe.
        if (sh[0] == 0.0 && sh[1] == 0.0 && c > 1e-4) {
            *kind = 1;
            return;
        }
    }

    if (model->env->pv.BarHomogeneous == -1 && w->settings.homogeneous == 0) {
        const double sx = std::sqrt(w->norms.x_norm2), sy = std::sqrt(w->norms.y_norm2);
        const double mb = std::max(w->norms.b_norm_max, 1.0), mc = std::max(w->norms.c_norm_max, 1.0);
        if (sx > 1e15 * mb || sy > 1e15 * mc) {
            *kind = 2;
            return;
        }
        if (k >= 10 && ((sx > 1e8 * mb && !pp) || (sy > 1e8 * mc && !dp))) {
            *kind = 2;
            return;
        }
    }
}

int barrier_restart_prepare(BarrierWork *w, int kind) {
    if (kind != 1 && kind != 2) return ERR_INVALID_ARGUMENT;
    if (kind == 2) w->settings.homogeneous = 1;
    if (kind == 1) {
        const double p = w->lp.q_diag != nullptr || w->settings.careful ? 5000.0 : 1000.0;
        // With p = 1000, a bar_safe_cur of 300 gives 3000, and 50 gives 1000.
        w->settings.bar_safe = std::max(p, 10.0 * w->run.bar_safe_cur);
    }
    // The count must be right before the start measures the
    // complementarity of its point.
    if (w->kappa != 0.0) {
        w->lp.comp_pairs -= 1;
        w->kappa = 0.0;
    }
    return 0;
}

int barrier_restart(Model *model, BarrierWork *w, CholeskyFactor *factor, int kind,
                    WorkCounter *counter) {
    KSM_TRY(barrier_restart_prepare(w, kind));
    KSM_TRY(barrier_start_point(model, w, factor, counter));
    w->best.dobj = -1e100;
    // Being at least 1, this rules out kind 1 from now on, after a restart of either kind.
    w->run.restart_iter = w->iter + 1;
    return 0;
}
