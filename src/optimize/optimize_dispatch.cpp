// The algorithm dispatch: refuses what local optimization cannot do and the
// nonlinear parts no solver takes, fixes the run class and the method,
// adjusts the parameters of the run, calls the solver entry, binds the
// results and restores every parameter it touched, on every exit.
#include "optimize/optimize.h"

#include <algorithm>
#include <cstring>

#include "barrier/q_psd.h"
#include "kestrum_c.h"
#include "mip/search/mip_callback_answers.h"
#include "mip/search/mip_model_state.h"
#include "mip/solutions/model_solution_store.h"
#include "model/attr_bind.h"
#include "model/coef_stats.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/nlfunc.h"
#include "model/presolve_link.h"
#include "model/solution.h"
#include "optimize/continuous_services.h"
#include "optimize/dispatch_choice.h"
#include "optimize/dispatch_model.h"
#include "optimize/dispatch_params.h"
#include "optimize/run_scope.h"
#include "optimize/solver_entries.h"
#include "presolve/driver/presolve_lp.h"
#include "presolve/driver/presolve_main.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/threads.h"
#include "runtime/work.h"
#include "simplex/lp_solution.h"
#include "simplex/precision_dispatch.h"

namespace {

constexpr int ERR_NOT_CONVEX_OBJ = ERR_Q_NOT_PSD;                   // 10020
constexpr int ERR_NOT_CONVEX_CONSTRS = ERR_QCP_EQUALITY_CONSTRAINT;  // 10021

const char *const PSD_FAILURE =
    "Objective Q not PSD (diagonal adjustment of %.1e would be required). Set NonConvex "
    "parameter to -1 or 2 to solve model.";

// The state of one dispatch that its exit needs.
struct DispatchRun {
    Model *model;
    Env *env;
    WorkCounter *counter;
    DispatchSavedParams saved;
    int saved_nonconvex;
    int saved_force_start;  // KEST_PAR_FORCESTART at entry; the run sees 0
    int resumed;          // a presolved model with a MIP search existed at entry
    int32_t *saved_lazy;  // the user's Lazy array while LAZYATTR values stand in it
    int deferred_psd;
    int skip_final_log;   // the multi-objective path prints no final MIP log
    int solver_rc;        // code of a MIP, concurrent or distributed solver
};

bool status_has_result(int status) { return status >= 2 && status <= 6; }

void dispatch_drop_presolved(Model *model) {
    model_destroy(&model->presolve_link.presolved);
    reduction_log_free(model->env, &model->presolve_link);
}

// What local optimization refuses.  0 or the code, with the forced
// message set.
int dispatch_local_refusals(Model *model) {
    const ModelData *d = model->data;
    Env *env = model->env;
    PwlObjCounts pwl;
    dispatch_pwl_counts(d, &pwl);
    const char *message = nullptr;
    int code = 0;
    if (model_is_multi_scenario(model)) {
        code = ERR_NOT_SUPPORTED;
        message = "Local optimization cannot be used on multi-scenario models";
    } else if (d->num_int_vars >= 1 || d->num_sos >= 1) {
        code = ERR_NOT_FOR_MIP;
        message = "Local optimization cannot be used for discrete problems or SOS constraints";
    } else if (pwl.convex_vars + pwl.nonconvex_vars >= 1) {
        code = ERR_NOT_FOR_MIP;
        message = "Local optimization cannot be used with piecewise linear objective";
    } else if (d->num_obj >= 2) {
        code = ERR_NOT_SUPPORTED;
        message = "Local optimization cannot be used with multiple objectives";
    } else if (d->num_gen_constrs >= 1 &&
               (env->pv.KEST_PAR_CONTOPT >= 1 || !genconstrs_all_nl_or_func(model))) {
        code = ERR_NOT_SUPPORTED;
        message = "Local optimization cannot be used with general constraints";
    } else if (model->elem_attrs.lazy != nullptr) {
        for (int32_t i = 0; i < d->num_constrs; i++) {
            if (model->elem_attrs.lazy[i] != 0) {
                code = ERR_NOT_SUPPORTED;
                message = "Local optimization cannot be used with lazy constraints";
                break;
            }
        }
    }
    if (code != 0) set_model_error(model, code, 1, "%s", message);
    return code;
}

// Whether the model's nonlinear part is what the disaggregation of presolve
// leaves: function constraints without expressions, no nonlinear store
// and no general constraints left to translate.
bool presolved_nonlinear_form(const Model *model) {
    const ModelData *d = model->data;
    return d->num_nlfunc > 0 && !model_has_nlfunc_exprs(model) && d->num_nl_constrs == 0 &&
           d->nl.obj_set == 0 && d->nl.obj_size <= 0 && d->num_gen_constrs == 0;
}

// A nonlinear objective, nonlinear constraints, general constraints of type
// NL or function constraints kept nonlinear (those the FuncNonlinear
// parameter or their own attribute does not turn into piecewise-linear
// ones) are solved locally (OptimalityTarget 1) or by the global search of
// the MIP path, whose presolve disaggregates them into univariate function
// constraints and product rows, relaxed at every node; that path refuses a
// presolved model that keeps another nonlinear part.  A model already in
// that form (the copies of a presolved model that helper searches solve)
// needs no presolve.  Every other run would go on without them and report
// an answer of another model, so it is refused before anything is solved.
// 0 or 10024 with the part named.
int dispatch_nonlinear_refusal(Model *model) {
    const char *what = model_nonlinear_part(model);
    if (what == nullptr || use_local_nl_solve(model)) return 0;
    const ParamValues &pv = model->env->pv;
    // Only the MIP path of one search presolves before it solves.
    const bool one_search = pv.ConcurrentJobs == 0 && model->child_envs.num_concurrent == 0 &&
                            (pv.ConcurrentMIP < 2 || pv.Threads == 1);
    if (pv.Presolve != 0 && pv.OptimalityTarget != 1 &&
        one_search && model_is_mip_like(model) &&
        model->data->multiobj_flag == 0 && !model_is_multi_scenario(model))
        return 0;
    if (pv.OptimalityTarget != 1 && one_search && presolved_nonlinear_form(model) &&
        model->data->multiobj_flag == 0 && !model_is_multi_scenario(model))
        return 0;
    set_model_error(model, ERR_NOT_SUPPORTED, 1,
                    "Optimization of models with %s is not available in this build", what);
    return ERR_NOT_SUPPORTED;
}

// Preparation of a local-optimization run that nothing refused.
void dispatch_local_prepare(Model *model) {
    Env *env = model->env;
    if (use_local_nl_solve(model) && env->pv.Method != METHOD_AUTO &&
        env->pv.Method != METHOD_NL_BARRIER)
        log_printf(env,
                   "Warning: Only the NL barrier method is currently available for local "
                   "optimization\n");
    if (env->context.sub_solve_level == 0 && model->mip_result != nullptr)
        model_solution_store_clear(model);
    // The line search's automatic KEST_PAR_NLBARLS (-1: on at sub-solve
    // level 0, off below) is not resolved into the user's parameter: no
    // solver of this build reads the switch, and a callback reads -1.
}

// LAZYATTR stands in for every positive Lazy value during the run.
int dispatch_lazy_attr(DispatchRun *run) {
    Model *model = run->model;
    Env *env = run->env;
    const int attr = env->pv.KEST_PAR_LAZYATTR;
    if (attr == -1) return 0;
    if (model->presolve_link.presolved != nullptr) {
        if (model->links.presolved_lazy_attr != attr) {
            log_printf(env, "Error: Lazy attribute parameter cannot be changed for re-optimization\n");
            set_model_error(model, ERR_INVALID_ARGUMENT, 0,
                            "Lazy attribute parameter cannot be changed for re-optimization");
            return ERR_INVALID_ARGUMENT;
        }
        return 0;
    }
    if (model->elem_attrs.lazy == nullptr) return 0;
    const int32_t cap = model->data->cap.rows;
    int32_t *copy = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(cap)));
    if (copy == nullptr && cap > 0) {
        set_model_default_error_message(model, ERR_OUT_OF_MEMORY);
        return ERR_OUT_OF_MEMORY;
    }
    if (cap > 0) std::memcpy(copy, model->elem_attrs.lazy, sizeof(int32_t) * size_t(cap));
    run->saved_lazy = copy;
    for (int32_t i = 0; i < model->data->num_constrs; i++)
        if (model->elem_attrs.lazy[i] > 0) model->elem_attrs.lazy[i] = attr;
    return 0;
}

