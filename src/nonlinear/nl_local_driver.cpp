// The local nonlinear solve entries (nl_local_driver.h): the core that
// builds the solve's record and runs the algorithm, the root entry that
// stores a SolutionVectors record, the presolved entry that stores the
// presolved model's MipResult, and their result lines.
#include "nonlinear/nl_local_driver.h"

#include <cmath>
#include <cstring>

#include "kestrum_c.h"
#include "model/attr_bind.h"
#include "model/attr_table.h"
#include "model/model.h"
#include "model/model_scaling.h"
#include "model/nlfunc.h"
#include "model/presolve_link.h"
#include "model/row_matrix.h"
#include "model/solution.h"
#include "nonlinear/nl_convexity.h"
#include "nonlinear/nl_defined.h"
#include "nonlinear/nl_evaluator.h"
#include "nonlinear/nl_solve_data.h"
#include "nonlinear/nl_start.h"
#include "nonlinear/nlbar_driver.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/run_settings.h"
#include "runtime/work.h"
#include "simplex/simplex_work.h"

namespace {

constexpr double NO_OBJECTIVE = 1e100;

// The algorithms KEST_PAR_NLPALG selects.
enum { NLP_ALG_NONE = 0, NLP_ALG_BARRIER = 1, NLP_ALG_ALTERNATIVE = 2 };

double sense_of(const Model *model) { return model->data->model_sense == -1 ? -1.0 : 1.0; }

// The R rows of the per-row results.
int64_t result_rows(const ModelData *d) {
    return int64_t(d->num_constrs) + d->num_cones + d->num_qconstrs + d->num_bilinear +
           d->num_nlfunc;
}

// What an entry changes on the model and its environment for the solve and
// puts back on every way out: the work kind, the random stream and, under
// KEST_PAR_NLPNOISE 2, OutputFlag.
struct EntryState {
    Model *model;
    WorkCounter *work;
    int saved_kind;
    double saved_factor;
    int64_t saved_seed;
    bool seeded;
    RunSettings previous;
};

void entry_begin(EntryState *st, Model *kind_model, Model *seed_model, WorkCounter *work) {
    Env *env = kind_model->env;
    const ModelData *d = kind_model->data;
    st->model = seed_model;
    st->work = work;
    st->saved_kind = -1;
    st->saved_factor = 1e101;
    if (work != nullptr)
        work_counter_set_kind(env, work, 0, d->num_vars, d->num_constrs, d->num_nzs,
                              &st->saved_kind, &st->saved_factor);
    st->seeded = env->context.sub_solve_level == 0;
    st->saved_seed = seed_model->run.seed;
    if (st->seeded) model_set_seed(seed_model, 101, nullptr);
    RunSettings run = run_settings_keep();
    if (env->pv.KEST_PAR_NLPNOISE == 2) run.job.output_flag = 1;
    run_settings_apply(env, &run, &st->previous);
}

void entry_end(EntryState *st, Env *env) {
    run_settings_apply(env, &st->previous, nullptr);
    if (st->seeded) st->model->run.seed = st->saved_seed;
    if (st->work != nullptr) work_counter_restore_kind(st->work, &st->saved_kind, &st->saved_factor);
}

// The model's last-solve time and work from the counter.
void record_time_and_work(Model *model, const WorkCounter *work) {
    if (work == nullptr) {
        model->run.runtime = 0.0;
        model->run.work = 0.0;
        return;
    }
    model->run.runtime = work->start_time >= 0.0 ? wall_clock() - work->start_time : 0.0;
    model->run.work = work->work / WORK_UNITS_PER_REPORTED;
}

// The solve's record with the evaluator of the model's function
// constraints, the column marks of quadratic rows and the defined-variable
// plan.
int solve_data_build(Model *model, NLSolveData **out, WorkCounter *work) {
    Env *env = model->env;
    ModelData *d = model->data;
    const int32_t n = d->num_vars;
    int rc = 0;
    NLSolveData *sd = env_calloc_n<NLSolveData>(env, 1);
    if (sd == nullptr) return ERR_OUT_OF_MEMORY;
    if (d->num_qconstrs > 0 && n >= 1) {
        sd->col_marks = static_cast<int64_t *>(env_malloc(env, sizeof(int64_t) * size_t(n)));
        sd->col_scratch = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(n)));
        if (sd->col_marks == nullptr || sd->col_scratch == nullptr) {
            rc = ERR_OUT_OF_MEMORY;
            goto cleanup;
        }
        for (int32_t j = 0; j < n; j++) sd->col_marks[j] = -1;
    }
    {
        const NLFuncConstrList *list = d->nl.nlfunc;
        const int32_t count = list != nullptr ? list->len : 0;
        KSM_TRY_GOTO(nl_eval_build(env, n, count, count > 0 ? list->items : nullptr, 1,
                                   &sd->evaluator));
    }
    if (d->num_nlfunc > 0 && d->nl.nlfunc_res_beg == nullptr) KSM_TRY_GOTO(build_row_matrix(model));
    if (env->pv.KEST_PAR_NLBARVARSUBST != 0 && d->num_nlfunc > 0)
        KSM_TRY_GOTO(nl_defined_plan(model, sd, work));
    *out = sd;
    return 0;
