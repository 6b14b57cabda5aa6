// The LP optimize pipeline: the method gate, the already-solved shortcut,
// the solve of the model, the closing log lines and the status report,
// with the warm-start decision before the solve (both start vectors go to
// crossover).  A cold solve may first be tried on the symmetry-reduced
// model (KEST_PAR_PRESYMMPASSES positive); a cold solve by the simplex
// methods may split a disconnected model into pieces, and a large model
// with the concurrent methods allowed goes to the concurrent solve unless
// the method classifier picks the barrier alone.  The barrier is handed
// the model at once unless crossover follows it or SolutionTarget is 1;
// then it runs after the warm start and the symmetric solve.  A cold
// simplex solve goes through presolve and the choice of the primal or the dual form
// first (lp_presolved_solve.h); a solve of the presolved model that a limit
// stopped is continued by the next call.
#include "optimize/lp_driver.h"
#include "optimize/optimize.h"

#include <cmath>
#include <cstdint>

#include "model/attr_bind.h"
#include "model/excluded_rows.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/solution.h"
#include "optimize/concurrent.h"
#include "optimize/disconnected.h"
#include "optimize/interior_crossover.h"
#include "optimize/lp_method_choice.h"
#include "optimize/lp_network_step.h"
#include "optimize/lp_presolved_solve.h"
#include "optimize/lp_qp_path.h"
#include "optimize/lp_status_report.h"
#include "optimize/lp_symmetry_step.h"
#include "optimize/lp_warmstart.h"
#include "optimize/run_scope.h"
#include "optimize/solver_entries.h"
#include "simplex/crossover.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/threads.h"
#include "runtime/work.h"
#include "simplex/lp_solution.h"
#include "simplex/lp_stats.h"
#include "simplex/precision_dispatch.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"

namespace {

// Method codes as the pipeline uses them.
enum {
    LP_METHOD_AUTO = -1,
    LP_METHOD_PRIMAL = 0,
    LP_METHOD_DUAL = 1,
    LP_METHOD_BARRIER = 2,
    LP_METHOD_CONCURRENT_FIRST = 3,
    LP_METHOD_CONCURRENT_LAST = 5,
    LP_METHOD_PDHG = 6,
    LP_METHOD_NL_BARRIER = 7,
};

// The parameters the pipeline may change during a call, captured on entry
// and applied again on every exit.
RunSettings save_params(const Env *env) {
    const ParamValues &pv = env->pv;
    RunSettings s = run_settings_keep();
    s.lp.warm_basis = pv.KEST_PAR_WARMBASIS;
    s.lp.lp_warm_start = pv.LPWarmStart;
    s.pre.pre_crush = pv.PreCrush;
    s.pre.presolve = pv.Presolve;
    s.pre.presymm_passes = pv.KEST_PAR_PRESYMMPASSES;
    s.job.output_flag = pv.OutputFlag;
    s.pre.pre_inf_bound = pv.KEST_PAR_PREINFBND;
    s.pre.fix_tol = pv.KEST_PAR_FIXTOL;
    s.lp.markowitz_tol = pv.MarkowitzTol;
    s.limit.cutoff = pv.Cutoff;
    return s;
}

// A start from start vectors alone.  The primal simplex takes a primal
// start itself; a dual start becomes the starting basis the vector
// suggests, and the dual simplex takes the vector on top of that basis
// (the solve keeps the stored dual start for it).  (Both vectors go to
// crossover instead.)
int warm_basis_from_starts(Model *model, const LpWarmStartPlan &plan, int32_t **vbasis,
                           int32_t **cbasis) {
    *vbasis = nullptr;
    *cbasis = nullptr;
    if (plan.mode != LP_WARM_STARTS || model->basis == nullptr) return 0;
    // The primal simplex reads a primal start by itself.
    if (model->basis->start_state == START_STATE_PRIMAL) return 0;
    Env *env = model->env;
    const ModelData *d = model->data;
    const size_t n = size_t(d->num_vars > 0 ? d->num_vars : 1);
    const size_t m = size_t(d->num_constrs > 0 ? d->num_constrs : 1);
    *vbasis = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * n));
    *cbasis = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * m));
    int rc = 0;
    if (*vbasis == nullptr || *cbasis == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    KSM_TRY_GOTO(lp_warmstart_basis_from_starts(model, *vbasis, *cbasis));
    return 0;

cleanup:
    env_free(env, *vbasis);
    env_free(env, *cbasis);
    *vbasis = nullptr;
    *cbasis = nullptr;
    return rc;
}