// Puts the user's Lazy array back; the run may have dropped its own copy.
void dispatch_lazy_restore(DispatchRun *run) {
    Model *model = run->model;
    if (run->saved_lazy == nullptr) return;
    if (model->elem_attrs.lazy == nullptr) {
        model->elem_attrs.lazy = run->saved_lazy;
    } else {
        std::memcpy(model->elem_attrs.lazy, run->saved_lazy, sizeof(int32_t) * size_t(model->data->cap.rows));
        env_free(run->env, run->saved_lazy);
    }
    run->saved_lazy = nullptr;
}

void dispatch_log_warnings(Env *env, uint32_t warnings, int old_concurrent_method) {
    if (warnings & DISPATCH_WARN_METHOD5)
        log_printf(env, "Warning: Method KSM_METHOD_DETERMINISTIC_CONCURRENT_SIMPLEX (5) has been "
                        "deprecated.\n");
    if (warnings & DISPATCH_WARN_IGNORE_CONC_METHOD)
        log_printf(env, "Warning: Ignoring non-default concurrent method %d.\n",
                   old_concurrent_method);
    if (warnings & DISPATCH_WARN_QP_CONCURRENT) {
        log_printf(env, "Warning: Concurrent optimizer not supported for QP models\n");
        log_printf(env, "         Using dual simplex\n");
    }
    if (warnings & DISPATCH_WARN_QP_PWL_BARRIER)
        log_printf(env, "Warning: Only barrier available for QP models with PWL obj.\n");
    if (warnings & DISPATCH_WARN_QP_PDHG)
        log_printf(env, "Warning: PDHG not available for quadratic models.\n");
    if (warnings & DISPATCH_WARN_SOCP_BARRIER)
        log_printf(env, "Warning: Only barrier or NL barrier available for SOCP models\n");
}

}  // namespace