cleanup:
    nl_solve_data_free(env, &sd);
    return rc;
}

// Marks the model's result records as holding globally: IsConvex 1 where
// they exist.
void mark_convex(Model *model) {
    if (model->solution_vectors != nullptr) model->solution_vectors->is_convex = 1;
    if (model->mip_result != nullptr) model->mip_result->is_convex = 1;
}

// The final status of the core from the algorithm's.  A model that is not
// solved as a local nonlinear problem is convex (linear rows, convex
// quadratic parts under their PSD verdict), and so is a presolved model
// whose nonlinear part the convexity test accepted: its local optimum is
// global.
int32_t map_status(Model *model, int32_t status, double objective) {
    if (!use_local_nl_solve(model) || model->data->nl_convex_flag == 1) {
        mark_convex(model);
        if (status == KSM_LOCALLY_OPTIMAL) status = KSM_OPTIMAL;
        if (status == KSM_LOCALLY_INFEASIBLE) status = KSM_INFEASIBLE;
    }
    if (objective < NO_OBJECTIVE) {
        if (status == KSM_OPTIMAL && objective > model->env->pv.Cutoff)
            status = KSM_CUTOFF;
        else if (status == KSM_NUMERIC)
            status = KSM_SUBOPTIMAL;
    }
    return status;
}

// The status text of a result line; null for the statuses that print none.
const char *status_text(int status) {
    switch (status) {
    case KSM_OPTIMAL: return "Optimal solution found";
    case KSM_INFEASIBLE: return "Model is infeasible";
    case KSM_INF_OR_UNBD: return "Model is infeasible or unbounded";
    case KSM_UNBOUNDED: return "Model is unbounded\n";
    case KSM_CUTOFF: return "Objective cutoff exceeded";
    case KSM_ITERATION_LIMIT: return "Iteration limit reached";
    case KSM_TIME_LIMIT: return "Time limit reached";
    case KSM_INTERRUPTED: return "Optimization interrupted";
    case KSM_NUMERIC: return "Numerical trouble encountered";
    case KSM_SUBOPTIMAL: return "Sub-optimal termination";
    case KSM_WORK_LIMIT: return "Work limit reached";
    case KSM_MEM_LIMIT: return "Memory limit reached";
    case KSM_LOCALLY_OPTIMAL: return "First-order optimal solution";
    case KSM_LOCALLY_INFEASIBLE: return "First-order infeasible model";
    default: return nullptr;
    }
}

bool solved_status(int status) { return status == KSM_OPTIMAL || status == KSM_LOCALLY_OPTIMAL; }

