// The symmetry step of the LP pipeline (lp_symmetry_step.h).
#include "optimize/lp_symmetry_step.h"

#include <cmath>
#include <cstdint>

#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_scaling.h"
#include "model/solution.h"
#include "optimize/concurrent.h"
#include "optimize/run_scope.h"
#include "optimize/solver_entries.h"
#include "pdhg/lp_symmetry.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/threads.h"
#include "runtime/work.h"
#include "simplex/crossover.h"
#include "simplex/lp_stats.h"
#include "simplex/simplex_work.h"

namespace {

// Tests a model status. It differs from is_reduction_limit by the iteration limit, which here
// counts as a limit too.
bool is_limit_status(int s) {
    return s == KSM_ITERATION_LIMIT || s == KSM_TIME_LIMIT || s == KSM_INTERRUPTED ||
           s == KSM_SUBOPTIMAL || s == KSM_WORK_LIMIT || s == KSM_MEM_LIMIT;
}

// Tests the return code of lp_symmetry_reduce, which reports a limit through that code;
// lp_symmetry_reduce_model turns it into a model status.
bool is_reduction_limit(int r) {
    return r == KSM_TIME_LIMIT || r == KSM_INTERRUPTED || r == KSM_SUBOPTIMAL ||
           r == KSM_WORK_LIMIT || r == KSM_MEM_LIMIT;
}

// Settings of the model's environment that the step changes, restored at
// its end: the parameters in a record of settings, and the environment's
// quiet-presolve marker.
struct SymmetrySaved {
    RunSettings params;
    int presolve_quiet;
};

// A parameter that the step starts to change on the model's environment must also be copied here,
// or symmetry_restore cannot bring it back. The quiet marker lies in the context, outside the
// parameter record, and is therefore kept on its own.
SymmetrySaved symmetry_save(const Env *env) {
    const ParamValues &pv = env->pv;
    SymmetrySaved s;
    s.params = run_settings_keep();
    s.params.lp.crossover = pv.Crossover;
    s.params.lp.method = pv.Method;
    s.params.pre.pre_dual = pv.PreDual;
    s.params.job.output_flag = pv.OutputFlag;
    s.params.lp.lp_stats = pv.KEST_PAR_LPSTATS;
    s.params.pre.presymm_passes = pv.KEST_PAR_PRESYMMPASSES;
    s.params.lp.bar_conv_tol = pv.BarConvTol;
    s.presolve_quiet = env->context.presolve_quiet;
    return s;
}

void symmetry_restore(Env *env, const SymmetrySaved &s) {
    run_settings_apply(env, &s.params, nullptr);
    env->context.presolve_quiet = s.presolve_quiet;
}

// Settings of the reduced model's environment for its nested solve.
void reduced_settings(Model *model, Model *reduced, int method) {
    // The caller's values are only read and the reduced model's only written, so this function
    // needs no undoing on the caller's environment.
    const ParamValues &pv = model->env->pv;
    ParamValues &rv = reduced->env->pv;
    rv.KEST_PAR_PRESYMMPASSES = 0;
    // The reduced model's presolve is part of the caller's solve: its
    // summary line would read as the user's presolve.
    if (pv.SolutionTarget < 1) reduced->env->context.presolve_quiet = 1;
    // Only an automatic PreDual is replaced, and only for a tall model: with 100 columns, 311 rows
    // select the dual form and 310 do not.
    if (rv.PreDual == -1 && reduced->data->num_constrs > 3 * reduced->data->num_vars + 10)
        rv.PreDual = 1;
    // Methods 3, 4 and 5 stay as they are; -1 to 2, 6 and 7 give way to the method the caller
    // passed.
    if (rv.Method < 3 || rv.Method == 6 || rv.Method == 7) rv.Method = method;
    const int stats = pv.KEST_PAR_LPSTATS;
    // A nonzero value is moved below -1, where lp_stats_final_report prints nothing: 1 and -1 both
    // become -2, and 2 becomes -3. The statistics of the nested solve are collected and added to
    // the model's record instead.
    rv.KEST_PAR_LPSTATS = stats == 0 ? 0 : -1 - std::abs(stats);
    // When crossover is to follow a method above 1, the barrier tolerance is tightened a
    // hundredfold but not below 1e-10: 1e-6 becomes 1e-8, while 1e-9 would give 1e-11 and is held
    // at 1e-10.
    if (method > 1 && pv.Crossover != 0 && pv.SolutionTarget < 1) {
        const double tol = 0.01 * pv.BarConvTol;
        rv.BarConvTol = tol > 1e-10 ? tol : 1e-10;
    }
    rv.OutputFlag = pv.OutputFlag;
}

// The iteration counts and the algorithm of the reduced solve become the
// model's.  0 or 10001.
int reduced_counts_taken(Model *model, const Model *reduced) {
    KSM_TRY(solution_info_ensure(model));
    const SolutionInfo *ri = reduced->solution_info;
    SolutionInfo *info = model->solution_info;
    // If the reduced model has no solution info, the counts already on the model stay untouched.
    if (ri != nullptr) {
        info->iter_count = ri->iter_count;
        info->bar_iter_count = ri->bar_iter_count;
        info->pdhg_iter_count = ri->pdhg_iter_count;
        info->concurrent_win_method = ri->concurrent_win_method;
    }
    return 0;
}

// Outcome of a reduced solve that did not end optimal.
int reduced_not_optimal(Model *model, Model *reduced, int *outcome) {
    const int s = reduced->status;
    const ParamValues &rv = reduced->env->pv;
    // The range takes in infeasible, infeasible or unbounded, and unbounded. This test and the
    // next leave the model's status alone, so that the solve of the model itself settles it.
    if (s >= KSM_INFEASIBLE && s <= KSM_UNBOUNDED && rv.InfUnbdInfo == 1) {
        *outcome = LP_SYMMETRY_SOLVE_NORMALLY;
    } else if ((s == KSM_INF_OR_UNBD || s == KSM_UNBOUNDED) && rv.LazyConstraints == 1) {
        *outcome = LP_SYMMETRY_SOLVE_NORMALLY;
    } else if (is_limit_status(s)) {
        // Limits are tested before the approximate state, so a limit ends the solve also for an
        // approximate reduction, and the caller does not start over on the full model.
        model->status = s;
        *outcome = LP_SYMMETRY_DECIDED;
    } else if (model->sym.state == SYMMETRY_STATE_APPROXIMATE) {
        // The approximate partition may have cut the LP: solve it as it is.
        *outcome = LP_SYMMETRY_SOLVE_NORMALLY;
    } else {
        // The status stands unless the solve of the model that follows
        // replaces it.
        model->status = s;
        *outcome = LP_SYMMETRY_SOLVE_NORMALLY;
    }
    // The counts are taken over for every outcome, also when the model is solved again afterwards.
    return reduced_counts_taken(model, reduced);
}

}  // namespace