// The positive-semidefiniteness check before the solve: the plain check
// adjusts the objective or refuses it with its own message; the other one
// only measures the adjustment the objective would need (its 10020 carries
// no message of its own unless a diagonal was negative).
int dispatch_psd_check_now(Model *model, int kind, WorkCounter *counter) {
    Env *env = model->env;
    if (kind == DISPATCH_PSD_CHECK_PLAIN)
        return q_psd_check(model, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, counter);
    double adjustment = 0.0;
    const int rc =
        q_psd_check(model, 0, &adjustment, nullptr, nullptr, nullptr, nullptr, nullptr, counter);
    if (rc != 0 && rc != ERR_NOT_CONVEX_OBJ) return rc;
    if (rc != 0 || adjustment > env->pv.PSDTol) {
        set_model_error(model, ERR_NOT_CONVEX_OBJ, 0, PSD_FAILURE, adjustment);
        return ERR_NOT_CONVEX_OBJ;
    }
    if (env->pv.Method != METHOD_NL_BARRIER && adjustment > 0.0)
        log_printf(env, "Warning: diagonal adjustment of %.1e needed to make Q PSD\n", adjustment);
    return 0;
}

namespace {

// Presolve with output off tells whether a model that must be
// convex is.
int dispatch_convexity_precheck(Model *model, int mip, WorkCounter *counter) {
    Env *env = model->env;
    WorkCounter copy;
    work_counter_copy(&copy, counter);
    // Presolve and output off and NonConvex 0 for the check (on the
    // model's environment, which a callback of the presolve reads);
    // Presolve and OutputFlag are the caller's afterwards, NonConvex -1.
    RunSettings check = run_settings_keep();
    check.pre.presolve = 0;
    check.job.output_flag = -1;
    check.lp.non_convex = 0;
    // The automatic structure transforms apply only when presolve is on:
    // the check, which runs with presolve off, applies them when the run's
    // own presolve will, so that a row they show convex (a hyperbolic
    // x (y - 1) >= 3 with y - 1 >= 0) is not refused here.
    if (env->pv.KEST_PAR_PREQTOCONVEX == -1 && env->pv.Presolve != 0)
        check.pre.pre_q_to_convex = 1;
    RunSettings after;
    run_settings_apply(env, &check, &after);
    after.lp.non_convex = -1;
    int status = 0;
    int rc = mip ? presolve_run(model, 0, nullptr, &copy, &status) : presolve_lp(model, &copy, &status, 0);
    run_settings_apply(env, &after, nullptr);
    dispatch_drop_presolved(model);
    return rc;
}

// Concurrent and distributed runs.
int dispatch_distributed(DispatchRun *run, const DispatchChoice *choice, int mip) {
    Model *model = run->model;
    WorkCounter *counter = run->counter;
    switch (choice->solver) {
    case DISPATCH_SOLVER_CONCURRENT_MIP:
        run->solver_rc = concurrent_mip_optimize(model, counter);
        break;
    default:
        if (model->remote_id > 0) {
            set_model_error(model, ERR_INVALID_ARGUMENT, 0,
                            "Distributed concurrent optimization requires a WorkerPool");
            return ERR_INVALID_ARGUMENT;
        }
        run->solver_rc = mip ? distributed_concurrent_mip_optimize(model, counter)
                             : distributed_concurrent_optimize(model, counter);
        break;
    }
    if (!mip) {
        attr_bind_solution_info(model);
        return 0;
    }
    return mip_result_finish(model, counter);
}

// A model with a piecewise-linear objective that the barrier or PDHG
// solved on its expanded presolved model ends with the mapped-back point
// and no simplex workspace: its result, objective included, is in its
// solution vectors (the run statistics hold no objective of it).
bool pwl_point_result(const Model *model) {
    return model->data->num_pwl_obj_vars > 0 && model->simplex == nullptr &&
           model->solution_vectors != nullptr && model->solution_vectors->x != nullptr;
}

// After a barrier solve of a pure QCP with the continuous options off: the
// repair of the final point's violated quadratic constraints.
int dispatch_qcp_cleanup(Model *model, WorkCounter *counter) {
    const ParamValues &pv = model->env->pv;
    SolutionVectors *sv = model->solution_vectors;
    if (pv.KEST_PAR_QCPCLEAN == 0 || pv.KEST_PAR_CONTOPT != 0 || sv == nullptr ||
        sv->status != KSM_OPTIMAL || !model_is_pure_qcp(model))
        return 0;
    return cleanup_qcp_solution(model, sv->x, counter);
}

// The continuous solve.  A solver error ends the call unbound.
int dispatch_continuous(DispatchRun *run, const DispatchChoice *choice) {
    Model *model = run->model;
    Env *env = run->env;
    WorkCounter *counter = run->counter;
    const int m = choice->method;
    const int target = env->pv.SolutionTarget;
    int rc = 0;
    switch (choice->solver) {
    case DISPATCH_SOLVER_CONCURRENT:
    case DISPATCH_SOLVER_LP: {
        const bool concurrent = m == METHOD_CONCURRENT || m == METHOD_DET_CONCURRENT;
        // The chosen method for the solve (on the model's environment,
        // which a callback of the solve reads).
        RunSettings run = run_settings_keep();
        run.lp.method = m;
        const bool concurrent_solver = choice->solver == DISPATCH_SOLVER_CONCURRENT;
        rc = run_with_settings(env, &run, [&] {
            return concurrent_solver ? concurrent_optimize(model, counter)
                                     : lp_optimize(model, counter);
        });
        if (rc != 0) return rc;
        SolutionInfo *info = model->solution_info;
        if (concurrent) {
            if ((target >= 1 || pwl_point_result(model)) && model->solution_vectors != nullptr)
                attr_bind_solution_vectors(model);
            else
                attr_bind_solution_info(model);
            if (info != nullptr && info->concurrent_win_method == -1 &&
                status_has_result(model->status))
                info->concurrent_win_method = 1;
        } else if (model->simplex != nullptr || model->solution_vectors == nullptr ||
                   (target != 1 && !choice->crossover_mark && !pwl_point_result(model))) {
            attr_bind_solution_info(model);
            if (info != nullptr && choice->auto_method >= 0 && status_has_result(model->status))
                info->concurrent_win_method = choice->auto_method;
        } else {
            if (info != nullptr) info->bar_iter_count = model->solution_vectors->bar_iter_count;
            attr_bind_solution_vectors(model);
        }
        return 0;
    }
    case DISPATCH_SOLVER_BARRIER:
    case DISPATCH_SOLVER_PDHG:
        if (choice->warnings & DISPATCH_WARN_CROSSOVER_TARGET)
            log_printf(env, "Warning: Crossover=0 overrides SolutionTarget=0.\n");
        KSM_TRY(choice->solver == DISPATCH_SOLVER_BARRIER ? barrier_optimize(model, counter)
                                                          : pdhg_optimize(model, counter));
        if (choice->solver == DISPATCH_SOLVER_BARRIER) KSM_TRY(dispatch_qcp_cleanup(model, counter));
        attr_bind_solution_vectors(model);
        return 0;
    case DISPATCH_SOLVER_CONTINUOUS:
        if (choice->warnings & DISPATCH_WARN_CROSSOVER_TARGET_NL)
            log_printf(env, "Warning: Crossover=0 overrides SolutionTarget=0.\n\n");
        KSM_TRY(continuous_optimize(model, METHOD_NL_BARRIER, counter));
        attr_bind_solution_vectors(model);
        return 0;
    default:
        return 0;
    }
}

// The PSD check postponed until the solve ended in numeric trouble, with
// diagonal adjustments on binaries allowed.
int dispatch_deferred_psd(Model *model, WorkCounter *counter) {
    Env *env = model->env;
    double adjustment = 0.0;
    int rc = q_psd_check(model, 1, &adjustment, nullptr, nullptr, nullptr, nullptr, nullptr, counter);
    if (model->status == KSM_LOADED) model->status = KSM_NUMERIC;
    if (rc != 0 && rc != ERR_NOT_CONVEX_OBJ) return rc;
    if (rc != 0 || adjustment > env->pv.PSDTol) {
        set_model_error(model, ERR_NOT_CONVEX_OBJ, 0, PSD_FAILURE, adjustment);
        return ERR_NOT_CONVEX_OBJ;
    }
    if (adjustment > 0.0)
        log_printf(env, "Warning: diagonal adjustment of %.1e needed to make Q PSD\n", adjustment);
    return 0;
}

// Everything between entry and exit.  Returns the dispatch's own error; the code of a MIP,
// concurrent or distributed solver goes to run->solver_rc.
int dispatch_body(DispatchRun *run, int print_summary) {
    Model *model = run->model;
    Env *env = run->env;
    ParamValues &pv = env->pv;
    ModelData *d = model->data;
    int rc = 0;

    if (pv.OptimalityTarget == 1) KSM_TRY(dispatch_local_refusals(model));
    KSM_TRY(dispatch_nonlinear_refusal(model));
    if (pv.OptimalityTarget == 1) dispatch_local_prepare(model);

    if (model->presolve_link.presolved != nullptr &&
        model->links.presolved_opt_target != pv.OptimalityTarget)
        dispatch_drop_presolved(model);

    // Run class.
    const int local = use_local_nl_solve(model);
    int run_class;
    if (local) {
        if (pv.Method != METHOD_AUTO && pv.Method != METHOD_NL_BARRIER) {
            log_printf(env, "Warning: Using NL barrier for local optimization.\n");
            pv.Method = METHOD_NL_BARRIER;
        }
        if (pv.KEST_PAR_CONTOPT < 1) {
            run_class = DISPATCH_CLASS_MIP;
        } else {
            pv.KEST_PAR_TRIGGERRESTART = 0;
            run_class = DISPATCH_CLASS_CONTINUOUS;
        }
    } else {
        run_class = model_is_mip_like(model) ? DISPATCH_CLASS_MIP : DISPATCH_CLASS_CONTINUOUS;
    }
    const bool mip = run_class == DISPATCH_CLASS_MIP;

    // A restart request only means something to a resumable MIP search,
    // which keeps its own restart state: the kept search takes it, and the
    // request is consumed here.
    if (mip && pv.KEST_PAR_TRIGGERRESTART == 1 && model->presolve_link.presolved != nullptr &&
        model->presolve_link.presolved->mip_search != nullptr)
        mip_callback_restart_trigger(model->presolve_link.presolved->mip_search);
    pv.KEST_PAR_TRIGGERRESTART = 0;

    const int is_qp = model_is_qp(model);
    const int has_qnl = model_has_q_or_nl_constraints(model);
    int distributed = 0;
    if (!mip) {
        if (pv.ConcurrentJobs >= 1) {
            if (!is_qp && !has_qnl && !local)
                distributed = 1;
            else if (is_qp || has_qnl)
                log_printf(env, "NOTE: distributed concurrent not available for QP, QCP, or NLP.\n");
            else
                log_printf(env, "NOTE: distributed concurrent not available for local optimization.\n");
        }
    } else {
        distributed = model->child_envs.num_concurrent > 0 || (pv.ConcurrentMIP >= 2 && pv.Threads != 1) ||
                      pv.ConcurrentJobs >= 1;
    }

    // Summary.
    if (env->context.concurrent_role == 0 && env->context.root_relaxation_sense == 0) {
        if (print_summary == 1) KSM_TRY(print_model_summary(model, "Optimize"));
        KSM_TRY(print_coefficient_statistics(model, print_summary));
        log_printf(env, "\n");
    }

    KSM_TRY(dispatch_lazy_attr(run));

    if (d->multiobj_flag > 0) {
        run->skip_final_log = 1;
        run->solver_rc = multiobj_optimize(model, run->counter);
        return 0;
    }

    // Normalisation and method choice.
    PwlObjCounts pwl;
    dispatch_pwl_counts(d, &pwl);
    DispatchChoiceInput in{};
    in.run_class = run_class;
    in.local = local;
    in.distributed = distributed;
    in.is_qp = is_qp;
    in.is_pure_qcp = model_is_pure_qcp(model);
    in.has_q_or_nl_constraints = has_qnl;
    in.method = local ? METHOD_NL_BARRIER : pv.Method;
    in.crossover = pv.Crossover;
    in.solution_target = pv.SolutionTarget;
    in.concurrent_method = pv.ConcurrentMethod;
    in.lp_warm_start = pv.LPWarmStart;
    in.ml_alg_selection = pv.KEST_PAR_MLALGSELECTION;
    in.presolve = pv.Presolve;
    in.network_alg = pv.NetworkAlg;
    in.psd_check = pv.KEST_PAR_QPSDCHECK;
    in.nonconvex = run->saved_nonconvex;
    in.cont_opt = pv.KEST_PAR_CONTOPT;
    in.plp_concurrent = pv.KEST_PAR_PLPCONCURRENT;
    in.concurrent_jobs = pv.ConcurrentJobs;
    in.distributed_mip_jobs = pv.DistributedMIPJobs;
    in.thread_count = get_thread_count(env);
    in.num_vars = d->num_vars;
    in.num_nzs = d->num_nzs;
    in.convex_pwl_vars = pwl.convex_vars;
    in.pwl_points = pwl.points;
    in.has_basis_info = lp_has_basis_info(model);
    in.warm_start_full = warm_start_full(model);
    in.has_concurrent_envs = model->child_envs.num_concurrent > 0;
    in.stats = model->coef_stats;
    in.barrier_missing = !lp_method_has_solver(METHOD_BARRIER);
    DispatchChoice choice;
    dispatch_choose(&in, &choice);

    // The run's settings as the choice made them, on the model's
    // environment for the run (a callback reads them; the caller's values
    // are back at the end).
    RunSettings run_settings = run_settings_keep();
    run_settings.job.dump = 0;
    if (pv.NonConvex == 0) run_settings.lp.non_convex = -1;
    if (choice.method_param != in.method) run_settings.lp.method = choice.method_param;
    run_settings.lp.concurrent_method = choice.concurrent_method;
    run_settings.lp.lp_warm_start = choice.lp_warm_start;
    run_settings.job.ml_alg_selection = choice.ml_alg_selection;
    run_settings.mip.solution_target = choice.solution_target;
    run_settings_apply(env, &run_settings, nullptr);
    dispatch_log_warnings(env, choice.warnings, in.concurrent_method);
    if (choice.free_basis) basis_record_free(model);
    if (choice.reset_win_method && model->solution_info != nullptr)
        model->solution_info->concurrent_win_method = -1;
    if (choice.psd == DISPATCH_PSD_CHECK_PLAIN || choice.psd == DISPATCH_PSD_CHECK_ADJUST) {
        KSM_TRY(dispatch_psd_check_now(model, choice.psd, run->counter));
    }
    run->deferred_psd = choice.psd == DISPATCH_PSD_DEFERRED;

    if (run->saved_nonconvex == 0 && !local && (is_qp || has_qnl)) {
        KSM_TRY(dispatch_convexity_precheck(model, mip, run->counter));
    }

    // Common preparation.
    mip_result_free(model);
    Model *pre = model->presolve_link.presolved;
    if (pre != nullptr && !(pv.OptimalityTarget == 1 && env->context.sub_solve_level == 0))
        mip_result_free(pre);
    const bool remote_jobs = (distributed && pv.ConcurrentJobs != 0) ||
                             (mip && pv.DistributedMIPJobs != 0);
    if (!remote_jobs) dispatch_adjust_params(model, mip, local);
    // A MIP-like run names the hints, priorities and partitions it uses,
    // distributed or not.
    if (mip) mip_print_start_messages(model);

    if (distributed) {
        KSM_TRY(dispatch_distributed(run, &choice, mip));
    } else if (mip) {
        run->solver_rc = choice.solver == DISPATCH_SOLVER_DISTRIBUTED_MIP
                             ? distributed_mip_optimize(model, run->counter)
                             : mip_optimize_path(model, run->counter, run->saved_force_start);
    } else if ((rc = dispatch_continuous(run, &choice)) != 0) {
        return rc;
    }

    if (run->deferred_psd && model->status == KSM_NUMERIC)
        return dispatch_deferred_psd(model, run->counter);
    return 0;
}

// The exit of every path: run figures, the MIP numeric-error advice, the
// final MIP log, parameters, Lazy array and convexity marks.
int dispatch_exit(DispatchRun *run, int own) {
    Model *model = run->model;
    Env *env = run->env;
    WorkCounter *counter = run->counter;
    model->run.runtime = counter->start_time < 0.0 ? 0.0 : wall_clock() - counter->start_time;
    model->run.work = counter->work / WORK_UNITS_PER_REPORTED;
    model->run.run_vtime = counter->work;

    int result = own != 0 ? own : run->solver_rc;
    if ((result == ERR_NOT_CONVEX_OBJ || result == ERR_NOT_CONVEX_CONSTRS) &&
        model_is_mip_like(model) && (run->saved_nonconvex > 1 || run->saved_nonconvex == -1)) {
        log_printf(env, "\n");
        log_printf(env, "Numeric error: possibly due to the PSD tolerance.\n");
        log_printf(env, "               Consider setting the parameter 'PSDTol' to 0.\n");
        if (model->mip_result != nullptr) model->mip_result->status = KSM_NUMERIC;
        own = 0;
        result = 0;
    }
    if (!run->skip_final_log) {
        int rc = mip_print_final_log(model, counter, run->resumed);
        if (rc != 0 && own == 0) result = rc;
    }

    dispatch_params_restore(env, &run->saved);
    env->pv.KEST_PAR_TRIGGERRESTART = 0;
    dispatch_lazy_restore(run);
    // A model without nonlinear parts is convex, unless it is solved
    // locally because its PSD verdict found it non-convex; the local solve
    // sets IsConvex itself.
    if (!model_is_nonlinear(model) && !use_local_nl_solve(model)) {
        if (model->solution_info != nullptr) model->solution_info->is_convex = 1;
        if (model->solution_vectors != nullptr) model->solution_vectors->is_convex = 1;
        if (model->mip_result != nullptr) model->mip_result->is_convex = 1;
    }
    return result;
}

}  // namespace

