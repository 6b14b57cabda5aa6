// The concurrent LP optimizer (Method 3 and 4) and the machinery the
// concurrent runs share: the method table and its choice, the worker body,
// worker setup and start, waiting, the winner rule, the error override,
// the fallback, virtual-time biasing, the exchange of results and the
// header and result lines.
#include "optimize/concurrent.h"

#include <atomic>
#include <cstring>

#include "kestrum_c.h"
#include "model/attr_bind.h"
#include "model/attr_table.h"
#include "model/callbacks.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/solution.h"
#include "model/warm_start.h"
#include "optimize/lp_prefer_dual.h"
#include "optimize/lp_status_report.h"
#include "optimize/optimize.h"
#include "optimize/run_scope.h"
#include "optimize/solver_entries.h"
#include "runtime/alloc.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "simplex/basis_products.h"
#include "simplex/crossover.h"
#include "simplex/lp_solution.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"

namespace {

// Stands for "no work value yet": the searches for the least work start from it, and a result
// equal to it means that no worker qualified.
constexpr double HUGE_WORK = 1e100;
// Half of HUGE_WORK, so that a bound still at its start value is recognised by a plain comparison
// and not by testing two doubles for equality.
constexpr double NO_WINNER_LIMIT = 5e99;

// The method table: up to four worker methods per row, -1 ends a row.
const int METHOD_TABLE[CONCURRENT_NUM_ROWS][CONCURRENT_ROW_WIDTH + 1] = {
    {2, 1, 0, -1, -1}, {2, 1, -1, -1, -1}, {2, 0, -1, -1, -1}, {0, 1, -1, -1, -1},
    {6, 1, 0, -1, -1}, {6, 1, -1, -1, -1}, {6, 0, -1, -1, -1}, {0, 1, 1, 0, -1},
};

// Indexed by the same row as METHOD_TABLE, so a new or moved row must change both tables and
// SHOWN_LOG_LINES together. The %s takes the optimizer's name, which makes these strings log
// formats.
const char *const HEADER_LINES[CONCURRENT_NUM_ROWS] = {
    "%s: primal simplex, dual simplex, and barrier\n",
    "%s: dual simplex and barrier\n",
    "%s: primal simplex and barrier\n",
    "%s: primal and dual simplex\n",
    "%s: primal simplex, dual simplex and PDHG\n",
    "%s: dual simplex and PDHG\n",
    "%s: primal simplex and PDHG\n",
    "%s: primal and dual simplex (primal and dual model)\n",
};

// Names the method in column 0 of the row, because worker 0 is the one that writes to the caller's
// log: row 0 starts with 2 and shows the barrier, rows 3 and 7 start with 0 and show primal
// simplex.
const char *const SHOWN_LOG_LINES[CONCURRENT_NUM_ROWS] = {
    "Showing barrier log only...\n", "Showing barrier log only...\n",
    "Showing barrier log only...\n", "Showing primal log only...\n",
    "Showing PDHG log only...\n",    "Showing PDHG log only...\n",
    "Showing PDHG log only...\n",    "Showing primal log only...\n",
};

// Counts up to the first -1, so row 7 gives 4 and row 3 gives 2. The row index is not checked
// here; callers pass one inside the table.
int row_length(int row) {
    int n = 0;
    while (n < CONCURRENT_ROW_WIDTH && METHOD_TABLE[row][n] >= 0) n++;
    return n;
}

bool interior_method(int method) { return method == METHOD_BARRIER || method == METHOD_PDHG; }

// The acquire load pairs with the release store in flag_store: a thread that sees the flag set
// also sees what the worker wrote before it, such as its finish time, work, result and status.
int32_t flag_load(const int32_t *flag) {
    return std::atomic_ref<int32_t>(*const_cast<int32_t *>(flag)).load(std::memory_order_acquire);
}

// Whatever the reader of the flag depends on must be written before this call, since the release
// order covers earlier writes and not later ones.
void flag_store(int32_t *flag, int32_t value) {
    std::atomic_ref<int32_t>(*flag).store(value, std::memory_order_release);
}

// Exchanges the values alone, so for pointers ownership changes sides and nothing is allocated or
// freed.
template <typename T>
void swap_fields(T &a, T &b) {
    T t = a;
    a = b;
    b = t;
}

// Statuses of a finished worker that stop the others (non-error results).
bool status_stops_others(int status) {
    // A status outside these sets, for example 12, lets the other workers run on. The memory limit
    // gets its own test in concurrent_worker_run, because the error setting decides what it does.
    return (status >= 2 && status <= 10) || status == 15 || status == 16;
}

// ---- concurrent_optimize ----

struct ConcurrentRun {
    // The record is allocated zeroed and stays at one address for the whole run, because the
    // workers keep pointers to its worker array and to its stop flag. It may be freed once their
    // threads are joined.
    Model *model;
    Env *env;
    WorkCounter *counter;
    // Worker 0 runs on the calling thread with the caller's log and callback; workers from 1 up
    // get threads of their own.
    ConcurrentWorker workers[CONCURRENT_MAX_WORKERS];
    Mutex *mutex;
    // Shared by the workers: concurrent_worker_enter puts its address on the worker's list of
    // terminate flags, so one store reaches all of them.
    int32_t stop_flag;
    int count;
    int row;
    // Used up during setup in the table plan: the first worker that takes it sets it to 1 for
    // those after it. The workers must therefore be set up in index order.
    int heavy;      // threads of the first heavy worker
    int preferred;  // the preferred method P
    int deterministic;
    int user_settings;       // workers come from the model's concurrent environments
    // Needed because environments whose method has no solver are skipped: with environments 0, 1
    // and 2, and 1 skipped, the entries are 0 and 2.
    int env_of[CONCURRENT_MAX_WORKERS];  // concurrent environment of each worker
    int interior_unset;      // k: barrier/PDHG environments without a thread count
    int required;            // S
    int budget;              // T
    int inf_unbd;
    double start_time;
};

// The plan of the run: the required threads, the budget and the
// workers.  0 or 10003 with the message set on the model.
int concurrent_plan(ConcurrentRun *run) {
    Model *model = run->model;
    Env *env = run->env;
    const int M = get_thread_count(env);
    const int N = thread_limit(env);
    const int cm = env->pv.ConcurrentMethod;
    // M is the starting value, so ConcurrentMethod values without a fixed number of methods, such
    // as -1, require no more threads than the environment already grants.
    int S = M;
    run->user_settings = model->child_envs.num_concurrent > 0 ? 1 : 0;
    run->interior_unset = 0;
    if (!run->user_settings) {
        // These choices run three methods, so at least three threads are wanted; the next group
        // runs two. With M = 1 and ConcurrentMethod 0 the requirement becomes 3.
        if (cm == 0 || cm == 4)
            S = M > 3 ? M : 3;
        else if (cm == 1 || cm == 2 || cm == 3 || cm == 5 || cm == 6)
            S = M > 2 ? M : 2;
    } else {
        // With the user's environments the requirement is the sum of what they ask for, and M does
        // not enter it.
        S = 0;
        for (int i = 0; i < model->child_envs.num_concurrent; i++) {
            Env *child = model->child_envs.concurrent[i];
            if (child == nullptr) {
                set_model_error(model, ERR_INVALID_ARGUMENT, 0, "Concurrent environment %d missing",
                                i);
                return ERR_INVALID_ARGUMENT;
            }
            // The method is checked before its availability, so a method that cannot be a worker
            // is an error and is not silently skipped.
            const int m = child->pv.Method;
            if (m != METHOD_PRIMAL && m != METHOD_DUAL && !interior_method(m)) {
                set_model_error(model, ERR_INVALID_ARGUMENT, 0,
                                "Concurrent sub-algorithm must be Primal, Dual, Barrier, or PDHG");
                return ERR_INVALID_ARGUMENT;
            }
            // Methods without a solver in this build take no threads.
            if (!concurrent_method_available(m)) continue;
            // A barrier or PDHG environment with Threads 4 adds 4. One without a count adds 1 for
            // now and is counted in interior_unset, which later shares out the spare threads.
            if (interior_method(m) && child->pv.Threads > 0) {
                S += child->pv.Threads;
            } else {
                S += 1;
                if (interior_method(m)) run->interior_unset++;
            }
        }
    }
    // The budget may grow to the requirement, but an explicit Threads value or a limit below S
    // holds it at M. With M = 1, S = 3 and no explicit Threads, T is 3 under a limit of 8 but 1
    // under a limit of 2.
    int T = S > M ? S : M;
    if (N < S || env->pv.Threads > 0) T = M;
    run->required = S;
    run->budget = T;

    if (!run->user_settings) {
        // The environment's Method serves both as the method and as the preferred one. The warning
        // argument is 1 here, so messages about ignored or reduced choices come from this call.
        run->count = concurrent_choose_methods(env, T, model, env->pv.Method, env->pv.Method, cm,
                                               env->context.root_method_hint, 0, 1, &run->row);
        // The heavy worker gets what remains after one thread for each of the others: T = 8 with
        // three workers gives 5 + 1 = 6, and 6 + 1 + 1 is 8 again. The floor of 0 keeps it at one
        // thread when the budget is short.
        run->heavy = (T - run->count > 0 ? T - run->count : 0) + 1;
        const int bias = env->pv.KEST_PAR_CONCURRENTBIAS;
        run->preferred = bias == 2 ? METHOD_PRIMAL : bias == 3 ? METHOD_BARRIER : METHOD_DUAL;
        return 0;
    }
    // A short budget is an error for the user's environments alone; the table plan above copes
    // with it by choosing a row with fewer workers.
    if (T < S) {
        return concurrent_thread_count_error(model, "LP", env->pv.Threads, N, S);
    }
    // Takes the environments in their order, up to the size of the worker array. The row of -1
    // marks that no table row describes this run.
    run->count = 0;
    run->row = -1;
    for (int i = 0; i < model->child_envs.num_concurrent && run->count < CONCURRENT_MAX_WORKERS; i++)
        if (concurrent_method_available(model->child_envs.concurrent[i]->pv.Method))
            run->env_of[run->count++] = i;
    const int k = run->interior_unset;
    // Spare threads are split evenly among the environments without a count, and the division
    // drops the rest. With T = 8, S = 3 and k = 2 each gets 5 / 2 + 1 = 3, so 7 of the 8 threads
    // are used.
    run->heavy = k > 0 && T > S ? (T - S) / k + 1 : 1;
    run->preferred = METHOD_DUAL;
    return 0;
}

// The worker record, its model and its settings.
int concurrent_setup_worker(ConcurrentRun *run, int j, int *warn_crossover) {
    // Setup goes from the model copy to its environment, then log and callback, and last the
    // settings. An error return leaves earlier workers allocated; concurrent_optimize frees them
    // through concurrent_close_workers.
    Model *model = run->model;
    Env *env = run->env;
    ConcurrentWorker *w = &run->workers[j];
    KSM_TRY(concurrent_worker_prepare(run->workers, j, run->count, model, run->mutex,
                                      &run->stop_flag, run->deterministic, run->counter));
    Model *wm = w->worker;
    // env_of translates the worker index, since skipped environments make the two numberings
    // differ.
    Env *child = run->user_settings ? model->child_envs.concurrent[run->env_of[j]] : nullptr;
    if (child != nullptr) KSM_TRY(concurrent_worker_use_env(wm, env, child));
    // Read after concurrent_worker_use_env, which releases the worker's first environment and puts
    // another in its place; a pointer taken earlier would dangle.
    Env *we = wm->env;
    concurrent_worker_detach(we);
    KSM_TRY(concurrent_worker_log(env, we, j, "concurrent LP"));
    // The callback goes to worker 0 alone, as that worker runs on the calling thread.
    if (j == 0 && env->callbacks.callback != nullptr) KSM_TRY(callback_to_worker(env, wm));

    // The worker's settings, one record applied to its own environment
    // (the log set up above reads none of them).
    RunSettings ws = run_settings_keep();
    ws.lp.crossover_deterministic = run->deterministic;
    ws.lp.inf_unbd_info = run->inf_unbd;
    ws.lp.pdhg_early_crossover = 0.0;
    int method;
    if (child != nullptr) {
        // The method comes from the user's environment. The heavy share is not reset on this path,
        // because it was computed as the share of each environment without a thread count.
        method = we->pv.Method;
        if (interior_method(method)) {
            if (we->pv.Threads <= 0) ws.job.threads = run->heavy;
        } else {
            ws.job.threads = 1;
        }
    } else {
        method = METHOD_TABLE[run->row][j];
        // The preferred method is the one worker without early quitting; the setting is 1 for
        // workers with other methods.
        ws.lp.early_quit = method != run->preferred ? 1 : 0;
        ws.lp.method = method;
        if (interior_method(method)) {
            ws.job.threads = run->heavy;
            // Spends the share, so that a later worker of the row cannot take the extra threads a
            // second time.
            run->heavy = 1;
        } else if (method == METHOD_DUAL && (run->row == 3 || run->row == 7) &&
                   run->heavy > 0) {
            // Row 3: the dual worker; row 7: the first dual worker.
            ws.job.threads = run->heavy;
            // In row 7 worker 1 is the first with the dual method and takes the share; worker 2,
            // also dual, then finds 1 here.
            run->heavy = 1;
        } else {
            ws.job.threads = 1;
        }
        // Gives primal and dual simplex both forms of the model. With four workers 0 and 1 get
        // PreDual 0, and 2 and 3 get 1. With three, worker 1 gets 0, worker 2 gets 1 and worker 0
        // keeps its setting.
        if (run->row == 7) {
            if (j == 2 || j == 3)
                ws.pre.pre_dual = 1;
            else if (j == 1 || run->count == 4)
                ws.pre.pre_dual = 0;
        }
    }
    // Crossover 0 is turned into 1 for the worker. The caller's pointer collects the fact, so one
    // warning is logged however many workers were changed.
    if (interior_method(method) && we->pv.Crossover == 0) {
        ws.lp.crossover = 1;
        *warn_crossover = 1;
    }
    if (method == METHOD_PRIMAL) {
        // Looks at the parent model's warm start, not at the worker's copy, which receives its
        // start later in concurrent_worker_warm_start.
        if (we->pv.Crossover <= 0 && warm_start_full(model)) ws.lp.crossover = 3;
        if (env->context.root_method_hint == 2) ws.lp.prim_dual_switch = 0;
    }
    // The record goes to the worker's own environment, so the caller's settings stay as they were.
    // The method is stored as well, because biasing and the result line read it from the worker.
    run_settings_apply(we, &ws, nullptr);
    w->method = method;
    return 0;
}

}  // namespace

