// Concurrent crossover (concurrent.h): up to four crossover strategies
// (Crossover 1, 3, 2 and 4) turn the model's interior solution into a
// basis at once, each on its own copy of the model with its own
// environment, under the worker, stop-flag and winner scheme of the
// concurrent LP optimizer.  The winner's basis is taken over by a dual
// simplex on the model itself.  crossover_entry chooses between it and the
// crossover of simplex/crossover.h.
#include <cstring>

#include "kestrum_c.h"
#include "model/attr_bind.h"
#include "model/model.h"
#include "model/solution.h"
#include "optimize/concurrent.h"
#include "optimize/optimize.h"
#include "optimize/run_scope.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/threads.h"
#include "simplex/crossover.h"
#include "simplex/lp_solution.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"

namespace {

// At most this many strategies run at once.
constexpr int XOVER_MAX_WORKERS = 4;
// The Crossover value of each worker, by index.
constexpr int XOVER_STRATEGY[XOVER_MAX_WORKERS] = {1, 3, 2, 4};
constexpr int XOVER_PARENT_METHOD = -1;  // parent method of a crossover job

double *copy_doubles(Env *env, const double *source, size_t count) {
    if (source == nullptr) return nullptr;
    double *copy = static_cast<double *>(env_malloc(env, sizeof(double) * (count + 1)));
    if (copy != nullptr) std::memcpy(copy, source, sizeof(double) * count);
    return copy;
}

// A deep copy of the parent's solution vectors into the worker model.
// 0 or 10001.
int copy_solution_vectors(Model *parent, Model *worker) {
    const SolutionVectors *from = parent->solution_vectors;
    if (from == nullptr) return 0;
    Env *env = worker->env;
    solution_vectors_free(worker);
    SolutionVectors *to =
        static_cast<SolutionVectors *>(env_calloc(env, 1, sizeof(SolutionVectors)));
    if (to == nullptr) return ERR_OUT_OF_MEMORY;
    *to = *from;
    to->x = to->slack = to->pi = to->rc = nullptr;
    to->extra_array = nullptr;
    const ModelData *d = parent->data;
    const size_t n = size_t(d->num_vars);
    const size_t rows = size_t(d->num_constrs) + size_t(d->num_qconstrs);
    to->x = copy_doubles(env, from->x, n);
    to->rc = copy_doubles(env, from->rc, n);
    to->slack = copy_doubles(env, from->slack, rows);
    to->pi = copy_doubles(env, from->pi, rows);
    worker->solution_vectors = to;
    if ((from->x != nullptr && to->x == nullptr) || (from->rc != nullptr && to->rc == nullptr) ||
        (from->slack != nullptr && to->slack == nullptr) ||
        (from->pi != nullptr && to->pi == nullptr))
        return ERR_OUT_OF_MEMORY;
    return 0;
}

// Statuses of a finished crossover that stop the other strategies.
bool xover_status_stops_others(int status) {
    return (status >= 2 && status <= 10) || status == 15 || status == 16;
}

// Worker body: crossover_run on the worker's copy, then the stop decision
// of the concurrent runs.
void xover_worker_run(void *arg) {
    ConcurrentWorker *w = static_cast<ConcurrentWorker *>(arg);
    Model *wm = w->worker;
    Env *penv = w->parent->env;
    TerminateFlagNode stop_node{};
    TerminateFlagNode parent_node{};
    concurrent_worker_enter(w, &parent_node, &stop_node);
    const int rc = crossover_run(wm, 0, &w->counter);
    concurrent_worker_leave(w);
    w->result = rc;
    w->status = wm->status;

    bool stop = false;
    mutex_lock(w->mutex);
    if (rc == 0) {
        if (penv->pv.KEST_PAR_CONCURRENTMODE == 1) {
            stop = w->status == KSM_OPTIMAL;
        } else if (xover_status_stops_others(w->status)) {
            stop = true;
        } else if (w->status == KSM_MEM_LIMIT) {
            if (penv->pv.KEST_PAR_CONCURRENTERROR < 2)
                stop = true;
            else
                log_printf(penv, "Concurrent optimizer hit memory limit. Waiting for other "
                                 "threads to terminate...\n");
        }
    } else {
        stop = concurrent_error_stops_others(penv, rc) != 0;
    }
    if (stop) concurrent_mark_others(w, !w->deterministic || rc != 0);
    mutex_unlock(w->mutex);
    concurrent_worker_finish(w);
}

// Log of a worker other than the first: a file of its own when the
// parent asks for worker logs, else silence.
int xover_worker_log(Env *env, Env *we, int index) {
    if (env->pv.KEST_PAR_CONCURRENTLOGS == 1 && env->pv.OutputFlag > 0)
        return open_worker_log(env, we, env->pv.LogFile, index, "concurrent crossover");
    int rc = 0;
    if (we->log.log_file != nullptr) rc = log_file_open(we, "", nullptr, 0);
    RunSettings silent = run_settings_keep();
    silent.job.output_flag = -1;
    run_settings_apply(we, &silent, nullptr);
    return rc;
}

// Worker j: its copy of the model with the interior solution, its
// strategy and its threads.
int xover_setup_worker(Model *model, ConcurrentWorker *workers, int j, const CrossoverPlan *plan,
                       Mutex *mutex, int32_t *stop_flag, int deterministic,
                       const WorkCounter *counter) {
    const int count = plan->count;
    Env *env = model->env;
    KSM_TRY(concurrent_worker_prepare(workers, j, count, model, mutex, stop_flag, deterministic,
                                      counter));
    ConcurrentWorker *w = &workers[j];
    w->parent_method = XOVER_PARENT_METHOD;
    Model *wm = w->worker;
    Env *we = wm->env;
    wm->data->lp_kind = model->data->lp_kind;
    wm->status = model->status;
    terminate_flag_write(&we->stop.solved_elsewhere, 0);
    env_set_terminate_target(we, &we->stop.terminate_flag);
    KSM_TRY(copy_solution_vectors(model, wm));
    KSM_TRY(j == 0 ? concurrent_worker_log(env, we, 0, "concurrent LP") : xover_worker_log(env, we, j));

    // The worker's strategy and threads, one record applied to its own
    // environment.
    RunSettings ws = run_settings_keep();
    ws.lp.crossover = plan->strategy[j];
    ws.job.threads = plan->threads[j];
    run_settings_apply(we, &ws, nullptr);
    w->method = we->pv.Method;
    return 0;
}

// The winner's basis on the model: a dual simplex from it.
int xover_take_winner(Model *model, ConcurrentWorker *w, WorkCounter *counter) {
    Env *env = model->env;
    Model *win = w->worker;
    int32_t *vbasis = nullptr;
    int32_t *cbasis = nullptr;
    int rc = concurrent_winner_basis(model, win, &vbasis, &cbasis);
    if (rc == 0) {
        // The tolerance the winner's simplex ended with stays in force.
        if (win->simplex != nullptr) env->pv.MarkowitzTol = win->simplex->factor.markowitz_tol;
        // No output after an optimal winner, for the length of the
        // simplex (on the model's environment, which a callback of the
        // simplex reads).
        RunSettings quiet = run_settings_keep();
        quiet.job.output_flag = w->status == KSM_OPTIMAL ? -1 : env->pv.OutputFlag;
        if (w->status != KSM_OPTIMAL) log_printf(env, "\n");
        // Without a basis the dual simplex starts cold, not from an older
        // workspace of the model.
        if (vbasis == nullptr) simplex_work_free(&model->simplex);
        rc = run_with_settings(env, &quiet, [&] {
            return simplex_solve(model, METHOD_DUAL, vbasis, cbasis, nullptr, nullptr, nullptr,
                                 nullptr, counter, nullptr);
        });
    }
    env_free(env, vbasis);
    env_free(env, cbasis);
    return rc;
}

// The worker whose outcome a run without winner reports: worker 0, unless
// it was only stopped by the run's stop flag (status 11) because another
// strategy reached a limit first; then the first worker that stopped at a
// limit, so that the model reports the limit and not an interrupt nobody
// asked for.
int xover_reported_worker(const ConcurrentWorker *workers, int count) {
    if (workers[0].status != KSM_INTERRUPTED) return 0;
    for (int j = 1; j < count; j++) {
        const int s = workers[j].status;
        if ((s >= KSM_ITERATION_LIMIT && s <= KSM_SOLUTION_LIMIT) || s == KSM_WORK_LIMIT ||
            s == KSM_MEM_LIMIT || s == KSM_USER_OBJ_LIMIT)
            return j;
    }
    return 0;
}

}  // namespace

