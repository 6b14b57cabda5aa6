// The barrier method's driver (barrier_driver.h): the direct and presolve
// paths of barrier_optimize, the choice between a model and its dual form,
// the crossover decision after a direct solve, and the routines the other
// continuous drivers share with it.
#include "optimize/barrier_driver.h"

#include <cstring>

#include "barrier/barrier_solve.h"
#include "barrier/barrier_work.h"
#include "kestrum_c.h"
#include "model/dual_model_data.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_scaling.h"
#include "model/presolve_link.h"
#include "model/solution.h"
#include "nonlinear/outer_approximation.h"
#include "optimize/continuous_driver.h"
#include "optimize/continuous_services.h"
#include "optimize/driver_reports.h"
#include "optimize/interior_crossover.h"
#include "optimize/lp_presolve_step.h"
#include "optimize/optimize.h"
#include "optimize/run_scope.h"
#include "optimize/solver_entries.h"
#include "presolve/driver/presolve_lp.h"
#include "presolve/postsolve/dual_form_solution.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/postsolve/uncrush_lp.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/threads.h"
#include "runtime/work.h"
#include "simplex/simplex_work.h"

namespace {

constexpr double NO_CUTOFF = 1e100;

const char *presolve_prefix(const Env *env) {
    return env->context.root_relaxation_sense != 0 ? "Root relaxation presolve" : "Presolve";
}

bool has_pwl_objective(const ModelData *d) { return d->num_pwl_obj_vars > 0; }

// The 0-iterations report of a model whose stored result stands; 1 when it
// stands (the counts are cleared and the lines printed).
int already_solved(Model *model, const WorkCounter *counter) {
    SolutionVectors *sv = model->solution_vectors;
    const int s = model->status;
    if (sv == nullptr || sv->status != s || s < KSM_OPTIMAL || s > KSM_UNBOUNDED) return 0;
    Env *env = model->env;
    sv->bar_iter_count = 0;
    sv->pdhg_iter_count = 0.0;
    SolutionInfo *info = model->solution_info;
    info->iter_count = 0.0;
    log_zero_iterations(model, "Barrier", s == KSM_OPTIMAL, counter);
    log_result_line(env, s, sv->obj_val);
    return 1;
}

// Whether the barrier result with status s goes on to crossover.  A result
// that proves or stops (infeasible, unbounded, a limit, an interrupt) does
// not, nor does one that the objective cutoff ended: a cutoff result is no
// interior optimum, and crossing it over would report a vertex where the
// solve has stopped.
bool crossover_wanted(int s, bool crossover_flag, int solution_target) {
    switch (s) {
    case KSM_INFEASIBLE:
    case KSM_INF_OR_UNBD:
    case KSM_UNBOUNDED:
    case KSM_CUTOFF:
    case KSM_TIME_LIMIT:
    case KSM_INTERRUPTED:
    case KSM_WORK_LIMIT:
    case KSM_MEM_LIMIT: return false;
    case KSM_OPTIMAL: return crossover_flag && solution_target <= 0;
    default: return crossover_flag;
    }
}

// The state barrier_optimize restores on every way out.
struct DriverState {
    // The caller's Crossover, Cutoff and KEST_PAR_PREINFBND, applied again
    // at the end (the parallel presolve sets the huge-bound threshold for
    // the solve and the map back that follow it).
    RunSettings caller;
    int saved_kind;
    double saved_factor;
    BarrierWork *work;
    Model *cone_dual;
    Model *qp_dual;
    bool made_dual_data;  // the LP's dual form was built as its alternate model data
};

// The presolve path: presolve (of the model or, for an LP, of its dual
// form), the solve of the presolved model or of its dual form, and the map
// back.  Crossover never runs here.
int presolve_path(Model *model, DriverState *st, WorkCounter *counter) {
    Env *env = model->env;
    ParamValues &pv = env->pv;
    const ModelData *d = model->data;
    const int qp = model_is_qp(model), qcp = model_is_pure_qcp(model);
    int p = pv.PreDual;
    bool dual_form = false, parallel = false;
    if (d->num_vars == 0 || has_pwl_objective(d)) {
        if (p > 0 && has_pwl_objective(d))
            log_printf(env, "Warning: PreDual = %d isn't supported for PW Linear objective.\n", p);
        p = 0;
    } else if (p == 2) {
        if (qp) {
            log_printf(env, "Warning: PreDual = 2 isn't supported for quadratic objective.\n");
            p = 0;
        } else if (qcp) {
            log_printf(env, "Warning: PreDual = 2 isn't supported for quadratic constraints.\n");
            p = 0;
        } else if (get_thread_count(env) == 1) {
            p = predual_auto_choice(d);
        } else {
            parallel = true;
        }
    } else if (p == -1) {
        p = qp || qcp ? 0 : predual_auto_choice(d);
    }

    int s = 0;
    if (parallel) {
        KSM_TRY(lp_presolve_parallel(model, &s, counter));
    } else {
        model_unscale(model, 0);
        model_data_free(env, &model->dual_data);
        if (p == 1) {
            dual_form = true;
            if (!qp && !qcp) {
                const double inf = pv.KEST_PAR_INFBOUND;
                const double huge = pv.KEST_PAR_PREINFBND < inf ? pv.KEST_PAR_PREINFBND : inf;
                model->dual_data = model_data_build_dual(env, model->data, inf, huge);
                if (model->dual_data == nullptr) return ERR_OUT_OF_MEMORY;
                st->made_dual_data = true;
            }
        }
        KSM_TRY(presolve_lp(model, counter, &s, 0));
    }
    log_printf(env, "%s time: %.2fs\n", presolve_prefix(env),
               work_counter_elapsed_seconds(counter));
    // The parallel presolve sets the status itself when it decides the model.
    if (parallel && s != 0) return 0;
    if (presolve_outcome_report(model, s, counter)) {
        if (s != 0) return 0;
        // Everything was removed and the cutoff test passed: the map back
        // gives the model its values.
        if (model->status == KSM_CUTOFF) return 0;
        KSM_TRY(uncrush_lp_solution(model, 0, counter));
        basis_record_free(model);
        return 0;
    }

    Model *pre = model->presolve_link.presolved;
    if (dual_form) {
        if (pre->data->num_cones > 0)
            KSM_TRY(barrier_predual_model_socp(pre, &st->cone_dual));
        else if (pre->data->num_qnzs > 0)
            KSM_TRY(barrier_predual_model_qp(pre, &st->qp_dual));
    }
    if (pv.KEST_PAR_SOCPOUTER != 0 && pre->data->num_cones > 0) {
        KSM_TRY(oa_solve(pre, counter));
    } else if (st->cone_dual != nullptr) {
        pv.Cutoff = NO_CUTOFF;
        KSM_TRY(barrier_solve(st->cone_dual, &st->work, counter));
        KSM_TRY(predual_barrier_solution_to_primal(st->cone_dual, pre));
    } else if (st->qp_dual != nullptr) {
        pv.Cutoff = NO_CUTOFF;
        KSM_TRY(barrier_solve(st->qp_dual, &st->work, counter));
        KSM_TRY(predual_solution_to_primal(st->qp_dual, pre));
    } else {
        if (model->dual_data != nullptr) pv.Cutoff = NO_CUTOFF;
        KSM_TRY(barrier_solve(pre, &st->work, counter));
    }
    KSM_TRY(uncrush_lp_solution(model, 0, counter));
    basis_record_free(model);
    return 0;
}

// The direct path: outer approximation or one barrier run on the model as
// it stands, then crossover when the result calls for it.
int direct_path(Model *model, bool crossover_flag, DriverState *st, WorkCounter *counter) {
    Env *env = model->env;
    if (env->pv.Presolve == 0 &&
        (model->presolve_link.presolved != nullptr || model->presolve_link.log != nullptr)) {
        reduction_log_free(env, &model->presolve_link);
        model_destroy(&model->presolve_link.presolved);
    }
    if (env->pv.KEST_PAR_SOCPOUTER != 0 && model->data->num_cones > 0)
        KSM_TRY(oa_solve(model, counter));
    else
        KSM_TRY(barrier_solve(model, &st->work, counter));
    if (!crossover_wanted(model->status, crossover_flag, env->pv.SolutionTarget)) return 0;
    Timer *timer = st->work != nullptr ? &st->work->run.timers[BARRIER_TIMER_CROSSOVER] : nullptr;
    if (timer != nullptr) timer_start(timer, counter);
    const int rc = crossover_optimize(model, counter);
    if (timer != nullptr) timer_stop(timer, counter);
    KSM_TRY(rc);
    basis_record_free(model);
    return 0;
}

int barrier_optimize_body(Model *model, DriverState *st, WorkCounter *counter) {
    Env *env = model->env;
    ParamValues &pv = env->pv;
    const ModelData *d = model->data;
    if (pv.KEST_PAR_CONTOPT > 0) return continuous_optimize(model, METHOD_BARRIER, counter);

    if (model->solution_info == nullptr) {
        KSM_TRY(solution_info_ensure(model));
    } else if (already_solved(model, counter)) {
        return 0;
    }
    const int qp = model_is_qp(model), qcp = model_is_pure_qcp(model);
    if (!qp && !qcp && (d->num_constrs == 0 || d->num_vars == 0)) {
        RunSettings dual = run_settings_keep();
        dual.lp.method = METHOD_DUAL;
        return run_with_settings(env, &dual, [&] { return lp_optimize(model, counter); });
    }
    KSM_TRY(fresh_solution(model));

    const bool crossover_flag = model_qobj_kind(model) == 0 && !qcp && pv.Crossover != 0;
    if (!crossover_flag) pv.Crossover = 0;
    bool presolve;
    if (!crossover_flag && pv.Presolve != 0 && pv.SolutionTarget <= 0)
        presolve = true;
    else
        presolve = d->num_qconstrs > 0 || has_pwl_objective(d);
    // The presolve carries no cones of the model (its presolved model would
    // be the linear part alone): a model with cones is solved as it stands,
    // as the continuous-model driver does.
    if (d->num_cones > 0) presolve = false;
    return presolve ? presolve_path(model, st, counter)
                    : direct_path(model, crossover_flag, st, counter);
}

// The last check of an optimal interior result, on the model as the user
// gave it: its point must be within FeasibilityTol of every row and bound
// in the model's own units, as the simplex's final check asks of a basic
// solution.  The barrier's optimality rules measure the scaled and perhaps
// presolved model, and the map back only catches a point that it spoils
// by far; an interior point of rows with huge coefficients (1e13 and
// more) can pass both and still miss a row by much more than the
// tolerance.  Such a result reads SUB_OPTIMAL, with its point.  A result
// that crossover turned into a basis was checked by the simplex.  A model
// with quadratic constraints keeps the barrier's own measure of them
// (BarQCPConvTol, relative to the rows' sides), which this absolute check
// would overrule.
int interior_optimum_check(Model *model) {
    SolutionVectors *sv = model->solution_vectors;
    if (model->status != KSM_OPTIMAL || model->simplex != nullptr || sv == nullptr ||
        sv->x == nullptr || model->data == nullptr || model->data->num_qconstrs > 0)
        return 0;
    Env *env = model->env;
    // The measurement reads the data unscaled: violations of the scaled
    // rows are in the units of the scaled rows.
    UnscaledView view{};
    model_unscaled_enter(model, &view);
    UncrushViolations vio{};
    const int rc = uncrush_point_violations(model, sv->x, &vio);
    const int leave_rc = model_unscaled_leave(model, &view);
    if (rc != 0 || leave_rc != 0) {
        // An optimum that could not be checked is no result of the call,
        // which fails.
        model_set_result_status(model, KSM_LOADED);
        return rc != 0 ? rc : leave_rc;
    }
    if (vio.primal <= env->pv.FeasibilityTol) return 0;
    log_printf(env,
               "Warning: Changing status from KSM_OPTIMAL to KSM_SUBOPTIMAL due to a violation "
               "%g of the model's rows or bounds.\n",
               vio.primal);
    model->status = KSM_SUBOPTIMAL;
    sv->status = KSM_SUBOPTIMAL;
    return 0;
}

// The driver's body, then the last check of an interior optimum and, for a
// model with quadratic constraints and QCPDual set, its duals (the
// continuous-model driver computes them itself).
int barrier_optimize_checked(Model *model, DriverState *st, WorkCounter *counter) {
    KSM_TRY(barrier_optimize_body(model, st, counter));
    KSM_TRY(interior_optimum_check(model));
    const ParamValues &pv = model->env->pv;
    if (pv.KEST_PAR_CONTOPT > 0 || pv.QCPDual == 0 || !model_is_pure_qcp(model)) return 0;
    return barrier_qcp_duals(model, counter);
}

}  // namespace

