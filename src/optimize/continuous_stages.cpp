// The stage chain of the continuous-model driver (continuous_solve): the
// dual form, presolve, the presolve of a local nonlinear solve, symmetry
// reduction, the solve itself, QCP duals and crossover.  A stage that
// builds a derived model calls continuous_solve on it and maps the result
// back; every parameter a stage changes is put back before it returns,
// except the switch of a non-convex model to the NL barrier, which lasts
// for the rest of the chain.
#include <algorithm>

#include "kestrum_c.h"
#include "model/attr_bind.h"
#include "model/attr_table.h"
#include "model/dual_model_data.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_scaling.h"
#include "model/nlfunc.h"
#include "model/row_matrix.h"
#include "model/solution.h"
#include "model/solution_eval.h"
#include "nonlinear/nl_convexity.h"
#include "nonlinear/outer_approximation.h"
#include "optimize/continuous_driver.h"
#include "optimize/continuous_services.h"
#include "optimize/lp_presolve_step.h"
#include "optimize/mip_path.h"
#include "optimize/optimize.h"
#include "optimize/pdhg_driver.h"
#include "optimize/run_scope.h"
#include "optimize/solver_entries.h"
#include "presolve/dependent/dependent_rows.h"
#include "presolve/driver/presolve_lp.h"
#include "presolve/driver/presolve_main.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/threads.h"
#include "runtime/work.h"
#include "simplex/simplex_work.h"