// Models with fewer columns than this are solved by the simplex alone even
// when the concurrent methods are allowed.
constexpr int32_t LP_CONCURRENT_MIN_COLS = 500;

// Without a barrier solver in this build (its entry reports 10024) a
// verdict for the barrier alone takes the concurrent solve instead, so
// that the automatic choice never makes an LP fail.
bool lp_barrier_available() { return lp_method_has_solver(LP_METHOD_BARRIER) != 0; }

// The barrier alone on the model: Method 2 for the duration of the call.
int lp_barrier_only(Model *model, WorkCounter *counter) {
    // On the model's environment, which a callback of the solve reads.
    RunSettings run = run_settings_keep();
    run.lp.method = LP_METHOD_BARRIER;
    return run_with_settings(model->env, &run, [&] { return barrier_optimize(model, counter); });
}

// Whether the model is split into its disconnected pieces:
// KEST_PAR_LPDISCONNECTED, or at its automatic -1 a positive Disconnected.
bool lp_disconnected_flag(const Env *env) {
    const int flag = env->pv.KEST_PAR_LPDISCONNECTED;
    return flag == -1 ? env->pv.Disconnected > 0 : flag != 0;
}

}  // namespace

int lp_cold_dispatch(Model *caller, Model *model, int *method, bool concurrent_allowed,
                     WorkCounter *counter, bool *needs_simplex) {
    Env *env = model->env;
    *needs_simplex = false;
    if (lp_disconnected_flag(env)) {
        int solved = 0;
        int32_t refused = 0;
        const int rc = solve_disconnected_pieces(model, &solved, &refused, counter);
        if (rc == 0 && refused) {
            // The combined basis was refused before the first iteration:
            // the simplex solves the model from scratch.
            env->pv.KEST_PAR_WARMBASIS = 2;
            simplex_work_free(&model->simplex);
            model->status = 1;
            *needs_simplex = true;
            return 0;
        }
        if (rc != 0) return rc;
        // With InfUnbdInfo the simplex of the whole model still runs for
        // an infeasible or unbounded outcome, to provide the certificate.
        const bool want_certificate =
            env->pv.InfUnbdInfo != 0 && model->status >= 3 && model->status <= 5;
        if (solved && !want_certificate) return 0;
        if (solved) model->status = 1;
    }
    if (!concurrent_allowed || model->data->num_vars < LP_CONCURRENT_MIN_COLS) {
        *needs_simplex = true;
        return 0;
    }
    int barrier_only = 0;
    KSM_TRY(lp_statistics_classify(model, &barrier_only));
    if (barrier_only && lp_barrier_available()) return lp_barrier_only(model, counter);
    // When the methods that would run leave fewer than two workers, the one
    // that remains is solved here by the simplex, so that the closing lines
    // are printed once (the concurrent solve would run a nested pipeline).
    int row = 1;
    const int workers = concurrent_choose_methods(env, get_thread_count(env), model, env->pv.Method,
                                                  *method, env->pv.ConcurrentMethod,
                                                  env->context.root_method_hint, 1, 0, &row);
    if (workers < 2) {
        concurrent_choose_methods(env, get_thread_count(env), model, env->pv.Method, *method,
                                  env->pv.ConcurrentMethod, env->context.root_method_hint, 1, 1,
                                  &row);
        *method = concurrent_single_method(row);
        *needs_simplex = true;
        return 0;
    }
    return concurrent_lp_optimize(caller, model, *method, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, counter);
}

