// The step size of the PDHG iteration: an estimate of the largest singular
// value of A by power iteration on A A', refined during the run within a
// budget that grows with the iterations done (pdhg_iterate.h).
#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "pdhg/gpu.h"
#include "pdhg/pdhg_evaluate.h"
#include "pdhg/pdhg_iterate.h"
#include "pdhg/pdhg_kernels.h"
#include "pdhg/pdhg_state.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/sync_barrier.h"
#include "runtime/work.h"

namespace {

// Power iterations of the first estimate: from start vectors the run has
// no early iterations to spend, so it buys a better step at once.
constexpr int64_t POWER_BUDGET_FIRST = 250;
constexpr int64_t POWER_BUDGET_FIRST_FROM_START = 1000;
// Budget after a zero fixed-point residual, and the share of all
// iterations the estimate may take otherwise.
constexpr int64_t POWER_BUDGET_AT_ZERO = 1000;
constexpr double POWER_BUDGET_SHARE = 0.1;
// A budget this small is not worth a refinement.
constexpr int64_t POWER_BUDGET_MIN = 101;
// Iterations between two evaluations of the estimate.
constexpr int64_t POWER_CHUNK = 100;
constexpr double POWER_TOLERANCE_FLOOR = 1e-16;
// A residual from this value up leaves eta at its value.
constexpr double POWER_NO_RESIDUAL = 1e100;
constexpr double POWER_NO_ESTIMATE = 1e50;
// eta = (1 - 2 res) / sigma_max while res is below this, else a small
// safe step.
constexpr double POWER_RESIDUAL_TRUSTED = 0.5;
constexpr double POWER_UNTRUSTED_STEP = 0.01;
constexpr double PDHG_CROSSOVER_PENDING_SCALE = 0.01;

}  // namespace

void pdhg_power_iteration(Model *model, PdhgState *state, PdhgThreadCtx *ctx, int *iterations,
                          double *tolerance, double *estimate, WorkCounter *work) {
    PdhgState *s = state;
    const int32_t m = model->data->num_constrs;
    const int t = ctx->thread_index;
    const int allowed = *iterations;
    const double goal = *tolerance;
    double *sv = s->work_vector;      // m entries
    double *tv = s->work_vector + m;  // n entries
    double *pv = s->power_vector;
    const int32_t first = ctx->row_first, last = ctx->row_first + ctx->row_count;
    int done = 0;
    double a = 0.0;
    double residual = POWER_NO_RESIDUAL;
    if (allowed > 0 && goal <= POWER_NO_RESIDUAL) {
        for (;;) {
            for (int32_t i = first; i < last; i++) sv[i] = pv[i];
            sync_barrier_wait(ctx->barrier);
            const double scale = 1.0 / std::sqrt(pdhg_parallel_dot(ctx, m, sv, sv));
            for (int32_t i = first; i < last; i++) sv[i] *= scale;
            sync_barrier_wait(ctx->barrier);
            pdhg_multiply_at(s->kernel_plan, t, sv, tv, work);
            pdhg_multiply_a(s->kernel_plan, t, tv, pv, work);
            a = pdhg_parallel_dot(ctx, m, pv, sv);
            for (int32_t i = first; i < last; i++) sv[i] = pv[i] - a * sv[i];
            sync_barrier_wait(ctx->barrier);
            residual = std::sqrt(pdhg_parallel_dot(ctx, m, sv, sv));
            if (t == 0) poll_user_callback(model->env, nullptr);
            done++;
            if (done >= allowed || residual < goal) break;
        }
    }
    *iterations = done;
    *tolerance = residual;
    *estimate = done > 0 ? std::sqrt(a) : POWER_NO_ESTIMATE;
    if (t == 0)
        work_counter_charge(work, double(done) * 8.0 * double(ctx->row_count) + double(m));
}

void pdhg_step_size(Model *model, PdhgState *state, PdhgThreadCtx *ctx, WorkCounter *work) {
    PdhgState *s = state;
    const int32_t n = model->data->num_vars, m = model->data->num_constrs;
    const int t = ctx->thread_index;
    int64_t budget;
    if (s->power_iterations == 0) {
        budget = s->started_from_vectors == 1 ? POWER_BUDGET_FIRST_FROM_START : POWER_BUDGET_FIRST;
    } else if (s->residual_current != 0.0) {
        budget = int64_t(std::trunc(POWER_BUDGET_SHARE * double(s->total_iterations) -
                                    double(s->power_iterations)));
    } else {
        budget = POWER_BUDGET_AT_ZERO;
        if (t == 0 && s->power_tolerance >= s->power_residual)
            s->power_tolerance = std::max(0.1 * s->power_tolerance, POWER_TOLERANCE_FLOOR);
    }
    sync_barrier_wait(ctx->barrier);

    double sigma_max = 0.0;
    double residual = POWER_NO_RESIDUAL;
    if (s->power_tolerance < s->power_residual && budget >= POWER_BUDGET_MIN && m > 0 && n > 0) {
        const double room = std::trunc(model->env->pv.PDHGIterLimit - double(s->total_iterations));
        const int64_t total = int64_t(std::min(double(budget), std::max(room, 0.0)));
        int64_t done = 0;
        while (done < total) {
            int chunk = int(std::min(POWER_CHUNK, total - done));
            double chunk_residual = s->power_tolerance;
            if (s->device_flag != 0) {
                // The device path runs on one thread; a device error
                // becomes the shared error.
                const int rc =
                    pdhg_power_iteration_device(model, s, &chunk, &chunk_residual, &sigma_max, work);
                if (rc != 0) *ctx->error = rc;
            } else {
                pdhg_power_iteration(model, s, ctx, &chunk, &chunk_residual, &sigma_max, work);
            }
            residual = chunk_residual;
            const int64_t f = std::max(chunk, 1);
            if (t == 0) {
                s->power_iterations += f;
                s->total_iterations += f;
                const int rc =
                    invoke_user_callback(model->env, nullptr, CB_WHERE_PDHG, s, work);
                if (rc != 0 && *ctx->error == 0) *ctx->error = rc;
                const double h = s->crossover_model != nullptr && s->launched < s->slot_count
                                     ? PDHG_CROSSOVER_PENDING_SCALE
                                     : 1.0;
                s->stop_scale = h;
                model->status = pdhg_check_convergence(model, s, h, work);
                pdhg_log_line(model, s, 0, work);
            }
            sync_barrier_wait(ctx->barrier);
            if (model->status != 1 || *ctx->error != 0 || s->power_tolerance >= chunk_residual)
                break;
            done += f;
        }
    }
    if (t == 0) {
        if (sigma_max > 0.0 && residual < POWER_NO_RESIDUAL) {
            s->eta = residual < POWER_RESIDUAL_TRUSTED ? (1.0 - 2.0 * residual) / sigma_max
                                                       : POWER_UNTRUSTED_STEP / sigma_max;
            s->power_residual = residual;
        } else if (sigma_max == 0.0 && residual == 0.0) {
            // A A' maps the start vector to exactly 0: the matrix has no
            // nonzeros, nothing couples x and y, and the step of a model
            // without rows or columns applies.  Without it eta would stay 0
            // and the iterate would never move.
            s->eta = 1.0;
            s->power_residual = 0.0;
        }
        work_counter_charge(work, 2.0 * (double(ctx->row_count) + double(ctx->column_count)));
    }
    sync_barrier_wait(ctx->barrier);
}