namespace {

constexpr int ERR_NONCONVEX_OBJ = ERR_Q_NOT_PSD;
constexpr int ERR_NONCONVEX_CONSTRS = ERR_QCP_EQUALITY_CONSTRAINT;
constexpr int NONCONVEX_DONE = -2;  // NonConvex while a chain needs no further check

bool interior_method(int m) {
    return m == METHOD_BARRIER || m == METHOD_PDHG || m == METHOD_NL_BARRIER;
}

void trail_push(ContinuousTrail *trail, int code) {
    if (trail->count < CONTINUOUS_TRAIL_CAPACITY) trail->codes[trail->count++] = code;
}

bool has_convex_pwl(const ModelData *d) { return d->num_pwl_obj_vars > 0; }

void drop_presolved(Model *model) {
    model_destroy(&model->presolve_link.presolved);
    reduction_log_free(model->env, &model->presolve_link);
}

// Whether a presolved model of model could be solved by the chain: the LP
// presolve carries no cones (a presolved cone model would be its linear
// part alone, and the outer approximation of the cones needs them), and
// the presolved model goes to the solver of the method, which must exist.
// Otherwise the model is solved as it stands.
bool presolved_solve_available(const Model *model) {
    return model->data->num_cones == 0 && lp_method_has_solver(model->env->pv.Method) != 0;
}

// Whether the chain needs a presolve.
bool presolve_needed(Model *model) {
    const ParamValues &pv = model->env->pv;
    const ModelData *d = model->data;
    if (!interior_method(pv.Method)) return false;
    if (pv.Presolve != 0 && !crossover_will_run(model) && pv.SolutionTarget <= 0) return true;
    if (d->num_qconstrs > 0 &&
        !(pv.Method == METHOD_NL_BARRIER && (pv.NonConvex < -1 || pv.NonConvex > 1)))
        return true;
    return has_convex_pwl(d);
}

// Solves the presolved model of model and maps its result back (the part
// shared by the dual-form variants that presolve first).  s is the
// presolve outcome.
int solve_presolved(Model *model, const RunSettings *settings, ContinuousTrail *trail,
                    int s, int through_dual, int *done, double *barrier_work,
                    WorkCounter *counter) {
    Env *env = model->env;
    trail_push(trail, CONTINUOUS_STAGE_PRESOLVE);
    if (presolve_outcome_report(model, s, counter)) {
        *done = 1;
        return 0;
    }
    int rc = 0;
    KSM_TRY(lp_crush_warm_start(model));
    Model *pre = model->presolve_link.presolved;
    int sub_done = 0;
    // The presolved model is solved with presolve off (on the model's
    // environment, which a callback of the solve reads).
    RunSettings run = run_settings_keep();
    run.pre.presolve = 0;
    rc = run_with_settings(env, &run, [&] {
        if (pre == nullptr) return 0;
        const ModelData *pd = pre->data;
        if (!through_dual || (pd->num_cones == 0 && pd->num_qnzs == 0))
            return continuous_solve(pre, settings, trail, &sub_done, barrier_work, counter);
        Model *dual = nullptr;
        const bool quadratic = pd->num_cones == 0;
        int dual_rc = quadratic ? barrier_predual_model_qp(pre, &dual)
                                : barrier_predual_model_socp(pre, &dual);
        if (dual_rc == 0) {
            // The original's cutoff is no bound of the dual.
            RunSettings no_cutoff = run_settings_keep();
            no_cutoff.limit.cutoff = 1e100;
            run_settings_apply(dual->env, &no_cutoff, nullptr);
            dual_rc = continuous_solve(dual, settings, trail, &sub_done, barrier_work, counter);
        }
        if (dual_rc == 0)
            dual_rc = quadratic ? predual_solution_to_primal(dual, pre)
                                : predual_barrier_solution_to_primal(dual, pre);
        model_destroy(&dual);
        return dual_rc;
    });
    if (rc == 0 && s == 0) rc = uncrush_lp_solution(model, 0, counter);
    if (rc == 0 && s == 0 && pre != nullptr) rc = pdhg_finish_on_model(model, counter);
    if (rc == 0) *done = 1;
    return rc;
}

// The dual form, the first stage of the chain.
int dual_form_stage(Model *model, const RunSettings *settings, ContinuousTrail *trail,
                    int *done, double *barrier_work, WorkCounter *counter) {
    Env *env = model->env;
    ParamValues &pv = env->pv;
    ModelData *d = model->data;
    int p = pv.PreDual;
    if (p == 0 || !interior_method(pv.Method) || !presolve_needed(model)) return 0;
    if (d->num_bilinear > 0 || d->num_gen_constrs > 0 || model_has_nl_constraints(model) ||
        d->nonconvex_flag != 0 || d->nl.obj_size > 0)
        return 0;
    if (continuous_trail_has(trail, CONTINUOUS_STAGE_DUAL_FORM) ||
        continuous_trail_has(trail, CONTINUOUS_STAGE_PRESOLVE))
        return 0;
    const int qp = model_is_qp(model), qcp = model_is_pure_qcp(model);
    if (d->num_vars == 0 || has_convex_pwl(d)) {
        if (p > 0 && has_convex_pwl(d))
            log_printf(env, "Warning: PreDual = %d isn't supported for PW Linear objective.\n", p);
        return 0;
    }
    if (p == 2) {
        if (qp) {
            log_printf(env, "Warning: PreDual = 2 isn't supported for quadratic objective.\n");
            return 0;
        }
        if (qcp) {
            log_printf(env, "Warning: PreDual = 2 isn't supported for quadratic constraints.\n");
            return 0;
        }
        if (get_thread_count(env) == 1) p = -1;
    }
    if (p == -1) {
        if (qp || qcp || pv.Method == METHOD_PDHG) return 0;
        p = predual_auto_choice(d);
        if (p == 0) return 0;
    }

    int s = 0;
    int rc = 0;
    if (p == 1 && !qp && !qcp) {
        model_unscale(model, 0);
        const double inf = pv.KEST_PAR_INFBOUND;
        model_data_free(env, &model->dual_data);
        model->dual_data =
            model_data_build_dual(env, model->data, inf, std::min(inf, pv.KEST_PAR_PREINFBND));
        if (model->dual_data == nullptr) return ERR_OUT_OF_MEMORY;
        trail_push(trail, CONTINUOUS_STAGE_DUAL_FORM);
        // The dual form is solved without the cutoff (on the model's
        // environment, which a callback of the solve reads).
        RunSettings run = run_settings_keep();
        run.limit.cutoff = 1e100;
        rc = run_with_settings(env, &run, [&] {
            return continuous_solve(model, settings, trail, done, barrier_work, counter);
        });
        // A failed solve leaves no dual form behind for later solves of the
        // model to pick up.
        if (rc != 0) model_data_free(env, &model->dual_data);
        return rc;
    }
    // The dual of the presolved model, or a parallel presolve.
    model_data_free(env, &model->dual_data);
    if (!presolved_solve_available(model)) return 0;
    model_unscale(model, 0);
    if (p == 2) {
        // The parallel presolve sets the huge-bound threshold for the solve;
        // the caller's value is back once the solve is over.
        RunSettings caller = run_settings_keep();
        caller.pre.pre_inf_bound = pv.KEST_PAR_PREINFBND;
        rc = lp_presolve_parallel(model, &s, counter);
        // An abandoned presolve leaves the model to be solved as it is.
        if (rc == 0 && s != LP_PRESOLVE_NOT_RUN && s != PRESOLVE_OUTCOME_STOOD_ASIDE)
            rc = solve_presolved(model, settings, trail, s, 0, done, barrier_work, counter);
        run_settings_apply(env, &caller, nullptr);
        return rc;
    }
    rc = presolve_lp(model, counter, &s, 0);
    if (rc != 0 || s == PRESOLVE_OUTCOME_NOT_RUN) return rc;
    return solve_presolved(model, settings, trail, s, 1, done, barrier_work, counter);
}

// The presolve stage, after the dual form.  *switched is set when a
// non-convex model turned to the NL barrier.
int presolve_stage(Model *model, const RunSettings *settings, ContinuousTrail *trail,
                   int *done, double *barrier_work, int *switched, WorkCounter *counter) {
    Env *env = model->env;
    ParamValues &pv = env->pv;
    // A chain presolves once: the presolved model of a model with quadratic
    // constraints still has them, and would be presolved again and again.
    if (continuous_trail_has(trail, CONTINUOUS_STAGE_PRESOLVE)) return 0;
    if (!presolve_needed(model) || !presolved_solve_available(model)) {
        if (model->presolve_link.presolved != nullptr || model->presolve_link.log != nullptr)
            drop_presolved(model);
        return 0;
    }
    const int presolve = pv.Presolve;
    // The presolve runs without crossover; Presolve, Crossover and
    // NonConvex are the caller's again once the stage is over (all on the
    // model's environment, which a callback of the solve reads).
    RunSettings run = run_settings_keep();
    run.pre.presolve = presolve;
    run.lp.crossover = 0;
    run.lp.non_convex = pv.NonConvex;
    RunSettings caller;
    run_settings_apply(env, &run, &caller);
    model_unscale(model, 0);
    int s = 0;
    int rc = presolve_lp(model, counter, &s, 0);
    pv.NonConvex = NONCONVEX_DONE;
    if (rc == 0 && s != PRESOLVE_OUTCOME_NOT_RUN) {
        if (pv.Method == METHOD_NL_BARRIER && presolve == 0) {
            drop_presolved(model);
        } else {
            log_printf(env, "Presolve time: %.2fs\n",
                       counter->start_time >= 0.0 ? wall_clock() - counter->start_time : 0.0);
            if (presolve_outcome_report(model, s, counter)) {
                *done = 1;
            } else if (model->presolve_link.presolved != nullptr) {
                rc = lp_crush_warm_start(model);
                if (rc == 0) {
                    pv.Presolve = 0;
                    trail_push(trail, CONTINUOUS_STAGE_PRESOLVE);
                    int sub_done = 0;
                    rc = continuous_solve(model->presolve_link.presolved, settings, trail,
                                          &sub_done, barrier_work, counter);
                }
                if (rc == 0) *done = 1;
            }
            if (rc == 0 && s == 0) rc = uncrush_lp_solution(model, 0, counter);
            if (rc == 0 && s == 0 && *done) rc = pdhg_finish_on_model(model, counter);
        }
    }
    run_settings_apply(env, &caller, nullptr);
    if ((rc == ERR_NONCONVEX_OBJ || rc == ERR_NONCONVEX_CONSTRS) && pv.OptimalityTarget == 1 &&
        pv.NonConvex == 2) {
        if (pv.Method != METHOD_AUTO && pv.Method != METHOD_NL_BARRIER)
            log_printf(env, "Continuous model is non-convex -- solving with NL barrier\n");
        model->data->nonconvex_flag = 1;
        RunSettings nl = run_settings_keep();
        nl.lp.method = METHOD_NL_BARRIER;
        nl.lp.non_convex = NONCONVEX_DONE;
        run_settings_apply(env, &nl, nullptr);
        *switched = 1;
        rc = 0;
    }
    return rc;
}

// The presolve of a local nonlinear solve.
int nl_presolve_stage(Model *model, const RunSettings *settings, ContinuousTrail *trail,
                      int *done, double *barrier_work, WorkCounter *counter) {
    Env *env = model->env;
    ParamValues &pv = env->pv;
    ModelData *d = model->data;
    if (pv.Presolve == 0) pv.DualReductions = 0;
    pv.KEST_PAR_PRESYMMPASSES = 0;
    Timer timer;
    timer_init_start(&timer, counter, 1);
    KSM_TRY(mip_result_set(model, nullptr));
    int s = 0;
    if (model->presolve_link.presolved == nullptr) {
        // The presolve runs with the caller's settings.
        KSM_TRY(run_with_settings(env, settings, [&] {
            return presolve_run_api(model, 1, nullptr, counter, &s);
        }));
    }
    timer_stop(&timer, counter);
    Model *pre = model->presolve_link.presolved;
    const int32_t n = d->num_vars;
    double trailing[2] = {-1.0, -1.0};
    if (presolve_outcome_report(model, s, counter)) {
        *done = 1;
        MipResult *r = model->mip_result;
        const bool with_solution = pre != nullptr && pre->mip_result != nullptr &&
                                   pre->mip_result->x != nullptr;
        if (with_solution || s == 0 || s == KSM_OPTIMAL || s == KSM_LOCALLY_OPTIMAL) {
            if (r->x == nullptr)
                r->x = static_cast<double *>(
                    env_calloc(env, size_t(n > 0 ? n : 1), sizeof(double)));
            if (r->x == nullptr) return ERR_OUT_OF_MEMORY;
            KSM_TRY(uncrush_primal(env, model->presolve_link.log,
                                   with_solution ? pre->mip_result->x : nullptr, r->x, n));
            if (!with_solution) {
                r->status = s == 0 ? KSM_OPTIMAL : s;
                model->status = r->status;
            }
            r->sol_count = 1;
        }
    } else if (pre != nullptr) {
        KSM_TRY(nl_crush_warm_start(model, counter));
        // The presolved model goes to the NL barrier without presolve; one
        // that presolve left without nonlinear parts is taken as non-convex
        // and solved without the dual form (on the model's environment,
        // for the rest of the solve).
        const bool linear = !model_is_nonlinear(pre);
        RunSettings nl = run_settings_keep();
        nl.pre.presolve = 0;
        nl.lp.method = METHOD_NL_BARRIER;
        if (linear) {
            nl.lp.non_convex = 2;
            nl.pre.pre_dual = 0;
        }
        run_settings_apply(env, &nl, nullptr);
        trail_push(trail, CONTINUOUS_STAGE_NL_PRESOLVE);
        if (linear) {
            pre->data->nonconvex_flag = d->nonconvex_flag;
        } else {
            KSM_TRY(presolved_local_mark(pre));
            // A convex nonlinear part makes the local optimum global.
            KSM_TRY(nl_presolved_convexity(model, counter));
        }
        if (!linear && pv.NonConvex != 2) {
            KSM_TRY(nl_presolved_prepare(pre, pre->data->lin.lb, pre->data->lin.ub, counter));
        }
        int sub_done = 0;
        KSM_TRY(continuous_solve(pre, settings, trail, &sub_done, barrier_work, counter));
        KSM_TRY(mip_result_from_solution_vectors(pre));
        MipResult *r = model->mip_result;
        const MipResult *pr = pre->mip_result;
        r->status = pr->status;
        r->nl_bar_iter_count = pr->nl_bar_iter_count;
        r->obj_val = pr->obj_val;
        r->obj_bound = pr->obj_bound;
        r->is_convex = pr->is_convex;
        model->status = pr->status;
        if (pr->x != nullptr) {
            r->x = static_cast<double *>(env_calloc(env, size_t(n > 0 ? n : 1), sizeof(double)));
            if (r->x == nullptr) return ERR_OUT_OF_MEMORY;
            KSM_TRY(uncrush_primal(env, model->presolve_link.log, pr->x, r->x, n));
            r->sol_count = 1;
        }
        if (pre->solution_vectors != nullptr) {
            trailing[0] = pre->solution_vectors->nl_presolved_values[0];
            trailing[1] = pre->solution_vectors->nl_presolved_values[1];
        }
        *done = 1;
    }
    if (*done && model->mip_result->x != nullptr) {
        double value = 0.0;
        KSM_TRY(solution_objective_value(model, model->mip_result->x, &value));
        model->mip_result->obj_val = d->model_sense * value;
    }
    KSM_TRY(solution_vectors_from_mip_result(model));
    model->solution_vectors->nl_presolved_values[0] = trailing[0];
    model->solution_vectors->nl_presolved_values[1] = trailing[1];
    return 0;
}

// The solve stage.
int solve_stage(Model *model, const RunSettings *settings, ContinuousTrail *trail,
                int local, int *done, double *barrier_work, WorkCounter *counter) {
    int finished = 0;
    int rc = continuous_symmetry_stage(model, settings, trail, &finished, barrier_work, counter);
    if (rc != 0 || finished) return rc;
    rc = continuous_free_rows_stage(model, settings, trail, &finished, barrier_work, counter);
    if (rc != 0 || finished) {
        if (rc == 0) *done = 1;
        return rc;
    }
    Env *env = model->env;
    if (env->pv.KEST_PAR_SOCPOUTER != 0 && model->data->num_cones > 0) {
        rc = oa_solve(model, counter);
    } else {
        switch (env->pv.Method) {
        case METHOD_NL_BARRIER: rc = nl_barrier_solve(model, counter); break;
        case METHOD_PDHG: rc = pdhg_solve_continuous(model, counter); break;
        case METHOD_BARRIER: rc = barrier_solve_direct(model, barrier_work, counter); break;
        default:
            set_model_error(model, ERR_INVALID_ARGUMENT, 0,
                            "The continuous-model driver runs the barrier, PDHG or NL barrier "
                            "method only");
            return ERR_INVALID_ARGUMENT;
        }
    }
    if (rc != 0) return rc;
    *done = 1;
    if (!local) {
        if (model->solution_vectors != nullptr) model->solution_vectors->is_convex = 1;
        if (model->solution_info != nullptr) model->solution_info->is_convex = 1;
        if (model->mip_result != nullptr) model->mip_result->is_convex = 1;
    }
    return 0;
}

// The crossover stage, the last of the chain, after the QCP duals.
int crossover_stage(Model *model, WorkCounter *counter) {
    const int s = model->status;
    const ParamValues &pv = model->env->pv;
    bool wanted = s == KSM_LOADED;
    if (!wanted) {
        // A cutoff result is no interior optimum: it is not crossed over.
        const bool stopped = s == KSM_INFEASIBLE || s == KSM_INF_OR_UNBD || s == KSM_UNBOUNDED ||
                             s == KSM_CUTOFF || s == KSM_TIME_LIMIT || s == KSM_INTERRUPTED ||
                             s == KSM_WORK_LIMIT || s == KSM_MEM_LIMIT;
        wanted = !stopped && !(s == KSM_OPTIMAL && pv.SolutionTarget >= 1) &&
                 model->simplex == nullptr;
    }
    if (!wanted || !crossover_will_run(model)) return 0;
    return crossover_optimize(model, counter);
}

}  // namespace