namespace {

// Whether the symmetry-reduced solve is tried on the model: a cold start
// (no warm start, no workspace, no usable stored basis) of an LP without
// dual form, and either KEST_PAR_PRESYMMPASSES positive or a symmetry state
// already set in this run (not after a symmetric solve).
bool lp_symmetry_step_wanted(const Model *model, const LpWarmStartPlan &plan) {
    const ModelData *d = model->data;
    const int32_t state = model->sym.state;
    return d->num_pwl_obj_vars == 0 && d->num_qnzs == 0 && model->dual_data == nullptr &&
           plan.mode == 0 && model->simplex == nullptr && !basis_record_usable(model) &&
           state >= -2 && (model->env->pv.KEST_PAR_PRESYMMPASSES > 0 || state != 0);
}

// Whether the presolved path runs: presolve on and not skipped by the warm
// start, and a cold solve by a simplex method (no workspace, no usable
// stored basis, no start vectors) of an LP without piecewise-linear or
// quadratic terms.  The presolved model is solved as the model would be:
// split into its disconnected pieces, by the concurrent solve or by the
// simplex.  A warm start is not carried into the presolved model: such a
// solve runs on the model as given.
bool lp_presolve_wanted(const Model *model, const LpWarmStartPlan &plan, int method) {
    Env *env = model->env;
    return env->pv.Presolve != 0 && !plan.skip_presolve && plan.mode == 0 &&
           !plan.crossover_starts && method >= LP_METHOD_AUTO && method <= LP_METHOD_DUAL &&
           model->simplex == nullptr && !basis_record_usable(model) &&
           lp_warmstart_mode(env, model) == 0 && model->data->num_pwl_obj_vars == 0 &&
           model->data->num_qnzs == 0;
}

bool lp_is_empty(const ModelData *d) {
    return d->num_constrs == 0 || d->num_vars == 0 || d->num_nzs == 0;
}

// Seconds since the optimization's counter was stamped, else since entry.
double elapsed_seconds(const WorkCounter *counter, double entry) {
    const double now = wall_clock();
    if (counter != nullptr && counter->start_time >= 0.0) return now - counter->start_time;
    return now - entry;
}

}  // namespace

int lp_objective_bounded_by_bounds(const Model *model) {
    const ModelData *d = model != nullptr ? model->data : nullptr;
    if (d == nullptr) return 0;
    const double inf = model->env->pv.KEST_PAR_INFBOUND;
    // Stored costs are in minimization form: a positive cost needs a
    // finite lower bound, a negative one a finite upper bound.
    for (int32_t j = 0; j < d->num_vars; j++) {
        const double c = d->lin.obj[j];
        if (c > 0.0 && d->lin.lb[j] <= -inf) return 0;
        if (c < 0.0 && d->lin.ub[j] >= inf) return 0;
    }
    // A piecewise-linear term falls without end where its first piece
    // falls toward an infinite lower bound or its last toward an infinite
    // upper one.
    if (d->num_pwl_obj_vars > 0 && objective_bounded_by_var_bounds(model, inf) == 0) return 0;
    return d->num_qnzs == 0 ? 1 : 0;
}