// A return of 0 with both pointers null means that the winner has no readable basis; the error is
// kept for a failed allocation. On success the caller owns both arrays and frees them through the
// model's environment.
int concurrent_winner_basis(Model *model, Model *win, int32_t **vbasis, int32_t **cbasis) {
    Env *env = model->env;
    const ModelData *d = model->data;
    *vbasis = nullptr;
    *cbasis = nullptr;
    if (!lp_has_basis_info(win)) return 0;
    // At least one entry is requested, so that a null pointer means lack of memory even for a
    // model without variables or constraints.
    int32_t *vb = static_cast<int32_t *>(
        env_malloc(env, sizeof(int32_t) * size_t(d->num_vars > 0 ? d->num_vars : 1)));
    int32_t *cb = static_cast<int32_t *>(
        env_malloc(env, sizeof(int32_t) * size_t(d->num_constrs > 0 ? d->num_constrs : 1)));
    // The basis is read last, once both arrays are known to exist. If the read fails, the arrays
    // are dropped and the code stays 0, so the clean-up starts without a basis.
    if (vb == nullptr || cb == nullptr || lp_solution_basis(win, vb, cb) != 0) {
        const int rc = vb == nullptr || cb == nullptr ? ERR_OUT_OF_MEMORY : 0;
        env_free(env, vb);
        env_free(env, cb);
        return rc;
    }
    *vbasis = vb;
    *cbasis = cb;
    return 0;
}