void dispatch_pwl_counts(const ModelData *data, PwlObjCounts *out) {
    *out = PwlObjCounts{};
    if (data == nullptr || data->num_pwl_obj_vars <= 0 || data->pwl.npts == nullptr ||
        data->pwl.beg == nullptr || data->pwl.x == nullptr || data->pwl.y == nullptr)
        return;
    const double sense = data->model_sense < 0 ? -1.0 : 1.0;
    for (int32_t j = 0; j < data->num_vars; j++) {
        const int32_t npts = data->pwl.npts[j];
        if (npts <= 0) continue;
        out->points += npts;
        const double *x = data->pwl.x + data->pwl.beg[j];
        const double *y = data->pwl.y + data->pwl.beg[j];
        // Convex in minimization form: the slopes never decrease and no
        // breakpoint repeats an x (a jump).
        bool convex = true;
        double previous_slope = 0.0;
        for (int32_t k = 1; k < npts && convex; k++) {
            const double dx = x[k] - x[k - 1];
            if (dx <= 0.0) {
                convex = false;
                break;
            }
            const double slope = sense * (y[k] - y[k - 1]) / dx;
            if (k > 1 && slope < previous_slope) convex = false;
            previous_slope = slope;
        }
        if (convex)
            out->convex_vars++;
        else
            out->nonconvex_vars++;
    }
}

