// Evaluation, termination test, log and callback answers of a PDHG run
// (pdhg_evaluate.h).
//
// The evaluation runs on the model data as the run stores it: scaled, with
// '>' rows negated, so that every row that is not an equality reads as a
// '<=' row whose dual is at most 0.  Residuals are taken back to unscaled
// units by the state's row and column weights, objectives by the objective
// scale factor and the objective constant.
#include "pdhg/pdhg_evaluate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kestrum_c.h"
#include "model/model.h"
#include "pdhg/pdhg_kernels.h"
#include "pdhg/pdhg_state.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/sync_barrier.h"
#include "runtime/vector_dot.h"
#include "runtime/work.h"

namespace {

// Bounds at or beyond these count as infinite.
constexpr double EVAL_INF = 1e30;
// Reduced costs and slacks at or below this count as zero in the
// complementarity measure.
constexpr double EVAL_ZERO = 1e-10;
// Objectives or complementarity beyond this are numeric trouble.
constexpr double EVAL_HUGE = 1e100;
// Work counts of an evaluation, per row and per column of thread 0.
constexpr double EVAL_WORK_ROW = 8.0;
constexpr double EVAL_WORK_COL = 14.0;

// The factor the objective is scaled by: 1 while the data is unscaled.
double objective_factor(const ModelData *d) {
    return d->scaling.col_scale != nullptr && d->scaling.obj_scale > 0.0 ? d->scaling.obj_scale
                                                                         : 1.0;
}

// Clamps a measure at 0 below, keeping a NaN: a NaN measure must never
// pass a tolerance test.
double clamp_at_zero(double v) { return v < 0.0 ? 0.0 : v; }

// The largest violation as the maxima give it, or NaN when the sum of
// squares (which a NaN violation always reaches) is NaN: a maximum drops a
// NaN operand.
double checked_max(double max, double sum_sq) { return std::isnan(sum_sq) ? sum_sq : max; }

// The partial measures of one thread's row slice.
struct RowPart {
    double compl_sum;  // sum of -s_i y_i over inequality rows with s_i > 0
    double res_max;    // largest primal violation
    double res_sq;     // sum of squared primal violations
    double by;         // sum of b_i y_i
};

RowPart row_part(const ModelData *d, const PdhgState *s, int32_t first, int32_t count) {
    RowPart p{0.0, 0.0, 0.0, 0.0};
    const double *b = d->lin.rhs;
    const char *sense = d->lin.sense;
    for (int32_t i = first; i < first + count; i++) {
        const double slack = b[i] - s->ax[i];
        if (sense[i] != '=' && slack > EVAL_ZERO) p.compl_sum -= slack * s->y_out[i];
        const double r = slack * s->row_weight[i];
        const double v = sense[i] == '=' ? std::fabs(r) : (r < 0.0 ? -r : 0.0);
        if (v > p.res_max) p.res_max = v;
        p.res_sq += v * v;
    }
    p.by = vector_dot(count, b + first, s->y_out + first);
    return p;
}

// The partial measures of one thread's column slice.
struct ColumnPart {
    double compl_sum;  // sum of (x_j - bound_j) d_j at the bound d_j points to
    double res_max;    // largest dual violation
    double res_sq;     // sum of squared dual violations
    double bound_sum;  // the bound part of the dual objective
};

ColumnPart column_part(const ModelData *d, const PdhgState *s, int rc_form, int32_t first,
                       int32_t count) {
    ColumnPart p{0.0, 0.0, 0.0, 0.0};
    const double *c = d->lin.obj;
    for (int32_t j = first; j < first + count; j++) {
        const double lo = s->lower[j];
        const double up = s->upper[j];
        const bool has_lo = lo > -EVAL_INF;
        const bool has_up = up < EVAL_INF;
        const double dj = c[j] - s->aty[j];
        if (has_lo && dj > EVAL_ZERO)
            p.compl_sum += (s->x_out[j] - lo) * dj;
        else if (has_up && dj < -EVAL_ZERO)
            p.compl_sum += (s->x_out[j] - up) * dj;

        double v = 0.0;
        // The dual value the bounds take: the reduced cost itself, or the
        // bound multiplier of the last primal step.
        const double lambda = rc_form ? dj : s->bound_multiplier[j];
        if (rc_form) {
            const double q = dj * s->column_weight[j];
            if (!has_lo && !has_up)
                v = std::fabs(q);
            else if (has_lo && !has_up)
                v = q < 0.0 ? -q : 0.0;
            else if (!has_lo && has_up)
                v = q > 0.0 ? q : 0.0;
        } else {
            v = std::fabs((dj - lambda) * s->column_weight[j]);
        }
        if (v > p.res_max) p.res_max = v;
        p.res_sq += v * v;
        if (lambda > 0.0 && has_lo)
            p.bound_sum += lo * lambda;
        else if (lambda < 0.0 && has_up)
            p.bound_sum += up * lambda;
    }
    return p;
}

}  // namespace

