// One barrier solve of a model: the model-level work around the run of the
// method (barrier/barrier_solve_loop.cpp) and the storing of its solution.
#include "barrier/barrier_solve.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "barrier/barrier_setup.h"
#include "barrier/barrier_solve_loop.h"
#include "barrier/barrier_work.h"
#include "barrier/cone_layout.h"
#include "barrier/q_factor_model.h"
#include "kestrum_c.h"
#include "model/attr_bind.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "model/model_scaling.h"
#include "model/presolve_link.h"
#include "model/solution.h"
#include "presolve/postsolve/uncrush_lp.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/run_settings.h"
#include "runtime/threads.h"
#include "runtime/work.h"

namespace {

// 2 when the objective has a term off the diagonal, 1 when all its terms
// are diagonal, 0 without quadratic terms.
int qobj_kind(const ModelData *d) {
    if (d == nullptr || d->num_qnzs <= 0) return 0;
    for (int32_t k = 0; k < d->num_qnzs; k++)
        if (d->quad.q_row[k] != d->quad.q_col[k]) return 2;
    return 1;
}

// The model's matrix arrays lent to a private copy for the solve.
struct MatrixCopy {
    ModelData *data = nullptr;
    int32_t *own_rows = nullptr;
    double *own_coef = nullptr;
};

// Lets the model data point at copies of its row indices and values.
int matrix_copy_make(Env *env, ModelData *d, MatrixCopy *mc) {
    int64_t end = 0;
    for (int32_t j = 0; j < d->num_vars; j++) {
        const int64_t e = d->matrix.col_beg[j] + d->matrix.col_len[j];
        if (e > end) end = e;
    }
    const size_t len = size_t(end > 0 ? end : 1);
    int32_t *rows = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * len));
    double *coef = static_cast<double *>(env_malloc(env, sizeof(double) * len));
    if (rows == nullptr || coef == nullptr) {
        env_free(env, rows);
        env_free(env, coef);
        return ERR_OUT_OF_MEMORY;
    }
    if (end > 0) {
        std::memcpy(rows, d->matrix.row_ind, sizeof(int32_t) * size_t(end));
        std::memcpy(coef, d->matrix.coef, sizeof(double) * size_t(end));
    }
    mc->data = d;
    mc->own_rows = d->matrix.row_ind;
    mc->own_coef = d->matrix.coef;
    d->matrix.row_ind = rows;
    d->matrix.coef = coef;
    return 0;
}

// Puts the model's own arrays back and frees the copies.
void matrix_copy_release(Env *env, MatrixCopy *mc) {
    if (mc->data == nullptr) return;
    env_free(env, mc->data->matrix.row_ind);
    env_free(env, mc->data->matrix.coef);
    mc->data->matrix.row_ind = mc->own_rows;
    mc->data->matrix.coef = mc->own_coef;
    mc->data = nullptr;
}

// Step 7 of the solve: the report of a status decided before the method
// ran.
void early_report(Model *m) {
    Env *env = m->env;
    const int status = m->status;
    if (m->solution_vectors != nullptr) m->solution_vectors->status = status;
    switch (status) {
    case KSM_TIME_LIMIT: log_printf(env, "\nTime limit reached\n"); break;
    case KSM_INTERRUPTED: break;
    case KSM_WORK_LIMIT: log_printf(env, "\nWork limit reached\n"); break;
    case KSM_MEM_LIMIT: log_printf(env, "\nMemory limit reached\n"); break;
    default:
        log_printf(env, "\n");
        log_printf(env, "Barrier solved model in 0 iterations and %.2f seconds\n", 0.0);
        if (status == KSM_UNBOUNDED) log_printf(env, "Model is unbounded\n");
        if (status == KSM_INF_OR_UNBD) log_printf(env, "Model is infeasible or unbounded\n");
        if (status == KSM_INFEASIBLE) log_printf(env, "Model is infeasible\n");
        break;
    }
}