void concurrent_crossover_plan(int thread_count, int crossover_threads, CrossoverPlan *plan) {
    const int wanted = crossover_threads > 2 ? crossover_threads : 2;
    const int c = thread_count < wanted ? thread_count : wanted;
    const int count = c < 1 ? 1 : c < XOVER_MAX_WORKERS ? c : XOVER_MAX_WORKERS;
    *plan = CrossoverPlan{};
    plan->count = count;
    const int share = c / count > 0 ? c / count : 1;
    int remaining = c;
    for (int j = 0; j < count; j++) {
        int threads = share;
        if (j == count - 1 && j > 0)
            threads = remaining;
        else if (j == 2)
            threads = remaining / (count - 2);
        if (threads < 1) threads = 1;
        plan->strategy[j] = XOVER_STRATEGY[j];
        plan->threads[j] = threads;
        remaining -= threads;
    }
}

namespace {

// The outcome of the finished workers on the model: the fallback's after
// an error, the reported worker's without a winner, else the winner's
// basis finished by the dual simplex.
int xover_outcome(Model *model, ConcurrentWorker *workers, int count, int deterministic,
                  WorkCounter *counter) {
    Env *env = model->env;
    int winner = -1;
    const int decided = concurrent_collect_results(env, count, workers, &winner, counter);
    if (decided != 0) {
        const int r = concurrent_pick_fallback(env, workers, winner, count, deterministic);
        work_counter_raise(counter, workers[r].finish_work);
        simplex_work_free(&model->simplex);
        model->status = workers[r].status;
        return workers[r].result;
    }
    if (winner < 0) {
        ConcurrentWorker *w = &workers[xover_reported_worker(workers, count)];
        work_counter_raise(counter, w->finish_work);
        simplex_work_free(&model->simplex);
        model->status = w->status;
        KSM_TRY(w->result);
        KSM_TRY(solution_info_ensure(model));
        if (w->worker->solution_info != nullptr)
            model->solution_info->iter_count += w->worker->solution_info->iter_count;
        return 0;
    }
    ConcurrentWorker *w = &workers[winner];
    Model *win = w->worker;
    work_counter_raise(counter, w->finish_work);
    log_printf(env, "Winner crossover method %d, concurrent spin time: %.2fs\n",
               win->env->pv.Crossover, wall_clock() - w->finish_time);
    const double iterations = win->solution_info != nullptr ? win->solution_info->iter_count : 0.0;
    const bool usable = w->status == KSM_OPTIMAL ||
                        (w->status >= 3 && w->status <= 5 && env->pv.InfUnbdInfo == 1);
    KSM_TRY(solution_info_ensure(model));
    if (!usable) {
        simplex_work_free(&model->simplex);
        // An infeasible, unbounded or cut-off verdict leaves no solution:
        // the interior point stays only in the barrier attributes.
        if (w->status >= KSM_INFEASIBLE && w->status <= KSM_CUTOFF) solution_vectors_free(model);
        model->status = w->status;
        if (win->solution_info != nullptr)
            model->solution_info->obj_bound = win->solution_info->obj_bound;
        model->solution_info->iter_count = iterations;
        return 0;
    }
    KSM_TRY(xover_take_winner(model, w, counter));
    // The winner's pivots, plus those of the clean-up.
    if (model->solution_info != nullptr) model->solution_info->iter_count += iterations;
    return 0;
}

// The workers of the plan set up, run (worker 0 on this thread) and their
// outcome taken.  *mutex is made here and left to the caller's close.
int xover_run(Model *model, ConcurrentWorker *workers, const CrossoverPlan *plan, Mutex **mutex,
              int32_t *stop_flag, int deterministic, WorkCounter *counter) {
    const int count = plan->count;
    KSM_TRY(mutex_create(mutex));
    // The copies hold the model in user form, so they take the solution
    // vectors as the model holds them.
    for (int j = 0; j < count; j++)
        KSM_TRY(xover_setup_worker(model, workers, j, plan, *mutex, stop_flag, deterministic,
                                   counter));
    KSM_TRY(concurrent_start_workers(model->env, workers, count, xover_worker_run));
    xover_worker_run(&workers[0]);
    return xover_outcome(model, workers, count, deterministic, counter);
}

}  // namespace

