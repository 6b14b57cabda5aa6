// The presolve step of the LP pipeline and the choice of the form to solve
// (lp_presolve_step.h).
#include "optimize/lp_presolve_step.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "model/attr_bind.h"
#include "model/coef_stats.h"
#include "model/dual_model_data.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_scaling.h"
#include "model/row_matrix.h"
#include "model/solution.h"
#include "optimize/continuous_services.h"
#include "optimize/lp_prefer_dual.h"
#include "optimize/lp_symmetry_step.h"
#include "optimize/run_scope.h"
#include "optimize/solver_entries.h"
#include "pdhg/lp_symmetry.h"
#include "presolve/dependent/dependent_rows.h"
#include "presolve/driver/presolve_lp.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/threads.h"
#include "runtime/work.h"
#include "simplex/simplex_work.h"

namespace {

constexpr double INF_VALUE = 1e100;
constexpr double HUGE_BOUND = 1e11;
constexpr double HUGE_GAP = 1e4;
constexpr int METHOD_BARRIER_CODE = 2;
constexpr int METHOD_NL_BARRIER_CODE = 7;
constexpr int METHOD_PDHG_CODE = 6;

// The one call of the LP presolve loop; aggressive narrows its
// dependent-row search for barrier-type solves of large models.
int run_presolve(Model *model, WorkCounter *counter, int *verdict, int aggressive) {
    int outcome = 0;
    KSM_TRY(presolve_lp(model, counter, &outcome, aggressive));
    *verdict = outcome == PRESOLVE_OUTCOME_NOT_RUN ? LP_PRESOLVE_NOT_RUN : outcome;
    return 0;
}

void drop_presolve(Model *model) {
    model_destroy(&model->presolve_link.presolved);
    reduction_log_free(model->env, &model->presolve_link);
}

// Builds the dual form of the model data into model->dual_data (replacing
// an earlier one) with the threshold of lp_huge_bound_threshold.
int build_dual_form(Model *model, ModelData *source, Env *env) {
    const double inf = env->pv.KEST_PAR_INFBOUND;
    const double huge = std::min(inf, env->pv.KEST_PAR_PREINFBND);
    model_data_free(env, &model->dual_data);
    model->dual_data = model_data_build_dual(env, source, inf, huge);
    return model->dual_data != nullptr ? 0 : ERR_OUT_OF_MEMORY;
}

// Seconds of the run so far on the pipeline's counter.
double run_seconds(const WorkCounter *counter) {
    return counter != nullptr && counter->start_time >= 0.0 ? wall_clock() - counter->start_time
                                                            : 0.0;
}

void log_presolve_time(Model *model, WorkCounter *counter) {
    Env *env = model->env;
    // The root relaxation and the quiet sub-solves print no presolve time.
    if (env->context.root_relaxation_sense != 0 || env->context.presolve_quiet != 0) return;
    log_printf(env, "Presolve time: %.2fs\n", run_seconds(counter));
}

// One presolve run with the environment silenced; OutputFlag comes back
// right after.
int silent_presolve_step(Model *model, int *verdict, WorkCounter *counter) {
    // On the model's environment, which a callback of the presolve reads.
    RunSettings quiet = run_settings_keep();
    quiet.job.output_flag = -1;
    return run_with_settings(model->env, &quiet,
                             [&] { return lp_presolve_step(model, verdict, counter); });
}

// The presolved model data of the kept presolve, or null.
const ModelData *presolved_data(const Model *model) {
    const Model *pre = model->presolve_link.presolved;
    return pre != nullptr ? pre->data : nullptr;
}

// The dual task of the parallel presolve: a shallow copy of the model that
// shares the model data, with its own environment copy, dual form,
// presolve link and work counter.
struct DualPresolveTask {
    Model copy;
    WorkCounter counter;
    int32_t result;
    int32_t verdict;
    volatile int32_t done;
};

// The dual form of the copy's model data, presolved.
int dual_form_presolve(Model *copy, WorkCounter *counter, int *verdict) {
    KSM_TRY(build_dual_form(copy, copy->data, copy->env));
    return run_presolve(copy, counter, verdict, 0);
}

void lp_presolve_dual_task(void *arg) {
    DualPresolveTask *task = static_cast<DualPresolveTask *>(arg);
    Model *copy = &task->copy;
    RunSettings quiet = run_settings_keep();
    quiet.job.output_flag = -1;
    int verdict = 0;
    const int rc = run_with_settings(copy->env, &quiet, [&] {
        return dual_form_presolve(copy, &task->counter, &verdict);
    });
    task->result = rc;
    task->verdict = verdict;
    __atomic_store_n(&task->done, 1, __ATOMIC_RELEASE);
}

// What the copy owns at the end: its dual form, presolve link and
// environment copy, and whatever a presolve cached on it.
void free_task_copy(Model *model, DualPresolveTask *task) {
    Model *copy = &task->copy;
    Env *env = copy->env;
    if (env == nullptr) return;
    model_destroy(&copy->presolve_link.presolved);
    reduction_log_free(env, &copy->presolve_link);
    model_data_free(env, &copy->dual_data);
    if (copy->coef_stats != nullptr && copy->coef_stats != model->coef_stats)
        coef_stats_free(env, &copy->coef_stats);
    env_release(&copy->env);
}

// Ends the model with the status presolve proved.
void presolve_verdict_status(Model *model, int verdict) {
    model->status = verdict;
    SolutionInfo *info = model->solution_info;
    if (info != nullptr) {
        const double sense = model->data->model_sense;
        info->obj_val = sense * INF_VALUE;
        info->obj_bound = -sense * INF_VALUE;
        info->iter_count = 0.0;
    }
    attr_bind_solution_info(model);
}

}  // namespace