namespace {

// The clean-up simplex on the parent from the winner's basis (a winner
// without a simplex workspace, or a model the exchange does not cover).
int concurrent_cleanup_simplex(ConcurrentRun *run, Model *win) {
    // Runs the dual simplex on the caller's model from the basis the winner ended with. The
    // pointers may still be null here, and the simplex then gets no starting basis.
    Model *model = run->model;
    Env *env = run->env;
    int32_t *vbasis = nullptr;
    int32_t *cbasis = nullptr;
    int rc = concurrent_winner_basis(model, win, &vbasis, &cbasis);
    if (rc == 0) {
        // The winner's pivot tolerance, and no output after an optimal
        // winner (on the model's environment, which a callback of the
        // simplex reads); both are the caller's again afterwards.
        RunSettings clean = run_settings_keep();
        // Without a simplex workspace in the winner there is no adjusted tolerance to carry over,
        // and the model's own setting is used.
        clean.lp.markowitz_tol = win->simplex != nullptr ? win->simplex->factor.markowitz_tol
                                                      : env->pv.MarkowitzTol;
        clean.job.output_flag = win->status == KSM_OPTIMAL ? -1 : env->pv.OutputFlag;
        rc = run_with_settings(env, &clean, [&] {
            return simplex_solve(model, METHOD_DUAL, vbasis, cbasis, nullptr, nullptr, nullptr,
                                 nullptr, run->counter, nullptr);
        });
    }
    // Both arrays are released before the error check, so a failed solve does not leak them.
    env_free(env, vbasis);
    env_free(env, cbasis);
    if (rc != 0) return rc;
    // The winner's iterations are added to those of the clean-up, so the reported counts cover
    // both solves.
    if (model->solution_info != nullptr && win->solution_info != nullptr) {
        model->solution_info->iter_count += win->solution_info->iter_count;
        model->solution_info->bar_iter_count += win->solution_info->bar_iter_count;
    }
    if (model->simplex != nullptr && model->simplex->stats.iterations > 0.0)
        log_printf(env, "Extra simplex iterations for concurrent cleanup: %d\n",
                   static_cast<int>(model->simplex->stats.iterations));
    return 0;
}

// A worker's result without its workspace: the model takes its status,
// statistics and solution vectors.
void concurrent_take_outcome(ConcurrentRun *run, const ConcurrentWorker *w) {
    // The model's own workspace is dropped first, since it would not belong to the status and
    // vectors taken from the worker.
    Model *model = run->model;
    simplex_work_free(&model->simplex);
    model->status = w->status;
    concurrent_take_results(model, w->worker, CONCURRENT_TAKE_INFO | CONCURRENT_TAKE_VECTORS);
}

// A worker's whole result: its simplex workspace, model data, statistics
// and solution vectors become the model's, with its status.  False when the
// worker has no workspace the exchange covers.
bool concurrent_take_workspace(ConcurrentRun *run, const ConcurrentWorker *w) {
    Model *model = run->model;
    Model *win = w->worker;
    // The tests come before the first exchange, so a false return has changed neither model and
    // the caller can still choose another way.
    if (model->data->num_pwl_obj_vars > 0 || win->simplex == nullptr || win->data == nullptr ||
        win->solution_info == nullptr)
        return false;
    concurrent_take_results(model, win,
                            CONCURRENT_TAKE_SIMPLEX | CONCURRENT_TAKE_DATA | CONCURRENT_TAKE_INFO |
                                CONCURRENT_TAKE_VECTORS);
    model->status = w->status;
    return true;
}

// The winner's result becomes the parent's.  *barrier_summary is
// set when the summary counts barrier iterations.
int concurrent_copy_back(ConcurrentRun *run, int winner, int *barrier_summary) {
    // Tries the ways of taking over a result in turn: the plain outcome for an unusable status,
    // the data without a workspace for a result that has none, the whole workspace, and at last a
    // clean-up simplex on the model.
    Model *model = run->model;
    Env *env = run->env;
    ConcurrentWorker *w = &run->workers[winner];
    Model *win = w->worker;
    const double now = wall_clock();
    // The stored basis record describes the state before the run and must not be taken for the
    // winner's.
    if (model->basis != nullptr) basis_record_invalidate(env, model->basis);
    // The run is charged with the winner's work, not with the sum over the workers.
    work_counter_raise(run->counter, w->finish_work);
    concurrent_log_spin_time(env, now, w->finish_time, run->start_time);
    const int status = w->status;
    // Statuses 3 to 5 need the full hand-over just when InfUnbdInfo is 1; with it off, status,
    // statistics and vectors are enough.
    const bool usable =
        status == KSM_OPTIMAL || (status >= 3 && status <= 5 && env->pv.InfUnbdInfo == 1);
    if (!usable) {
        concurrent_take_outcome(run, w);
        return 0;
    }
    // Taken for the user's environments or a set SolutionTarget, where a missing simplex workspace
    // is an accepted end. In other runs the same winner goes on to the clean-up simplex, which
    // produces a basis.
    if ((run->user_settings || env->pv.SolutionTarget > 0) && win->data != nullptr &&
        win->solution_vectors != nullptr && win->solution_info != nullptr &&
        win->simplex == nullptr) {
        // An interior or first-order result without a basis.
        simplex_work_free(&model->simplex);
        concurrent_take_results(
            model, win, CONCURRENT_TAKE_DATA | CONCURRENT_TAKE_INFO | CONCURRENT_TAKE_VECTORS);
        model->status = status;
        *barrier_summary = 1;
        return 0;
    }
    if (concurrent_take_workspace(run, w)) return 0;
    return concurrent_cleanup_simplex(run, win);
}

// No usable winner, or an error decides the run.  A reported
// worker that ended without error (sub-optimal, at a limit, interrupted)
// hands over its result like a winner, so that the model shows the
// solution, status and method of that worker; a failed worker gives its
// status and error code only.
int concurrent_report_fallback(ConcurrentRun *run, int winner) {
    // The winner argument may be a failed worker chosen by the error rule;
    // concurrent_pick_fallback then returns it unchanged. With -1 it looks for the worker to
    // report.
    Model *model = run->model;
    const int r =
        concurrent_pick_fallback(run->env, run->workers, winner, run->count, run->deterministic);
    const ConcurrentWorker *w = &run->workers[r];
    // A failed worker's model is not exchanged, as its contents may be incomplete. Its error code
    // becomes the code of the run.
    if (w->result != 0 || w->worker == nullptr) {
        concurrent_report_worker(model, w, run->counter);
        return w->result;
    }
    if (model->basis != nullptr) basis_record_invalidate(run->env, model->basis);
    work_counter_raise(run->counter, w->finish_work);
    if (!concurrent_take_workspace(run, w)) concurrent_take_outcome(run, w);
    // Stored here because concurrent_optimize sets the winner to -1 after this call, so
    // concurrent_log_result will not record a method. It follows the exchange, which replaces the
    // solution_info record.
    if (model->solution_info != nullptr) model->solution_info->concurrent_win_method = w->method;
    return 0;
}

}  // namespace

// ---- method table and choice ----

int concurrent_method_available(int method) {
    // A worker of a method without a solver would end with 10024, which
    // would win the error override and fail every run.
    return lp_method_has_solver(method);
}

// The row returned is part of the static table, ends with -1 and must not be freed. An index
// outside the table gives null.
const int *concurrent_method_row(int row) {
    if (row < 0 || row >= CONCURRENT_NUM_ROWS) return nullptr;
    return METHOD_TABLE[row];
}

// Returns the number of workers and writes the row. The number can be smaller than the row's
// length, in which case the first entries of the row are the ones used.
int concurrent_choose_row(Env *env, int budget, Model *model, int method, int preferred,
                          int concurrent_method, int root_hint, int no_row7, int warn, int *row) {
    int r = 1;
    int n = 1;
    const ModelData *d = model != nullptr ? model->data : nullptr;
    const int vars = d != nullptr ? d->num_vars : 0;
    const int constrs = d != nullptr ? d->num_constrs : 0;
    int cm = concurrent_method;
    // A missing model or one without data counts as 0 variables and ends here with one worker, so
    // the code below can rely on the model data. A model with 499 variables stays single, one with
    // 500 may go on.
    if (vars < 500 || budget < 2) {
        if (row != nullptr) *row = 1;
        return 1;
    }
    // The method stands for primal and dual simplex together, so it replaces whatever
    // ConcurrentMethod asked for by 3.
    if (method == METHOD_DET_CONCURRENT_SIMPLEX) {
        if (warn) {
            log_printf(env, "Warning: Method KSM_METHOD_DETERMINISTIC_CONCURRENT_SIMPLEX (5) has "
                            "been deprecated.\n");
            if (cm != -1) log_printf(env, "Warning: Ignoring non-default concurrent method %d.\n", cm);
        }
        cm = 3;
    }
    if (cm == 0) {
        // Two threads cannot carry three methods, so row 1 drops primal simplex. A budget below 2
        // has already returned.
        if (budget == 2) {
            r = 1;
            n = 2;
            if (warn) log_printf(env, "Warning: not enough threads for concurrent method %d.\n", 0);
        } else {
            r = 0;
            n = 3;
        }
    } else if (cm == -1) {
        // Without a root hint three methods need five threads, with one they need three. A budget
        // of 4 and no hint therefore gives two workers, with primal simplex as the second when it
        // is preferred and dual otherwise.
        if (budget > 4 || (budget >= 3 && root_hint > 0)) {
            r = 0;
            n = 3;
        } else {
            n = 2;
            r = preferred == METHOD_PRIMAL ? 2 : 1;
        }
    } else if (cm == 4) {
        // The same reduction as for value 0, with PDHG in the barrier's place: row 5 for two
        // threads and row 4 for more.
        if (budget == 2) {
            r = 5;
            n = 2;
            if (warn) log_printf(env, "Warning: not enough threads for concurrent method %d.\n", 4);
        } else {
            r = 4;
            n = 3;
        }
    } else if (cm == 1 || cm == 2 || cm == 5 || cm == 6) {
        // For these values the parameter is itself the row number, so the order of the table rows
        // is tied to the parameter's meaning.
        r = cm;
        n = 2;
    } else if (cm == 3) {
        r = 3;
        n = 2;
        // Row 7 also solves the dual model, so it needs a third thread, an automatic PreDual and a
        // shape that is not too tall: 1000 variables pass with 9999 constraints but not with
        // 10000. The estimate in lp_prefer_dual is run after these tests have passed.
        if (!no_row7 && budget >= 3 && env != nullptr && env->pv.PreDual == -1 &&
            10.0 * vars > double(constrs)) {
            double bias = 1.0;
            if (lp_prefer_dual(env, model, d, nullptr, &bias) != 0) {
                r = 7;
                // A budget of 3 uses the first three entries of row 7: primal, dual, and dual on
                // the dual model.
                n = budget < 4 ? budget : 4;
            }
        }
    }
    // ConcurrentMethod 7 and above: not concurrent (row 1, one worker).
    if (row != nullptr) *row = r;
    return n;
}

// A method outside the concurrent range needs one thread. Otherwise the answer is the worker count
// of the choice, made with the root hint set and without warnings, so the question leaves no trace
// in the log.
int concurrent_thread_rule(Env *env, int threads, Model *model, int method,
                           int concurrent_method) {
    if (method < METHOD_CONCURRENT || method > METHOD_DET_CONCURRENT_SIMPLEX) return 1;
    return concurrent_choose_methods(env, threads, model, method, method, concurrent_method, 1, 0,
                                     0, nullptr);
}