int barrier_optimize(Model *model, WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr) return ERR_NULL_ARGUMENT;
    if (model->data == nullptr) {
        set_model_error(model, ERR_DATA_NOT_AVAILABLE, 0, "Model has no data to optimize");
        return ERR_DATA_NOT_AVAILABLE;
    }
    Env *env = model->env;
    ParamValues &pv = env->pv;
    WorkCounter local;
    counter = work_counter_or_local(counter, &local);
    const ModelData *d = model->data;
    DriverState st{};
    // Every change the driver makes to these parameters of the model's
    // environment is visible to a callback until they are put back below.
    st.caller = run_settings_keep();
    st.caller.lp.crossover = pv.Crossover;
    st.caller.limit.cutoff = pv.Cutoff;
    st.caller.pre.pre_inf_bound = pv.KEST_PAR_PREINFBND;
    work_counter_set_kind(env, counter, 0, d->num_vars, d->num_constrs, d->num_nzs,
                          &st.saved_kind, &st.saved_factor);

    const int rc = barrier_optimize_checked(model, &st, counter);

    if (st.work != nullptr && st.work->run.work_projection > counter->work)
        counter->work += (st.work->run.work_projection - counter->work) * counter->rate;
    if (model->solution_info != nullptr && model->solution_vectors != nullptr)
        model->solution_info->bar_iter_count = model->solution_vectors->bar_iter_count;
    run_settings_apply(env, &st.caller, nullptr);
    const int free_rc = barrier_work_free(env, st.work);
    // The LP's dual form serves the presolve and the map back of this call
    // only: left on the model, it would stand for the model's data in
    // later evaluations of its solution.
    if (st.made_dual_data) model_data_free(env, &model->dual_data);
    model_destroy(&st.cone_dual);
    model_destroy(&st.qp_dual);
    work_counter_restore_kind(counter, &st.saved_kind, &st.saved_factor);
    return rc != 0 ? rc : free_rc;
}

