// The PDHG iteration loop of every thread and one iteration: the primal and
// dual steps of the operator with reflection, the fixed-point residual and
// the Halpern update (pdhg_iterate.h).
#include "pdhg/pdhg_iterate.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/solution.h"
#include "pdhg/gpu.h"
#include "pdhg/pdhg_crossover.h"
#include "pdhg/pdhg_evaluate.h"
#include "pdhg/pdhg_kernels.h"
#include "pdhg/pdhg_state.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/logging.h"
#include "runtime/numeric.h"
#include "runtime/sync_barrier.h"
#include "runtime/work.h"
#include "simplex/lp_solution.h"

namespace {

// Tolerance scale of the loop's convergence test while crossover tasks can
// still be launched: the run goes on well past the point a task starts from.
constexpr double PDHG_CROSSOVER_PENDING_SCALE = 0.01;
// Bit of lp_warmstart_mode: the model holds start vectors.
constexpr int WARMSTART_VECTORS = 2;

bool row_is_equality(const ModelData *d, int32_t i) { return d->lin.sense[i] == '='; }

bool column_negated(const ModelData *d, int32_t j) {
    return d->cols_flipped == 1 && d->lin.inf_flags != nullptr &&
           d->lin.inf_flags[j] == INF_FLAG_LOWER;
}

bool loop_must_end(const PdhgThreadCtx *ctx) {
    return ctx->model->status != 1 || *ctx->error != 0;
}

// The start point in work_vector (x in the first n entries, y in the next
// m): the model's start vectors in the scaled space when it has them, else
// 0; clipped to the bounds and to y <= 0 on inequality rows.  Entries the
// start vectors leave undefined start at 0.  Thread 0 only.
void build_start_point(Model *model, PdhgState *state) {
    Env *env = model->env;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    double *x = state->work_vector;
    double *y = state->work_vector + n;
    std::fill(x, x + n + m, 0.0);
    const BasisRecord *basis = model->basis;
    if ((lp_warmstart_mode(env, model) & WARMSTART_VECTORS) != 0 && basis != nullptr &&
        basis->start != nullptr && basis->size >= n + m) {
        log_printf(env, "PDHG: use start vectors\n");
        state->started_from_vectors = 1;
        const double *col_scale = d->scaling.col_scale;
        const double *row_scale = d->scaling.row_scale;
        const double sense = d->model_sense;
        for (int32_t j = 0; j < n; j++) {
            const double v = basis->start[j];
            if (!(std::fabs(v) < MODEL_INFINITY)) continue;
            x[j] = col_scale != nullptr ? v / col_scale[j] : v;
            if (column_negated(d, j)) x[j] = -x[j];
        }
        for (int32_t i = 0; i < m; i++) {
            const double v = basis->start[n + i];
            if (!(std::fabs(v) < MODEL_INFINITY)) continue;
            y[i] = col_scale != nullptr ? sense * v * d->scaling.obj_scale / row_scale[i]
                                        : sense * v;
            if (d->lin.sense[i] == '>') y[i] = -y[i];
        }
    }
    for (int32_t j = 0; j < n; j++) x[j] = std::min(std::max(x[j], state->lower[j]), state->upper[j]);
    for (int32_t i = 0; i < m; i++)
        if (!row_is_equality(d, i)) y[i] = std::min(y[i], 0.0);
    basis_record_free(model);
}

// The thread's start: the start point, the products with it
// and the start vector of the power iteration.
void start_iterates(PdhgThreadCtx *ctx) {
    Model *model = ctx->model;
    PdhgState *s = ctx->state;
    const int32_t n = model->data->num_vars, m = model->data->num_constrs;
    const int t = ctx->thread_index;
    if (t == 0) build_start_point(model, s);
    sync_barrier_wait(ctx->barrier);
    for (int32_t j = ctx->column_first; j < ctx->column_first + ctx->column_count; j++)
        s->x[j] = s->x_out[j] = s->x_anchor[j] = s->work_vector[j];
    for (int32_t i = ctx->row_first; i < ctx->row_first + ctx->row_count; i++)
        s->y[i] = s->y_out[i] = s->y_anchor[i] = s->work_vector[n + i];
    sync_barrier_wait(ctx->barrier);
    pdhg_multiply_a(s->kernel_plan, t, s->x, s->ax, ctx->work);
    pdhg_multiply_at(s->kernel_plan, t, s->y, s->aty, ctx->work);
    sync_barrier_wait(ctx->barrier);
    if (t == 0)
        for (int32_t i = 0; i < m; i++) s->work_vector[n + i] = random_double(&s->seed);
    sync_barrier_wait(ctx->barrier);
    for (int32_t i = ctx->row_first; i < ctx->row_first + ctx->row_count; i++)
        s->power_vector[i] = s->work_vector[n + i];
    sync_barrier_wait(ctx->barrier);
}

// The evaluation step of a loop pass: evaluation, callback, convergence
// test, log line and crossover launch (thread 0 for all but the
// evaluation), then the restart decision of every thread.
void evaluation_step(PdhgThreadCtx *ctx, bool evaluate, int *restart_code) {
    Model *model = ctx->model;
    PdhgState *s = ctx->state;
    WorkCounter *work = ctx->work;
    pdhg_evaluate(model, s, ctx, s->total_iterations == 0 ? 1 : 0, work);
    if (ctx->thread_index == 0) {
        if (s->pdhg_iterations % PDHG_EVALUATION_INTERVAL == 0) {
            const int rc = invoke_user_callback(model->env, nullptr, CB_WHERE_PDHG, s, work);
            if (rc != 0 && *ctx->error == 0) *ctx->error = rc;
        }
        double h = 1.0;
        if (s->crossover_model != nullptr)
            h = s->launched < s->slot_count - 1 ? PDHG_CROSSOVER_PENDING_SCALE
                                                : std::min(1.0, s->crossover_scale);
        s->stop_scale = h;
        const int status = pdhg_check_convergence(model, s, h, work);
        model->status = status;
        // An optimal stop is logged once the point's reduced-cost form has
        // confirmed it (optimal_stop_falls_short).
        if ((evaluate || status != 1) && status != KSM_OPTIMAL) pdhg_log_line(model, s, 0, work);
        if (s->crossover_model != nullptr && status == 1 && s->launched < s->slot_count - 1 &&
            *ctx->error == 0 && pdhg_check_convergence(model, s, s->crossover_scale, work) == 2) {
            const int rc = pdhg_early_crossover_launch(model, s, work);
            if (rc != 0) *ctx->error = rc;
        }
    }
    pdhg_restart_decide(s, model->data->num_vars, model->data->num_constrs, restart_code);
}

// The measures of one evaluation of the state.
struct EvaluatedMeasures {
    double primal_objective, dual_objective, complementarity;
    double primal_residual_max, dual_residual_max, primal_residual_norm, dual_residual_norm;
    double relative_primal_residual, relative_dual_residual, relative_gap;
};

EvaluatedMeasures measures_of(const PdhgState *s) {
    return {s->primal_objective,     s->dual_objective,           s->complementarity,
            s->primal_residual_max,  s->dual_residual_max,        s->primal_residual_norm,
            s->dual_residual_norm,   s->relative_primal_residual, s->relative_dual_residual,
            s->relative_gap};
}

void measures_restore(PdhgState *s, const EvaluatedMeasures &e) {
    s->primal_objective = e.primal_objective;
    s->dual_objective = e.dual_objective;
    s->complementarity = e.complementarity;
    s->primal_residual_max = e.primal_residual_max;
    s->dual_residual_max = e.dual_residual_max;
    s->primal_residual_norm = e.primal_residual_norm;
    s->dual_residual_norm = e.dual_residual_norm;
    s->relative_primal_residual = e.relative_primal_residual;
    s->relative_dual_residual = e.relative_dual_residual;
    s->relative_gap = e.relative_gap;
}

// A stop as optimal is decided on the multiplier form of the dual (the
// bound part of the reduced costs taken from the last primal step), while
// the point handed back carries RC = c - A^T y, whose reduced-cost form has
// its own dual residual and dual objective.  The stop stands only when that
// form of the same point meets the same tolerances; otherwise the loop goes
// on from where it was, with the measures of the evaluation as they were.
// With log_line, thread 0 logs the evaluation as evaluation_step would
// have.  Entered by all threads after a barrier; true when the loop goes
// on.  *final_evaluated is set when the state holds the reduced-cost form
// of the point the run ends with.
bool optimal_stop_falls_short(PdhgThreadCtx *ctx, bool log_line, bool *final_evaluated) {
    Model *model = ctx->model;
    PdhgState *s = ctx->state;
    if (model->status != KSM_OPTIMAL) return false;
    bool resume = false;
    if (*ctx->error == 0) {
        EvaluatedMeasures kept{};
        if (ctx->thread_index == 0) kept = measures_of(s);
        pdhg_evaluate(model, s, ctx, 1, ctx->work);
        if (ctx->thread_index == 0) {
            model->status = KSM_LOADED;
            model->status = pdhg_check_convergence(model, s, s->stop_scale, ctx->work);
            if (model->status == KSM_LOADED) measures_restore(s, kept);
        }
        sync_barrier_wait(ctx->barrier);
        resume = model->status == KSM_LOADED;
        *final_evaluated = !resume;
    }
    if (log_line && ctx->thread_index == 0) pdhg_log_line(model, s, 0, ctx->work);
    return resume;
}

}  // namespace