// Takes the row of concurrent_choose_row and removes methods without a solver. If row 0 loses its
// first method, 1 and 0 are kept; row 3 holds just these two, so the answer is row 3 with two
// workers.
int concurrent_choose_methods(Env *env, int budget, Model *model, int method, int preferred,
                              int concurrent_method, int root_hint, int no_row7, int warn,
                              int *row) {
    int r = 1;
    const int n = concurrent_choose_row(env, budget, model, method, preferred, concurrent_method,
                                        root_hint, no_row7, warn, &r);
    if (row != nullptr) *row = r;
    if (n < 2) return 1;
    // The methods of the row's first n workers that can run here.
    int kept[CONCURRENT_ROW_WIDTH];
    int count = 0;
    for (int j = 0; j < n && j < CONCURRENT_ROW_WIDTH; j++)
        if (concurrent_method_available(METHOD_TABLE[r][j])) kept[count++] = METHOD_TABLE[r][j];
    // With nothing removed the row stands, even when n is smaller than its length, as for three
    // workers in row 7.
    if (count == n) return n;
    // The row already written stays, so that concurrent_single_method can pick the remaining
    // method from it.
    if (count < 2) return 1;
    // The row whose methods are exactly the ones kept, in any order.
    for (int other = 0; other < CONCURRENT_NUM_ROWS; other++) {
        // Equal length is required, since a longer row with the same first methods would describe
        // workers that do not exist.
        if (row_length(other) != count) continue;
        // Marks the kept entries already matched, so a method that occurs twice in a row, as in
        // row 7, needs two kept entries and cannot match one of them twice.
        int used[CONCURRENT_ROW_WIDTH] = {0, 0, 0, 0};
        bool same = true;
        for (int j = 0; j < count && same; j++) {
            same = false;
            for (int i = 0; i < count; i++) {
                if (!used[i] && kept[i] == METHOD_TABLE[other][j]) {
                    used[i] = 1;
                    same = true;
                    break;
                }
            }
        }
        if (same) {
            if (row != nullptr) *row = other;
            return count;
        }
    }
    // No row describes the kept set, so the run falls back to a single method from the original
    // row.
    return 1;
}

int concurrent_run_single(Model *model, int method, WorkCounter *counter) {
    // On the model's environment, which a callback of the solve reads.
    RunSettings run = run_settings_keep();
    // The method is changed for the length of the solve by run_with_settings, so the caller's
    // Method is not lost.
    run.lp.method = method;
    const int rc = run_with_settings(model->env, &run, [&] { return lp_optimize(model, counter); });
    // The attributes must point at the solution_info record the model holds after the solve.
    attr_bind_solution_info(model);
    return rc;
}

// Takes the first entry of the row that can run: for row 1, which small models get, that is method
// 2, or 1 if 2 has no solver. A row outside the table, or one with no usable entry, gives the dual
// simplex.
int concurrent_single_method(int row) {
    if (row >= 0 && row < CONCURRENT_NUM_ROWS)
        for (int j = 0; j < row_length(row); j++)
            if (concurrent_method_available(METHOD_TABLE[row][j])) return METHOD_TABLE[row][j];
    return METHOD_DUAL;
}

// ---- worker body ----

void concurrent_mark_others(ConcurrentWorker *self, int raise_flag) {
    // Called under the run's mutex by concurrent_worker_run. The work read here becomes the limit
    // for the others, so they end at a fixed amount of work and not at a moment that depends on
    // the clock.
    const double work = self->counter.work;
    // concurrent_end_work later considers workers with this mark alone, since theirs are the ends
    // that lowered the limits.
    self->ended_run = 1;
    for (int k = 0; k < self->count; k++) {
        Model *m = self->all[k].worker;
        // Covers records whose model or environment was not set up.
        if (m == nullptr || m->env == nullptr) continue;
        terminate_flag_write(&m->env->stop.solved_elsewhere, 1);
        env_lower_vtime_limit(m->env, work);
    }
    // The flag stops the others at once. A deterministic run without an error leaves it down and
    // relies on the lowered work limits, because an immediate stop would depend on thread timing.
    if (raise_flag && self->stop_flag != nullptr)
        std::atomic_ref<int32_t>(*const_cast<int32_t *>(self->stop_flag))
            .store(1, std::memory_order_release);
}