int barrier_solve_direct(Model *model, double *work_projection, WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr) return ERR_NULL_ARGUMENT;
    const int symmetry = model->sym.state;
    model->sym.state = 0;
    // No symmetry passes and no QCP duals for the barrier run (on the
    // model's environment, which a callback of the run reads).
    RunSettings run = run_settings_keep();
    run.pre.presymm_passes = 0;
    run.lp.qcp_dual = 0;
    int rc = 0;
    const int free_rc = run_with_settings(model->env, &run, [&] {
        BarrierWork *work = nullptr;
        rc = barrier_solve(model, &work, counter);
        if (model->solution_info != nullptr && model->solution_vectors != nullptr)
            model->solution_info->bar_iter_count = model->solution_vectors->bar_iter_count;
        if (work != nullptr && work_projection != nullptr)
            *work_projection = work->run.work_projection;
        return barrier_work_free(model->env, work);
    });
    model->sym.state = symmetry;
    return rc != 0 ? rc : free_rc;
}

int predual_auto_choice(const ModelData *data) {
    if (data == nullptr) return 0;
    const int64_t m = data->num_constrs, n = data->num_vars;
    if (5 * n < m) return 1;
    if (m < 2 * n) return 0;
    int64_t equalities = 0, free_cols = 0;
    for (int64_t i = 0; i < m; i++)
        if (data->lin.sense[i] == '=') equalities++;
    for (int64_t j = 0; j < n; j++)
        if (data->lin.lb[j] <= -1e30 && data->lin.ub[j] >= 1e30) free_cols++;
    return equalities == 0 || (free_cols > 0 && equalities < 2 * free_cols) ? 1 : 0;
}

