// The PDHG entry (pdhg_optimize) and its start-vector routines
// (pdhg_driver.h): what happens around one run of the method — the models
// it refuses, the continuous-model driver, the already-solved report, the
// warm start, the presolve, crossover and the uncrush.
#include "optimize/pdhg_driver.h"

#include <algorithm>

#include "kestrum_c.h"
#include "model/dual_model_data.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_scaling.h"
#include "model/presolve_link.h"
#include "model/solution.h"
#include "model/warm_start.h"
#include "optimize/continuous_driver.h"
#include "optimize/driver_reports.h"
#include "optimize/interior_crossover.h"
#include "optimize/lp_presolve_step.h"
#include "optimize/lp_warmstart.h"
#include "optimize/run_scope.h"
#include "optimize/solver_entries.h"
#include "pdhg/pdhg_evaluate.h"
#include "pdhg/pdhg_run.h"
#include "presolve/driver/presolve_lp.h"
#include "presolve/postsolve/crush.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/postsolve/uncrush_lp.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/method_values.h"
#include "runtime/work.h"
#include "simplex/basis_status.h"
#include "simplex/lp_solution.h"
#include "simplex/simplex_load.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"

namespace {

// Bits of lp_warmstart_mode.
constexpr int WARM_BASIS = 1;
constexpr int WARM_VECTORS = 2;

// The parameters pdhg_optimize changes for one call, and the work kind.
struct EntryState {
    // The caller's Crossover, Presolve, PreDual, PreCrush and
    // KEST_PAR_PREINFBND, applied again at the end (the parallel presolve
    // sets the huge-bound threshold for the solve and the map back that
    // follow it).
    RunSettings caller;
    int saved_kind;
    double saved_factor;
    bool made_dual_data;  // the dual form was attached for this call's presolve
};

// The model's result stands (optimal, infeasible, unbounded): reported
// again with zero iterations.  1 when it stands.
int already_solved(Model *model, const WorkCounter *counter) {
    SolutionVectors *sv = model->solution_vectors;
    const int s = model->status;
    if (sv == nullptr || sv->status != s || s < KSM_OPTIMAL || s > KSM_UNBOUNDED) return 0;
    Env *env = model->env;
    sv->pdhg_iter_count = 0.0;
    sv->bar_iter_count = 0;
    if (model->solution_info != nullptr) {
        model->solution_info->iter_count = 0.0;
        model->solution_info->pdhg_iter_count = 0.0;
        model->solution_info->bar_iter_count = 0;
    }
    log_zero_iterations(model, "PDHG", s == KSM_OPTIMAL, counter);
    log_result_line(env, s, sv->obj_val);
    return 1;
}

// The warm-start decisions; *ws receives the mode that stays in force
// (0 once the basis and start vectors are discarded).
void warm_start_decide(Model *model, int *ws) {
    Env *env = model->env;
    ParamValues &pv = env->pv;
    *ws = lp_warmstart_mode(env, model);
    if (pv.LPWarmStart == 0) {
        lp_warmstart_discard(model);
        // Nothing is left to carry into presolve or the run.
        *ws = 0;
        return;
    }
    if (warm_start_pending(model)) log_printf(env, "Warning, invalid warm-start solution discarded\n");
    if (*ws != 0 && pv.LPWarmStart == 1) pv.Presolve = 0;
}

// The presolve of the model.  *presolve_solved is set when presolve
// removed everything (the model is then optimal and its solution comes
// from the uncrush); *finished when presolve ended the call with the
// model's status set.  0 or an error code.
int presolve_step(Model *model, int ws, EntryState *st, bool *presolve_solved, bool *finished,
                  WorkCounter *counter) {
    Env *env = model->env;
    ParamValues &pv = env->pv;
    const char *label =
        env->context.root_relaxation_sense != 0 ? "Root relaxation presolve" : "Presolve";
    int s = 0;
    bool parallel = false;
    if (ws != 0) {
        pv.PreCrush = 1;
        model_unscale(model, 0);
        KSM_TRY(presolve_lp(model, counter, &s, 0));
        log_printf(env, "Presolve time: %.2fs\n", work_counter_elapsed_seconds(counter));
    } else if (pv.PreDual == 2) {
        parallel = true;
        KSM_TRY(lp_presolve_parallel(model, &s, counter));
        log_printf(env, "%s time: %.2fs\n", label, work_counter_elapsed_seconds(counter));
        // The parallel presolve sets the status itself when it decides.
        if (s != 0 && s != LP_PRESOLVE_NOT_RUN) {
            *finished = true;
            return 0;
        }
    } else {
        model_unscale(model, 0);
        if (pv.PreDual == 1) {
            const double inf = pv.KEST_PAR_INFBOUND;
            const double huge = std::min(pv.KEST_PAR_PREINFBND, inf);
            model_data_free(env, &model->dual_data);
            model->dual_data = model_data_build_dual(env, model->data, inf, huge);
            if (model->dual_data == nullptr) return ERR_OUT_OF_MEMORY;
            st->made_dual_data = true;
        }
        KSM_TRY(presolve_lp(model, counter, &s, 0));
        log_printf(env, "Presolve time: %.2fs\n", work_counter_elapsed_seconds(counter));
    }
    // A presolve this build cannot hand over leaves the model to be solved
    // as it is.
    if (s == PRESOLVE_OUTCOME_NOT_RUN) return 0;

    const Model *pre = model->presolve_link.presolved;
    if (pre != nullptr && s == 0) {
        log_printf(env, "%sd: %d rows, %d columns, %lu nonzeros\n", label, pre->data->num_constrs,
                   pre->data->num_vars, static_cast<unsigned long>(pre->data->num_nzs));
        if (!parallel) log_printf(env, "\n");
        return 0;
    }
    *finished = true;
    SolutionVectors *sv = model->solution_vectors;
    switch (s) {
    case 0: {
        log_printf(env, "%s: All rows and columns removed\n", label);
        log_printf(env, "\n");
        log_zero_iterations(model, "PDHG", true, counter);
        double v = double(model->data->model_sense) *
                   reduction_log_obj_constant(model->presolve_link.log);
        if (model->dual_data != nullptr) v = -v;
        const double shown = env->context.root_relaxation_sense == -1 ? -v : v;
        log_printf(env, "Optimal objective %.8e\n", shown);
        model_set_result_status(model, KSM_OPTIMAL);
        if (sv != nullptr) {
            sv->obj_val = v;
            sv->obj_bound = v;
        }
        *presolve_solved = true;
        *finished = false;  // the uncrush gives the model its values
        return 0;
    }
    case KSM_TIME_LIMIT:
        model_set_result_status(model, s);
        log_printf(env, "\nTime limit reached\n");
        return 0;
    case KSM_INTERRUPTED: model_set_result_status(model, s); return 0;
    case KSM_WORK_LIMIT:
        model_set_result_status(model, s);
        log_printf(env, "\nWork limit reached\n");
        return 0;
    case KSM_MEM_LIMIT:
        model_set_result_status(model, s);
        log_printf(env, "\nMemory limit reached\n");
        return 0;
    default:
        model_set_result_status(model, s);
        log_printf(env, "\n");
        log_zero_iterations(model, "PDHG", true, counter);
        log_printf(env, s == KSM_UNBOUNDED     ? "Model is unbounded\n"
                        : s == KSM_INF_OR_UNBD ? "Model is infeasible or unbounded\n"
                                               : "Model is infeasible\n");
        return 0;
    }
}

// The warm start on the solve target.
int warm_start_target(Model *model, Model *pre, int ws, bool cw, WorkCounter *counter) {
    Env *env = model->env;
    if (pre != nullptr) {
        if (ws == WARM_VECTORS) return lp_warmstart_crush_start_vectors(model, pre);
        if (ws == WARM_BASIS) return pdhg_warmstart_basis_presolved(model, pre, counter);
        return 0;
    }
    if (ws == WARM_BASIS) return pdhg_start_vectors_from_basis(model, counter);
    if (ws == WARM_VECTORS && !cw && env->pv.SolutionTarget <= 0)
        log_printf(env, "LP warm-start: use start vectors\n");
    return 0;
}

int pdhg_optimize_body(Model *model, EntryState *st, WorkCounter *counter) {
    Env *env = model->env;
    ParamValues &pv = env->pv;
    const ModelData *d = model->data;
    // PDHG solves LPs only.  A refused model ends with an error, so that
    // the caller never takes the unchanged status for a result.
    if (model_is_qp(model)) {
        log_printf(env, "PDHG is not available for QP.\n");
        set_model_error(model, ERR_NOT_SUPPORTED, 0, "PDHG is not available for QP");
        return ERR_NOT_SUPPORTED;
    }
    if (model_is_pure_qcp(model)) {
        log_printf(env, "PDHG is not available for QCP.\n");
        set_model_error(model, ERR_NOT_SUPPORTED, 0, "PDHG is not available for QCP");
        return ERR_NOT_SUPPORTED;
    }
    if (pv.KEST_PAR_CONTOPT > 0) return continuous_optimize(model, METHOD_PDHG, counter);

    KSM_TRY(solution_info_ensure(model));
    if (already_solved(model, counter)) return 0;
    if (d->num_constrs == 0 || d->num_vars == 0 || d->num_nzs == 0) {
        RunSettings dual = run_settings_keep();
        dual.lp.method = METHOD_DUAL;
        return run_with_settings(env, &dual, [&] { return lp_optimize(model, counter); });
    }
    KSM_TRY(fresh_solution(model));
    model->status = KSM_LOADED;

    int ws = 0;
    warm_start_decide(model, &ws);
    const bool cw = crossover_will_run(model) != 0;
    if (!cw) pv.Crossover = 0;

    const bool pwl = d->num_pwl_obj_vars > 0;
    bool presolved_run = false, presolve_solved = false;
    if (pwl || (!cw && pv.Presolve != 0 && pv.SolutionTarget <= 0)) {
        bool finished = false;
        KSM_TRY(presolve_step(model, ws, st, &presolve_solved, &finished, counter));
        if (finished) return 0;
        presolved_run = model->presolve_link.presolved != nullptr;
    }
    Model *pre = presolved_run ? model->presolve_link.presolved : nullptr;
    Model *target = pre != nullptr ? pre : model;
    if (!presolve_solved) KSM_TRY(warm_start_target(model, pre, ws, cw, counter));

    if (model->status == KSM_LOADED) KSM_TRY(pdhg_run(target, counter));

    // Finish.  Crossover follows an interior result unless the result
    // needs none (an optimum under a positive SolutionTarget, a crossover
    // that already ran beside the iterations, no crossover wanted) or the
    // solve stopped at a time or work limit or an interrupt.  The start
    // vectors are installed where no crossover was wanted or a stop
    // skipped it.
    const int s = target->status;
    bool crossover = false, install = false;
    if ((s == KSM_OPTIMAL && pv.SolutionTarget > 0) || target->simplex != nullptr || !cw ||
        presolve_solved) {
        install = !cw;
    } else if (s == KSM_TIME_LIMIT || s == KSM_INTERRUPTED || s == KSM_WORK_LIMIT) {
        install = true;
    } else {
        crossover = true;
    }
    if (crossover) KSM_TRY(crossover_optimize(target, counter));
    // A crossover, beside the iterations or after them, leaves its result
    // in the presolved model's workspace; the map back reads the solution
    // vectors, so they are taken from that workspace first (without them
    // an optimum could not be stated in the model).
    if (pre != nullptr && pre->simplex != nullptr && pre->status == KSM_OPTIMAL)
        KSM_TRY(solution_vectors_from_simplex(pre));
    // A presolved solve is always mapped back, also after crossover and
    // under a positive SolutionTarget: the model has no result otherwise.
    if (pre != nullptr || presolve_solved) KSM_TRY(uncrush_lp_solution(model, 0, counter));
    if (pre != nullptr && !crossover) KSM_TRY(pdhg_finish_on_model(model, counter));
    if (install && pv.KEST_PAR_PDHGINSTALLSTART != 0 && pv.SolutionTarget <= 0 &&
        model->optimize.active != 0)
        return set_start_vectors_from_solution(model);
    basis_record_free(model);
    return 0;
}

}  // namespace

