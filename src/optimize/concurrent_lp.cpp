// The concurrent solve inside the LP pipeline: the methods of the method
// table (or, from a given start basis, the dual and the primal simplex) run
// on copies of the model to solve, and the winner's workspace, model data
// and statistics become that model's.
#include <cstring>

#include "kestrum_c.h"
#include "model/attr_bind.h"
#include "model/attr_table.h"
#include "model/callbacks.h"
#include "model/derived_models.h"
#include "model/dual_model_data.h"
#include "model/model.h"
#include "model/solution.h"
#include "model/warm_start.h"
#include "optimize/concurrent.h"
#include "optimize/optimize.h"
#include "optimize/run_scope.h"
#include "optimize/solver_entries.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"

namespace {

constexpr double HUGE_WORK = 1e100;

bool interior_method(int method) { return method == METHOD_BARRIER || method == METHOD_PDHG; }

// The simplex worker: builds its own dual form when the model solved is
// in dual form, then runs the simplex from its start arrays.
int lp_worker_simplex(ConcurrentWorker *w) {
    Model *wm = w->worker;
    Env *we = wm->env;
    if (w->parent->dual_data != nullptr && wm->dual_data == nullptr) {
        const double inf = we->pv.KEST_PAR_INFBOUND;
        const double pre = w->parent->env->pv.KEST_PAR_PREINFBND;
        wm->dual_data = model_data_build_dual(we, wm->data, inf, pre < inf ? pre : inf);
        if (wm->dual_data == nullptr) return ERR_OUT_OF_MEMORY;
    }
    // The network simplex of a primal worker without a start basis does
    // not exist in this build: the simplex solves the model directly.
    const int32_t n = wm->data->num_vars;
    int32_t *vbasis = w->start_basis;
    int32_t *cbasis = w->start_basis != nullptr ? w->start_basis + n : nullptr;
    double *xstart = w->start_primal;
    double *slackstart = w->start_primal != nullptr ? w->start_primal + n : nullptr;
    double *rcval = w->start_dual;
    double *pival = w->start_dual != nullptr ? w->start_dual + n : nullptr;
    return simplex_solve(wm, we->pv.Method, vbasis, cbasis, xstart, slackstart, rcval, pival,
                         &w->counter, nullptr);
}

// An interior or first-order worker (no solver in this build: the
// workers are not started; their entries report 10024).
int lp_worker_interior(ConcurrentWorker *w) {
    Model *wm = w->worker;
    Env *we = wm->env;
    const int method = we->pv.Method;
    // No symmetry passes, and the matrix kept for the crossover, for the
    // length of the run.
    RunSettings run = run_settings_keep();
    run.pre.presymm_passes = 0;
    if (method == METHOD_PDHG) {
        if (we->pv.Presolve != 0 && we->pv.PreDual == 1) return lp_optimize(wm, &w->counter);
        run.lp.pdhg_save_matrix =
            w->parent->optimize.keep_matrix ? 1 : we->pv.KEST_PAR_PDHGSAVEMATRIX;
        return run_with_settings(we, &run, [&] { return pdhg_optimize(wm, &w->counter); });
    }
    run.lp.bar_save_matrix = 1;
    return run_with_settings(we, &run, [&] { return barrier_optimize(wm, &w->counter); });
}

// Run-level state of concurrent_lp_optimize.
struct LpRun {
    Model *caller;
    Model *solve;
    Env *env;
    WorkCounter *counter;
    ConcurrentWorker workers[CONCURRENT_MAX_WORKERS];
    Mutex *mutex;
    int32_t stop_flag;
    int count;
    int row;
    int budget;
    int preferred;
    int deterministic;
    int with_basis;
    double start_time;
};

template <typename T>
T *copy_array(Env *env, const T *source, size_t count) {
    if (source == nullptr) return nullptr;
    T *copy = static_cast<T *>(env_malloc(env, sizeof(T) * (count > 0 ? count : 1)));
    if (copy != nullptr && count > 0) std::memcpy(copy, source, sizeof(T) * count);
    return copy;
}

// A basis in the workspace's convention (basis positions, and the wide-range
// variants -4 to -6 of the nonbasic codes) in the convention of VBasis and
// CBasis (0 basic, -1 lower, -2 upper, -3 superbasic); null when memory runs
// out.
int *host_basis(Env *env, const int32_t *basis, size_t size) {
    int *out = static_cast<int *>(env_malloc(env, sizeof(int) * (size > 0 ? size : 1)));
    if (out == nullptr) return nullptr;
    for (size_t i = 0; i < size; i++) {
        const int32_t s = basis[i];
        out[i] = s >= 0 ? 0 : s < NONBASIC_FREE ? s + NONBASIC_WIDE_SHIFT : s;
    }
    return out;
}

// *slot: a copy of the start array source of count entries.  0 or 10001.
template <typename T>
int copy_start(Env *env, T **slot, const T *source, size_t count) {
    *slot = copy_array(env, source, count);
    return *slot != nullptr ? 0 : ERR_OUT_OF_MEMORY;
}

// The dual worker's start from the given basis with the given norms (which
// its settings keep exact): the basis and norms are stored on its model.
int lp_worker_norm_start(Env *env, Model *wm, const int32_t *basis, int32_t n, int32_t m,
                         const double *norms_a, const double *norms_b) {
    int *statuses = host_basis(env, basis, size_t(n) + size_t(m));
    const int rc =
        statuses != nullptr ? basis_set_arrays(wm, statuses, statuses + n) : ERR_OUT_OF_MEMORY;
    env_free(env, statuses);
    KSM_TRY(rc);
    if (n > 0) KSM_TRY(basis_dual_norms_set(wm, 0, n, nullptr, norms_a, 0));
    if (m > 0) KSM_TRY(basis_dual_norms_set(wm, 0, m, nullptr, norms_b, 1));
    return model_update_apply(wm);
}

// The settings of worker j of a run from a given basis: worker 0 the dual
// simplex (with exact norms and the pricing that keeps them when both norm
// arrays are given), worker 1 the primal simplex.
void lp_worker_given_settings(RunSettings *ws, int j, const double *norms_a,
                              const double *norms_b) {
    if (j != 0) {
        ws->lp.method = METHOD_PRIMAL;
        return;
    }
    ws->lp.method = METHOD_DUAL;
    if (norms_a != nullptr && norms_b != nullptr) {
        ws->lp.exact_norm = 1;
        ws->lp.pricing = 1;
    }
}

// The starts of worker j of a run from a given basis: worker 0 from the
// basis (with the norms when both are given) and the start values, worker 1
// from the basis.
int lp_worker_given_start(Env *env, ConcurrentWorker *w, int j, const int32_t *basis,
                          const double *pstart, const double *dstart, const double *norms_a,
                          const double *norms_b, const ModelData *data) {
    Model *wm = w->worker;
    const int32_t n = data->num_vars;
    const int32_t m = data->num_constrs;
    const size_t size = size_t(n) + size_t(m);
    if (j != 0) return copy_start(env, &w->start_basis, basis, size);
    if (norms_a != nullptr && norms_b != nullptr)
        KSM_TRY(lp_worker_norm_start(env, wm, basis, n, m, norms_a, norms_b));
    else
        KSM_TRY(copy_start(env, &w->start_basis, basis, size));
    if (pstart != nullptr) KSM_TRY(copy_start(env, &w->start_primal, pstart, size));
    if (dstart != nullptr) KSM_TRY(copy_start(env, &w->start_dual, dstart, size));
    return 0;
}

// The worker record, its model and its settings.
int lp_setup_worker(LpRun *run, int j, const int32_t *basis, const double *pstart,
                    const double *dstart, const double *norms_a, const double *norms_b,
                    int *warn_crossover) {
    Model *solve = run->solve;
    Env *env = run->env;
    ConcurrentWorker *w = &run->workers[j];
    w->from_basis = run->with_basis;
    KSM_TRY(concurrent_worker_prepare(run->workers, j, run->count, solve, run->mutex,
                                      &run->stop_flag, run->deterministic, run->counter));
    Model *wm = w->worker;
    Env *we = wm->env;
    wm->data->lp_kind = solve->data->lp_kind;
    terminate_flag_write(&we->stop.solved_elsewhere, 0);
    env_set_terminate_target(we, &we->stop.terminate_flag);
    KSM_TRY(concurrent_worker_log(env, we, j, "concurrent LP"));
    if (j == 0 && env->callbacks.callback != nullptr) KSM_TRY(callback_to_worker(env, wm));

    // The worker's settings, one record applied to its own environment
    // (the log set up above reads none of them).
    RunSettings ws = run_settings_keep();
    ws.job.threads = 1;
    if (env->pv.Method != METHOD_CONCURRENT) ws.lp.crossover_deterministic = 1;
    if (run->with_basis) {
        lp_worker_given_settings(&ws, j, norms_a, norms_b);
        run_settings_apply(we, &ws, nullptr);
        const int rc = lp_worker_given_start(env, w, j, basis, pstart, dstart, norms_a, norms_b,
                                             solve->data);
        w->method = we->pv.Method;
        return rc;
    }
    const int method = concurrent_method_row(run->row)[j];
    ws.lp.method = method;
    ws.lp.early_quit = method != run->preferred ? 1 : 0;
    const int heavy = run->budget - run->count + 1;
    if (method == METHOD_DUAL) {
        ws.job.threads = env->pv.ConcurrentMethod == 3 ? heavy : 1;
    } else if (interior_method(method)) {
        ws.job.threads = heavy;
        if (we->pv.Crossover == 0) {
            ws.lp.crossover = 1;
            *warn_crossover = 1;
        }
    } else {
        if (env->context.root_method_hint == 2) ws.lp.prim_dual_switch = 0;
    }
    run_settings_apply(we, &ws, nullptr);
    w->method = method;
    return 0;
}

// Collection: the winner among the workers, or the worker whose outcome
// is reported.  *fail receives the run's error (a worker error in a run
// with a start basis, or the error override's decision).
int lp_collect(LpRun *run, int *winner, double *earliest, int *fail) {
    Env *env = run->env;
    concurrent_join_workers(env, run->count, run->workers, run->counter);
    *fail = 0;
    *earliest = HUGE_WORK;
    int failed_worker = -1;
    for (int i = 0; i < run->count; i++) {
        const ConcurrentWorker &w = run->workers[i];
        if (w.result != 0 && run->with_basis && failed_worker < 0) failed_worker = i;
        if (w.result == 0 && w.status >= 2 && w.status <= 6 && w.finish_time < *earliest)
            *earliest = w.finish_time;
    }
    int W = -1;
    const double A = concurrent_pick_winner(env, run->count, run->workers, 0, &W);
    // Every worker's callback counters go to the host's context.
    for (int i = 0; i < run->count; i++)
        concurrent_merge_callback_counts(env->callbacks.callback_context, run->workers[i].worker);
    if (failed_worker >= 0) {
        *fail = run->workers[failed_worker].result;
        *winner = -1;
        return failed_worker;
    }
    if (!run->with_basis) *fail = concurrent_error_threshold(env, run->workers, run->count, A, &W);
    *winner = W;
    if (W >= 0 && *fail == 0) return W;
    if (run->with_basis) return W >= 0 ? W : 0;
    return concurrent_pick_fallback(env, run->workers, W, run->count, run->deterministic);
}

// The worker's results become those of the model solved: its statistics,
// its solution vectors and, when it has one, its simplex workspace with the
// model data the workspace refers to; the model takes its status.
void lp_take_worker(LpRun *run, int r) {
    Model *solve = run->solve;
    const ConcurrentWorker *w = &run->workers[r];
    Model *win = w->worker;
    if (solve->dual_data != nullptr && win->dual_data == nullptr)
        model_data_free(run->env, &solve->dual_data);
    int what = CONCURRENT_TAKE_INFO;
    if (win->solution_vectors != nullptr) what |= CONCURRENT_TAKE_VECTORS;
    if (win->simplex != nullptr) what |= CONCURRENT_TAKE_SIMPLEX | CONCURRENT_TAKE_DATA;
    concurrent_take_results(solve, win, what);
    if (solve->attr_table == nullptr) {
        attr_table_build(solve);
        concurrent_take_results(solve, win, 0);
    }
    solve->status = w->status;
}

// The reported worker's outcome when there is no usable winner.  A worker
// that ended without error (sub-optimal, at a limit, interrupted) hands
// over its solution with its status, as its method alone would leave the
// model, and its method is the one the model reports; otherwise the model
// takes its status and statistics only.
int lp_report_fallback(LpRun *run, int r) {
    Model *solve = run->solve;
    const ConcurrentWorker *w = &run->workers[r];
    Model *win = w->worker;
    if (w->result == 0 && win != nullptr &&
        (win->simplex != nullptr || win->solution_vectors != nullptr)) {
        work_counter_raise(run->counter, w->finish_work);
        simplex_work_free(&solve->simplex);
        lp_take_worker(run, r);
        if (solve->solution_info != nullptr) solve->solution_info->concurrent_win_method = w->method;
        return 0;
    }
    concurrent_report_worker(solve, w, run->counter);
    SolutionInfo *info = solve->solution_info;
    const SolutionInfo *winfo = win != nullptr ? win->solution_info : nullptr;
    if (info != nullptr && winfo != nullptr) {
        // The first-order count and the bound of the reported worker too.
        info->pdhg_iter_count = winfo->pdhg_iter_count;
        info->obj_bound = winfo->obj_bound;
    }
    return w->result;
}

// Copy-back of the winner's results into the model solved.
void lp_copy_back(LpRun *run, int winner, double earliest) {
    const double now = wall_clock();
    work_counter_raise(run->counter, run->workers[winner].finish_work);
    if (!run->with_basis) concurrent_log_spin_time(run->env, now, earliest, run->start_time);
    lp_take_worker(run, winner);
}

}  // namespace