void pdhg_evaluate(Model *model, PdhgState *state, PdhgThreadCtx *ctx, int rc_form,
                   WorkCounter *work) {
    const ModelData *d = model->data;
    const int32_t n = d->num_vars;
    const int t = ctx->thread_index;

    pdhg_multiply_a(state->kernel_plan, t, state->x_out, state->ax, work);
    pdhg_multiply_at(state->kernel_plan, t, state->y_out, state->aty, work);

    const RowPart rows = row_part(d, state, ctx->row_first, ctx->row_count);
    const ColumnPart cols = column_part(d, state, rc_form, ctx->column_first, ctx->column_count);

    // Every thread combines the same slots in thread order, so all hold
    // the same totals.
    const double compl_sum = pdhg_reduce_sum(ctx, cols.compl_sum + rows.compl_sum);
    const double primal_max = pdhg_reduce_max(ctx, rows.res_max);
    const double primal_sq = pdhg_reduce_sum(ctx, rows.res_sq);
    const double dual_max = pdhg_reduce_max(ctx, cols.res_max);
    const double dual_sq = pdhg_reduce_sum(ctx, cols.res_sq);
    const double dual_sum = pdhg_reduce_sum(ctx, rows.by + cols.bound_sum);
    const double cx = pdhg_parallel_dot(ctx, n, d->lin.obj, state->x_out);

    if (t == 0) {
        const double w = objective_factor(d);
        const double con = d->lin.obj_con;
        const double pairs = state->pair_count > 0 ? double(state->pair_count) : 1.0;
        const double compl_mean = compl_sum / pairs;
        const double pobj = cx / w + con;
        const double dobj = dual_sum / w + con;
        const double pnorm = std::sqrt(primal_sq);
        const double dnorm = std::sqrt(dual_sq);
        const double pmax = checked_max(primal_max, primal_sq);
        const double dmax = checked_max(dual_max, dual_sq);
        state->primal_objective = pobj;
        state->dual_objective = dobj;
        state->complementarity = clamp_at_zero(compl_mean);
        state->primal_residual_max = clamp_at_zero(pmax);
        state->primal_residual_norm = clamp_at_zero(pnorm);
        state->dual_residual_max = std::fabs(dmax);
        state->dual_residual_norm = std::fabs(dnorm);
        state->relative_primal_residual = state->primal_residual_norm / (state->rhs_norm + 1.0);
        state->relative_dual_residual = state->dual_residual_norm / (state->objective_norm + 1.0);
        state->relative_gap = std::fabs(pobj - dobj) / (std::fabs(dobj) + std::fabs(pobj) + 1.0);
        work_counter_charge(work, EVAL_WORK_ROW * ctx->row_count + EVAL_WORK_COL * ctx->column_count);
    }
    // The scalars of thread 0 are visible to every thread past this point.
    sync_barrier_wait(ctx->barrier);
}

int pdhg_check_convergence(Model *model, PdhgState *state, double h, WorkCounter *work) {
    if (model->status != KSM_LOADED) return model->status;
    Env *env = model->env;
    const ParamValues &pv = env->pv;
    // Every comparison is strict and false for a NaN measure, so a NaN
    // never passes a tolerance and never counts as numeric trouble.
    const double abs_tol = pv.PDHGAbsTol * h;
    const double gap_tol = pv.PDHGConvTol * h;
    if (abs_tol > state->primal_residual_max && abs_tol > state->dual_residual_max &&
        gap_tol > state->relative_gap)
        return KSM_OPTIMAL;
    const double rel_tol = pv.PDHGRelTol * h;
    if (pv.PDHGRelTol > 0.0 && rel_tol > state->relative_primal_residual &&
        rel_tol > state->relative_dual_residual && gap_tol > state->relative_gap)
        return KSM_OPTIMAL;
    if (double(state->total_iterations) >= pv.PDHGIterLimit) return KSM_ITERATION_LIMIT;
    const int limit = check_limits(env, work);
    if (limit != 0) return limit;
    if (std::fabs(state->primal_objective) > EVAL_HUGE ||
        std::fabs(state->dual_objective) > EVAL_HUGE ||
        std::fabs(state->complementarity) > EVAL_HUGE)
        return KSM_NUMERIC;
    return KSM_LOADED;
}

void pdhg_log_line(Model *model, PdhgState *state, int force, WorkCounter *work) {
    Env *env = model->env;
    const double t =
        work != nullptr && work->start_time >= 0.0 ? wall_clock() - work->start_time : 0.0;
    if (model->status == KSM_LOADED && !force) {
        const double q = 1.0 / double(env->pv.DisplayInterval);
        if (std::floor(state->last_log_time * q) == std::floor(t * q)) return;
    }
    const double sign = state->objective_sign;
    log_printf(env, "%9lld  %15.8e %15.8e  %.2e %.2e %9.2e %4.0fs\n",
               static_cast<long long>(state->total_iterations), sign * state->primal_objective,
               sign * state->dual_objective, state->primal_residual_max, state->dual_residual_max,
               state->complementarity, t);
    state->last_log_time = t;
}

void pdhg_log_header(Model *model) {
    Env *env = model->env;
    log_printf(env, "\n");
    log_printf(env, "                       Objective                Residual\n");
    log_printf(env, "     Iter       Primal          Dual         Primal    Dual     Compl    Time\n");
}