int pdhg_optimize(Model *model, WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr) return ERR_NULL_ARGUMENT;
    if (model->data == nullptr) {
        set_model_error(model, ERR_DATA_NOT_AVAILABLE, 0, "Model has no data to optimize");
        return ERR_DATA_NOT_AVAILABLE;
    }
    Env *env = model->env;
    ParamValues &pv = env->pv;
    WorkCounter local;
    counter = work_counter_or_local(counter, &local);
    EntryState st{};
    // Every change the driver makes to these parameters of the model's
    // environment is visible to a callback until they are put back below.
    st.caller = run_settings_keep();
    st.caller.lp.crossover = pv.Crossover;
    st.caller.pre.presolve = pv.Presolve;
    st.caller.pre.pre_dual = pv.PreDual;
    st.caller.pre.pre_crush = pv.PreCrush;
    st.caller.pre.pre_inf_bound = pv.KEST_PAR_PREINFBND;
    const ModelData *d = model->data;
    work_counter_set_kind(env, counter, 0, d->num_vars, d->num_constrs, d->num_nzs, &st.saved_kind,
                          &st.saved_factor);
    const int rc = pdhg_optimize_body(model, &st, counter);
    // A call that fails states no result: whatever status or values a
    // step set before the failure (the map back sets the presolved model's
    // status first) do not stand beside the error.
    if (rc != 0) {
        solution_vectors_free(model);
        model_set_result_status(model, KSM_LOADED);
    }
    run_settings_apply(env, &st.caller, nullptr);
    // The dual form served this call's presolve and map back only.
    if (st.made_dual_data) model_data_free(env, &model->dual_data);
    work_counter_restore_kind(counter, &st.saved_kind, &st.saved_factor);
    return rc;
}