int lp_symmetry_worthwhile(const Model *model, const Model *presolved) {
    if (model == nullptr || presolved == nullptr || model->data == nullptr ||
        presolved->data == nullptr)
        return 0;
    const ModelData *d = model->data;
    if (model->dual_data != nullptr || d->num_pwl_obj_vars > 0 || model_is_qp(model)) return 0;
    const ModelData *p = presolved->data;
    // The comparisons are strict: of 30000 original columns, 15000 left are too few and 15001 are
    // enough. The factor 2.0 also keeps the products in floating point, where they cannot overflow
    // an integer.
    return p->num_vars > 10000 && p->num_constrs > 500 && 2.0 * p->num_vars > d->num_vars &&
                   2.0 * p->num_constrs > d->num_constrs &&
                   2.0 * double(p->num_nzs) > double(d->num_nzs)
               ? 1
               : 0;
}

int lp_symmetry_reduce_model(Model *model, int after_presolve, WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr || model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    ModelData *d = model->data;
    // Returning 0 does not mean that a reduced model was built. Callers have to look at sym.model,
    // and at the status for a limit.
    if (d->num_pwl_obj_vars > 0 || model_is_qp(model) || model->sym.model != nullptr ||
        model->status > KSM_LOADED)
        return 0;
    const bool scaled = d->scaling.col_scale != nullptr;
    // The mode is picked before the data are unscaled, so that scaling them again uses the method
    // recorded with the present scaling, or ScaleFlag when none is recorded.
    const int scale_mode = d->scaling.method > 0 ? d->scaling.method : env->pv.ScaleFlag;
    if (scaled) model_unscale(model, 1);
    // After presolve the automatic passes run in their special mode (on
    // the model's environment, which a callback of the reduction reads).
    RunSettings run = run_settings_keep();
    const int passes = env->pv.KEST_PAR_PRESYMMPASSES;
    run.pre.presymm_passes = after_presolve && passes == -1 ? -2 : passes;
    int code = 0;
    int rc =
        run_with_settings(env, &run, [&] { return lp_symmetry_reduce(model, &code, counter); });
    // A limit leaves as return code 0 with the status set, which is why lp_solve_symmetry_reduced
    // checks the status as well as the code.
    if (is_reduction_limit(rc)) {
        model->status = rc;
        rc = 0;
    }
    if (scaled) {
        // The model is scaled again also after a failed reduction, whose
        // code is the one passed on.
        const int src = model_scale(model, scale_mode);
        rc = rc != 0 ? rc : src;
    }
    // The code of the reduction is kept as the state only when a reduced model exists; the later
    // tests for an approximate partition read it from there.
    if (model->sym.model != nullptr) model->sym.state = code;
    return rc;
}