int pdhg_point_meets_tolerances(Model *model, const double *x, const double *pi, int *meets) {
    if (model == nullptr || model->env == nullptr || model->data == nullptr || x == nullptr ||
        meets == nullptr)
        return ERR_NULL_ARGUMENT;
    *meets = 0;
    const ModelData *d = model->data;
    if (d->scaling.col_scale != nullptr || d->cols_flipped == 1) return ERR_NULL_ARGUMENT;
    const int32_t n = d->num_vars, m = d->num_constrs;
    if (m > 0 && pi == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    // A '>' row stored negated is read back in the user's form (its
    // entries and right-hand side turned), the form its dual belongs to.
    auto row_sign = [d](int32_t i) {
        return model_row_negated(d, i) ? -1.0 : 1.0;
    };
    EnvArray<double> ax;
    KSM_TRY(ax.reserve_zeroed(env, m > 0 ? m : 1));
    double cx = 0.0, bound_terms = 0.0, obj_sq = 0.0;
    double primal_sq = 0.0, primal_max = 0.0, dual_sq = 0.0, dual_max = 0.0;
    auto primal = [&](double v) {
        primal_sq += v * v;
        primal_max = std::max(primal_max, v);
    };
    auto dual = [&](double v) {
        dual_sq += v * v;
        dual_max = std::max(dual_max, v);
    };
    for (int32_t j = 0; j < n; j++) {
        const double c = d->lin.obj[j], lo = d->lin.lb[j], up = d->lin.ub[j];
        double dj = c;
        const int64_t end = d->matrix.col_beg[j] + d->matrix.col_len[j];
        for (int64_t e = d->matrix.col_beg[j]; e < end; e++) {
            const int32_t i = d->matrix.row_ind[e];
            const double a = row_sign(i) * d->matrix.coef[e];
            ax[i] += a * x[j];
            dj -= a * pi[i];
        }
        const bool has_lo = lo > -EVAL_INF, has_up = up < EVAL_INF;
        primal(std::max({0.0, has_lo ? lo - x[j] : 0.0, has_up ? x[j] - up : 0.0}));
        if (!has_lo && !has_up) dual(std::fabs(dj));
        if (has_lo && !has_up) dual(std::max(0.0, -dj));
        if (!has_lo && has_up) dual(std::max(0.0, dj));
        if (dj > 0.0 && has_lo) bound_terms += lo * dj;
        if (dj < 0.0 && has_up) bound_terms += up * dj;
        cx += c * x[j];
        obj_sq += c * c;
    }
    double by = 0.0, rhs_sq = 0.0;
    for (int32_t i = 0; i < m; i++) {
        const double b = row_sign(i) * d->lin.rhs[i];
        const double r = b - ax[i];
        const char sense = d->lin.sense[i];
        // A row without a finite side binds nothing: any dual it has is a
        // violation, and its side enters neither the norm nor the dual
        // objective.
        if ((sense == '<' && b >= MODEL_INFINITY) || (sense == '>' && b <= -MODEL_INFINITY)) {
            dual(std::fabs(pi[i]));
            continue;
        }
        if (sense == '=') primal(std::fabs(r));
        if (sense == '<') {
            primal(std::max(0.0, -r));
            dual(std::max(0.0, pi[i]));
        }
        if (sense == '>') {
            primal(std::max(0.0, r));
            dual(std::max(0.0, -pi[i]));
        }
        by += b * pi[i];
        rhs_sq += b * b;
    }
    const ParamValues &pv = env->pv;
    const double pobj = cx + d->lin.obj_con, dobj = by + bound_terms + d->lin.obj_con;
    const double gap = std::fabs(pobj - dobj) / (std::fabs(dobj) + std::fabs(pobj) + 1.0);
    const double pnorm = std::sqrt(primal_sq), dnorm = std::sqrt(dual_sq);
    const bool absolute = pv.PDHGAbsTol > primal_max && pv.PDHGAbsTol > dual_max;
    const bool relative = pv.PDHGRelTol > 0.0 && pv.PDHGRelTol > pnorm / (std::sqrt(rhs_sq) + 1.0) &&
                          pv.PDHGRelTol > dnorm / (std::sqrt(obj_sq) + 1.0);
    *meets = pv.PDHGConvTol > gap && (absolute || relative) ? 1 : 0;
    return 0;
}

int pdhg_callback_query(const PdhgState *state, int what, double *value) {
    if (state == nullptr || value == nullptr) return ERR_CALLBACK;
    switch (what) {
        case PDHG_CB_ITERATIONS: *value = double(state->total_iterations); return 0;
        case PDHG_CB_PRIMAL_OBJ: *value = state->objective_sign * state->primal_objective; return 0;
        case PDHG_CB_DUAL_OBJ: *value = state->objective_sign * state->dual_objective; return 0;
        case PDHG_CB_PRIMAL_RES: *value = state->primal_residual_norm; return 0;
        case PDHG_CB_DUAL_RES: *value = state->dual_residual_norm; return 0;
        case PDHG_CB_COMPL: *value = state->complementarity; return 0;
        default: return ERR_CALLBACK;
    }
}