int set_start_vectors(Model *model, const double *x, const double *y) {
    if (model == nullptr || model->data == nullptr) return ERR_NULL_ARGUMENT;
    const int32_t n = model->data->num_vars, m = model->data->num_constrs;
    if (n > 0) KSM_TRY(start_vectors_set(model, 1, 0, -1, nullptr, x));
    if (m > 0) KSM_TRY(start_vectors_set(model, 2, 0, -1, nullptr, y));
    BasisRecord *basis = model->basis;
    if (basis == nullptr || basis->start == nullptr) return 0;
    // The start-vector form of the duals of a minimization.
    if (model->data->model_sense == 1) row_vector_negate(model, basis->start + n);
    basis->start_state = START_STATE_COMPLETE;
    return 0;
}

int set_start_vectors_from_solution(Model *model) {
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    const SolutionVectors *sv = model->solution_vectors;
    if (sv == nullptr || sv->x == nullptr || sv->pi == nullptr) return 0;
    return set_start_vectors(model, sv->x, sv->pi);
}

int pdhg_run_without_symmetry(Model *model, WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr || model->data == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    const ModelData *d = model->data;
    int kind = -1;
    double factor = WORK_NOTHING_SAVED;
    work_counter_set_kind(env, counter, 0, d->num_vars, d->num_constrs, d->num_nzs, &kind, &factor);
    const int32_t request = model->sym.request;
    model->sym.request = 0;
    // No symmetry passes for the run (on the model's environment, which a
    // callback of the run reads).
    RunSettings run = run_settings_keep();
    run.pre.presymm_passes = 0;
    const int rc = run_with_settings(env, &run, [&] { return pdhg_run(model, counter); });
    model->sym.request = request;
    work_counter_restore_kind(counter, &kind, &factor);
    return rc;
}