// The arrays of the root entry until the SolutionVectors record takes them.
struct RootArrays {
    double *x;
    double *slack;
    double *dual;
    double *rc;
};

void root_arrays_free(Env *env, RootArrays *a) {
    env_free_clear(env, a->x);
    env_free_clear(env, a->slack);
    env_free_clear(env, a->dual);
    env_free_clear(env, a->rc);
}

// The body of nl_root_solve between the entry's changes and their undoing.
int root_solve_body(Model *model, WorkCounter *work) {
    Env *env = model->env;
    ModelData *d = model->data;
    const int32_t n = d->num_vars;
    const int64_t rows = result_rows(d);
    const int local = use_local_nl_solve(model);
    const double sigma = sense_of(model);

    solution_vectors_free(model);
    mip_result_free(model);
    simplex_work_free(&model->simplex);
    model->solution_vectors = solution_vectors_new(env);
    if (model->solution_vectors == nullptr) return ERR_OUT_OF_MEMORY;
    SolutionVectors *sv = model->solution_vectors;

    RootArrays a{};
    a.x = env_calloc_n<double>(env, n > 0 ? n : 1);
    if (!local) {
        a.slack = env_calloc_n<double>(env, rows > 0 ? rows : 1);
        a.dual = env_calloc_n<double>(env, rows > 0 ? rows : 1);
        a.rc = env_calloc_n<double>(env, n > 0 ? n : 1);
    }
    if (a.x == nullptr || (!local && (a.slack == nullptr || a.dual == nullptr || a.rc == nullptr))) {
        root_arrays_free(env, &a);
        return ERR_OUT_OF_MEMORY;
    }

    if (env->context.root_relaxation_sense != 0) {
        log_printf(env, "Root NL barrier log...\n");
        log_printf(env, "\n");
    }

    int32_t status = KSM_NUMERIC, iterations = 0;
    double objective = NO_OBJECTIVE, primal_res = NO_OBJECTIVE, dual_res = NO_OBJECTIVE;
    int rc = nl_local_solve(model, &status, a.x, a.slack, a.dual, a.rc, &iterations, &objective,
                            local ? nullptr : &primal_res, local ? nullptr : &dual_res, work);
    if (rc == NLRC_NOT_SOLVED) {
        status = KSM_NUMERIC;
        rc = 0;
    }
    if (rc != 0) {
        root_arrays_free(env, &a);
        return rc;
    }
    record_time_and_work(model, work);

    sv->obj_val = sigma * objective;
    sv->obj_bound = status == KSM_CUTOFF ? sigma * env->pv.Cutoff : -sigma * NO_OBJECTIVE;
    if (objective != NO_OBJECTIVE) {
        sv->dual_obj_val = sigma * objective;
        if (!local) {
            sv->primal_inf = primal_res;
            sv->dual_inf = dual_res;
        }
        solution_undo_negation(d, a.x, a.slack, a.rc, a.dual);
        // The barrier gives row value minus right-hand side, and multipliers
        // y of gradient + J'y = 0; a slack is the right-hand side minus the
        // row value, and a dual pi gives the reduced costs as c - A'pi.
        if (a.slack != nullptr) {
            for (int64_t i = 0; i < rows; i++) {
                a.slack[i] = -a.slack[i];
                a.dual[i] = -a.dual[i];
            }
        }
        solution_vectors_take_arrays(env, sv, a.x, a.rc, a.slack, a.dual);
    } else {
        root_arrays_free(env, &a);
    }
    sv->status = status;
    model->status = status;
    sv->bar_iter_count = iterations;
    sv->kind = SOLUTION_KIND_NL_BARRIER;

    attr_bind_solution_vectors(model);
    nl_result_log(model, env->pv.KEST_PAR_NLPALG == NLP_ALG_ALTERNATIVE ? "Ipopt" : "NL barrier",
                  status, iterations, sigma * objective);
    return 0;
}