int pdhg_thread_main(PdhgThreadCtx *ctx) {
    PdhgState *s = ctx->state;
    Model *model = ctx->model;
    WorkCounter *work = ctx->work;
    const int t = ctx->thread_index;
    if (spin_wait_nonzero(&s->start_flag) == PDHG_START_ABORT) return -1;
    start_iterates(ctx);

    if (t == 0) pdhg_log_header(model);
    const double iteration_limit = model->env->pv.PDHGIterLimit;
    const double slice_size = double(ctx->row_count) + double(ctx->column_count);
    bool evaluate = true;
    bool final_evaluated = false;
    for (;;) {
        int restart_code = PDHG_RESTART_NONE;
        if (t == 0) poll_user_callback(model->env, nullptr);
        if (evaluate || double(s->total_iterations) >= iteration_limit) {
            evaluation_step(ctx, evaluate, &restart_code);
            sync_barrier_wait(ctx->barrier);
            if (t == 0) s->residual_previous = s->residual_current;
            if (loop_must_end(ctx) && !optimal_stop_falls_short(ctx, true, &final_evaluated))
                break;
            sync_barrier_wait(ctx->barrier);
            if (restart_code != PDHG_RESTART_NONE) {
                if (t == 0) s->last_restart_code = restart_code;
                pdhg_restart(model, s, ctx);
            }
            if (s->total_iterations == 0 || restart_code != PDHG_RESTART_NONE) {
                pdhg_step_size(model, s, ctx, work);
                if (t == 0) {
                    s->halpern->tau = s->eta / s->primal_weight;
                    s->halpern->sigma = s->eta * s->primal_weight;
                }
                if (loop_must_end(ctx) && !optimal_stop_falls_short(ctx, false, &final_evaluated))
                    break;
            }
            if (t == 0) work_counter_charge(work, 3.0 * slice_size);
        }
        const int64_t k = s->pdhg_iterations;
        evaluate = (k + 1) % PDHG_EVALUATION_INTERVAL == 0;
        // The device iterates on its own except at the steps the host must
        // see: evaluations, restarts and the last steps before the limit.
        if (s->device_flag != 0 && !evaluate && k % PDHG_EVALUATION_INTERVAL != 0 &&
            iteration_limit >= double(s->total_iterations) + 98.0)
            gpu_pdhg_iterate(s, ctx, work);
        else
            pdhg_iterate(ctx, evaluate ? 1 : 0, restart_code);
        if (loop_must_end(ctx)) break;
        sync_barrier_wait(ctx->barrier);
    }
    if (!final_evaluated) pdhg_evaluate(model, s, ctx, 1, work);
    return 0;
}