// The parent's basis as the worker's VBasis and CBasis; a parent whose
// basis cannot be read leaves the worker without one.
static int concurrent_worker_basis(Model *parent, Model *wm, int n, int m) {
    Env *we = wm->env;
    int *vbasis = static_cast<int *>(env_malloc(we, sizeof(int) * size_t(n > 0 ? n : 1)));
    int *cbasis = static_cast<int *>(env_malloc(we, sizeof(int) * size_t(m > 0 ? m : 1)));
    int rc = 0;
    if (vbasis == nullptr || cbasis == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    // The code is still 0 here, so an unreadable basis means a start without one and not a failed
    // worker.
    if (lp_solution_basis(parent, vbasis, cbasis) != 0) goto cleanup;
    if (n > 0) KSM_TRY_GOTO(KSMsetintattrarray(wm, "VBasis", 0, n, vbasis));
    if (m > 0) KSM_TRY_GOTO(KSMsetintattrarray(wm, "CBasis", 0, m, cbasis));
    // Applied at once, because the worker's solve follows directly and has to see both arrays.
    KSM_TRY_GOTO(model_update_apply(wm));

cleanup:
    env_free(we, vbasis);
    env_free(we, cbasis);
    return rc;
}

// Copies the parent's warm start into the worker: its basis as VBasis and
// CBasis, its start vectors with their state.
static int concurrent_worker_warm_start(ConcurrentWorker *w) {
    Model *parent = w->parent;
    Model *wm = w->worker;
    // The mode is a set of bits: 1 asks for the basis, 2 for the start vectors, and 3 for both.
    const int mode = lp_warmstart_mode(wm->env, parent);
    const int n = parent->data->num_vars;
    const int m = parent->data->num_constrs;
    if (mode & 1) KSM_TRY(concurrent_worker_basis(parent, wm, n, m));
    if ((mode & 2) && parent->basis != nullptr && parent->basis->start != nullptr) {
        const BasisRecord *pb = parent->basis;
        if (n > 0) KSM_TRY(start_vectors_set(wm, 1, 0, n, nullptr, pb->start));
        // One array holds the n entries for variables and then the m for constraints. With n = 3
        // and m = 2 the constraint part is entries 3 and 4.
        if (m > 0) KSM_TRY(start_vectors_set(wm, 2, 0, m, nullptr, pb->start + n));
        // Copied after both vectors are set, so the worker ends up with the parent's state
        // whatever those calls left in it.
        if (wm->basis != nullptr) wm->basis->start_state = pb->start_state;
    }
    return 0;
}

// The body of a worker, on its own thread or, for worker 0, on the caller's. It returns nothing:
// the code and status go into the record, then the end rule is applied, and the done flag is
// raised last.
void concurrent_worker_run(void *arg) {
    ConcurrentWorker *w = static_cast<ConcurrentWorker *>(arg);
    Model *wm = w->worker;
    Env *we = wm->env;
    Env *penv = w->parent->env;
    concurrent_worker_event(w, 0);
    int rc = concurrent_worker_warm_start(w);
    // Both nodes live on this stack frame and are linked into the environment's flag list, so
    // concurrent_worker_leave must unlink them before the function returns, also after a failed
    // warm start.
    TerminateFlagNode stop_node{};
    TerminateFlagNode parent_node{};
    concurrent_worker_enter(w, &parent_node, &stop_node);
    if (rc == 0) {
        const int method = we->pv.Method;
        if (model_is_mip_like(wm) || model_has_quadratic_parts(wm) ||
            (interior_method(method) && (we->pv.Crossover == 0 || we->pv.SolutionTarget > 0)))
            rc = optimize_internal(wm, &w->counter);
        else if (w->parent_method == -1)
            rc = crossover_run(wm, 0, &w->counter);
        else
            rc = lp_optimize(wm, &w->counter);
    }
    concurrent_worker_leave(w);
    w->result = rc;
    // A MIP result carries its own status, which takes precedence over that of the model.
    w->status = wm->mip_result != nullptr ? wm->mip_result->status : wm->status;

    const int err = penv->pv.KEST_PAR_CONCURRENTERROR;
    bool stop = false;
    // The mutex lets one worker at a time judge its end and mark the others, so two workers
    // finishing together do not mix their marks and lowered limits.
    mutex_lock(w->mutex);
    if (rc == 0) {
        // In mode 1 an optimal end is the one non-error result that stops the run; an infeasible
        // or limited worker lets the others go on.
        if (penv->pv.KEST_PAR_CONCURRENTMODE == 1)
            stop = w->status == KSM_OPTIMAL;
        else if (status_stops_others(w->status))
            stop = true;
        else if (w->status == KSM_MEM_LIMIT) {
            // With an error setting below 2 the memory limit ends the run for everyone. With 2 the
            // others get the chance to finish.
            if (err < 2)
                stop = true;
            else
                log_printf(penv, "Concurrent optimizer hit memory limit. Waiting for other "
                                 "threads to terminate...\n");
        }
    } else {
        stop = concurrent_error_stops_others(penv, rc);
    }
    // An error raises the stop flag even in a deterministic run, while a normal deterministic end
    // works through the lowered limits alone.
    if (stop) concurrent_mark_others(w, !w->deterministic || rc != 0);
    mutex_unlock(w->mutex);
    concurrent_worker_event(w, 1);
    // Must stay the last step: once the done flag is up, the waiting thread reads the record and
    // goes on to join and free the worker.
    concurrent_worker_finish(w);
}

// Returns 1 when the error should end the others. Setting 2 waits after any error, setting 1 after
// any but out of memory, and other values do not wait. The waiting cases also write the log line.
int concurrent_error_stops_others(Env *penv, int rc) {
    const int err = penv->pv.KEST_PAR_CONCURRENTERROR;
    if (err == 2 || (err == 1 && rc != ERR_OUT_OF_MEMORY)) {
        log_printf(penv, "Concurrent optimizer error %d. Waiting for other threads to "
                         "terminate...\n",
                   rc);
        return 0;
    }
    return 1;
}

// The caller provides the two nodes and must keep them alive until concurrent_worker_leave. The
// role becomes 1 for the first worker and 2 for the rest.
void concurrent_worker_enter(ConcurrentWorker *worker, TerminateFlagNode *parent_node,
                             TerminateFlagNode *stop_node) {
    Env *we = worker->worker->env;
    we->context.concurrent_role = worker->index == 0 ? 1 : 2;
    // The run's stop flag, and the parent's own terminate flag so that a
    // KSMterminate on the model being optimized reaches every worker.
    env_push_terminate_flag(we, parent_node, env_terminate_target(worker->parent->env));
    env_push_terminate_flag(we, stop_node, worker->stop_flag);
}

void concurrent_worker_leave(ConcurrentWorker *worker) {
    Env *we = worker->worker->env;
    // Two pops answer the two pushes of concurrent_worker_enter; anything pushed in between must
    // be gone by now, or the wrong node would be removed.
    env_pop_terminate_flag(we);
    env_pop_terminate_flag(we);
    we->context.concurrent_role = 0;
}

void concurrent_worker_finish(ConcurrentWorker *worker) {
    worker->finish_time = wall_clock();
    worker->finish_work = worker->counter.work;
    // Last, because its release order publishes the time and work written just above to the thread
    // that waits on the flag.
    flag_store(&worker->done, 1);
}

void concurrent_worker_event(const ConcurrentWorker *worker, int finished) {
    if (worker->parent == nullptr || worker->parent->env == nullptr) return;
    const EnvTestHooks *hooks = env_test_hooks(worker->parent->env);
    if (hooks->concurrent_worker != nullptr)
        hooks->concurrent_worker(hooks->concurrent_worker_data, worker->index, worker->method,
                                 finished);
}

// The least work at which a deterministic worker ended the run, or HUGE_WORK if none did. Ends at
// work 40 and 55 give 40, and a result found at 55 no longer counts. Other runs get HUGE_WORK,
// which cuts off nothing.
double concurrent_end_work(int count, const ConcurrentWorker *workers) {
    double end = HUGE_WORK;
    for (int i = 0; i < count; i++) {
        const ConcurrentWorker &w = workers[i];
        if (!w.deterministic || !w.ended_run || w.result != 0) continue;
        // Ends that the clock or the machine decides (the time limit, an
        // interrupt, the memory limit) come at no fixed work, and a worker
        // stopped by another's end has passed that end's work.
        if (w.status == KSM_TIME_LIMIT || w.status == KSM_INTERRUPTED || w.status == KSM_MEM_LIMIT)
            continue;
        if (w.finish_work < end) end = w.finish_work;
    }
    return end;
}

// ---- waiting and results ----

double concurrent_patience(Env *env) {
    // Twelve display intervals, capped at 60 seconds but not shorter than one interval: 1 gives
    // 12, 5 gives 60 and 100 gives 100. Without an environment the interval of 5 is assumed.
    const double shown = env != nullptr ? env->pv.DisplayInterval : 5.0;
    const double longer = 12.0 * shown < 60.0 ? 12.0 * shown : 60.0;
    return shown > longer ? shown : longer;
}

void concurrent_wait_worker(Env *env, ConcurrentWorker *worker, double patience,
                            const WorkCounter *counter) {
    if (flag_load(&worker->done)) return;
    // Measured from the start of the whole run where the counter knows it, so the seconds in the
    // message are the run's and not those of this wait. A negative start time counts as unknown.
    const double start = counter != nullptr && counter->start_time >= 0.0 ? counter->start_time
                                                                           : wall_clock();
    double last_message = wall_clock() - start;
    // Limits how often the clock is read: patience 60 checks every 12000 passes. The lower bound
    // of 1 keeps the remainder below from dividing by zero for a tiny patience.
    const int64_t message_passes = int64_t(200.0 * patience) > 0 ? int64_t(200.0 * patience) : 1;
    // Spins first, then yields, then sleeps a millisecond a pass, so a short wait ends quickly and
    // a long one costs little processor time. The user's callback is polled throughout, more
    // rarely while spinning.
    for (int64_t pass = 0; !flag_load(&worker->done); pass++) {
        if (pass < SPIN_WAIT_SLEEP_FROM) {
            spin_pause(pass >= SPIN_WAIT_YIELD_FROM);
            if (pass % 10000 == 0) poll_user_callback(env, nullptr);
        } else {
            sleep_us(1000.0);
            poll_user_callback(env, nullptr);
        }
        if (pass % message_passes == 0 && pass > 0) {
            const double elapsed = wall_clock() - start;
            // The time of the last message is moved forward after it is written, so messages are
            // at least the patience apart.
            if (elapsed - last_message > patience) {
                log_printf(env, "Waiting for other threads to finish...      %6.0fs\n", elapsed);
                last_message = elapsed;
            }
        }
    }
}

// The limit is named when it is the reason: N = 4 and S = 6 add " (limit 4)". Returning the code
// lets a caller report and return in one statement.
int concurrent_thread_count_error(Model *model, const char *what, int threads, int N, int S) {
    char limit[64] = "";
    if (N < S) snprintf(limit, sizeof(limit), " (limit %d)", N);
    set_model_error(model, ERR_INVALID_ARGUMENT, 0,
                    "Insufficient total thread count for concurrent %s (\"Threads\" parameter "
                    "set to %d%s, total requested threads %d)",
                    what, threads, limit, S);
    return ERR_INVALID_ARGUMENT;
}

void concurrent_winner_take(int mode, int status, double work, int i, int *W, double *A,
                            double *B) {
    // Outside mode 1 each accepted candidate replaces the one before; concurrent_pick_winner has
    // already compared the work.
    if (mode != 1) {
        *W = i;
        *A = work;
    } else if (*B > NO_WINNER_LIMIT || status == KSM_OPTIMAL) {
        *W = i;
        *A = work;
        // B is the work of the best optimal worker. Once it is set, a result that is not optimal
        // cannot displace the winner in mode 1.
        if (status == KSM_OPTIMAL) *B = work;
    }
}

// Returns the winner's work, or HUGE_WORK with a winner of -1. Take ends of status 3 at work 10,
// optimal at 25 and optimal at 20: mode 1 moves from the first to the second to the third, while
// mode 0 keeps the first.
double concurrent_pick_winner(Env *env, int count, const ConcurrentWorker *workers,
                              int with_memory_limit, int *winner) {
    const int mode = env != nullptr ? env->pv.KEST_PAR_CONCURRENTMODE : -1;
    const int err = env != nullptr ? env->pv.KEST_PAR_CONCURRENTERROR : -1;
    // A deterministic run ended at the least work of the workers whose end
    // lowered the others' limits; a worker that finished past it did so only
    // because that end reached it late.
    const double end = concurrent_end_work(count, workers);
    double A = HUGE_WORK;
    double B = HUGE_WORK;
    int W = -1;
    for (int i = 0; i < count; i++) {
        const ConcurrentWorker &w = workers[i];
        // Failed workers are left to the error rule, and a worker that was just waiting for the
        // others has no result to offer.
        if (w.result != 0 || w.status == SIMPLEX_STATUS_CONCURRENT_WAIT) continue;
        const double work = w.finish_work;
        // A tie with the best optimal work goes to the earlier worker, as the comparison is
        // strict.
        if (!(work < B) || work > end) continue;
        const int status = w.status;
        bool candidate = false;
        bool memory = false;
        // A worker that is no cheaper than the present winner can still replace it in a mode above
        // 0, if it is optimal.
        if (A <= work) {
            candidate = mode > 0 && status == KSM_OPTIMAL;
        } else if (with_memory_limit && status == KSM_MEM_LIMIT && err < 2) {
            memory = true;
        } else {
            candidate = status >= 2 && status <= 6;
        }
        if (memory) {
            // Sets both bounds, so after a memory limit just a worker with less work can still
            // win, even in mode 1.
            W = i;
            A = B = work;
        } else if (candidate) {
            concurrent_winner_take(mode, status, work, i, &W, &A, &B);
        }
    }
    *winner = W;
    return W >= 0 ? A : HUGE_WORK;
}

// Returns the code of the error that decides the run and makes that worker the winner, or returns
// 0 and leaves the winner alone. Errors with more work than the threshold are ignored, as the run
// had ended before them.
int concurrent_error_override(Env *env, int count, const ConcurrentWorker *workers,
                              double threshold, int *winner) {
    int m = -1;  // least work among out-of-memory errors
    int e = -1;  // least work among other errors
    for (int i = 0; i < count; i++) {
        const ConcurrentWorker &w = workers[i];
        if (w.result == 0 || w.finish_work > threshold) continue;
        int &slot = w.result == ERR_OUT_OF_MEMORY ? m : e;
        if (slot < 0 || w.finish_work < workers[slot].finish_work) slot = i;
    }
    if (m < 0 && e < 0) return 0;
    const int err = env != nullptr ? env->pv.KEST_PAR_CONCURRENTERROR : -1;
    int chosen = -1;
    bool memory_considered = false;
    // The error with the least work decides, winner or not. Out of memory at 30 and another error
    // at 20 choose the latter, and the warning is still given because memory played a part.
    if (err < 1) {
        memory_considered = m >= 0;
        chosen = m < 0 || (e >= 0 && workers[e].finish_work < workers[m].finish_work) ? e : m;
    } else if (err == 1) {
        // Out of memory overrides even a winner here, while other errors count just when there is
        // none.
        if (m < 0) {
            if (*winner >= 0) return 0;
            chosen = e;
        } else {
            memory_considered = true;
            chosen = m;
        }
    } else {
        // With the highest setting a winner stands against any error; the errors matter only if
        // nobody won.
        if (*winner >= 0) return 0;
        memory_considered = m >= 0;
        chosen = m < 0 || (e >= 0 && workers[e].finish_work < workers[m].finish_work) ? e : m;
    }
    if (memory_considered) log_printf(env, "Warning: Possible non-determinism after error\n");
    *winner = chosen;
    return workers[chosen].result;
}

void concurrent_join_workers(Env *env, int count, ConcurrentWorker *workers,
                             const WorkCounter *counter) {
    const double patience = concurrent_patience(env);
    for (int i = 0; i < count; i++) {
        // Waiting on the flag before joining keeps the callback polled and the messages coming,
        // which a blocking join could not do.
        concurrent_wait_worker(env, &workers[i], patience, counter);
        if (workers[i].task != nullptr) {
            thread_join(env, workers[i].task);
            // Cleared so that a later concurrent_stop_all does not join the same thread again.
            workers[i].task = nullptr;
        }
    }
}

void concurrent_merge_callback_counts(CallbackContext *host, const Model *worker) {
    if (host == nullptr || worker == nullptr || worker->env == nullptr) return;
    const CallbackContext *own = worker->env->callbacks.callback_context;
    // When both contexts are one and the same, adding would double the host's counts.
    if (own == nullptr || own == host) return;
    host->calls += own->calls;
    host->callback_time += own->callback_time;
    // Raised and not added, since work seen is a level reached and not an amount per worker.
    callback_chain_raise_work(host, own->work_seen);
}

int concurrent_collect_results(Env *env, int count, ConcurrentWorker *workers, int *winner,
                               const WorkCounter *counter) {
    // The records may be read freely after this, as no worker writes to them any more.
    concurrent_join_workers(env, count, workers, counter);
    int W = -1;
    const double A = concurrent_pick_winner(env, count, workers, 1, &W);
    // Worker 0 ran with the host's callback: its counters go to the host's.
    if (count > 0 && workers[0].parent != nullptr) {
        Env *penv = workers[0].parent->env;
        if (penv != nullptr && penv->callbacks.callback != nullptr)
            concurrent_merge_callback_counts(penv->callbacks.callback_context, workers[0].worker);
    }
    // Comes after the choice of the winner, whose work limits which errors still count; it may
    // replace the winner by the failed worker.
    const int rc = concurrent_error_threshold(env, workers, count, A, &W);
    *winner = W;
    return rc;
}

int concurrent_error_threshold(Env *env, const ConcurrentWorker *workers, int count,
                               double winner_work, int *winner) {
    const int mode = env != nullptr ? env->pv.KEST_PAR_CONCURRENTMODE : -1;
    double threshold = winner_work;
    // Without a winner there is no end to compare with, so any error qualifies unless the
    // deterministic end below lowers the threshold.
    if (*winner < 0 || (winner_work >= NO_WINNER_LIMIT && mode > 0)) threshold = HUGE_WORK;
    // An error past the end of a deterministic run would have been stopped
    // before it, had the end reached its worker in time.
    const double end = concurrent_end_work(count, workers);
    if (end < threshold) threshold = end;
    return concurrent_error_override(env, count, workers, threshold, winner);
}

int concurrent_pick_fallback(Env *env, const ConcurrentWorker *workers, int winner, int count,
                             int deterministic) {
    if (winner >= 0) return winner;
    if (count <= 0) return 0;
    // Skips workers that merely waited for the others. If all of them did, worker 0 is reported.
    int c = 0;
    while (c < count && workers[c].status == SIMPLEX_STATUS_CONCURRENT_WAIT) c++;
    if (c == count) c = 0;
    if (deterministic) {
        // A worker that reached a limit of its own is the run's outcome.
        // The workers its end stops report what stopped them instead: the
        // time limit (their virtual-time limit, lowered to its work) or an
        // interrupt (the barrier, when its projected work passes that
        // limit, with less work than the worker that ended).
        int own = -1;
        for (int i = 0; i < count; i++) {
            const int s = workers[i].status;
            if (workers[i].result != 0 ||
                (s != KSM_ITERATION_LIMIT && s != KSM_WORK_LIMIT && s != KSM_USER_OBJ_LIMIT))
                continue;
            // Among several workers at limits of their own, the one with the least work was first
            // in virtual time and is taken.
            if (own < 0 || workers[i].finish_work < workers[own].finish_work) own = i;
        }
        if (own >= 0) return own;
        // No worker reached a limit of its own, so the least work decides, and ties go to the
        // lower index.
        int r = c;
        for (int i = c + 1; i < count; i++)
            if (workers[i].finish_work < workers[r].finish_work) r = i;
        const int err = env != nullptr ? env->pv.KEST_PAR_CONCURRENTERROR : -1;
        // Under this setting a memory limit was not meant to end the run, so another worker's
        // outcome is preferred where one exists.
        if (err == 2 && workers[r].status == KSM_MEM_LIMIT) {
            int other = -1;
            for (int i = c; i < count; i++)
                if (workers[i].status != KSM_MEM_LIMIT &&
                    (other < 0 || workers[i].finish_work < workers[other].finish_work))
                    other = i;
            if (other >= 0) r = other;
        }
        return r;
    }
    int r = c;
    // Outside deterministic runs the first worker is reported unless memory or an interrupt ended
    // it. If it was interrupted, the next hit the memory limit and a third has status 9, the third
    // is returned; without it the memory limit is reported.
    if (workers[c].status == KSM_MEM_LIMIT || workers[c].status == KSM_INTERRUPTED) {
        for (int i = c + 1; i < count; i++) {
            const int s = workers[i].status;
            if (s == KSM_MEM_LIMIT) r = i;
            if (s == 7 || s == 9 || s == 15 || s == 16) return i;
        }
    }
    return r;
}

void concurrent_stop_all(Model *model, ConcurrentWorker *workers, int count) {
    Env *env = model != nullptr ? model->env : nullptr;
    // All workers are told to stop before the first join; joining inside this loop would leave the
    // later ones running at full length in the meantime.
    for (int i = 0; i < count; i++) {
        ConcurrentWorker &w = workers[i];
        if (w.worker != nullptr && w.worker->env != nullptr)
            terminate_flag_write(&w.worker->env->stop.solved_elsewhere, 1);
        if (w.stop_flag != nullptr)
            std::atomic_ref<int32_t>(*const_cast<int32_t *>(w.stop_flag))
                .store(1, std::memory_order_release);
    }
    for (int i = 0; i < count; i++) {
        if (workers[i].task != nullptr) {
            thread_join(env, workers[i].task);
            workers[i].task = nullptr;
        }
    }
}

// Has to run before the threads start, because afterwards the counters belong to the workers.
void concurrent_bias_virtual_time(Env *env, int count, ConcurrentWorker *workers) {
    const double o = env->pv.KEST_PAR_CONCURRENTVTOFS;
    const double s = env->pv.KEST_PAR_CONCURRENTVTSCALE;
    bool simplex = false;
    for (int i = 0; i < count; i++)
        if (workers[i].method == METHOD_PRIMAL || workers[i].method == METHOD_DUAL) simplex = true;
    // Offset and scale weigh simplex against barrier and PDHG, so they are skipped when no simplex
    // worker takes part. A scale of 1, or one not above 0, has no effect.
    if ((o != 0.0 || (s > 0.0 && s != 1.0)) && simplex) {
        for (int i = 0; i < count; i++) {
            WorkCounter *c = &workers[i].counter;
            if (interior_method(workers[i].method)) {
                // The offset is turned into work by the counter's rate: a positive one is charged
                // to barrier and PDHG. With rate 100 and an offset of -3 the other branch adds 300
                // to a simplex worker instead.
                if (o > 0.0) c->work += c->rate * o;
                if (s > 0.0 && s != 1.0) work_counter_push_scale(c, s, nullptr);
            } else if (o < 0.0) {
                c->work += c->rate * -o;
            }
        }
    }
    // These fixed factors apply whatever the parameters say, so a barrier worker can carry both
    // the scale above and this one. Dual simplex and PDHG are left unscaled here.
    for (int i = 0; i < count; i++) {
        if (workers[i].method == METHOD_PRIMAL)
            work_counter_push_scale(&workers[i].counter, 1.1, nullptr);
        else if (workers[i].method == METHOD_BARRIER)
            work_counter_push_scale(&workers[i].counter, 0.6, nullptr);
    }
}

// ---- log lines ----

void concurrent_log_header(Model *model, int deterministic, int user_settings, int row) {
    Env *env = model->env;
    const char *name =
        deterministic ? "Deterministic concurrent LP optimizer" : "Concurrent LP optimizer";
    // Comes before the row test, as a run from the user's environments has row -1 and would print
    // nothing.
    if (user_settings) {
        log_printf(env, "%s: user settings\n", name);
        log_printf(env, "Showing first log only...\n");
        return;
    }
    if (row < 0 || row >= CONCURRENT_NUM_ROWS) return;
    log_printf(env, HEADER_LINES[row], name);
    log_printf(env, "%s", SHOWN_LOG_LINES[row]);
}

void concurrent_log_result(Model *model, const ConcurrentWorker *workers, int winner, int count,
                           int summary, int integer_iterations, const WorkCounter *counter) {
    Env *env = model->env;
    log_printf(env, "\n");
    if (winner >= 0 && winner < count) {
        const int method = workers[winner].method;
        // More than a log step: this is where a winning method is recorded for the model.
        if (model->solution_info != nullptr) model->solution_info->concurrent_win_method = method;
        if (method == METHOD_PRIMAL)
            log_printf(env, "Solved with primal simplex%s\n", "");
        else if (method == METHOD_DUAL)
            log_printf(env, "Solved with dual simplex%s\n", "");
        else if (method == METHOD_BARRIER)
            log_printf(env, "Solved with barrier%s\n", "");
        else if (method == METHOD_PDHG)
            log_printf(env, "Solved with PDHG%s\n", "");
    }
    // concurrent_optimize asks for the summary when the winner was taken over without a basis.
    if (!summary) return;
    const SolutionInfo *info = model->solution_info;
    const double work = counter != nullptr ? counter->work / WORK_UNITS_PER_REPORTED : 0.0;
    const char *verb = winner >= 0 ? "Solved" : "Stopped";
    // The two counts have different types, an int and a double, and so need different formats.
    if (integer_iterations)
        log_printf(env, "%s in %d iterations and %.2f seconds (%.2f work units)\n", verb,
                   info != nullptr ? info->bar_iter_count : 0, model->run.runtime, work);
    else
        log_printf(env, "%s in %.0f iterations and %.2f seconds (%.2f work units)\n", verb,
                   info != nullptr ? info->iter_count : 0.0, model->run.runtime, work);
}

void concurrent_log_spin_time(Env *env, double now, double finish, double start_time) {
    const int method = env->pv.Method;
    // Silent for Method 3, where waiting for a fixed work order is not the rule, and in mode 1.
    if (method == METHOD_CONCURRENT || env->pv.KEST_PAR_CONCURRENTMODE == 1) return;
    const double spin = now - finish;
    const double total = now - start_time;
    // A tenth of the run but at least 0.1 seconds: a run of 30 seconds gives advice above 3
    // seconds of spinning, a run of half a second above 0.1.
    const double floor = 0.1 * total > 0.1 ? 0.1 * total : 0.1;
    if (method == METHOD_DET_CONCURRENT && spin > floor)
        log_printf(env, "Concurrent spin time: %.2fs (can be avoided by choosing Method=3)\n",
                   spin);
    else
        log_printf(env, "Concurrent spin time: %.2fs\n", spin);
}

// ---- shared helpers ----

int concurrent_worker_prepare(ConcurrentWorker *workers, int j, int count, Model *parent,
                              Mutex *mutex, int32_t *stop_flag, int deterministic,
                              const WorkCounter *counter) {
    ConcurrentWorker *w = &workers[j];
    w->parent = parent;
    w->all = workers;
    w->mutex = mutex;
    w->count = count;
    w->index = j;
    w->stop_flag = stop_flag;
    // Remembered from the parent, since the worker's own Method is changed later;
    // concurrent_worker_run takes -1 as the sign to run a crossover.
    w->parent_method = parent->env->pv.Method;
    w->deterministic = deterministic;
    w->low_sentinel = HUGE_WORK;
    w->high_sentinel = -HUGE_WORK;
    // Starting from a copy puts the workers on the same base as the run, so their work values can
    // be compared with each other and with the run's counter.
    work_counter_copy(&w->counter, counter);
    KSM_TRY(copy_model_simple(parent, nullptr, &w->worker));
    // A shared environment would let one worker's settings, stop marks and lowered limits act on
    // the parent and on the other workers.
    return concurrent_own_env(w->worker);
}

// The first worker logs to the parent's log file and takes its callback
// settings.
static int first_worker_log(Env *env, Env *we) {
    // Opens the file just when the parent is really logging to one, the worker has none yet and
    // the name is not empty.
    if (env->log.log_file != nullptr && we->log.log_file == nullptr && env->pv.LogFile != nullptr &&
        env->pv.LogFile[0] != '\0')
        KSM_TRY(log_file_open(we, env->pv.LogFile, "", 0));
    return callback_copy_settings(we, env);
}

int concurrent_worker_use_env(Model *wm, Env *env, Env *child) {
    Env *sub = nullptr;
    // The new environment is made before the old one is released, so on failure the worker still
    // has a valid environment to be freed with.
    KSM_TRY(env_for_submodel(env, child, &sub));
    env_release(&wm->env);
    wm->env = sub;
    wm->owns_env = 1;
    // Puts back a missing thread count as the user left it, because concurrent_setup_worker
    // recognises such an environment by a Threads value of 0 or less and gives it the heavy share.
    if (child->pv.Threads < 1) {
        RunSettings threads = run_settings_keep();
        threads.job.threads = child->pv.Threads;
        run_settings_apply(sub, &threads, nullptr);
    }
    return 0;
}

void concurrent_worker_detach(Env *we) {
    // The copy may carry marks of the parent's run. The worker starts without them and with its
    // own terminate flag; the parent's flag is linked in later by concurrent_worker_enter.
    terminate_flag_write(&we->stop.solved_elsewhere, 0);
    env_set_terminate_target(we, &we->stop.terminate_flag);
    RunSettings alone = run_settings_keep();
    // Set to 0 so that a worker does not itself start a concurrent or distributed run.
    alone.job.concurrent_jobs = 0;
    alone.job.distributed_mip_jobs = 0;
    run_settings_apply(we, &alone, nullptr);
}

int concurrent_worker_log(Env *env, Env *we, int index, const char *label) {
    // Workers after the first are silent unless separate logs were asked for and output is on;
    // then they get a log of their own.
    if (index > 0) {
        if (env->pv.KEST_PAR_CONCURRENTLOGS == 1 && env->pv.OutputFlag > 0)
            return open_worker_log(env, we, env->pv.LogFile, index, label);
        RunSettings silent = run_settings_keep();
        silent.job.output_flag = -1;
        silent.job.concurrent_logs = 0;
        run_settings_apply(we, &silent, nullptr);
        return 0;
    }
    const int rc = first_worker_log(env, we);
    // Whether or not the settings were taken, the worker writes no log
    // file of its own.
    RunSettings no_own_file = run_settings_keep();
    no_own_file.job.concurrent_logs = 0;
    run_settings_apply(we, &no_own_file, nullptr);
    return rc;
}

int concurrent_start_workers(Env *env, ConcurrentWorker *workers, int count,
                             void (*body)(void *)) {
    // Starts at 1, as worker 0 runs on the calling thread. On an error return the threads already
    // started are still running, and the caller must stop and join them.
    for (int j = 1; j < count; j++) {
        ConcurrentWorker *w = &workers[j];
        w->task = thread_create(env, body, w);
        if (w->task != nullptr) continue;
        if (env->pv.KEST_PAR_CONCURRENTERROR != 2) return ERR_OUT_OF_MEMORY;
        // With error setting 2 a thread that cannot be created counts as a worker that failed for
        // lack of memory. Marking it finished keeps the later wait from lasting forever.
        w->result = ERR_OUT_OF_MEMORY;
        concurrent_worker_finish(w);
    }
    return 0;
}

int concurrent_run_first(Model *model, ConcurrentWorker *workers, void (*body)(void *),
                         int warn_crossover) {
    Env *env = model->env;
    if (warn_crossover)
        log_printf(env, "Warning: Concurrent optimizer requires crossover - forcing it on\n");
    // Returns when worker 0 is through; the other workers may still be running.
    body(&workers[0]);
    if (workers[0].status == SIMPLEX_STATUS_CONCURRENT_WAIT)
        log_printf(env, "Waiting for other threads to finish ...\n");
    // The model gets a cleared statistics record before results are collected, so counts of an
    // earlier solve are not added to this run's.
    const int rc = solution_info_ensure(model);
    if (rc == 0) solution_info_reset(env, model->solution_info);
    return rc;
}

void concurrent_report_worker(Model *model, const ConcurrentWorker *worker,
                              WorkCounter *counter) {
    // Passes on counts and status without touching either model's vectors. The simplex iterations
    // are added, while the barrier count replaces the old one.
    work_counter_raise(counter, worker->finish_work);
    simplex_work_free(&model->simplex);
    model->status = worker->status;
    SolutionInfo *info = model->solution_info;
    const SolutionInfo *winfo = worker->worker != nullptr ? worker->worker->solution_info : nullptr;
    if (info != nullptr && winfo != nullptr) {
        info->iter_count += winfo->iter_count;
        info->bar_iter_count = winfo->bar_iter_count;
    }
}

int concurrent_own_env(Model *worker) {
    if (worker == nullptr || worker->env == nullptr) return ERR_NULL_ARGUMENT;
    // Makes a second call harmless: a worker that already owns its environment keeps it and no
    // further copy is made.
    if (worker->owns_env) return 0;
    Env *copy = nullptr;
    KSM_TRY(env_copy(worker->env, &copy, 1));
    worker->env = copy;
    worker->owns_env = 1;
    return 0;
}

// The threads must have been joined before, because the models freed here are the ones they work
// on.
void concurrent_free_workers(Env *env, ConcurrentWorker *workers, int count) {
    for (int i = 0; i < count; i++) {
        ConcurrentWorker &w = workers[i];
        // Not through the interface, whose model check would clear the
        // message a failed worker left in the environment it shares.
        model_destroy(&w.worker);
        env_free(env, w.start_basis);
        env_free(env, w.start_primal);
        env_free(env, w.start_dual);
        w.start_basis = nullptr;
        w.start_primal = nullptr;
        w.start_dual = nullptr;
    }
}

void concurrent_close_workers(Model *model, ConcurrentWorker *workers, int count, Mutex **mutex,
                              int failed) {
    // Needed when the run broke off before concurrent_collect_results, which otherwise does the
    // joining. The mutex goes last, as a running worker could still lock it.
    if (failed) concurrent_stop_all(model, workers, count);
    concurrent_free_workers(model->env, workers, count);
    mutex_destroy(mutex);
}

// Exchanges the selected parts instead of copying them. The parent's old parts move into the
// worker and are freed with it, so the worker must not be used as a solved model afterwards.
void concurrent_take_results(Model *parent, Model *worker, int what) {
    // Result attributes point straight into the records that are about to change sides, so both
    // models let go of them first.
    attr_unbind_results(parent);
    attr_unbind_results(worker);
    if (what & CONCURRENT_TAKE_DATA) {
        // The parent keeps its own matrix arrays when it was asked to.
        if (parent->optimize.keep_matrix) model_copy_matrix_values(worker, parent);
        // The workspace may point into any form of the worker's LP data.
        swap_fields(parent->data, worker->data);
        swap_fields(parent->dual_data, worker->dual_data);
        swap_fields(parent->workspace_data, worker->workspace_data);
        swap_fields(parent->attr_table, worker->attr_table);
        // The solve changes no string, and the host may hold pointers to
        // the parent's (a name read before the run, the model name, which
        // the copy carries with a suffix): they stay with the parent.
        model_data_exchange_strings(parent->data, worker->data);
    }
    if (what & CONCURRENT_TAKE_SIMPLEX) {
        swap_fields(parent->simplex, worker->simplex);
        if (parent->simplex != nullptr) {
            // The workspace keeps a pointer to its model and would otherwise refer to the worker,
            // which is freed soon after.
            parent->simplex->model = parent;
            // The workspace was set up under the worker's output setting, which is often silent;
            // from here on the parent's applies.
            parent->simplex->run.output_flag = parent->env->pv.OutputFlag;
        }
        if (worker->simplex != nullptr) worker->simplex->model = worker;
    }
    if (what & CONCURRENT_TAKE_INFO) swap_fields(parent->solution_info, worker->solution_info);
    if (what & CONCURRENT_TAKE_VECTORS)
        swap_fields(parent->solution_vectors, worker->solution_vectors);
    // The attribute table may now be the one that came from the worker, so the run values are
    // bound to the parent's own fields again.
    attr_bind_pointer(parent, "Runtime", &parent->run.runtime);
    attr_bind_pointer(parent, "Work", &parent->run.work);
    attr_bind_pointer(parent, "RunVTime", &parent->run.run_vtime);
    attr_bind_solution_info(parent);
}

// ---- the optimizer ----

int concurrent_optimize(Model *model, WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    ModelData *d = model->data;
    if (d == nullptr) return ERR_DATA_NOT_AVAILABLE;
    DriverWork dw;
    // The counter may be replaced here, so later code must use the returned one, and each exit
    // below calls driver_work_leave.
    counter = driver_work_enter(env, d, counter, &dw);
    // The caller's Crossover, OutputFlag and MarkowitzTol: the run's
    // changes to them on the model's environment are visible to a callback
    // until they are put back at the end (Crossover alone after a single
    // method's run).
    RunSettings caller = run_settings_keep();
    caller.lp.crossover = env->pv.Crossover;
    caller.job.output_flag = env->pv.OutputFlag;
    caller.lp.markowitz_tol = env->pv.MarkowitzTol;
    RunSettings caller_crossover = run_settings_keep();
    caller_crossover.lp.crossover = caller.lp.crossover;

    // Zeroed memory matters: tasks, models and the mutex start as null, so the closing code can
    // tell what was never set up.
    ConcurrentRun *run = static_cast<ConcurrentRun *>(env_calloc(env, 1, sizeof(ConcurrentRun)));
    if (run == nullptr) {
        driver_work_leave(counter, &dw);
        return ERR_OUT_OF_MEMORY;
    }
    run->model = model;
    run->env = env;
    run->counter = counter;
    int winner = -1;
    int barrier_summary = 0;
    bool concurrent = false;
    bool failed = false;
    int rc = concurrent_plan(run);
    if (rc == 0) {
        // Models with piecewise-linear objectives run without the extra information, whatever the
        // parameter says.
        run->inf_unbd = d->num_pwl_obj_vars > 0 ? 0 : env->pv.InfUnbdInfo;
        if (env->pv.Crossover == 5) {
            log_printf(env, "Crossover 5 incompatible with concurrent optimization: Reverting "
                            "to 1.\n");
            // Written on the caller's environment, and undone at the end of either path from the
            // values kept above.
            env->pv.Crossover = 1;
        }
        // A value of -1 leaves the choice to the method: Method 3 runs without determinism, others
        // with it. Any other value is taken as it is.
        const int det = env->pv.KEST_PAR_CROSSOVERDETERMINISTIC;
        run->deterministic = det != -1 ? det : (env->pv.Method != METHOD_CONCURRENT ? 1 : 0);
    }
    // No worker has been prepared on this path, so it frees the record directly and skips the
    // closing steps.
    if (rc == 0 && run->count < 2) {
        // Not concurrent: the method that remains runs alone, with its own
        // closing lines.
        int single = METHOD_DUAL;
        if (run->user_settings && run->count == 1)
            single = model->child_envs.concurrent[run->env_of[0]]->pv.Method;
        else if (!run->user_settings)
            single = concurrent_single_method(run->row);
        rc = concurrent_run_single(model, single, counter);
        run_settings_apply(env, &caller_crossover, nullptr);
        env_free(env, run);
        driver_work_leave(counter, &dw);
        return rc;
    }
    if (rc == 0) {
        concurrent = true;
        rc = mutex_create(&run->mutex);
    }
    int warn_crossover = 0;
    if (rc == 0) {
        log_printf(env, "\n");
        concurrent_log_header(model, run->deterministic, run->user_settings, run->row);
        log_printf(env, "\n");
        // Taken before the setup, so copying the models counts as part of the run when the spin
        // time is judged.
        run->start_time = wall_clock();
        for (int j = 0; j < run->count && rc == 0; j++)
            rc = concurrent_setup_worker(run, j, &warn_crossover);
        if (rc != 0) failed = true;
    }
    if (rc == 0) {
        // The last moment at which the counters may be changed from this thread.
        if (run->deterministic) concurrent_bias_virtual_time(env, run->count, run->workers);
        rc = concurrent_start_workers(env, run->workers, run->count, concurrent_worker_run);
        if (rc != 0) failed = true;
    }
    if (rc == 0) {
        rc = concurrent_run_first(model, run->workers, concurrent_worker_run, warn_crossover);
        if (rc != 0) failed = true;
    }
    if (rc == 0) {
        // Joins the workers and settles both the winner and the error. A code other than 0 means
        // that an error decides, even though winner then names a valid worker.
        const int decided =
            concurrent_collect_results(env, run->count, run->workers, &winner, counter);
        if (winner < 0 || decided != 0) {
            rc = concurrent_report_fallback(run, winner);
            // Makes the closing lines say "Stopped" and name no method.
            winner = -1;
        } else {
            rc = concurrent_copy_back(run, winner, &barrier_summary);
            if (rc != 0) winner = -1;
        }
    }
    if (concurrent && !failed) {
        if (env->pv.OutputFlag >= 0)
            model->run.runtime = counter->start_time >= 0.0 ? wall_clock() - counter->start_time : 0.0;
        concurrent_log_result(model, run->workers, winner, run->count,
                              env->context.root_relaxation_sense == 0, barrier_summary, counter);
    }
    if (env->context.root_relaxation_sense == 0) {
        // Skipped for a root relaxation inside another solve. A code reported here takes the place
        // of the earlier one.
        const int report = lp_status_report(model, counter);
        if (report != 0) rc = report;
    }
    // Before the record is freed, since the workers point into it for their stop flag and for each
    // other.
    concurrent_close_workers(model, run->workers, run->count, &run->mutex, failed);
    env_free(env, run);
    driver_work_leave(counter, &dw);
    // Comes after the closing lines and the status report, which still run under the settings of
    // this run.
    run_settings_apply(env, &caller, nullptr);
    return rc;
}
