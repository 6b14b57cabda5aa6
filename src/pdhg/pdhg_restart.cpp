// Restarts of the PDHG iteration: the Halpern weights, the restart rule and
// the restart itself with the primal-weight controller (pdhg_iterate.h).
#include <algorithm>
#include <cmath>

#include "model/model.h"
#include "pdhg/pdhg_iterate.h"
#include "pdhg/pdhg_kernels.h"
#include "pdhg/pdhg_state.h"
#include "runtime/numeric.h"
#include "runtime/sync_barrier.h"

namespace {

// The restart rule.
constexpr int64_t RESTART_FIRST_AT = 100;        // the first restart: after these iterations
constexpr double RESTART_SUFFICIENT_DECAY = 0.2;  // of the residual at the last restart
constexpr double RESTART_NECESSARY_DECAY = 0.5;
constexpr double RESTART_LONG_PERIOD = 0.36;      // share of the iterations since the restart
constexpr double RESTART_LONG_RUN_SIZE = 50000;   // G is at least this
constexpr double RESTART_LONG_RUN_EXPONENT = 0.85;

// The primal-weight controller: gains on the error ln(dy) - ln(omega dx),
// its decaying integral and its change.
constexpr double PID_PROPORTIONAL = 0.99;
constexpr double PID_INTEGRAL = 0.01;
constexpr double PID_DERIVATIVE = 0.0;
constexpr double PID_INTEGRAL_DECAY = 0.3;
// Distances and residual balances outside these ranges say nothing about
// the weight; the controller then falls back to the initial weight.
constexpr double PID_DISTANCE_MIN = 1e-16;
constexpr double PID_DISTANCE_MAX = 1e12;
constexpr double PID_RATIO_MIN = 1e-8;
constexpr double PID_RATIO_MAX = 1e8;
// Relative size of the random perturbation of the weight.
constexpr double WEIGHT_PERTURBATION = 1e-8;

}  // namespace

int pdhg_halpern_reset(PdhgState *state, int reset) {
    HalpernWeights *h = state->halpern;
    const int64_t k = reset != 0 ? 0 : h->steps_since_restart + 1;
    h->steps_since_restart = k;
    h->weight_reflected = double(k + 1) / double(k + 2);
    h->weight_anchor = 1.0 - h->weight_reflected;
    return 0;
}

int pdhg_restart_decide(PdhgState *state, int n, int m, int *code) {
    *code = PDHG_RESTART_NONE;
    const int64_t k = state->pdhg_iterations;
    if (k < RESTART_FIRST_AT) return 0;
    if (k == RESTART_FIRST_AT) {
        *code = PDHG_RESTART_FIRST;
        return 0;
    }
    const double c = state->residual_current;
    const double d = state->residual_previous;
    const double e = state->residual_at_restart;
    const double steps = double(state->halpern->steps_since_restart);
    const double iterations = double(k);
    const double g = std::max({RESTART_LONG_RUN_SIZE, double(n), double(m)});
    // Comparisons with a NaN residual are false, so it triggers none of
    // the residual rules.
    if (c == 0.0)
        *code = PDHG_RESTART_ZERO;
    else if (c <= RESTART_SUFFICIENT_DECAY * e)
        *code = PDHG_RESTART_SUFFICIENT;
    else if (c <= RESTART_NECESSARY_DECAY * e && c > d)
        *code = PDHG_RESTART_NECESSARY;
    else if (steps >= RESTART_LONG_PERIOD * iterations)
        *code = PDHG_RESTART_LONG;
    else if (state->last_restart_code != PDHG_RESTART_LONG_RUN && iterations > g &&
             steps >= RESTART_LONG_PERIOD * (g - std::pow(g, RESTART_LONG_RUN_EXPONENT) +
                                              std::pow(iterations, RESTART_LONG_RUN_EXPONENT)))
        *code = PDHG_RESTART_LONG_RUN;
    return 0;
}

void pdhg_restart(Model *model, PdhgState *state, PdhgThreadCtx *ctx) {
    PdhgState *s = state;
    const int32_t n = model->data->num_vars, m = model->data->num_constrs;
    const double dx = std::sqrt(pdhg_parallel_distance_squared(ctx, n, s->x_out, s->x_anchor));
    const double dy = std::sqrt(pdhg_parallel_distance_squared(ctx, m, s->y_out, s->y_anchor));
    if (ctx->thread_index == 0) {
        const double rp = s->relative_primal_residual;
        const double rd = s->relative_dual_residual;
        const double ratio = rp == 0.0 ? 1e100 : rd / rp;
        double omega = s->primal_weight;
        if (dx > PID_DISTANCE_MIN && dx < PID_DISTANCE_MAX && dy > PID_DISTANCE_MIN &&
            dy < PID_DISTANCE_MAX && ratio > PID_RATIO_MIN && ratio < PID_RATIO_MAX) {
            const double error = std::log(dy) - (std::log(dx) + std::log(omega));
            s->pid_integral = error + PID_INTEGRAL_DECAY * s->pid_integral;
            omega *= std::exp(PID_PROPORTIONAL * error + PID_INTEGRAL * s->pid_integral +
                              PID_DERIVATIVE * (error - s->pid_previous));
            s->pid_previous = error;
        } else {
            omega = s->fallback_weight;
            s->pid_integral = 0.0;
            s->pid_previous = 0.0;
        }
        const double u = random_double(&s->seed);
        s->primal_weight = omega + omega * WEIGHT_PERTURBATION * (2.0 * u - 1.0);
        pdhg_halpern_reset(s, 1);
        s->residual_previous = 1e100;
    }
    for (int32_t j = ctx->column_first; j < ctx->column_first + ctx->column_count; j++)
        s->x_anchor[j] = s->x[j] = s->x_out[j];
    for (int32_t i = ctx->row_first; i < ctx->row_first + ctx->row_count; i++)
        s->y_anchor[i] = s->y[i] = s->y_out[i];
    sync_barrier_wait(ctx->barrier);
}