namespace {

// A model on model's environment holding the dual-form data that build
// makes of model's data read in its unscaled form.
int predual_model(Model *model, Model **out,
                  ModelData *(*build)(Env *, const ModelData *, double)) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    if (model == nullptr || model->env == nullptr || model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    UnscaledView view{};
    model_unscaled_enter(model, &view);
    ModelData *data = build(env, model->data, env->pv.KEST_PAR_INFBOUND);
    const int leave_rc = model_unscaled_leave(model, &view);
    if (data == nullptr) return ERR_OUT_OF_MEMORY;
    Model *dual = model_alloc(env, 0, 0);
    if (dual == nullptr) {
        model_data_free(env, &data);
        return ERR_OUT_OF_MEMORY;
    }
    dual->status = KSM_LOADED;
    model_data_free(env, &dual->data);
    dual->data = data;
    *out = dual;
    return leave_rc;
}

}  // namespace

int barrier_predual_model_socp(Model *model, Model **out) {
    return predual_model(model, out, model_data_build_socp_dual);
}

int barrier_predual_model_qp(Model *model, Model **out) {
    return predual_model(model, out, model_data_build_qp_dual);
}

void solution_vectors_clone_free(const Model *model, SolutionVectors **copy) {
    if (copy == nullptr || *copy == nullptr) return;
    Env *env = model->env;
    SolutionVectors *c = *copy;
    env_free_clear(env, c->x);
    env_free_clear(env, c->slack);
    env_free_clear(env, c->pi);
    env_free_clear(env, c->rc);
    env_free(env, c);
    *copy = nullptr;
}