// Loads the start vector of model into the presolved model pre as its
// PStart, and drops model's stored start.
int load_presolved_start(Model *model, Model *pre, WorkCounter *work) {
    const double *start = nullptr;
    if (start_vector_get(model, &start) != 0) return 0;
    Env *env = model->env;
    const int64_t size = int64_t(model->data->num_vars) + model->data->num_constrs;
    const int32_t np = pre->data->num_vars;
    EnvArray<double> copy, out;
    KSM_TRY(copy.reserve(env, size > 0 ? size : 1));
    KSM_TRY(out.reserve(env, np > 0 ? np : 1));
    if (size > 0) std::memcpy(copy.data(), start, sizeof(double) * size_t(size));
    if (pre->attr_table == nullptr) KSM_TRY(attr_table_build(pre));
    KSM_TRY(nl_warm_start_load(model, copy.data(), out.data(), work));
    if (np > 0) KSM_TRY(KSMsetdblattrarray(pre, "PStart", 0, np, out.data()));
    KSM_TRY(model_update_apply(pre));
    basis_record_free(model);
    return 0;
}

// The body of nl_local_solve_presolved on the presolved model pre.
int presolved_solve_body(Model *model, Model *pre, WorkCounter *work) {
    Env *penv = pre->env;
    KSM_TRY(load_presolved_start(model, pre, work));
    MipResult *r = pre->mip_result;
    if (r != nullptr) {
        const bool settled = ((r->status == KSM_OPTIMAL || r->status == KSM_LOCALLY_OPTIMAL) &&
                              r->x != nullptr) ||
                             r->status == KSM_INFEASIBLE || r->status == KSM_LOCALLY_INFEASIBLE;
        if (settled) {
            r->nl_bar_iter_count = 0;
            return 0;
        }
    } else {
        KSM_TRY(mip_result_set(pre, nullptr));
        r = pre->mip_result;
    }
    // The local-solve mark of the model holds for its presolved model, which
    // may carry a mark of its own (its PSD verdict).
    if (model->data->nonconvex_flag != 0) pre->data->nonconvex_flag = model->data->nonconvex_flag;
    const int32_t n = pre->data->num_vars;
    double *x = env_calloc_n<double>(penv, n > 0 ? n : 1);
    if (x == nullptr) return ERR_OUT_OF_MEMORY;
    int32_t status = KSM_NUMERIC, iterations = 0;
    double objective = NO_OBJECTIVE;
    int rc = nl_local_solve(pre, &status, x, nullptr, nullptr, nullptr, &iterations, &objective,
                            nullptr, nullptr, work);
    if (rc == NLRC_NOT_SOLVED) {
        status = KSM_NUMERIC;
        rc = 0;
    }
    if (rc != 0) {
        env_free(penv, x);
        return rc;
    }
    record_time_and_work(pre, work);
    r->status = status;
    r->nl_bar_iter_count = iterations;
    if (objective != NO_OBJECTIVE) {
        const double sigma = sense_of(pre);
        r->obj_val = sigma * objective;
        r->obj_bound = -sigma * NO_OBJECTIVE;
        r->sol_count = 1;
        env_free(penv, r->x);
        r->x = x;
    } else {
        env_free(penv, x);
    }
    attr_bind_mip_result(pre);
    return 0;
}

}  // namespace