void lazy_array_drop_if_unused(Model *model) {
    if (model == nullptr || model->elem_attrs.lazy == nullptr || model->data == nullptr) return;
    for (int32_t i = 0; i < model->data->num_constrs; i++)
        if (model->elem_attrs.lazy[i] != 0) return;
    env_free_clear(model->env, model->elem_attrs.lazy);
}

namespace {

// The run's adjustments of the settings as one record: the update mode,
// the dual reductions a presolve-free, pool or lazy run forbids, the
// objective scaling of a MIP, the symmetry passes, and what a NumericFocus
// asks of the factorization and the cuts.
RunSettings dispatch_adjusted_settings(const ParamValues &pv, int mip, int local) {
    RunSettings a = run_settings_keep();
    a.lp.update_mode = 0;
    if (pv.KEST_PAR_FORCESOCP != 0) a.mip.miqcp_method = 0;
    if (pv.Presolve == 0 || pv.PoolSearchMode > 1) a.pre.dual_reductions = 0;
    if (pv.LazyConstraints != 0) {
        a.pre.dual_reductions = 0;
        a.pre.pre_crush = std::max(pv.PreCrush, 1);
    }
    if (mip && pv.ObjScale == 0.0 && pv.NumericFocus == 0 && !local) a.lp.obj_scale = -3.0;
    if (pv.KEST_PAR_PRESYMMPASSES < 0) {
        if (pv.Symmetry == 0)
            a.pre.presymm_passes = 0;
        else if (pv.KEST_PAR_PRESYMMPASSES == -1 && mip)
            a.pre.presymm_passes = -3;
    }
    const int focus = pv.NumericFocus;
    if (focus < 1) return a;
    if (pv.KEST_PAR_SIMPLEXENDFAC == 1) a.lp.simplex_end_fac = 2;
    if (focus == 1) {
        a.lp.markowitz_tol = std::max(pv.MarkowitzTol, 0.5);
        a.pre.agg_mult_limit = 1e10;
        return a;
    }
    a.lp.markowitz_tol = std::max(pv.MarkowitzTol, 0.9);
    a.pre.agg_mult_limit = 1e6;
    if (focus == 2) {
        if (pv.CutPasses == -1) a.mip.cut_passes = 3;
        if (pv.CutAggPasses == -1) a.mip.cut_agg_passes = 1;
        if (pv.GomoryPasses == -1) a.mip.gomory_passes = 0;
    } else {
        if (pv.Quad < 0) a.lp.quad = 1;
        if (pv.CutPasses == -1) a.mip.cut_passes = 0;
        if (pv.CutAggPasses == -1) a.mip.cut_agg_passes = 0;
        if (pv.GomoryPasses == -1) a.mip.gomory_passes = 0;
    }
    return a;
}

}  // namespace