int pdhg_finish_on_model(Model *model, WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr || model->data == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    SolutionVectors *sv = model->solution_vectors;
    if (env->pv.Method != METHOD_PDHG || model->status != KSM_OPTIMAL || sv == nullptr ||
        sv->x == nullptr || (model->data->num_constrs > 0 && sv->pi == nullptr) ||
        model->simplex != nullptr || sv->kind != SOLUTION_KIND_PDHG)
        return 0;
    // The pieces of a piecewise-linear objective were expanded into columns
    // for the presolved model only: the model itself has no linear costs
    // for the method to continue on (nor to measure the point's reduced
    // costs against).  The map back has checked the point.
    if (model->data->num_pwl_obj_vars > 0) return 0;
    model_unscale(model, 0);
    int meets = 0;
    KSM_TRY(pdhg_point_meets_tolerances(model, sv->x, sv->pi, &meets));
    if (meets) return 0;
    log_printf(env, "\nPDHG continues on the original model from the mapped-back point\n");
    const double iterations = sv->pdhg_iter_count;
    KSM_TRY(set_start_vectors_from_solution(model));
    model->status = KSM_LOADED;
    KSM_TRY(pdhg_run_without_symmetry(model, counter));
    sv = model->solution_vectors;
    if (sv != nullptr) sv->pdhg_iter_count += iterations;
    if (sv != nullptr && model->solution_info != nullptr)
        model->solution_info->pdhg_iter_count = sv->pdhg_iter_count;
    return 0;
}