int lp_solve_symmetry_reduced(Model *model, int method, int *outcome, WorkCounter *counter) {
    // Set ahead of the argument check, so that a caller with a valid outcome pointer reads a
    // decided outcome even on that early error.
    if (outcome != nullptr) *outcome = LP_SYMMETRY_DECIDED;
    if (model == nullptr || model->env == nullptr || outcome == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    // Taken before the step writes to this environment. The early returns below can skip
    // symmetry_restore because the step's own writes come only after the nested solve.
    const SymmetrySaved saved = symmetry_save(env);
    *outcome = LP_SYMMETRY_SOLVE_NORMALLY;
    if (model->sym.model == nullptr) {
        const int rc = lp_symmetry_reduce_model(model, 0, counter);
        // An error or a limit during the reduction ends the step here, and what the reduction left
        // on the model is dropped.
        if (rc != 0 || model->status > KSM_LOADED) {
            *outcome = LP_SYMMETRY_DECIDED;
            lp_symmetry_drop(model);
            return rc;
        }
        if (model->sym.model == nullptr) {
            *outcome = LP_SYMMETRY_NO_REDUCTION;
            return 0;
        }
    }
    Model *reduced = model->sym.model;
    reduced_settings(model, reduced, method);
    int rc = callback_copy_settings(reduced->env, env);
    // A failure from here on does not return at once: it falls through to the common end, which
    // drops the reduced model and restores the settings.
    if (rc == 0) {
        callback_set_current_model(reduced->env, reduced);
        if (reduced->env->pv.OutputFlag >= 0) reduced->run.runtime = 0.0;
        rc = lp_optimize(reduced, counter);
    }
    LpStats kept{};
    if (rc == 0) {
        // The statistics have to be collected while the reduced model still exists, as
        // lp_symmetry_drop comes further down; they wait in this local record until the model has
        // its own workspace.
        lp_stats_collect(&kept, reduced->simplex);
        model->data->scaling.method = reduced->data->scaling.method;
        // The caller's Crossover, OutputFlag and KEST_PAR_LPSTATS for what
        // follows on the model.
        RunSettings caller = run_settings_keep();
        caller.lp.crossover = saved.params.lp.crossover;
        caller.job.output_flag = saved.params.job.output_flag;
        caller.lp.lp_stats = saved.params.lp.lp_stats;
        run_settings_apply(env, &caller, nullptr);
        if (reduced->status != KSM_OPTIMAL) {
            rc = reduced_not_optimal(model, reduced, outcome);
        } else {
            const bool has_work = reduced->simplex != nullptr;
            const bool interior = method == 2 || method == 6 || method == 7;
            // A positive SolutionTarget rules crossover out for every method. Otherwise only
            // methods 2, 6 and 7 can go without it, when Crossover is 0 or the reduced solve left
            // no simplex workspace; with method 1 crossover runs even if Crossover is 0.
            const bool no_crossover = env->pv.SolutionTarget > 0 ||
                                      (interior && (env->pv.Crossover == 0 || !has_work));
            if (no_crossover && model->sym.state == SYMMETRY_STATE_APPROXIMATE) {
                // Columns of a cell that are not exactly alike: the mapped
                // back point is feasible but need not be optimal, and no
                // crossover would follow to repair it.  Solve the model.
                rc = reduced_counts_taken(model, reduced);
            } else if ((rc = lp_symmetry_map_back(model, counter)) == 0 && no_crossover) {
                // No further solve follows on this way, so the status has to be set here.
                model->status = KSM_OPTIMAL;
                *outcome = LP_SYMMETRY_FINISHED;
            } else if (rc == 0) {
                // Values above 4 are replaced by the automatic setting for this crossover only;
                // symmetry_restore puts the caller's value back.
                if (env->pv.Crossover > 4) env->pv.Crossover = -1;
                log_printf(env, "\nUse crossover to convert LP symmetric solution to basic solution...\n");
                model->sym.state = SYMMETRY_STATE_CROSSOVER;
                rc = crossover_entry(model, get_thread_count(env), counter);
                if (rc == 0) *outcome = LP_SYMMETRY_FINISHED;
            }
        }
    }
    // An error overrides whatever outcome was chosen above, so that the caller does not go on to
    // solve the model.
    if (rc != 0) *outcome = LP_SYMMETRY_DECIDED;
    // Done after the crossover, which works on the model itself, so that the workspace present at
    // the end receives the nested solve's statistics. Without a workspace they are lost.
    if (model->simplex != nullptr) lp_stats_deposit(model->simplex, &kept);
    model->sym.state = SYMMETRY_STATE_DONE;
    lp_symmetry_drop(model);
    symmetry_restore(env, saved);
    return rc;
}

int lp_warmstart_symmetry_aggregate(Model *model, Model *reduced) {
    if (model == nullptr || reduced == nullptr || model->data == nullptr ||
        reduced->data == nullptr)
        return ERR_NULL_ARGUMENT;
    // Without a start or without both cell maps there is nothing to carry over, which is no error.
    if (!basis_record_has_start(model) || model->sym.col_cells == nullptr ||
        model->sym.row_cells == nullptr)
        return 0;
    Env *env = model->env;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    const int32_t nr = reduced->data->num_vars, mr = reduced->data->num_constrs;
    // The start array holds the n column values first and the row values from position n on; the
    // row part is read at that offset also when only a dual start is present.
    const int32_t state = model->basis->start_state;
    const double *start = model->basis->start;
    log_printf(env, "LP warm-start: symmetry aggregate start vectors\n");
    // At least one element is requested, so an empty reduced model does not lead to a zero-size
    // allocation. The arrays must begin at zero because the loops below add into them.
    double *pstart = static_cast<double *>(env_calloc(env, size_t(nr > 0 ? nr : 1), sizeof(double)));
    double *dstart = static_cast<double *>(env_calloc(env, size_t(mr > 0 ? mr : 1), sizeof(double)));
    int32_t *count = static_cast<int32_t *>(env_calloc(env, size_t(nr > 0 ? nr : 1), sizeof(int32_t)));
    int rc = 0;
    if (pstart == nullptr || dstart == nullptr || count == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    if (state == START_STATE_COMPLETE || state == START_STATE_PRIMAL) {
        for (int32_t j = 0; j < n; j++) {
            const int32_t c = model->sym.col_cells[j];
            // Columns of one cell share one reduced column, which gets their mean: starts 2, 4 and
            // 6 give 4. A cell that no column maps to gets 0 instead of a division by zero.
            pstart[c] += start[j];
            count[c]++;
        }
        for (int32_t c = 0; c < nr; c++) pstart[c] = count[c] > 0 ? pstart[c] / count[c] : 0.0;
        if (nr > 0) KSM_TRY_GOTO(KSMsetdblattrarray(reduced, "PStart", 0, nr, pstart));
    }
    if (state == START_STATE_COMPLETE || state == START_STATE_DUAL) {
        // A '>' row entered the reduced model negated.
        for (int32_t i = 0; i < m; i++) {
            const double sign = d->lin.sense[i] == '>' ? -1.0 : 1.0;
            // Row values are summed, not averaged. A '<' row with 2 and a '>' row with -3 in the
            // same cell give 2 + 3 = 5, as the sign of the '>' row is turned.
            dstart[model->sym.row_cells[i]] += sign * start[n + i];
        }
        if (mr > 0) KSM_TRY_GOTO(KSMsetdblattrarray(reduced, "DStart", 0, mr, dstart));
    }
    // The attribute calls above only queue their changes, so the update must follow for the
    // reduced model to start from them.
    KSM_TRY_GOTO(model_update_apply(reduced));

// The normal path runs into this label too, so the work arrays are released on success and on
// failure alike.
cleanup:
    env_free(env, pstart);
    env_free(env, dstart);
    env_free(env, count);
    return rc;
}