int lp_driver_optimize(Model *model, WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    ModelData *d = model->data;
    if (d == nullptr) return ERR_DATA_NOT_AVAILABLE;
    DriverWork dw;
    counter = driver_work_enter(env, d, counter, &dw);
    const double entry_time = wall_clock();
    // Every change the pipeline makes to these parameters of the model's
    // environment is visible to a callback until they are put back below.
    const RunSettings saved = save_params(env);
    if (env->pv.LPWarmStart == -1) env->pv.LPWarmStart = env->pv.Method == LP_METHOD_PDHG ? 2 : 1;
    excluded_rows_hide(d);

    int method = env->pv.Method;
    int result = 0;
    bool final_lines = env->context.root_relaxation_sense == 0;
    bool solved = false;

    // Models the simplex of this build does not take.  A QP whose method
    // ends in the simplex is solved by the QP simplex (lp_qp_path.h).
    const bool qp_simplex = d->num_qnzs > 0 && d->num_qconstrs == 0 && lp_qp_simplex_method(method);
    if ((d->num_qnzs > 0 || d->num_qconstrs > 0) && !qp_simplex) {
        set_model_error(model, ERR_NOT_SUPPORTED, 0,
                        "Quadratic models are not supported by the LP simplex in this build");
        result = ERR_NOT_SUPPORTED;
    } else if (qp_simplex) {
        solution_vectors_free(model);
        model->status = 1;
        result = solution_info_ensure(model);
        if (result == 0) result = lp_qp_solve(model, method, counter);
        solved = true;
    }

    // The barrier, PDHG and the NL barrier read linear costs only: a
    // piecewise-linear objective reaches them through presolve, which
    // expands its pieces into columns and rows.
    if (result == 0 && d->num_pwl_obj_vars > 0 && env->pv.Presolve == 0 && !lp_is_empty(d) &&
        (method == LP_METHOD_BARRIER || method == LP_METHOD_PDHG ||
         method == LP_METHOD_NL_BARRIER)) {
        const char *name = method == LP_METHOD_BARRIER ? "Barrier"
                           : method == LP_METHOD_PDHG  ? "PDHG"
                                                       : "NL Barrier";
        log_printf(env, "Warning: %s needs presolve to translate PWL model into pure LP\n", name);
        log_printf(env, "         Turning it on and applying it conservatively\n");
        env->pv.Presolve = 1;
    }

    // Method gate: an empty LP goes to the primal simplex; interior and
    // first-order methods are handed to their own entries, except that a
    // barrier solve whose result becomes a basis (crossover runs) or may
    // stay without one (SolutionTarget 1) goes through the pipeline: its
    // warm start, its symmetry step and then the barrier below.
    if (result == 0 && (method == LP_METHOD_BARRIER || method == LP_METHOD_PDHG ||
                        method == LP_METHOD_NL_BARRIER)) {
        if (lp_is_empty(d)) {
            method = LP_METHOD_PRIMAL;
        } else if (method == LP_METHOD_BARRIER &&
                   (crossover_will_run(model) != 0 || env->pv.SolutionTarget >= 1)) {
            // Solved by the pipeline below.
        } else {
            final_lines = false;
            if (method == LP_METHOD_BARRIER)
                result = barrier_optimize(model, counter);
            else if (method == LP_METHOD_PDHG)
                result = pdhg_optimize(model, counter);
            else
                result = continuous_optimize(model, LP_METHOD_NL_BARRIER, counter);
            solved = true;
        }
    }
    // The concurrent variants solve as the dual simplex; with two threads
    // or more they may run the concurrent solve.
    bool concurrent_allowed = false;
    if (method >= LP_METHOD_CONCURRENT_FIRST && method <= LP_METHOD_CONCURRENT_LAST) {
        method = LP_METHOD_DUAL;
        concurrent_allowed = get_thread_count(env) >= 2;
    }

    if (result == 0 && !solved) {
        solution_vectors_free(model);
        SimplexWork *w = model->simplex;
        // Already solved: the workspace holds this model's final status and
        // a factor without updates.
        if (w != nullptr && w->status == model->status && w->status >= 2 && w->status <= 5 &&
            (env->pv.KEST_PAR_SIMPLEXENDFAC == 0 || factor_update_count(w) <= 0) &&
            model->solution_info != nullptr) {
            model->solution_info->iter_count = 0.0;
            model->solution_info->bar_iter_count = 0;
            model->solution_info->pdhg_iter_count = 0.0;
            model->run.runtime = 0.0;
            attr_bind_solution_info(model);
            solved = true;
        }
    }
    if (result == 0 && !solved) {
        const LpPresolveEntry entry{saved.pre.pre_inf_bound, saved.limit.cutoff};
        // A solve of the presolved model that a limit stopped continues
        // from its workspace; otherwise the solve starts afresh, without
        // what an earlier presolve left.
        const bool resume = lp_presolved_resumable(model) != 0 && method >= LP_METHOD_AUTO &&
                            method <= LP_METHOD_DUAL && !concurrent_allowed;
        if (!resume) {
            model_destroy(&model->presolve_link.presolved);
            reduction_log_free(env, &model->presolve_link);
        }
        model->status = 1;
        result = solution_info_ensure(model);
        LpWarmStartPlan plan{};
        bool done = false;  // solved without the simplex below
        int presolve_logged = 0;
        if (result == 0 && resume) {
            int finished = 0;
            result = lp_presolved_resume(model, method, &entry, &finished, counter);
            done = finished != 0;
            // Presolve ran in the stopped call; no presolve lines here.
        } else {
            if (result == 0) result = lp_warmstart_decide(model, method, &plan);
            if (result == 0 && plan.force_precrush) env->pv.PreCrush = 1;
        }
        if (result == 0 && !resume && lp_presolve_wanted(model, plan, method)) {
            int finished = 0;
            result = lp_presolved_path(model, method, concurrent_allowed, &entry, &finished,
                                       &presolve_logged, counter);
            done = finished != 0;
            // Finished without a basis under SolutionTarget 1: its own
            // closing lines were printed.
            if (done && env->pv.SolutionTarget > 0 && model->simplex == nullptr) final_lines = false;
        }
        if (result == 0 && !presolve_logged) log_printf(env, "\n");
        // A simplex started from a given basis needs a definite method; the
        // simplex that runs for the barrier (from a warm start) is the
        // primal one.
        const int simplex_method = method > LP_METHOD_DUAL ? LP_METHOD_PRIMAL : method;
        const int run_method =
            method == LP_METHOD_AUTO ? (env->pv.Method != 0 ? 1 : 0) : simplex_method;
        int32_t *vbasis = nullptr;
        int32_t *cbasis = nullptr;
        if (result == 0 && !done && lp_symmetry_step_wanted(model, plan)) {
            // The symmetry-reduced solve; it ends the solve when it finished
            // the model or decided its status.
            int outcome = LP_SYMMETRY_NO_REDUCTION;
            result = lp_solve_symmetry_reduced(model, method, &outcome, counter);
            if (result == 0 && outcome == LP_SYMMETRY_FINISHED) {
                done = true;
                if (env->pv.SolutionTarget > 0 && model->simplex == nullptr) final_lines = false;
            } else if (result == 0 && outcome == LP_SYMMETRY_DECIDED && model->status > 1) {
                done = true;
            } else if (result == 0) {
                model->status = 1;
            }
        }
        if (result == 0 && !done && plan.crossover_starts) {
            // Both start vectors: crossover turns them into an optimal
            // basis (its clean-up simplex finishes the solve).
            log_printf(env, "LP warm-start: perform crossover with primal and dual start vectors\n");
            result = crossover_run(model, 1, counter);
            done = true;
        }
        if (result == 0 && !done) result = warm_basis_from_starts(model, plan, &vbasis, &cbasis);
        // A cold start of a pure network LP: the network simplex first, its
        // tree basis the start of the simplex below.
        if (result == 0 && !done && vbasis == nullptr && lp_warmstart_mode(env, model) == 0 &&
            method >= LP_METHOD_AUTO && method <= LP_METHOD_DUAL)
            result = lp_network_step(model, run_method, &vbasis, &cbasis, &done, counter);
        // A cold start may be handed to the pieces, the concurrent solve
        // or the barrier; otherwise, and with any warm start, the simplex
        // runs below.
        if (result == 0 && !done && vbasis == nullptr && lp_warmstart_mode(env, model) == 0 &&
            method >= LP_METHOD_AUTO && method <= LP_METHOD_DUAL) {
            bool needs_simplex = false;
            result = lp_cold_dispatch(model, model, &method, concurrent_allowed, counter,
                                      &needs_simplex);
            done = !needs_simplex;
        }
        // A cold barrier solve (with crossover, or under SolutionTarget 1);
        // a result without a basis under SolutionTarget 1 takes no closing
        // lines of the pipeline.
        if (result == 0 && !done && vbasis == nullptr && lp_warmstart_mode(env, model) == 0 &&
            method == LP_METHOD_BARRIER) {
            result = barrier_optimize(model, counter);
            done = true;
            if (model->simplex == nullptr && env->pv.SolutionTarget > 0) final_lines = false;
        }
        // One restart when the simplex refuses a warm basis before its
        // first iteration: from then on without the warm basis.
        for (int attempt = 0; result == 0 && !done && attempt < 2; attempt++) {
            int32_t refused = 0;
            // A certificate asked for (InfUnbdInfo) comes from the simplex
            // itself: at 2 its starts take no infeasibility that an
            // auxiliary presolve proved without a basis to show for it.
            // (The value is on the model's environment, which a callback
            // of the simplex reads.)
            RunSettings certificate = run_settings_keep();
            certificate.lp.inf_unbd_info = env->pv.InfUnbdInfo > 0 ? 2 : env->pv.InfUnbdInfo;
            result = run_with_settings(env, &certificate, [&] {
                return simplex_solve(model, vbasis != nullptr ? run_method : simplex_method, vbasis,
                                     cbasis, nullptr, nullptr, nullptr, nullptr, counter, &refused);
            });
            if (result != 0 || !refused) break;
            env->pv.KEST_PAR_WARMBASIS = 2;
            simplex_work_free(&model->simplex);
            basis_record_free(model);
            env_free(env, vbasis);
            env_free(env, cbasis);
            vbasis = nullptr;
            cbasis = nullptr;
            model->status = 1;
            result = attempt == 0 ? 0 : ERR_NUMERIC;
        }
        env_free(env, vbasis);
        env_free(env, cbasis);
        if (result == 0 && model->status == 2 && model->simplex != nullptr &&
            model->solution_info != nullptr && final_lines) {
            SimplexWork *w = model->simplex;
            simplex_log(w, w->stats.prior_iterations + w->stats.iterations, model->solution_info->obj_val, 0.0,
                        0.0, 0, 1, counter);
        }
    }

    if (result != 0) {
        model->status = result;
    } else if (final_lines) {
        const SolutionInfo *info = model->solution_info;
        const int iters = info != nullptr ? static_cast<int>(info->iter_count) : 0;
        if (env->pv.OutputFlag >= 0) model->run.runtime = elapsed_seconds(counter, entry_time);
        const char *verb = model->status >= 2 && model->status <= 5 ? "Solved" : "Stopped";
        log_printf(env, "\n");
        log_printf(env, "%s in %d iterations and %.2f seconds (%.2f work units)\n", verb, iters,
                   model->run.runtime, counter->work * 1e-9);
    }
    // The symmetry step is tried afresh by the next call.
    model->sym.state = 0;
    if (model->presolve_link.presolved != nullptr) model->presolve_link.presolved->sym.state = 0;
    run_settings_apply(env, &saved, nullptr);
    if (result == 0 && model->status == 4 && lp_objective_bounded_by_bounds(model))
        model->status = 3;
    if (final_lines) {
        const int report = lp_status_report(model, counter);
        if (report != 0 && result == 0) {
            // The call fails: the result of the solve does not stand
            // beside the error.
            result = report;
            solution_vectors_free(model);
            model_set_result_status(model, KSM_LOADED);
        }
    }
    LpStats stats{};
    lp_stats_final_report(model, &stats);
    // The concurrent solve hands the winner's model data to the model:
    // restore the rows on the data the model holds now.
    excluded_rows_restore(model->data);
    driver_work_leave(counter, &dw);
    return result;
}