namespace {

// Start vectors of the model from its basis, crushed onto the presolved
// model, which then waits for its solve.
int basis_start_vectors_crushed(Model *model, Model *presolved, WorkCounter *counter) {
    KSM_TRY(pdhg_start_vectors_from_basis(model, counter));
    KSM_TRY(lp_warmstart_crush_start_vectors(model, presolved));
    presolved->status = KSM_LOADED;
    simplex_work_free(&presolved->simplex);
    return 0;
}

}  // namespace

int pdhg_warmstart_basis_presolved(Model *model, Model *presolved, WorkCounter *counter) {
    if (model == nullptr || presolved == nullptr) return ERR_NULL_ARGUMENT;
    log_printf(model->env, "LP warm-start: get start vectors from basis, then crush them\n");
    SolutionVectors *kept = model->solution_vectors;
    model->solution_vectors = nullptr;
    // The basis solved with an iteration limit of 0 gives the start vectors
    // of the model, which are then crushed onto the presolved model.
    const int rc = basis_start_vectors_crushed(model, presolved, counter);
    solution_vectors_free(model);
    model->solution_vectors = kept;
    return rc;
}

int pdhg_start_vectors_from_basis(Model *model, WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr || model->data == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    const ModelData *d = model->data;
    log_printf(env, "LP warm-start: get start vectors from basis\n");
    SolutionVectors *kept = model->solution_vectors;
    model->solution_vectors = nullptr;
    // The run is silent (on the model's environment, which a callback of
    // the run reads) until the cleanup puts OutputFlag back.
    RunSettings quiet = run_settings_keep();
    quiet.job.output_flag = -1;
    RunSettings shown;
    run_settings_apply(env, &quiet, &shown);
    EnvArray<double> buffer;
    int rc = 0;
    // The run takes no iteration: its load is given that limit in place
    // of IterationLimit.
    const SimplexLoadSettings no_iterations{0.0};
    KSM_TRY_GOTO(simplex_solve_with(model, METHOD_DUAL, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, &no_iterations, counter, nullptr));
    KSM_TRY_GOTO(buffer.reserve(env, std::max<int64_t>({d->num_vars, d->num_constrs, 1})));
    KSM_TRY_GOTO(lp_solution_primal(model, buffer.data(), nullptr));
    KSM_TRY_GOTO(start_vectors_set(model, 1, 0, -1, nullptr, buffer.data()));
    if (d->num_constrs > 0) {
        KSM_TRY_GOTO(simplex_get_pi_dispatch(model, 0, d->num_constrs, nullptr, buffer.data()));
        KSM_TRY_GOTO(start_vectors_set(model, 2, 0, -1, nullptr, buffer.data()));
    }
    KSM_TRY_GOTO(model_update_apply(model));
    model->status = KSM_LOADED;

cleanup:
    // The run's workspace goes also after a failure.
    simplex_work_free(&model->simplex);
    run_settings_apply(env, &shown, nullptr);
    solution_vectors_free(model);
    model->solution_vectors = kept;
    return rc;
}

int lp_warmstart_crush_start_vectors(Model *model, Model *presolved) {
    if (model == nullptr || presolved == nullptr) return ERR_NULL_ARGUMENT;
    const double *primal = nullptr, *dual = nullptr;
    if (basis_record_start_vectors(model, &primal, &dual) != 0) return 0;
    Env *env = model->env;
    log_printf(env, "LP warm-start: crush start vectors\n");
    ReductionLog *log = model->presolve_link.log;
    if (log == nullptr) return 0;
    for (int kind = 1; kind <= 2; kind++) {
        const double *start = kind == 1 ? primal : dual;
        if (start == nullptr) continue;
        const int32_t size = kind == 1 ? presolved->data->num_vars : presolved->data->num_constrs;
        const int32_t crushed = kind == 1 ? log->presolved_num_cols : log->presolved_num_constrs;
        EnvArray<double> out;
        KSM_TRY(out.reserve(env, std::max<int64_t>({size, crushed, 1})));
        for (int64_t k = 0; k < out.capacity(); k++) out[k] = CRUSH_UNKNOWN;
        KSM_TRY(kind == 1 ? crush_primal_start(env, log, start, out.data())
                          : crush_dual_start(env, log, model->data, start, out.data()));
        KSM_TRY(start_vectors_set(presolved, kind, 0, -1, nullptr, out.data()));
    }
    return model_update_apply(presolved);
}
