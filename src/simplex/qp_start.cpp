// The start of the QP simplex (qp_simplex.h): the reset of the QP record,
// the shifts of an earlier run taken back, the working tolerances, and the
// starting statuses of the KKT variables: kept (a warm workspace), given,
// from a feasible basis of the linear part (a copy of the model with a
// zero objective, solved by the primal simplex), or from the separable
// start.  Ends by numbering the basic variables into basis positions.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/run_settings.h"
#include "simplex/basis_factor.h"
#include "simplex/lp_solution.h"
#include "simplex/precision_dispatch.h"
#include "simplex/qp_simplex.h"
#include "simplex/qp_work.h"
#include "simplex/simplex_starts.h"
#include "simplex/simplex_work.h"

namespace {

// Nonbasic values within this of a bound count as beyond it.
constexpr double QP_START_BOUND_TOL = 1e-10;

// An array of count entries made when missing; 0 or 10001.
template <typename T>
int qp_start_array(Env *env, T **slot, int64_t count) {
    if (*slot != nullptr) return 0;
    *slot = env_calloc_n<T>(env, count);
    return *slot != nullptr ? 0 : ERR_OUT_OF_MEMORY;
}

// The arrays of the QP record and the workspace's change list.  The
// history is not made on a restart in the extended build.
int qp_start_arrays(Env *env, SimplexWork *sw, QpWork *qp, int restart) {
    const int32_t N = sw->lp.num_cols;
    KSM_TRY(qp_start_array(env, &qp->marked, 2 * int64_t(N)));
    qp->marked_capacity = 2 * N;
    qp->marked_weight = 1.0;
    KSM_TRY(qp_start_array(env, &qp->change_slot, 2 * int64_t(N)));
    KSM_TRY(qp_start_array(env, &qp->pricing_weights, N));
    KSM_TRY(qp_start_array(env, &qp->violation_list, N));
    KSM_TRY(qp_start_array(env, &qp->violation, N));
    if (restart == 0) {
        KSM_TRY(qp_start_array(env, &qp->history_entering, qp->history_capacity));
        KSM_TRY(qp_start_array(env, &qp->history_leaving, qp->history_capacity));
        KSM_TRY(qp_start_array(env, &qp->history_status, qp->history_capacity));
    }
    KSM_TRY(qp_start_array(env, &sw->basis.superbasic_idx, N));
    KSM_TRY(qp_start_array(env, &sw->basis.superbasic_val, N));
    for (int32_t p = 0; p < N; p++) qp->pricing_weights[p] = 1.0;
    for (int32_t j = 0; j < 2 * N; j++) qp->change_slot[j] = -1;
    return 0;
}

// The copy's basis as the start of the model's workspace.  0 or the error
// of the allocation or of reading the basis.
int qp_start_copy_basis(Model *model, Model *copy) {
    SimplexWork *sw = model->simplex;
    Env *env = model->env;
    const int32_t n = model->data->num_vars, m = model->data->num_constrs;
    int *vb = env_calloc_n<int>(env, n);
    int *cb = env_calloc_n<int>(env, m);
    int rc = 0;
    if (vb == nullptr || cb == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    KSM_TRY_GOTO(lp_solution_basis(copy, vb, cb));
    simplex_load_basis_status(model, vb, cb);
    sw->qp_work->phase = 2;

cleanup:
    env_free(env, vb);
    env_free(env, cb);
    return rc;
}

// The solve of the feasibility copy on one thread with no cutoff, and what
// its outcome makes of the model's workspace.  The settings of the solve
// (Method 0, one thread, no cutoff) are the copy's: the values they replace
// are put back on every way out, so that a copy made on the model's own
// environment leaves the caller's parameters as they were.
template <typename Real>
int qp_start_solve_copy(Model *model, Model *copy, WorkCounter *wc) {
    SimplexWork *sw = model->simplex;
    Env *env = model->env;
    Env *cenv = copy->env;
    RunSettings run = run_settings_keep();
    run.limit.cutoff = 1e100;
    run.lp.force_qp = 0;
    run.job.threads = 1;
    run.lp.method = 0;
    // The copy's own limit: what the model's run was loaded with.
    if (cenv != env) run.limit.iteration_limit = sw->run.iteration_budget;
    RunSettings held = run_settings_keep();
    run_settings_apply(cenv, &run, &held);
    const int quiet = cenv->context.presolve_quiet;
    cenv->context.presolve_quiet = 1;
    int rc = 0;
    if (cenv != env) {
        KSM_TRY_GOTO(callback_copy_settings(cenv, env));
        if (env->callbacks.callback != nullptr) callback_set_current_model(cenv, copy);
    }
    KSM_TRY_GOTO(model_hooks()->driver.lp_optimize(copy, wc));
    {
        double iterations = 0.0;
        if (KSMgetdblattr(copy, "IterCount", &iterations) == 0)
            sw->stats.prior_iterations += iterations;
    }
    switch (copy->status) {
        case KSM_INF_OR_UNBD:  // with a zero objective: the rows are infeasible
        case KSM_INFEASIBLE:
        case KSM_ITERATION_LIMIT:
        case KSM_TIME_LIMIT:
        case KSM_INTERRUPTED:
        case KSM_WORK_LIMIT:
        case KSM_MEM_LIMIT: {
            // With a zero objective the copy cannot be unbounded: a
            // presolve that cannot tell the two apart has found the rows
            // infeasible.
            const int st = copy->status == KSM_INF_OR_UNBD ? KSM_INFEASIBLE : copy->status;
            model->status = st;
            sw->status = st;
            qp_start_separable<Real>(model);
            break;
        }
        case KSM_NUMERIC:
            sw->status = KSM_NUMERIC;
            break;
        default:
            rc = qp_start_copy_basis(model, copy);
            break;
    }

cleanup:
    cenv->context.presolve_quiet = quiet;
    run_settings_apply(cenv, &held, nullptr);
    return rc;
}

// The feasibility start: a basis of the linear part from a copy of the
// model with a zero objective (its quadratic part left out), solved by the
// primal simplex on one thread with no cutoff.  0 or the error of the
// copy or of the solve; the statuses or the end of the run are left in the
// workspace.
template <typename Real>
int qp_start_feasible(Model *model, WorkCounter *wc) {
    Model *copy = nullptr;
    KSM_TRY(copy_model_no_objective(model, &copy));
    const int rc = qp_start_solve_copy<Real>(model, copy, wc);
    model_destroy(&copy);
    return rc;
}

// The status a nonbasic variable takes at the bounds it has now: fixed
// when its bound gap is within the fix tolerance, at its finite bound
// (the upper one when it stood there), free with no finite bound.  A
// nonbasic free variable stands at zero: it stays free while zero lies
// within its bounds, and otherwise goes to the bound nearer to zero.  The
// slacks keep their codes except that a wide code without a finite upper
// bound becomes the plain one.
void qp_start_settle_nonbasic(SimplexWork *sw) {
    const int32_t N = sw->lp.num_cols;
    int32_t *status = sw->basis.status;
    const double inf = sw->lp.inf_bound;
    const double fix = sw->run.fix_tol;
    const double *lb = sw->lp.lb;
    const double *ub = sw->lp.ub;
    for (int32_t j = 0; j < N; j++) {
        const int32_t st = status[j];
        if (st >= 0) continue;
        if (ub[j] - lb[j] <= fix)
            status[j] = NONBASIC_WIDE_LOWER;
        else if (st == NONBASIC_FREE)
            status[j] = lb[j] > 0.0 ? NONBASIC_AT_LOWER
                        : ub[j] < 0.0 ? NONBASIC_AT_UPPER
                                      : NONBASIC_FREE;
        else if (lb[j] <= -inf)
            status[j] = ub[j] >= inf ? NONBASIC_FREE : NONBASIC_AT_UPPER;
        else if (ub[j] < inf && (st == NONBASIC_AT_UPPER || st == NONBASIC_WIDE_UPPER))
            status[j] = NONBASIC_AT_UPPER;
        else
            status[j] = NONBASIC_AT_LOWER;
    }
    for (int32_t j = N; j < 2 * N; j++) {
        const int32_t st = status[j];
        if (ub[j] >= inf && (st == NONBASIC_WIDE_LOWER || st == NONBASIC_WIDE_UPPER))
            status[j] = st + NONBASIC_WIDE_SHIFT;
    }
}

// Numbers the basic variables into basis positions (header and flags) and
// normalises the nonbasic statuses by the bounds.
void qp_start_number(SimplexWork *sw) {
    const int32_t N = sw->lp.num_cols;
    int32_t *status = sw->basis.status;
    int32_t *head = simplex_basis_header(sw);
    uint8_t *flags = sw->pricing.row_state;
    const double inf = sw->lp.inf_bound;
    const double *lb = sw->lp.lb;
    const double *ub = sw->lp.ub;
    qp_start_settle_nonbasic(sw);
    int32_t next = 0;
    const auto make_basic = [&](int32_t j) {
        if (next < N) {
            if (head != nullptr) head[next] = j;
            if (flags != nullptr) flags[next] = QP_POS_BLOCKING;
            status[j] = next++;
        } else {
            // More basic variables than positions: the surplus starts
            // nonbasic, and the factorization repairs what is missing.
            status[j] = lb[j] > -inf ? NONBASIC_AT_LOWER
                        : ub[j] < inf ? NONBASIC_AT_UPPER
                                      : NONBASIC_FREE;
        }
    };
    for (int32_t j = 0; j < 2 * N; j++)
        if (status[j] >= 0) make_basic(j);
    // Positions left without a variable take the slacks of their rows when
    // those are nonbasic; the factorization repairs any remaining gap.
    for (int32_t r = 0; r < N && next < N; r++)
        if (status[N + r] < 0) make_basic(N + r);
}

}  // namespace

template <typename Real>
void qp_start_separable(Model *model) {
    SimplexWork *sw = model->simplex;
    Env *env = model->env;
    const int32_t N = sw->lp.num_cols;
    const int32_t n = sw->qp_work->cols;
    const double inf = sw->lp.inf_bound;
    const double fix = sw->run.fix_tol;
    int32_t *status = sw->basis.status;
    const double *lb = sw->lp.lb;
    const double *ub = sw->lp.ub;
    // The diagonal term of each x that has exactly one entry in the
    // stationarity rows, kept in the scratch vector (zero between uses).
    Real *diag = simplex_arrays<Real>(sw)->dense_b;
    for (int32_t j = 0; j < n; j++) {
        const int64_t b = sw->lp.col_start[j];
        int32_t count = 0;
        int32_t row = -1;
        Real v = 0;
        for (int64_t k = b; k < b + sw->lp.col_len[j]; k++) {
            if (sw->lp.row_ind[k] >= n) continue;
            count++;
            row = sw->lp.row_ind[k];
            v = sw->lp.values[k];
        }
        if (count != 1) continue;
        if (row != j) {
            if (env != nullptr)
                log_printf(env, "Warning: QP simplex PSD -- 0 diagonal and off-diagonal nonzeros\n");
            continue;
        }
        diag[j] = v;
    }
    for (int32_t j = 0; j < N; j++) {
        status[N + j] = 0;
        const Real q = j < n ? diag[j] : Real(0);
        if (q != 0) {
            const double point = static_cast<double>(sw->lp.rhs[j] / q);
            if (point < lb[j] + QP_START_BOUND_TOL) {
                status[j] = NONBASIC_AT_LOWER;
            } else if (point > ub[j] + QP_START_BOUND_TOL) {
                status[j] = NONBASIC_AT_UPPER;
            } else {
                status[j] = 0;
                status[N + j] = NONBASIC_FREE;
            }
            continue;
        }
        const bool lo_inf = lb[j] <= -inf, up_inf = ub[j] >= inf;
        if (lo_inf && up_inf) {
            status[j] = NONBASIC_FREE;
        } else if (lo_inf) {
            status[j] = NONBASIC_AT_UPPER;
        } else if (up_inf) {
            status[j] = NONBASIC_AT_LOWER;
        } else if (ub[j] < lb[j] - QP_START_BOUND_TOL) {
            model->status = KSM_INFEASIBLE;
            sw->status = KSM_INFEASIBLE;
            break;
        } else if (ub[j] - lb[j] <= fix) {
            status[j] = NONBASIC_WIDE_LOWER;
        } else {
            status[j] = std::fabs(ub[j]) > std::fabs(lb[j]) ? NONBASIC_AT_LOWER : NONBASIC_AT_UPPER;
        }
    }
    for (int32_t j = 0; j < n; j++) diag[j] = 0;
}

template <typename Real>
int qp_simplex_start(Model *model, const int32_t *start_status, int restart, WorkCounter *wc) {
    SimplexWork *sw = model->simplex;
    Env *env = model->env;
    if (sw->qp_work == nullptr) KSM_TRY(qp_work_alloc(sw));
    QpWork *qp = sw->qp_work;
    const ModelData *d = model->data;
    const int32_t N = sw->lp.num_cols;
    const int32_t n = d->num_vars;

    // Shifts of an earlier run are taken back.
    if (qp->primal_shifts > 0.0 || qp->dual_shifts > 0.0) {
        for (int32_t j = 0; j < n; j++) {
            sw->lp.lb[j] = d->lin.lb[j];
            sw->lp.ub[j] = d->lin.ub[j];
            sw->lp.rhs[j] = qp_objective_factor(sw->lp.obj_scale) * d->lin.obj[j];
        }
        sw->run.shift_offset = 0.0;
    }

    // Working settings.
    sw->pricing.pricing_rule = std::max(env->pv.SimplexPricing, 0);
    sw->basis.enter_var = -1;
    sw->basis.leave_pos = -1;
    sw->factor.refactor_request = REFACTOR_FIRST;
    sw->run.obj_bound = -1e100;
    sw->ratio.objective_mark = -1e100;
    sw->factor.markowitz_tol = std::sqrt(sw->factor.markowitz_tol);

    // The record's reset.
    qp->rows = d->num_constrs;
    qp->cols = n;
    qp->incremental = 0;
    qp->phase = 1;
    qp->violation_count = 0;
    qp->list_limit = 20;
    qp->violation_threshold = 0.0;
    qp->primal_shifts = 0.0;
    qp->dual_shifts = 0.0;
    qp->driving = -1;
    qp->target = -1;
    qp->history_count = 0;
    qp->history_capacity = std::max(100, 2 * N);
    qp->rollback_allowed = -1;
    qp->rollbacks = 0;
    qp->last_direction = -1;
    qp->accuracy_interval = 50;
    qp->objective_valid = 0;
    // Every solve counts its own degenerate steps, perturbations, shift
    // removals and numerical troubles: counts a re-solved workspace carried
    // over from earlier solves would reach the limits that end a run as
    // numerical trouble (a workspace re-solved at every node of a search).
    // A restart in the extended build goes on counting.
    if (restart == 0) {
        qp->perturb_count = 0;
        sw->ratio.degen_count = 0;
        sw->ratio.degen_mark = 0;
        sw->run.primdual_switch = 0;
        sw->factor.numeric_trouble = 0;
    }
    // The scale of the curvature the ratio test reads off the driving
    // entry: the largest entry of -w Q in the x columns.
    qp->hessian_max = 0.0;
    for (int32_t j = 0; j < n; j++) {
        const int64_t b = sw->lp.col_start[j];
        for (int64_t e = b; e < b + sw->lp.col_len[j]; e++)
            if (sw->lp.row_ind[e] < n)
                qp->hessian_max = std::max(qp->hessian_max, std::fabs(sw->lp.values[e]));
    }

    // A warm workspace keeps its basis and its factor.  Its nonbasic
    // statuses are those of the bounds the last run had: a variable that
    // stood at a bound now infinite, or was fixed and is not any more,
    // takes its place at the bounds it has now.
    if (qp->warm != 0) {
        qp_start_settle_nonbasic(sw);
        sw->factor.refactor_request = REFACTOR_NONE;
        qp->phase = 2;
        qp->warm = 0;
        return 0;
    }

    KSM_TRY(qp_start_arrays(env, sw, qp, restart));

    if (start_status == nullptr) {
        if (qp->dual_start != 0)
            qp_start_separable<Real>(model);
        else
            KSM_TRY(qp_start_feasible<Real>(model, wc));
        if (sw->status == KSM_NUMERIC) {
            sw->status = KSM_LOADED;
            qp_start_separable<Real>(model);
        }
        if (sw->status != KSM_LOADED) return 0;
    } else if (start_status != sw->basis.status) {
        for (int32_t j = 0; j < 2 * N; j++) sw->basis.status[j] = start_status[j];
    }

    // Numbering.
    if (BasisFactorT<Real> *f = simplex_arrays<Real>(sw)->lu) f->fresh = 0;
    qp_start_number(sw);
    return 0;
}

template int qp_simplex_start<double>(Model *, const int32_t *, int, WorkCounter *);
template int qp_simplex_start<long double>(Model *, const int32_t *, int, WorkCounter *);
template void qp_start_separable<double>(Model *);
template void qp_start_separable<long double>(Model *);