double lp_huge_bound_threshold(const Model *model) {
    const Env *env = model->env;
    const ParamValues &pv = env->pv;
    const double inf = pv.KEST_PAR_INFBOUND;
    if (pv.KEST_PAR_PREINFBND != INF_VALUE) return std::min(inf, pv.KEST_PAR_PREINFBND);
    const ModelData *d = model->data;
    const CoefStats *stats = model->coef_stats;
    if (d == nullptr || pv.NumericFocus != 0 || pv.KEST_PAR_INTBASIS > 0 || d->num_qnzs > 0 ||
        d->num_qconstrs > 0 || stats == nullptr)
        return std::min(inf, INF_VALUE);
    const double big = stats->max_bound;  // the largest finite bound
    const double rhs = stats->max_rhs;    // the largest right-hand side
    if (!(big >= HUGE_BOUND && big > HUGE_GAP * rhs)) return std::min(inf, INF_VALUE);
    // Smallest huge bound and largest other bound (lower bounds negated).
    double smallest_huge = inf;
    double largest_other = 0.0;
    for (int32_t j = 0; j < d->num_vars; j++) {
        const double values[2] = {-d->lin.lb[j], d->lin.ub[j]};
        for (double v : values) {
            const double a = std::fabs(v);
            if (a >= HUGE_BOUND) {
                if (a < smallest_huge) smallest_huge = a;
            } else if (v > largest_other) {
                largest_other = v;
            }
        }
    }
    const bool apart = smallest_huge > HUGE_GAP * std::max(largest_other, rhs);
    return std::min(inf, apart ? HUGE_BOUND : INF_VALUE);
}

int lp_presolve_step(Model *model, int *verdict, WorkCounter *counter) {
    Env *env = model->env;
    ParamValues &pv = env->pv;
    const ModelData *d = model->data;
    *verdict = 0;
    model_unscale(model, 0);
    pv.KEST_PAR_PREINFBND = lp_huge_bound_threshold(model);
    const int method = pv.Method;
    const int64_t rows = d->num_constrs;
    const bool aggressive =
        (method == METHOD_BARRIER_CODE || method == METHOD_NL_BARRIER_CODE) && pv.Presolve != 2 &&
        model->dual_data == nullptr && d->num_pwl_obj_vars == 0 &&
        (rows > 12000 || (rows > 8000 && d->num_nzs > 3000 * rows));
    int v = 0;
    KSM_TRY(run_presolve(model, counter, &v, aggressive ? 1 : 0));
    *verdict = v;
    if (v != 0) return 0;
    if (model->presolve_link.presolved != nullptr && model->sym.state == 0 &&
        pv.KEST_PAR_PRESYMMPASSES != 0 && pv.Symmetry != 0 &&
        lp_symmetry_worthwhile(model, model->presolve_link.presolved)) {
        KSM_TRY(lp_symmetry_reduce_model(model, 1, counter));
        if (model->sym.model != nullptr) {
            // The reduced original replaces the presolved model.
            drop_presolve(model);
            if (model->status > KSM_LOADED) *verdict = model->status;
        } else if (model->status > KSM_LOADED) {
            drop_presolve(model);
            *verdict = model->status;
        }
    }
    return 0;
}