int concurrent_crossover(Model *model, WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr) return ERR_NULL_ARGUMENT;
    if (model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    Env *env = model->env;
    WorkCounter local{};
    if (counter == nullptr) {
        work_counter_init(&local, 1);
        counter = &local;
    }
    CrossoverPlan plan{};
    concurrent_crossover_plan(get_thread_count(env), env->pv.KEST_PAR_CROSSOVERTHREADS, &plan);
    const int count = plan.count;
    if (count < 2) {
        // Fewer than two threads: the single crossover with the automatic
        // strategy.
        // (On the model's environment, which a callback of the crossover
        // reads.)
        RunSettings automatic = run_settings_keep();
        automatic.lp.crossover = -1;
        return run_with_settings(env, &automatic, [&] { return crossover_run(model, 0, counter); });
    }
    const int deterministic = env->pv.KEST_PAR_CROSSOVERDETERMINISTIC != 0 ? 1 : 0;

    ConcurrentWorker workers[XOVER_MAX_WORKERS];
    std::memset(static_cast<void *>(workers), 0, sizeof(workers));
    int32_t stop_flag = 0;
    Mutex *mutex = nullptr;
    int rc = xover_run(model, workers, &plan, &mutex, &stop_flag, deterministic, counter);
    // The model holds a SolutionInfo after every run; the run's own code is
    // the one passed on.
    const int ensured = solution_info_ensure(model);
    rc = rc != 0 ? rc : ensured;
    if (model->solution_info != nullptr) attr_bind_solution_info(model);
    // Every worker is marked solved elsewhere and joined before the copies go.
    concurrent_close_workers(model, workers, plan.count, &mutex, true);
    return rc;
}

int crossover_entry(Model *model, int threads, WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    if (env->pv.Crossover != 5) return crossover_run(model, 0, counter);
    if (threads >= 2 && env->pv.KEST_PAR_CROSSOVERTHREADS != 1)
        return concurrent_crossover(model, counter);
    // One thread (or the single-threaded crossover forced): the automatic
    // strategy, with Crossover reading 5 again afterwards (on the model's
    // environment, which a callback of the crossover reads).
    RunSettings automatic = run_settings_keep();
    automatic.lp.crossover = -1;
    return run_with_settings(env, &automatic, [&] { return crossover_run(model, 0, counter); });
}