namespace {

// The stages of one chain on model, with QCPDual at 0 until the QCP duals
// (qcp_dual the caller's value).
int continuous_chain(Model *model, const RunSettings *settings, ContinuousTrail *trail,
                     int qcp_dual, int *done, double *barrier_work, WorkCounter *counter) {
    Env *env = model->env;
    ParamValues &pv = env->pv;
    KSM_TRY(solution_info_ensure(model));
    mip_result_free(model);
    simplex_work_free(&model->simplex);
    // A fresh SolutionVectors record; an existing one is emptied in
    // place, which is the same to every reader.
    SolutionVectors *sv = model->solution_vectors;
    if (sv != nullptr) {
        attr_unbind_results(model);
    } else {
        sv = static_cast<SolutionVectors *>(env_calloc(env, 1, sizeof(SolutionVectors)));
        model->solution_vectors = sv;
    }
    if (sv == nullptr) return ERR_OUT_OF_MEMORY;
    solution_vectors_reset(env, sv);
    sv->nl_presolved_values[0] = sv->nl_presolved_values[1] = 0.0;
    int local = use_local_nl_solve(model);
    const int dual_rc = dual_form_stage(model, settings, trail, done, barrier_work, counter);
    // The alternate model data stay only while the dual form is solved,
    // also when the stage failed.
    if (!continuous_trail_has(trail, CONTINUOUS_STAGE_DUAL_FORM))
        model_data_free(env, &model->dual_data);
    KSM_TRY(dual_rc);
    if (!*done && !local) {
        int switched = 0;
        KSM_TRY(presolve_stage(model, settings, trail, done, barrier_work, &switched, counter));
        if (switched) local = 1;
    }
    if (!*done && local && !continuous_trail_has(trail, CONTINUOUS_STAGE_NL_PRESOLVE))
        KSM_TRY(nl_presolve_stage(model, settings, trail, done, barrier_work, counter));
    if (!*done) KSM_TRY(solve_stage(model, settings, trail, local, done, barrier_work, counter));

    pv.QCPDual = qcp_dual;
    if (pv.QCPDual != 0 && (model_is_pure_qcp(model) || local)) {
        // The duals are computed with the caller's settings.
        KSM_TRY(run_with_settings(env, settings,
                                  [&] { return barrier_qcp_duals(model, counter); }));
    }
    return crossover_stage(model, counter);
}

}  // namespace