void pdhg_iterate(PdhgThreadCtx *ctx, int evaluation_step, int restart_code) {
    Model *model = ctx->model;
    PdhgState *s = ctx->state;
    WorkCounter *work = ctx->work;
    pdhg_primal_step(model, s, evaluation_step, ctx, work);
    pdhg_dual_step(model, s, ctx, work);
    if (evaluation_step != 0 || restart_code != 0)
        pdhg_fixed_point_residual(model, s, ctx, restart_code != 0 ? 1 : 0, work);
    pdhg_halpern_update(model, s, ctx, work);
    if (ctx->thread_index == 0) {
        HalpernWeights *h = s->halpern;
        const int64_t k = h->steps_since_restart;
        h->steps_since_restart = k + 1;
        h->weight_reflected = double(k + 2) / double(k + 3);
        h->weight_anchor = 1.0 - h->weight_reflected;
        s->total_iterations++;
        s->pdhg_iterations++;
    }
}

void pdhg_primal_step(Model *model, PdhgState *state, int evaluation_step, PdhgThreadCtx *ctx,
                      WorkCounter *work) {
    PdhgState *s = state;
    pdhg_multiply_at(s->kernel_plan, ctx->thread_index, s->y, s->aty, work);
    const double *c = model->data->lin.obj;
    const double tau = s->halpern->tau;
    const int32_t first = ctx->column_first, last = ctx->column_first + ctx->column_count;
    double *x = s->x, *xr = s->x_reflected;
    const double *aty = s->aty, *lo = s->lower, *up = s->upper;
    if (evaluation_step != 0) {
        for (int32_t j = first; j < last; j++) {
            const double g = x[j] + tau * (aty[j] - c[j]);
            const double xp = std::min(std::max(g, lo[j]), up[j]);
            s->x_out[j] = xp;
            s->bound_multiplier[j] = (xp - g) / tau;
            xr[j] = 2.0 * xp - x[j];
        }
    } else {
        for (int32_t j = first; j < last; j++) {
            const double g = x[j] + tau * (aty[j] - c[j]);
            const double xp = std::min(std::max(g, lo[j]), up[j]);
            xr[j] = 2.0 * xp - x[j];
        }
    }
    if (ctx->thread_index == 0) work_counter_charge(work, 6.0 * double(ctx->column_count));
    sync_barrier_wait(ctx->barrier);
}