void concurrent_lp_worker(void *arg) {
    ConcurrentWorker *w = static_cast<ConcurrentWorker *>(arg);
    Model *wm = w->worker;
    Env *we = wm->env;
    Env *penv = w->parent->env;
    TerminateFlagNode stop_node{};
    TerminateFlagNode parent_node{};
    concurrent_worker_event(w, 0);
    concurrent_worker_enter(w, &parent_node, &stop_node);
    const int method = we->pv.Method;
    int rc = interior_method(method) ? lp_worker_interior(w) : lp_worker_simplex(w);
    concurrent_worker_leave(w);
    w->result = rc;
    w->status = wm->status;

    const int err = penv->pv.KEST_PAR_CONCURRENTERROR;
    bool stop = false;
    mutex_lock(w->mutex);
    if (rc == 0) {
        const int s = w->status;
        if (err == 2 && s == KSM_MEM_LIMIT) {
            log_printf(penv, "Concurrent optimizer hit memory limit. Waiting for other threads "
                             "to terminate...\n");
        } else if (penv->pv.KEST_PAR_CONCURRENTMODE == 1) {
            stop = s == KSM_OPTIMAL;
        } else if ((s >= 2 && s <= 7) || s == 9 || s == 16 || s == 17) {
            if (method == METHOD_BARRIER && we->pv.InfUnbdInfo == 2 && s >= 3 && s <= 5) {
                const char *name = nullptr;
                status_name(s, &name);
                log_printf(penv, "InfOrUnbd info required, Barrier status %s, waiting for "
                                 "Simplex to finish\n",
                           name != nullptr ? name : "");
                log_printf(penv, "\n");
                w->status = SIMPLEX_STATUS_CONCURRENT_WAIT;
            } else {
                stop = true;
            }
        } else if (method == METHOD_BARRIER && s != KSM_INTERRUPTED &&
                   s != SIMPLEX_STATUS_CONCURRENT_WAIT) {
            // The simplex workers go on.  A simplex worker ending this way
            // prints nothing: it is reported only if no worker wins.
            const char *name = nullptr;
            status_name(s, &name);
            log_printf(penv, "Barrier returned with status %s, waiting for Simplex to finish\n",
                       name != nullptr ? name : "");
            log_printf(penv, "\n");
        }
    } else if (!w->from_basis) {
        // A run from a start basis fails with any worker error.
        stop = concurrent_error_stops_others(penv, rc);
    }
    if (stop) concurrent_mark_others(w, w->parent_method == METHOD_CONCURRENT);
    mutex_unlock(w->mutex);
    concurrent_worker_event(w, 1);
    concurrent_worker_finish(w);
}