int continuous_solve(Model *model, const RunSettings *settings, ContinuousTrail *trail,
                     int *done, double *barrier_work, WorkCounter *counter) {
    Env *env = model->env;
    const int qcp_dual = env->pv.QCPDual;
    // The chain runs with QCPDual at 0 until its QCP duals (on the model's
    // environment, which a callback of the solve reads).
    RunSettings run = run_settings_keep();
    run.lp.qcp_dual = 0;
    *done = 0;
    return run_with_settings(env, &run, [&] {
        const int rc =
            continuous_chain(model, settings, trail, qcp_dual, done, barrier_work, counter);
        if (*done) basis_record_free(model);
        return rc;
    });
}

namespace {

// Whether row i of the stored data has no finite side.
bool row_without_finite_side(const ModelData *d, int32_t i) {
    const char sense = model_row_stored_sense(d, i);
    const double b = d->lin.rhs[i];
    if (sense == '<') return b >= MODEL_INFINITY;
    return sense == '>' && b <= -MODEL_INFINITY;
}

// The LP of the model without its rows of no finite side, in the user's
// form (rows taken back from their stored negation), into *out.
int build_without_free_rows(Model *model, const uint8_t *dropped, Model **out) {
    Env *env = model->env;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    *out = nullptr;
    KSM_TRY(build_row_matrix(model));
    const LinearMatrix &a = d->matrix;
    const double sense = d->model_sense == -1 ? -1.0 : 1.0;
    EnvArray<double> obj, coef, rhs;
    EnvArray<int32_t> ind;
    EnvArray<size_t> beg;
    EnvArray<char> senses;
    KSM_TRY(obj.reserve(env, n > 0 ? n : 1));
    KSM_TRY(coef.reserve(env, d->num_nzs > 0 ? d->num_nzs : 1));
    KSM_TRY(ind.reserve(env, d->num_nzs > 0 ? d->num_nzs : 1));
    KSM_TRY(beg.reserve(env, int64_t(m) + 1));
    KSM_TRY(rhs.reserve(env, m > 0 ? m : 1));
    KSM_TRY(senses.reserve(env, m > 0 ? m : 1));
    for (int32_t j = 0; j < n; j++) obj[j] = sense * d->lin.obj[j];
    int32_t rows = 0;
    int64_t nz = 0;
    for (int32_t i = 0; i < m; i++) {
        if (dropped[i]) continue;
        const double s = model_row_negated(d, i) ? -1.0 : 1.0;
        beg[rows] = size_t(nz);
        for (int64_t p = a.row_beg[i]; p < a.row_end[i]; p++) {
            ind[nz] = a.row_col[p];
            coef[nz++] = s * a.row_coef[p];
        }
        senses[rows] = d->lin.sense[i];
        rhs[rows++] = s * d->lin.rhs[i];
    }
    // The copy is made silently (the model's environment, which a callback
    // reads, is silent meanwhile) and then writes as the model does.
    RunSettings shown = run_settings_keep();
    shown.job.output_flag = env->pv.OutputFlag;
    RunSettings quiet = run_settings_keep();
    quiet.job.output_flag = -1;
    Model *reduced = nullptr;
    int rc = run_with_settings(env, &quiet, [&] {
        return model_new_internal(env, &reduced, 1, d->model_name, n, obj.data(), d->lin.lb,
                                  d->lin.ub, nullptr, nullptr);
    });
    if (rc != 0) goto cleanup;
    if (rows > 0)
        KSM_TRY_GOTO(KSMXaddconstrs(reduced, rows, size_t(nz), beg.data(), ind.data(), coef.data(),
                                    senses.data(), rhs.data(), nullptr));
    KSM_TRY_GOTO(KSMsetdblattr(reduced, "ObjCon", sense * d->lin.obj_con));
    KSM_TRY_GOTO(KSMsetintattr(reduced, "ModelSense", d->model_sense == -1 ? -1 : 1));
    KSM_TRY_GOTO(model_update_apply(reduced));
    run_settings_apply(reduced->env, &shown, nullptr);
    *out = reduced;
    return 0;

cleanup:
    model_destroy(&reduced);
    return rc;
}

// The reduced model's result on the model: status, figures and, when it
// has a point, X and RC as they are, the duals of the kept rows (0 for the
// dropped ones) and the slacks of every row.
int map_back_free_rows(Model *model, const Model *reduced, const uint8_t *dropped) {
    Env *env = model->env;
    const int32_t n = model->data->num_vars, m = model->data->num_constrs;
    const SolutionVectors *rv = reduced->solution_vectors;
    KSM_TRY(solution_info_ensure(model));
    if (model->solution_vectors == nullptr) {
        model->solution_vectors = solution_vectors_new(env);
        if (model->solution_vectors == nullptr) return ERR_OUT_OF_MEMORY;
    }
    SolutionVectors *sv = model->solution_vectors;
    attr_unbind_results(model);
    solution_vectors_reset(env, sv);
    const int status = rv != nullptr ? rv->status : reduced->status;
    sv->status = status;
    model->status = status;
    if (rv != nullptr) {
        sv->obj_val = rv->obj_val;
        sv->dual_obj_val = rv->dual_obj_val;
        sv->obj_bound = rv->obj_bound;
        sv->bar_iter_count = rv->bar_iter_count;
        sv->pdhg_iter_count = rv->pdhg_iter_count;
        sv->primal_inf = rv->primal_inf;
        sv->dual_inf = rv->dual_inf;
        sv->kind = rv->kind;
        sv->is_convex = rv->is_convex;
    }
    if (rv != nullptr && rv->x != nullptr && rv->rc != nullptr &&
        (reduced->data->num_constrs == 0 || rv->pi != nullptr)) {
        int fail = 0;
        double *x = env_calloc_array<double>(env, size_t(n), &fail);
        double *rc = env_calloc_array<double>(env, size_t(n), &fail);
        double *slack = env_calloc_array<double>(env, size_t(m), &fail);
        double *pi = env_calloc_array<double>(env, size_t(m), &fail);
        if (fail != 0) {
            env_free(env, x);
            env_free(env, rc);
            env_free(env, slack);
            env_free(env, pi);
            return fail;
        }
        for (int32_t j = 0; j < n; j++) {
            x[j] = rv->x[j];
            rc[j] = rv->rc[j];
        }
        for (int32_t i = 0, k = 0; i < m; i++) pi[i] = dropped[i] ? 0.0 : rv->pi[k++];
        solution_vectors_take_arrays(env, sv, x, rc, slack, pi);
        KSM_TRY(solution_row_slacks(model, sv->x, sv->slack, 1));
    }
    attr_bind_solution_vectors(model);
    return 0;
}

}  // namespace

