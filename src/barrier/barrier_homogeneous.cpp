// Switching a barrier solve to the homogeneous self-dual form: the
// decision, the vectors of the homogeneous second system, and the starting
// values of tau and kappa.
#include "barrier/barrier_homogeneous.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "barrier/barrier_residuals.h"
#include "barrier/barrier_work.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/vector_dot.h"
#include "runtime/work.h"

int barrier_homogeneous_start(Model *model, BarrierWork *work, WorkCounter *counter) {
    if (model == nullptr || work == nullptr) return ERR_NULL_ARGUMENT;
    BarrierWork *w = work;
    // Once switched, the iterate carries tau and kappa of its own; a
    // second switch would reset tau and count the pair again.
    if (w->kappa > 0.0) return 0;

    const bool worse = w->res.pres > w->best.min_pres || w->res.dres > w->best.min_dres || w->res.mu < 10.0;
    if (w->iter <= 2 && w->res.mu_tau <= 10.0 * w->best.min_mu_tau && !worse) return 0;

    const int32_t n = w->cols, m = w->rows;
    if (w->homog.dx == nullptr && n + m > 0) {
        // The second system's dy is solved into like a direction's dy: the
        // normal-equations solve writes the factor's dense-column positions
        // and clears the row-side vector beyond the rows, so it gets the
        // same room (n + m + cones, and at least row_len).
        const int64_t len_y = std::max<int64_t>(int64_t(n) + m + w->cones, w->row_len);
        Env *env = model->env;
        double *dx = env_calloc_n<double>(env, int64_t(n) + m);
        double *dy = dx != nullptr ? env_calloc_n<double>(env, len_y) : nullptr;
        if (dy == nullptr) {
            env_free(env, dx);
            return ERR_OUT_OF_MEMORY;
        }
        w->homog.dx = dx;
        w->homog.dy = dy;
    }

    w->tau = 1.0;
    // The primal minus the dual objective of the iterate.
    const int32_t nu = w->lp.ub_end - w->lp.ub_begin, nl = w->lp.lbslack_end - w->lp.lbslack_begin;
    double gap = vector_dot(n, w->lp.obj, w->x) - vector_dot(m, w->lp.rhs, w->y);
    if (nu > 0) gap += vector_dot(nu, w->lp.ub + w->lp.ub_begin, w->ubdual + w->lp.ub_begin);
    if (nl > 0) gap -= vector_dot(nl, w->lp.lb + w->lp.lbslack_begin, w->lbdual + w->lp.lbslack_begin);
    double kappa = std::max(gap, 1.0);
    if (w->res.mu > 0.0) kappa = std::sqrt(kappa * w->res.mu);
    w->kappa = kappa;
    w->lp.comp_pairs += 1;

    if (counter) timer_start(&w->run.timers[BARRIER_TIMER_RESIDUALS], counter);
    barrier_residuals(model, w, 0, counter);
    if (counter) timer_stop(&w->run.timers[BARRIER_TIMER_RESIDUALS], counter);
    return 0;
}