// Step 2: a column with crossed bounds makes the model infeasible at once.
bool crossed_bounds(Model *m, const WorkCounter *counter) {
    const ModelData *d = m->data;
    bool crossed = false;
    for (int32_t j = 0; j < d->num_vars && !crossed; j++) crossed = d->lin.lb[j] > d->lin.ub[j];
    if (!crossed) return false;
    Env *env = m->env;
    log_printf(env, "Barrier solved model in 0 iterations and %.2f seconds (%.2f work units)\n",
               barrier_seconds(counter), counter->work / WORK_UNITS_PER_REPORTED);
    SolutionVectors *sv = m->solution_vectors;
    const double sense = double(d->model_sense);
    m->status = KSM_INFEASIBLE;
    sv->status = KSM_INFEASIBLE;
    sv->obj_val = sense * 1e100;
    sv->dual_obj_val = -sense * 1e100;
    sv->obj_bound = -sense * 1e100;
    sv->bar_iter_count = 0;
    sv->pdhg_iter_count = 0;
    if (m->solution_info != nullptr) m->solution_info->iter_count = 0.0;
    attr_bind_solution_vectors(m);
    log_printf(env, "Model is infeasible\n");
    return true;
}

// Step 4: the symmetry reduction of an LP, with the presolve of the reduced
// model.  0 or an error code; a limit or a presolve verdict goes to m's
// status.
int symmetry_step(Model *m, WorkCounter *counter) {
    int found = 0;
    const int r = model_hooks()->driver.lp_symmetry_reduce(m, &found, counter);
    if (r == KSM_TIME_LIMIT || r == KSM_INTERRUPTED || r == KSM_WORK_LIMIT || r == KSM_MEM_LIMIT) {
        m->status = r;
        if (m->solution_vectors != nullptr) m->solution_vectors->status = r;
        return 0;
    }
    if (r != 0) return r;
    if (found == 0 && m->sym.model != nullptr) model_destroy(&m->sym.model);
    if (m->sym.model == nullptr || m->env->pv.Presolve == 0) return 0;
    int pstatus = 0;
    KSM_TRY(model_hooks()->driver.lp_symmetry_presolve_reduced(m, 0, 0, &pstatus, counter));
    if (pstatus != 0) m->status = pstatus;
    return 0;
}

// Step 30 for a symmetry-reduced solve.
int symmetry_map_back(Model *m, BarrierWork *w, WorkCounter *counter) {
    Model *sym = m->sym.model;
    if (sym->presolve_link.presolved == nullptr) return model_hooks()->driver.lp_symmetry_map_back(m, counter);
    Env *env = sym->env;
    SolutionVectors *fresh = solution_vectors_new(env);
    if (fresh == nullptr) return ERR_OUT_OF_MEMORY;
    solution_vectors_free(sym);
    sym->solution_vectors = fresh;
    KSM_TRY(uncrush_lp_solution(sym, 0, counter));
    if (sym->solution_vectors->x != nullptr) return model_hooks()->driver.lp_symmetry_map_back(m, counter);
    // The solve ended without vectors: only its scalars go to m.
    const SolutionVectors *rs = sym->solution_vectors;
    SolutionVectors *sv = m->solution_vectors;
    m->status = sym->status;
    sv->status = sym->status;
    sv->bar_iter_count = rs->bar_iter_count;
    sv->obj_val = rs->obj_val;
    sv->dual_obj_val = rs->dual_obj_val;
    sv->obj_bound = rs->obj_bound;
    sv->is_convex = rs->is_convex;
    if (w != nullptr) {
        sv->primal_inf = w->res.pres;
        sv->dual_inf = w->res.dres;
    }
    sv->kind = SOLUTION_KIND_BARRIER;
    attr_bind_solution_vectors(m);
    return 0;
}

// The iterations of a run and the storing of their solution in the run's
// model; 0 or the first error.
int iterate_and_store(BarrierRun *run) {
    KSM_TRY(barrier_run_iterations(run));
    return barrier_store_solution(run->model, run->work);
}

}  // namespace