void pdhg_dual_step(Model *model, PdhgState *state, PdhgThreadCtx *ctx, WorkCounter *work) {
    PdhgState *s = state;
    pdhg_multiply_a(s->kernel_plan, ctx->thread_index, s->x_reflected, s->ax, work);
    const ModelData *d = model->data;
    const double *b = d->lin.rhs;
    const double sigma = s->halpern->sigma;
    double *y = s->y, *yo = s->y_out, *yr = s->y_reflected;
    const double *ax = s->ax;
    for (int32_t i = ctx->row_first; i < ctx->row_first + ctx->row_count; i++) {
        const double e = y[i] - sigma * ax[i];
        // On a '<' row: min(0, y + sigma (b - ax)).
        const double yp = row_is_equality(d, i) ? e + sigma * b[i] : e - std::max(e, -sigma * b[i]);
        yo[i] = yp;
        yr[i] = 2.0 * yp - y[i];
    }
    if (ctx->thread_index == 0) work_counter_charge(work, 6.0 * double(ctx->row_count));
    sync_barrier_wait(ctx->barrier);
}

void pdhg_fixed_point_residual(Model *model, PdhgState *state, PdhgThreadCtx *ctx, int at_restart,
                               WorkCounter *work) {
    PdhgState *s = state;
    const int32_t n = model->data->num_vars, m = model->data->num_constrs;
    double *dx = s->work_vector;
    double *dy = s->work_vector + n;
    for (int32_t j = ctx->column_first; j < ctx->column_first + ctx->column_count; j++)
        dx[j] = s->x[j] - s->x_reflected[j];
    for (int32_t i = ctx->row_first; i < ctx->row_first + ctx->row_count; i++)
        dy[i] = s->y[i] - s->y_reflected[i];
    pdhg_multiply_at(s->kernel_plan, ctx->thread_index, dy, s->aty, work);
    const double omega = s->primal_weight;
    const double xx = pdhg_parallel_dot(ctx, n, dx, dx);
    const double yy = pdhg_parallel_dot(ctx, m, dy, dy);
    const double xp = pdhg_parallel_dot(ctx, n, dx, s->aty);
    const double squared = omega * xx + yy / omega + 2.0 * s->eta * xp;
    if (ctx->thread_index == 0) {
        const double residual = squared < 0.0 ? 0.0 : std::sqrt(squared);
        s->residual_current = residual;
        if (at_restart != 0) s->residual_at_restart = residual;
    }
    sync_barrier_wait(ctx->barrier);
}

void pdhg_halpern_update(Model *, PdhgState *state, PdhgThreadCtx *ctx, WorkCounter *work) {
    PdhgState *s = state;
    const double wa = s->halpern->weight_anchor;
    const double wr = s->halpern->weight_reflected;
    for (int32_t j = ctx->column_first; j < ctx->column_first + ctx->column_count; j++)
        s->x[j] = wa * s->x_anchor[j] + wr * s->x_reflected[j];
    for (int32_t i = ctx->row_first; i < ctx->row_first + ctx->row_count; i++)
        s->y[i] = wa * s->y_anchor[i] + wr * s->y_reflected[i];
    if (ctx->thread_index == 0)
        work_counter_charge(work, 3.0 * (double(ctx->row_count) + double(ctx->column_count)));
    sync_barrier_wait(ctx->barrier);
}