void dispatch_adjust_params(Model *model, int mip, int local) {
    Env *env = model->env;
    lazy_array_drop_if_unused(model);
    // The adjusted values stand on the model's environment for the run (a
    // callback reads them; the caller's are back when the run ends).
    const RunSettings adjusted = dispatch_adjusted_settings(env->pv, mip, local);
    run_settings_apply(env, &adjusted, nullptr);
}

int optimize_dispatch(Model *model, int print_summary, WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr) return ERR_NULL_ARGUMENT;
    WorkCounter local_counter;
    if (counter == nullptr) {
        work_counter_init(&local_counter, 1);
        counter = &local_counter;
    }
    DispatchRun run{};
    run.model = model;
    run.env = model->env;
    run.counter = counter;
    Env *env = model->env;
    dispatch_params_save(env, &run.saved);
    run.saved_nonconvex = env->pv.NonConvex;
    run.saved_force_start = env->pv.KEST_PAR_FORCESTART;
    env->pv.ObjNumber = 0;
    env->pv.ObjPassNumber = 0;
    env->pv.ScenarioNumber = 0;
    env->pv.SolutionNumber = 0;
    env->pv.StartNumber = 0;
    env->pv.KEST_PAR_FORCESTART = 0;
    const Model *pre = model->presolve_link.presolved;
    run.resumed = pre != nullptr && pre->mip_search != nullptr;

    int rc;
    if (model->data == nullptr) {
        set_model_error(model, ERR_DATA_NOT_AVAILABLE, 0, "Model has no data to optimize");
        rc = ERR_DATA_NOT_AVAILABLE;
    } else {
        rc = dispatch_body(&run, print_summary);
    }
    return dispatch_exit(&run, rc);
}