int barrier_solve(Model *m, BarrierWork **out_work, WorkCounter *counter) {
    if (out_work != nullptr) *out_work = nullptr;
    if (m == nullptr || m->env == nullptr || m->data == nullptr || counter == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = m->env;
    const double work0 = counter->work, seconds0 = barrier_seconds(counter);
    const int32_t sym_passes = env->pv.KEST_PAR_PRESYMMPASSES;
    // The output and the symmetry passes as they are now, which the run
    // may change in the model's own environment (a user's callback during
    // the run sees them): applied at the end, on every way out, it puts
    // them back.
    RunSettings held = run_settings_keep();
    held.job.output_flag = env->pv.OutputFlag;
    held.pre.presymm_passes = sym_passes;
    int saved_kind = -1;
    double saved_factor = WORK_NOTHING_SAVED;
    bool kind_set = false;
    BarrierWork *w = nullptr;
    Model *s = m;
    // The model the method runs on: s, or its copy in the cone layout.
    Model *t = nullptr;
    ConeLayout layout{};
    bool to_solve = false;
    MatrixCopy mc;
    int rc = 0;

    // The iterations read cones only from the cone section: a quadratic
    // constraint left in the data would be dropped, and the result would
    // belong to its linear part alone.
    if (m->data->num_qconstrs > 0) {
        set_model_error(m, ERR_NOT_SUPPORTED, 0,
                        "Barrier needs quadratic constraints in second-order cone form");
        return ERR_NOT_SUPPORTED;
    }

    if (m->solution_vectors == nullptr) {
        m->solution_vectors = solution_vectors_new(env);
        if (m->solution_vectors == nullptr) {
            rc = ERR_OUT_OF_MEMORY;
            goto cleanup;
        }
    }
    m->status = KSM_LOADED;
    m->solution_vectors->status = KSM_LOADED;

    if (crossed_bounds(m, counter)) goto cleanup;
    if (qobj_kind(m->data) == 2) KSM_TRY_GOTO(barrier_q_factor_model(m, counter));
    if ((sym_passes > 0 || m->sym.request != 0) && m->sym.request >= -2 && qobj_kind(m->data) != 2 &&
        !model_is_pure_qcp(m) && m->status == KSM_LOADED)
        KSM_TRY_GOTO(symmetry_step(m, counter));
    if (m->status != KSM_LOADED) {
        early_report(m);
        goto cleanup;
    }
    if (m->derived.q_diagonal != nullptr && qobj_kind(m->data) == 2) {
        s = m->derived.q_diagonal;
    } else if (m->sym.model != nullptr) {
        s = m->sym.model->presolve_link.presolved != nullptr ? m->sym.model->presolve_link.presolved
                                                             : m->sym.model;
        // The reduced model is not reduced again.
        RunSettings reduced = run_settings_keep();
        reduced.pre.presymm_passes = 0;
        run_settings_apply(env, &reduced, nullptr);
    }

    // A model already solved keeps its result; otherwise cones that are
    // not the column blocks the method reads make it solve a copy in that
    // layout.
    to_solve = s->solution_vectors == nullptr || s->solution_vectors->status == KSM_LOADED;
    if (to_solve) KSM_TRY_GOTO(cone_layout_make(s, &layout));
    t = layout.model != nullptr ? layout.model : s;
    {
        const ModelData *sd = t->data;
        work_counter_set_kind(env, counter, WORK_KIND_BARRIER, sd->num_vars, sd->num_constrs, sd->num_nzs,
                              &saved_kind, &saved_factor);
        kind_set = true;
    }
    KSM_TRY_GOTO(barrier_work_create(t, &w));
    {
        const int32_t save = env->pv.KEST_PAR_BARSAVEMATRIX;
        if (save == 1 || (save == -1 && s->optimize.keep_matrix != 0)) KSM_TRY_GOTO(matrix_copy_make(env, t->data, &mc));
    }
    w->run.timers[BARRIER_TIMER_SETUP].value += counter->work - work0;
    w->run.timers[BARRIER_TIMER_SETUP].seconds += barrier_seconds(counter) - seconds0;

    if (to_solve) {
        BarrierRun run{};
        run.model = t;
        run.work = w;
        run.counter = counter;
        run.last_xbasis = barrier_seconds(counter);
        rc = iterate_and_store(&run);
        if (t != s && rc == 0) {
            rc = cone_layout_results(s, &layout);
        } else if (t != s) {
            s->status = t->status;
            if (s->solution_vectors != nullptr) s->solution_vectors->status = t->status;
        }
    }

    if (rc == 0 && s != m) {
        if (s == m->derived.q_diagonal) {
            rc = barrier_q_factor_results(m);
            SolutionVectors *sv = m->solution_vectors;
            if (rc == 0) solution_undo_negation(m->data, sv->x, sv->slack, sv->rc, sv->pi);
        } else if (m->sym.model != nullptr) {
            rc = symmetry_map_back(m, w, counter);
        }
    } else if (s != m) {
        m->status = s->status;
        m->solution_vectors->status = s->status;
    }

cleanup:
    matrix_copy_release(env, &mc);
    cone_layout_free(env, &layout);
    run_settings_apply(env, &held, nullptr);
    m->sym.request = 0;
    if (m->sym.model != nullptr) model_destroy(&m->sym.model);
    env_free_clear(env, m->sym.row_cells);
    env_free_clear(env, m->sym.col_cells);
    if (m->solution_vectors != nullptr && m->solution_info != nullptr) {
        const SolutionVectors *sv = m->solution_vectors;
        m->solution_info->obj_val = m->status == KSM_CUTOFF ? sv->obj_bound : sv->obj_val;
        m->solution_info->obj_bound = sv->obj_bound;
    }
    if (out_work != nullptr)
        *out_work = w;
    else
        barrier_work_free(env, w);
    if (kind_set) work_counter_restore_kind(counter, &saved_kind, &saved_factor);
    return rc;
}

int barrier_store_solution(Model *s, BarrierWork *w) {
    if (s == nullptr || s->env == nullptr || s->data == nullptr || w == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = s->env;
    if (s->solution_vectors == nullptr) {
        s->solution_vectors = solution_vectors_new(env);
        if (s->solution_vectors == nullptr) return ERR_OUT_OF_MEMORY;
    }
    SolutionVectors *sv = s->solution_vectors;
    const Model *pre = s->presolve_link.presolved;
    // The iteration number is -1 when the run stopped before its first
    // iterate: no iteration ran and there is no point to return.
    const bool has_point = w->x != nullptr && w->iter >= 0;
    sv->bar_iter_count = w->iter > 0 ? w->iter : 0;
    sv->obj_val = w->objective.sense * w->objective.pobj;
    sv->dual_obj_val = w->objective.sense * w->objective.dobj;
    sv->obj_bound = w->objective.sense * w->best.dobj;
    sv->primal_inf = w->res.pres;
    sv->dual_inf = w->res.dres;
    sv->kind = SOLUTION_KIND_BARRIER;
    sv->status = pre != nullptr ? pre->status : s->status;
    const int32_t n = s->data->num_vars, m = s->data->num_constrs;
    // A model without columns and rows has an (empty) solution too.
    if (has_point || int64_t(n) + m == 0) {
        const size_t nn = size_t(n > 0 ? n : 1), mm = size_t(m > 0 ? m : 1);
        double *x = static_cast<double *>(env_malloc(env, sizeof(double) * nn));
        double *rc = static_cast<double *>(env_malloc(env, sizeof(double) * nn));
        double *slack = static_cast<double *>(env_malloc(env, sizeof(double) * mm));
        double *pi = static_cast<double *>(env_malloc(env, sizeof(double) * mm));
        if (x == nullptr || rc == nullptr || slack == nullptr || pi == nullptr) {
            env_free(env, x);
            env_free(env, rc);
            env_free(env, slack);
            env_free(env, pi);
            return ERR_OUT_OF_MEMORY;
        }
        solution_vectors_take_arrays(env, sv, x, rc, slack, pi);
        if (pre == nullptr) {
            for (int32_t j = 0; j < n; j++) {
                x[j] = w->x[j];
                rc[j] = w->z[j] - w->ubdual[j];
            }
            // The conversion to user space negates the duals (the stored
            // sign of the simplex's duals); the barrier's y already has the
            // user's sign, so it goes in negated and RC = c - A^T Pi holds.
            for (int32_t i = 0; i < m; i++) {
                slack[i] = w->x[n + i];
                pi[i] = -w->y[i];
            }
            model_solution_unscale(s);
        }
    }
    attr_bind_solution_vectors(s);
    return 0;
}

void barrier_log_xbasis_progress(Env *env, double *last, const WorkCounter *counter) {
    if (env == nullptr || last == nullptr) return;
    const double e = barrier_seconds(counter);
    const double d = double(env->pv.DisplayInterval > 0 ? env->pv.DisplayInterval : 1);
    if (std::floor(e / d) > std::floor(*last / d)) {
        // The line goes out with the output the crossover basis logs at;
        // the output is off again afterwards.
        RunSettings shown = run_settings_keep();
        shown.job.output_flag = env->context.xbasis_output_flag;
        run_settings_apply(env, &shown, nullptr);
        log_printf(env, "  Building initial crossover basis %33.0fs\n", e);
        *last = e;
        RunSettings quiet = run_settings_keep();
        quiet.job.output_flag = -1;
        run_settings_apply(env, &quiet, nullptr);
    }
}