int concurrent_lp_optimize(Model *caller, Model *solve, int preferred_method,
                           const int32_t *basis, const double *pstart, const double *dstart,
                           const double *norms_a, const double *norms_b, int *winning_method,
                           WorkCounter *counter) {
    if (winning_method != nullptr) *winning_method = -1;
    if (solve == nullptr || solve->env == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = solve->env;
    ModelData *d = solve->data;
    if (d == nullptr) return ERR_DATA_NOT_AVAILABLE;
    DriverWork dw;
    counter = driver_work_enter(env, d, counter, &dw);
    // The caller's Crossover, put back at the end (a change of it on the
    // model's environment is visible to a callback until then).
    RunSettings before = run_settings_keep();
    before.lp.crossover = env->pv.Crossover;
    const int method = env->pv.Method;

    LpRun *run = static_cast<LpRun *>(env_calloc(env, 1, sizeof(LpRun)));
    int rc = run != nullptr ? mutex_create(&run->mutex) : ERR_OUT_OF_MEMORY;
    if (rc != 0) {
        env_free(env, run);
        driver_work_leave(counter, &dw);
        return rc;
    }
    run->caller = caller;
    run->solve = solve;
    run->env = env;
    run->counter = counter;
    run->budget = get_thread_count(env);
    run->deterministic = method != METHOD_CONCURRENT ? 1 : 0;
    run->with_basis = basis != nullptr ? 1 : 0;

    bool done = false;
    if (!run->with_basis) {
        run->count = concurrent_choose_methods(env, run->budget, solve, method, preferred_method,
                                               env->pv.ConcurrentMethod,
                                               env->context.root_method_hint, 1, 1, &run->row);
        if (run->count < 2) {
            // Not concurrent: the method that remains runs alone.
            rc = concurrent_run_single(solve, concurrent_single_method(run->row), counter);
            done = true;
        } else {
            const int bias = env->pv.KEST_PAR_CONCURRENTBIAS;
            run->preferred = bias == -1  ? preferred_method
                             : bias == 2 ? METHOD_PRIMAL
                             : bias == 3 ? METHOD_BARRIER
                                         : METHOD_DUAL;
            concurrent_log_header(solve, run->deterministic, 0, run->row);
        }
    } else {
        run->count = 2;
    }
    run->start_time = wall_clock();

    int warn_crossover = 0;
    bool failed = false;
    for (int j = 0; !done && j < run->count && rc == 0; j++)
        rc = lp_setup_worker(run, j, basis, pstart, dstart, norms_a, norms_b, &warn_crossover);
    if (!done && rc == 0) {
        if (method != METHOD_CONCURRENT)
            concurrent_bias_virtual_time(env, run->count, run->workers);
        rc = concurrent_start_workers(env, run->workers, run->count, concurrent_lp_worker);
    }
    if (!done && rc == 0)
        rc = concurrent_run_first(solve, run->workers, concurrent_lp_worker, warn_crossover);
    if (!done && rc != 0) failed = true;
    if (!done && rc == 0) {
        int winner = -1;
        int fail = 0;
        double earliest = HUGE_WORK;
        const int reported = lp_collect(run, &winner, &earliest, &fail);
        if (winner < 0 || fail != 0) {
            // The reported worker's code, else the run's error.
            rc = lp_report_fallback(run, reported);
            rc = rc != 0 ? rc : fail;
            winner = -1;
        } else {
            lp_copy_back(run, winner, earliest);
            if (winning_method != nullptr) *winning_method = run->workers[winner].method;
        }
        if (solve == caller) attr_bind_solution_info(solve);
        if (caller != nullptr && caller->env != nullptr && caller->env->pv.OutputFlag >= 0)
            solve->run.runtime =
                counter->start_time >= 0.0 ? wall_clock() - counter->start_time : 0.0;
        if (!run->with_basis) {
            concurrent_log_result(solve, run->workers, winner, run->count, 0, 0, counter);
        } else if (winner >= 0) {
            static const char *const SOLVED_WITH[] = {"Solved with primal simplex\n",
                                                      "Solved with dual simplex\n",
                                                      "Solved with barrier\n"};
            const int m = run->workers[winner].method;
            if (m >= 0 && m <= 2) log_printf(env, "%s", SOLVED_WITH[m]);
            const SolutionInfo *info = solve->solution_info;
            log_printf(env, "Solved in %.0f iterations and %.2f seconds (%.2f work units)\n",
                       info != nullptr ? info->iter_count : 0.0, solve->run.runtime,
                       counter->work / WORK_UNITS_PER_REPORTED);
        }
    }
    concurrent_close_workers(solve, run->workers, run->count, &run->mutex, failed);
    env_free(env, run);
    driver_work_leave(counter, &dw);
    run_settings_apply(env, &before, nullptr);
    return rc;
}