int nl_local_solve(Model *model, int32_t *status, double *x, double *slack, double *dual,
                   double *rc_out, int32_t *iterations, double *objective, double *primal_residual,
                   double *dual_residual, WorkCounter *work) {
    Env *env = model->env;
    ModelData *d = model->data;
    int saved_kind = -1;
    double saved_factor = 1e101;
    if (work != nullptr)
        work_counter_set_kind(env, work, 0, d->num_vars, d->num_constrs, d->num_nzs, &saved_kind,
                              &saved_factor);
    *status = KSM_NUMERIC;
    *iterations = 0;
    *objective = NO_OBJECTIVE;
    int rc = 0;
    NLSolveData *sd = nullptr;
    if (d->num_int_vars > 0 || d->num_sos > 0) {
        rc = NLRC_NOT_SOLVED;
        goto cleanup;
    }
    KSM_TRY_GOTO(solve_data_build(model, &sd, work));
    d->nl_solve_data = sd;
    switch (env->pv.KEST_PAR_NLPALG) {
    case NLP_ALG_BARRIER:
        KSM_TRY_GOTO(nlbar_solve(model, status, x, slack, dual, rc_out, iterations, objective,
                                 primal_residual, dual_residual, work));
        break;
    case NLP_ALG_ALTERNATIVE:
        // The alternative algorithm is not part of this build: it answers
        // that it is unavailable and nothing is solved.
        (void)nlbar_alt_solve(model, status, x, slack);
        *status = KSM_NUMERIC;
        rc = NLRC_NOT_SOLVED;
        goto cleanup;
    default:
        rc = NLRC_NOT_SOLVED;
        goto cleanup;
    }
    *status = map_status(model, *status, *objective);
cleanup:
    d->nl_solve_data = nullptr;
    nl_solve_data_free(env, &sd);
    if (work != nullptr) work_counter_restore_kind(work, &saved_kind, &saved_factor);
    return rc;
}

int nl_root_solve(Model *model, WorkCounter *work) {
    if (model == nullptr || model->env == nullptr || model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    EntryState st{};
    entry_begin(&st, model, model, work);
    const int rc = root_solve_body(model, work);
    if (rc != 0 && model->solution_vectors != nullptr &&
        model->solution_vectors->status == KSM_LOADED) {
        model->solution_vectors->status = KSM_INTERRUPTED;
        model->status = KSM_INTERRUPTED;
    }
    entry_end(&st, env);
    return rc;
}

int nl_local_solve_presolved(Model *model, WorkCounter *work) {
    if (model == nullptr || model->env == nullptr || model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    Model *pre = model->presolve_link.presolved;
    if (pre == nullptr || pre->data == nullptr) {
        set_model_error(model, ERR_DATA_NOT_AVAILABLE, 0, "No presolved model to solve locally");
        return ERR_DATA_NOT_AVAILABLE;
    }
    // A convex nonlinear part makes the local optimum global.
    KSM_TRY(nl_presolved_convexity(model, work));
    Env *env = model->env;
    EntryState st{};
    entry_begin(&st, model, pre, work);
    // The warm start draws its random values from the original model's
    // stream, which the solve seeds the same way.
    const int64_t saved_seed = model->run.seed;
    if (st.seeded) model_set_seed(model, 101, nullptr);
    const int rc = presolved_solve_body(model, pre, work);
    if (st.seeded) model->run.seed = saved_seed;
    if (rc != 0 && pre->mip_result != nullptr && pre->mip_result->status == KSM_LOADED)
        pre->mip_result->status = KSM_INTERRUPTED;
    entry_end(&st, env);
    return rc;
}

void nl_result_log(Model *model, const char *name, int status, int iterations, double objective) {
    Env *env = model->env;
    log_printf(env, "\n");
    if (name != nullptr) {
        if (solved_status(status))
            log_printf(env, "%s solved model in %d iterations and %.2f seconds (%.2f work units)\n",
                       name, iterations, model->run.runtime, model->run.work);
        else
            log_printf(env, "%s performed %d iterations in %.2f seconds (%.2f work units)\n", name,
                       iterations, model->run.runtime, model->run.work);
    }
    if (const char *text = status_text(status)) log_printf(env, "%s", text);
    if (std::fabs(objective) < NO_OBJECTIVE) {
        log_printf(env, solved_status(status) ? "\n" : " - feasible solution found\n");
        log_printf(env, "Solution objective %.12e\n", objective);
    } else {
        log_printf(env, "\n");
    }
}