int continuous_free_rows_stage(Model *model, const RunSettings *settings,
                               ContinuousTrail *trail, int *finished, double *barrier_work,
                               WorkCounter *counter) {
    *finished = 0;
    Env *env = model->env;
    ParamValues &pv = env->pv;
    ModelData *d = model->data;
    if (pv.Method != METHOD_BARRIER || d->num_constrs == 0 || d->num_qnzs > 0 ||
        d->num_qconstrs > 0 || d->num_cones > 0 || d->num_gen_constrs > 0 || d->num_sos > 0 ||
        d->num_bilinear > 0 || d->num_pwl_obj_vars > 0 || d->nl.obj_size > 0 ||
        model_has_nl_constraints(model) || model->dual_data != nullptr ||
        continuous_trail_has(trail, CONTINUOUS_STAGE_FREE_ROWS))
        return 0;
    model_unscale(model, 0);
    const int32_t m = d->num_constrs;
    EnvArray<uint8_t> dropped;
    KSM_TRY(dropped.reserve_zeroed(env, m));
    int32_t count = 0;
    for (int32_t i = 0; i < m; i++)
        if (row_without_finite_side(d, i)) {
            dropped[i] = 1;
            count++;
        }
    if (count == 0) return 0;
    Model *reduced = nullptr;
    KSM_TRY(build_without_free_rows(model, dropped.data(), &reduced));
    trail_push(trail, CONTINUOUS_STAGE_FREE_ROWS);
    // The LP without the rows is solved without crossover: its interior
    // point, mapped back, is what the crossover of the model starts from.
    RunSettings no_crossover = run_settings_keep();
    no_crossover.lp.crossover = 0;
    int sub_done = 0;
    const int solved = run_with_settings(reduced->env, &no_crossover, [&] {
        return continuous_solve(reduced, settings, trail, &sub_done, barrier_work, counter);
    });
    int rc = 0;
    KSM_TRY_GOTO(solved);
    KSM_TRY_GOTO(map_back_free_rows(model, reduced, dropped.data()));
    *finished = 1;

cleanup:
    model_destroy(&reduced);
    return rc;
}