int solution_vectors_clone(const Model *model, SolutionVectors **out) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    if (model == nullptr || model->env == nullptr) return ERR_NULL_ARGUMENT;
    const SolutionVectors *sv = model->solution_vectors;
    if (sv == nullptr) return 0;
    Env *env = model->env;
    const size_t n = model->data != nullptr ? size_t(model->data->num_vars) : 0;
    const size_t m = model->data != nullptr ? size_t(model->data->num_constrs) : 0;
    auto *copy = static_cast<SolutionVectors *>(env_malloc(env, sizeof(SolutionVectors)));
    if (copy == nullptr) return ERR_OUT_OF_MEMORY;
    *copy = *sv;
    copy->x = copy->slack = copy->pi = copy->rc = nullptr;
    copy->extra_array = nullptr;
    struct Field {
        const double *from;
        double **to;
        size_t count;
    };
    const Field fields[] = {
        {sv->x, &copy->x, n}, {sv->rc, &copy->rc, n}, {sv->slack, &copy->slack, m},
        {sv->pi, &copy->pi, m}};
    for (const Field &f : fields) {
        if (f.from == nullptr) continue;
        *f.to = static_cast<double *>(env_malloc(env, sizeof(double) * (f.count > 0 ? f.count : 1)));
        if (*f.to == nullptr) {
            solution_vectors_clone_free(model, &copy);
            return ERR_OUT_OF_MEMORY;
        }
        if (f.count > 0) std::memcpy(*f.to, f.from, sizeof(double) * f.count);
    }
    *out = copy;
    return 0;
}

void print_presolved_stats(Model *model) {
    if (model == nullptr || model->env == nullptr) return;
    const Model *pre = model->presolve_link.presolved;
    if (pre == nullptr || pre->data == nullptr) return;
    Env *env = model->env;
    const char *prefix = presolve_prefix(env);
    const ModelData *pd = pre->data;
    log_printf(env, "%sd: %d rows, %d columns, %lu nonzeros\n", prefix, pd->num_constrs,
               pd->num_vars, static_cast<unsigned long>(pd->num_nzs));
    if (pd->num_qnzs > 0)
        log_printf(env, "%sd model has %d quadratic objective terms\n", prefix, pd->num_qnzs);
    if (pd->num_cones >= 2)
        log_printf(env, "%sd model has %d second-order cone constraints\n", prefix,
                   pd->num_cones);
    else if (pd->num_cones == 1)
        log_printf(env, "%sd model has 1 second-order cone constraint\n", prefix);
}