int lp_presolve_parallel(Model *model, int *verdict, WorkCounter *counter) {
    Env *env = model->env;
    *verdict = 0;
    WorkCounter local;
    counter = work_counter_or_local(counter, &local);
    env->pv.KEST_PAR_PREINFBND = lp_huge_bound_threshold(model);
    model_unscale(model, 0);
    // Both threads read the model data: the row-wise copy is built before
    // the task starts so that neither writes it.
    KSM_TRY(build_row_matrix(model));
    DualPresolveTask *task = static_cast<DualPresolveTask *>(env_calloc(env, 1, sizeof(*task)));
    if (task == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    int primal = 0;
    PoolTask *thread = nullptr;
    task->copy = *model;
    Model *copy = &task->copy;
    copy->presolve_link = PresolveLink{};
    copy->dual_data = nullptr;
    copy->simplex = nullptr;
    copy->workspace_data = nullptr;
    copy->solution_info = nullptr;
    copy->solution_vectors = nullptr;
    copy->mip_result = nullptr;
    copy->basis = nullptr;
    copy->pending = nullptr;
    copy->attr_table = nullptr;
    copy->sym.model = nullptr;
    copy->sym.row_cells = nullptr;
    copy->sym.col_cells = nullptr;
    copy->mip_search = nullptr;
    copy->node_domain = nullptr;
    copy->iis_result = nullptr;
    copy->tune_result = nullptr;
    copy->child_envs.concurrent = nullptr;
    copy->child_envs.num_concurrent = 0;
    copy->child_envs.multiobj = nullptr;
    copy->child_envs.num_multiobj = 0;
    copy->optimize.async_thread = nullptr;
    copy->owns_env = 0;
    copy->env = nullptr;
    work_counter_copy(&task->counter, counter);
    KSM_TRY_GOTO(env_copy(env, &copy->env, 1));
    thread = thread_create(env, lp_presolve_dual_task, task);
    if (thread == nullptr) {
        // Without a thread only the primal form is presolved.
        task->result = ERR_OUT_OF_MEMORY;
        task->done = 1;
    }
    rc = lp_presolve_step(model, &primal, counter);
    if (thread != nullptr) {
        int64_t passes = 0;
        while (__atomic_load_n(&task->done, __ATOMIC_ACQUIRE) == 0) spin_backoff(&passes, 0);
        thread_join(env, thread);
        work_counter_raise(counter, task->counter.work);
    }
    KSM_TRY_GOTO(rc);
    if (primal == ERR_OUT_OF_MEMORY) {
        model->status = KSM_LOADED;
        KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    }
    // An abandoned presolve decides nothing: the caller goes on without it.
    if (primal != 0 && primal != LP_PRESOLVE_NOT_RUN &&
        primal != PRESOLVE_OUTCOME_STOOD_ASIDE) {
        presolve_verdict_status(model, primal);
        *verdict = primal;
        goto cleanup;
    }
    *verdict = primal;
    if (primal == 0 && task->result == 0 && task->verdict == 0 &&
        model->presolve_link.presolved != nullptr && copy->presolve_link.presolved != nullptr) {
        double bias = 0.0;
        if (lp_prefer_dual(env, model, presolved_data(model), presolved_data(copy), &bias) != 0) {
            drop_presolve(model);
            model_data_free(env, &model->dual_data);
            Model *pre = copy->presolve_link.presolved;
            pre->env = env;
            pre->links.original = model;
            model->presolve_link = copy->presolve_link;
            copy->presolve_link = PresolveLink{};
            model->dual_data = copy->dual_data;
            copy->dual_data = nullptr;
        }
    }

cleanup:
    free_task_copy(model, task);
    env_free(env, task);
    return rc;
}

int lp_presolve_choose_form(Model *model, int solve_method, int dual_allowed,
                            LpPresolveOutcome *out, WorkCounter *counter) {
    Env *env = model->env;
    ParamValues &pv = env->pv;
    const ModelData *d = model->data;
    *out = LpPresolveOutcome{};
    int rc = 0;
    int verdict = 0;
    const bool simplex_like = solve_method < 3 || solve_method == METHOD_PDHG_CODE ||
                              solve_method == METHOD_NL_BARRIER_CODE;
    // The presolve of a root relaxation solved by the simplex is silent;
    // OutputFlag is the caller's again at the end (on the model's
    // environment, which a callback of the presolve reads).
    RunSettings run = run_settings_keep();
    const bool quiet = simplex_like && pv.PreDual == -1 &&
                       env->context.root_relaxation_sense != 0 && pv.OutputFlag <= 2 &&
                       pv.Presolve <= 1;
    run.job.output_flag = quiet ? -1 : pv.OutputFlag;
    RunSettings caller;
    run_settings_apply(env, &run, &caller);
    int p = pv.PreDual;
    if (p == 2 && get_thread_count(env) == 1) p = -1;
    if (!dual_allowed || pv.DualReductions == 0 || d->num_vars == 0 || d->num_pwl_obj_vars > 0 ||
        model_is_qp(model) || d->num_qconstrs > 0)
        p = 0;
    model_data_free(env, &model->dual_data);

    if (p == 0) {
        KSM_TRY_GOTO(silent_presolve_step(model, &verdict, counter));
    } else if (p == 1) {
        model_unscale(model, 0);
        pv.KEST_PAR_PREINFBND = lp_huge_bound_threshold(model);
        KSM_TRY_GOTO(build_dual_form(model, model->data, env));
        KSM_TRY_GOTO(silent_presolve_step(model, &verdict, counter));
        out->dual_form = 1;
    } else if (p == 2) {
        KSM_TRY_GOTO(lp_presolve_parallel(model, &verdict, counter));
        out->dual_form = model->dual_data != nullptr;
    } else {
        KSM_TRY_GOTO(lp_presolve_step(model, &verdict, counter));
        const Model *pre = model->presolve_link.presolved;
        bool compare = false;
        if (verdict == 0 && pre != nullptr && model->sym.model == nullptr) {
            const double prows = pre->data->num_constrs, pcols = pre->data->num_vars;
            const int32_t state = model->sym.state;
            const bool primal_stands =
                (state == SYMMETRY_STATE_NOT_WORTHWHILE && prows < 3.5 * pcols) ||
                (state > 0 && prows < 70.0 * pcols);
            if (!primal_stands) {
                if (solve_method == METHOD_BARRIER_CODE || solve_method == METHOD_NL_BARRIER_CODE) {
                    const int choice = predual_auto_choice(pre->data);
                    if (choice == 1) {
                        // The dual form alone.
                        log_presolve_time(model, counter);
                        drop_presolve(model);
                        model_unscale(model, 0);
                        KSM_TRY_GOTO(build_dual_form(model, model->data, env));
                        KSM_TRY_GOTO(silent_presolve_step(model, &verdict, counter));
                        out->dual_form = 1;
                    }
                    compare = choice == 2;
                } else {
                    double bias = 0.0;
                    compare = lp_prefer_dual(env, model, pre->data, nullptr, &bias) != 0;
                }
            }
        }
        if (compare) {
            log_presolve_time(model, counter);
            pv.KEST_PAR_PREINFBND = lp_huge_bound_threshold(model);
            model_unscale(model, 0);
            KSM_TRY_GOTO(build_dual_form(model, model->data, env));
            const PresolveLink primal = model->presolve_link;
            model->presolve_link = PresolveLink{};
            int dual_verdict = 0;
            rc = silent_presolve_step(model, &dual_verdict, counter);
            bool keep_dual = false;
            if (rc == 0 && dual_verdict == 0 && model->presolve_link.presolved != nullptr) {
                double bias = 0.0;
                keep_dual = lp_prefer_dual(env, model, primal.presolved->data,
                                           presolved_data(model), &bias) != 0;
            }
            if (keep_dual) {
                PresolveLink dropped = primal;
                model_destroy(&dropped.presolved);
                reduction_log_free(env, &dropped);
                out->dual_form = 1;
            } else {
                drop_presolve(model);
                model_data_free(env, &model->dual_data);
                model->presolve_link = primal;
            }
            KSM_TRY_GOTO(rc);
        }
    }
    if (verdict != LP_PRESOLVE_NOT_RUN) log_presolve_time(model, counter);

cleanup:
    run_settings_apply(env, &caller, nullptr);
    // A status proved on the dual form comes from presolve already as the
    // model's own status (its exit translates it).
    if (rc != 0 || verdict == LP_PRESOLVE_NOT_RUN || !out->dual_form) {
        out->dual_form = 0;
        model_data_free(env, &model->dual_data);
    }
    out->verdict = verdict;
    out->ran = rc == 0 && verdict != LP_PRESOLVE_NOT_RUN;
    return rc;
}

int lp_barrier_or_dual(Model *model, WorkCounter *counter) {
    Env *env = model->env;
    const ParamValues &pv = env->pv;
    const bool dual_form =
        pv.Presolve != 0 && pv.PreDual != 0 && predual_auto_choice(model->data) != 0;
    // The barrier, on the dual form where it pays, with Method and PreDual
    // the caller's again afterwards (on the model's environment, which a
    // callback of the solve reads).
    RunSettings run = run_settings_keep();
    run.lp.method = METHOD_BARRIER_CODE;
    run.pre.pre_dual = dual_form ? 1 : pv.PreDual;
    return run_with_settings(env, &run, [&] {
        return dual_form ? lp_optimize(model, counter) : barrier_optimize(model, counter);
    });
}