namespace {

// The solve of the symmetry-reduced LP from the aggregated start and the
// map back of its result; *finished is set once the solve succeeded.
int symmetry_reduced_solve(Model *model, Model *reduced, const RunSettings *settings,
                           ContinuousTrail *trail, int *finished, double *barrier_work,
                           WorkCounter *counter) {
    KSM_TRY(lp_warmstart_symmetry_aggregate(model, reduced));
    int sub_done = 0;
    // The reduced LP is solved without crossover: its interior point, mapped
    // back, is what the crossover of the model starts from.
    RunSettings no_crossover = run_settings_keep();
    no_crossover.lp.crossover = 0;
    const int solved = run_with_settings(reduced->env, &no_crossover, [&] {
        return continuous_solve(reduced, settings, trail, &sub_done, barrier_work, counter);
    });
    KSM_TRY(solved);
    *finished = 1;
    const SolutionVectors *rv = reduced->solution_vectors;
    if (rv != nullptr && rv->x != nullptr) return lp_symmetry_map_back(model, counter);
    if (rv != nullptr && model->solution_vectors != nullptr) {
        SolutionVectors *sv = model->solution_vectors;
        sv->status = rv->status;
        sv->bar_iter_count = rv->bar_iter_count;
        sv->pdhg_iter_count = rv->pdhg_iter_count;
        sv->obj_val = rv->obj_val;
        sv->obj_bound = rv->obj_bound;
        sv->kind = METHOD_BARRIER;
        model->status = rv->status;
        attr_bind_solution_vectors(model);
    }
    return 0;
}

}  // namespace

int continuous_symmetry_stage(Model *model, const RunSettings *settings,
                              ContinuousTrail *trail, int *finished, double *barrier_work,
                              WorkCounter *counter) {
    Env *env = model->env;
    ParamValues &pv = env->pv;
    *finished = 0;
    const int state = model->sym.state;
    if (!(pv.Symmetry != 0 || pv.KEST_PAR_PRESYMMPASSES > 0 || state != 0) || state < -2 ||
        model_qobj_kind(model) == 2 || model_is_pure_qcp(model) ||
        continuous_trail_has(trail, CONTINUOUS_STAGE_SYMMETRY))
        return 0;
    model_unscale(model, 0);
    int code = 0;
    const int r = lp_symmetry_reduce(model, &code, counter);
    if (r == KSM_TIME_LIMIT || r == KSM_INTERRUPTED || r == KSM_WORK_LIMIT || r == KSM_MEM_LIMIT) {
        lp_symmetry_drop(model);
        model->status = r;
        if (model->solution_vectors != nullptr) model->solution_vectors->status = r;
        *finished = 1;
        return 0;
    }
    // Only an exact partition is solved on the reduced model here.
    if (r != 0 || code <= 0 || model->sym.model == nullptr) {
        lp_symmetry_drop(model);
        return r;
    }
    Model *reduced = model->sym.model;
    trail_push(trail, CONTINUOUS_STAGE_SYMMETRY);
    // The reduced LP is solved with no further symmetry passes and the
    // caller's Presolve and PreDual, which stay; Symmetry and the passes
    // are put back once the reduced model is dropped (all on the model's
    // environment, which a callback of the solve reads).
    RunSettings run = run_settings_keep();
    run.pre.symmetry = pv.Symmetry;
    run.pre.presymm_passes = pv.KEST_PAR_PRESYMMPASSES > 0 ? 0 : pv.KEST_PAR_PRESYMMPASSES;
    run.pre.presolve = settings->pre.presolve;
    run.pre.pre_dual = settings->pre.pre_dual;
    RunSettings caller;
    run_settings_apply(env, &run, &caller);
    caller.pre.presolve = RUN_KEEP;
    caller.pre.pre_dual = RUN_KEEP;
    const int rc = symmetry_reduced_solve(model, reduced, settings, trail, finished, barrier_work,
                                          counter);
    lp_symmetry_drop(model);
    run_settings_apply(env, &caller, nullptr);
    return rc;
}
