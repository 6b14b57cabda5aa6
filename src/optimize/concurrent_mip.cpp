// The concurrent MIP optimizer: the plan of threads, the instances and
// their settings, the race, the winner rule and the merge of the
// instances' solutions, bounds and statistics into the model.
#include "optimize/concurrent_mip.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kestrum_c.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/model_solution_store.h"
#include "model/callbacks.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/solution_query.h"
#include "model/model_class.h"
#include "model/solution.h"
#include "optimize/concurrent.h"
#include "optimize/solver_entries.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/run_settings.h"
#include "runtime/threads.h"
#include "runtime/work.h"

namespace {

constexpr double HUGE_VALUE = 1e100;
constexpr double NO_WINNER_LIMIT = 5e99;
const char *const RUN_NAME = "Concurrent MIP optimizer";
// A patience (seconds) no wait reaches: the waits print no lines.
constexpr double QUIET_PATIENCE = 1e9;

// Run-level state of concurrent_mip_optimize.
struct ConcurrentMipRun {
    Model *model;
    Env *env;
    WorkCounter *counter;
    ConcurrentWorker workers[CONCURRENT_MAX_WORKERS];
    Mutex *mutex;
    int32_t stop_flag;
    ConcurrentMipPlan plan;
    int prepared;  // instances whose record and model were made
    // The runs whose instances' searches find their records (below).
    ConcurrentMipRun *next_listed;
    int32_t listed;
};

// The concurrent MIP runs in progress.  A search finds the record of its
// instance by its root search's environment, which is the instance
// model's own; a run is listed from the moment its instances are set up
// until every instance has stopped, and the lock makes the workers'
// records visible to the instances' threads.
std::mutex listed_runs_lock;
ConcurrentMipRun *listed_runs = nullptr;
std::atomic<int32_t> listed_run_count{0};

void list_run(ConcurrentMipRun *run) {
    std::lock_guard<std::mutex> hold(listed_runs_lock);
    run->next_listed = listed_runs;
    listed_runs = run;
    run->listed = 1;
    listed_run_count.fetch_add(1, std::memory_order_release);
}

void unlist_run(ConcurrentMipRun *run) {
    if (!run->listed) return;
    std::lock_guard<std::mutex> hold(listed_runs_lock);
    for (ConcurrentMipRun **slot = &listed_runs; *slot != nullptr; slot = &(*slot)->next_listed) {
        if (*slot != run) continue;
        *slot = run->next_listed;
        break;
    }
    run->listed = 0;
    listed_run_count.fetch_sub(1, std::memory_order_release);
}

double sense_of(const Model *model) {
    return model->data != nullptr && model->data->model_sense == -1 ? -1.0 : 1.0;
}

// Statuses with which a finished instance may win.
bool status_competes(int status) {
    return (status >= KSM_OPTIMAL && status <= KSM_SOLUTION_LIMIT) ||
           status == KSM_USER_OBJ_LIMIT || status == KSM_WORK_LIMIT;
}

// The header lines of the run.
void log_header(Env *env, const ConcurrentMipPlan *plan) {
    log_printf(env, "\n");
    if (plan->user_settings)
        log_printf(env, "%s: %d concurrent instances\n", RUN_NAME, plan->instances);
    else if (plan->threads_per_instance < 2)
        log_printf(env, "%s: %d concurrent instances (1 thread per instance)\n", RUN_NAME,
                   plan->instances);
    else
        log_printf(env, "%s: %d concurrent instances (%d threads per instance)\n", RUN_NAME,
                   plan->instances, plan->threads_per_instance);
    log_printf(env, "\n");
}

// The record, model and settings of instance i.
int setup_instance(ConcurrentMipRun *run, int i) {
    Model *model = run->model;
    Env *env = run->env;
    const ConcurrentMipPlan &plan = run->plan;
    ConcurrentWorker *w = &run->workers[i];
    const int rc = concurrent_worker_prepare(run->workers, i, plan.instances, model, run->mutex,
                                             &run->stop_flag, 0, run->counter);
    run->prepared = i + 1;
    KSM_TRY(rc);
    Model *im = w->worker;
    Env *child = plan.user_settings ? model->child_envs.concurrent[i] : nullptr;
    if (child != nullptr) KSM_TRY(concurrent_worker_use_env(im, env, child));
    Env *ie = im->env;
    concurrent_worker_detach(ie);
    if (model->mip_starts.count > 0) KSM_TRY(copy_mip_starts(model, im));
    KSM_TRY(concurrent_worker_log(env, ie, i, "concurrent MIP"));
    if (i == 0 && env->callbacks.callback != nullptr) KSM_TRY(callback_to_worker(env, im));
    // The values lie outside the public ranges at times (a seed past the
    // Seed maximum): they go into the instance's slots directly.  The seed
    // may be any 32-bit value, the keep marker of a record among them, and
    // is written by itself.
    RunSettings is = run_settings_keep();
    if (!plan.user_settings) {
        is.job.threads = plan.threads_per_instance;
        ie->pv.Seed = concurrent_mip_instance_seed(env->pv.Seed, i);
    } else if (ie->pv.Threads < 1) {
        is.job.threads = plan.threads_per_instance;
    }
    is.mip.concurrent_mip = 1;
    run_settings_apply(ie, &is, nullptr);
    w->method = ie->pv.Method;
    // The shared objective and bound start unknown.
    w->low_sentinel = HUGE_VALUE;
    w->high_sentinel = -HUGE_VALUE;
    return 0;
}

// The worker record of the instance a search runs in, or null: the root
// search's environment is the model environment of an instance of a
// listed run, which runs as a concurrent worker at the user's level (the
// environment of a sub-MIP is a copy and belongs to no instance).  The
// record stays valid while the search runs: its run is unlisted only after
// every instance stopped.
ConcurrentWorker *instance_record(const MipSearch *search) {
    if (search == nullptr) return nullptr;
    const MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    const Env *env = root->header.env;
    if (env == nullptr || env->context.concurrent_role == 0 || env->context.sub_solve_level != 0)
        return nullptr;
    if (listed_run_count.load(std::memory_order_acquire) == 0) return nullptr;
    std::lock_guard<std::mutex> hold(listed_runs_lock);
    for (ConcurrentMipRun *run = listed_runs; run != nullptr; run = run->next_listed) {
        for (int i = 0; i < run->prepared; i++) {
            ConcurrentWorker *w = &run->workers[i];
            if (w->worker != nullptr && w->worker->env == env) return w;
        }
    }
    return nullptr;
}

// The best objective and bound over the instances (model sense), and the
// greatest pool bound.
struct MergedBounds {
    double objective;
    double bound;
    double pool_bound;
};

MergedBounds merge_bounds(const ConcurrentMipRun *run) {
    const double sense = sense_of(run->model);
    MergedBounds m{HUGE_VALUE, -HUGE_VALUE, -HUGE_VALUE};
    for (int i = 0; i < run->plan.instances; i++) {
        const Model *im = run->workers[i].worker;
        const MipResult *r = im != nullptr ? im->mip_result : nullptr;
        if (r == nullptr) continue;
        if (sense * r->obj_val < m.objective) m.objective = sense * r->obj_val;
        if (sense * r->obj_bound > m.bound) m.bound = sense * r->obj_bound;
        if (sense * r->pool_obj_bound > m.pool_bound) m.pool_bound = sense * r->pool_obj_bound;
    }
    return m;
}

// Every solution of every instance, offered to the model's store.
int merge_solutions(ConcurrentMipRun *run) {
    Model *model = run->model;
    Env *env = run->env;
    KSM_TRY(model_solution_store_reset(model));
    const int32_t n = model->data->num_vars;
    double *x = env_calloc_n<double>(env, n);
    if (x == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    for (int i = 0; i < run->plan.instances && rc == 0; i++) {
        Model *im = run->workers[i].worker;
        if (im == nullptr || im->mip_result == nullptr) continue;
        int count = 0;
        if (KSMgetintattr(im, "SolCount", &count) != 0) continue;
        for (int k = 0; k < count && rc == 0; k++) {
            if (solution_pool_x_at(im, k, x) != 0) continue;
            int added = 0;
            rc = model_solution_store_add(model, x, &added);
        }
    }
    env_free(env, x);
    KSM_TRY(rc);
    // The best held solution is the model's incumbent.
    MipResult *result = model->mip_result;
    if (model_solution_store_count(model) > 0) {
        env_free_clear(env, result->x);
        result->x = env_calloc_n<double>(env, n);
        if (result->x == nullptr) return ERR_OUT_OF_MEMORY;
        if (n > 0) std::memcpy(result->x, model_solution_store_point(model, 0), sizeof(double) * size_t(n));
    }
    return 0;
}

// The reported instance's status and search statistics become the model's.
void take_statistics(MipResult *result, const MipResult *r) {
    result->status = r->status;
    result->node_count = r->node_count;
    result->open_node_count = r->open_node_count;
    result->t_open = r->t_open;
    result->first_sol_node = r->first_sol_node;
    result->iter_count = r->iter_count;
    result->iter_count0 = r->iter_count0;
    result->bar_iter_count = r->bar_iter_count;
    result->nl_bar_iter_count = r->nl_bar_iter_count;
    result->pdhg_iter_count = r->pdhg_iter_count;
    result->thread_count = r->thread_count;
    result->worker_slots = r->worker_slots;
    result->is_convex = r->is_convex;
}

// The merge of a run that no error decided.
int merge_results(ConcurrentMipRun *run, int winner) {
    Model *model = run->model;
    Env *env = run->env;
    const double sense = sense_of(model);
    const MergedBounds merged = merge_bounds(run);
    KSM_TRY(merge_solutions(run));
    MipResult *result = model->mip_result;
    const int reported = winner >= 0 ? winner : 0;
    const ConcurrentWorker *w = &run->workers[reported];
    if (w->worker != nullptr && w->worker->mip_result != nullptr)
        take_statistics(result, w->worker->mip_result);
    else
        result->status = KSM_INTERRUPTED;
    work_counter_raise(run->counter, w->finish_work);
    result->concurrent_mip_jobs = run->plan.instances;
    if (winner >= 0) {
        log_printf(env, "\n");
        log_printf(env, "Instance %d was solved\n", winner);
        result->extra_states[MIP_RESULT_STATE_WINNER] = winner;
    }

    const double o = merged.objective;
    const double b = merged.bound;
    const bool solutions = model_solution_store_count(model) > 0;
    if (result->status == KSM_INFEASIBLE && solutions) {
        log_printf(env, "Warning: Numerical issues lead to contradicting answers in concurrent "
                        "MIP.\n");
        result->status = KSM_SUBOPTIMAL;
    } else if (b - o > 0.001 * (o < 0.0 ? -o : o) + 0.001) {
        log_printf(env, "Warning: Numerical issues lead to contradicting bounds in concurrent "
                        "MIP.\n");
        result->status = solutions ? KSM_SUBOPTIMAL : KSM_NUMERIC;
    }
    const double bound = o <= b ? o : b;
    result->obj_val = sense * o;
    result->obj_bound = sense * bound;
    result->obj_bound_c = sense * bound;
    result->pool_obj_bound = sense * merged.pool_bound;
    result->sol_count = model_solution_store_count(model);
    return 0;
}

// The instances made, started, run and collected; *winner the reported one.
int race(ConcurrentMipRun *run, int *winner, int *failed) {
    Env *env = run->env;
    const int count = run->plan.instances;
    for (int i = 0; i < count; i++) {
        const int rc = setup_instance(run, i);
        if (rc != 0) {
            *failed = 1;
            return rc;
        }
    }
    list_run(run);
    const EnvTestHooks *hooks = env_test_hooks(env);
    if (hooks->concurrent_mip_instance != nullptr)
        for (int i = 0; i < count; i++)
            hooks->concurrent_mip_instance(hooks->concurrent_mip_instance_data, i,
                                           run->workers[i].worker);
    int rc = concurrent_start_workers(env, run->workers, count, concurrent_worker_run);
    if (rc != 0) {
        *failed = 1;
        return rc;
    }
    concurrent_worker_run(&run->workers[0]);
    // Each instance in order, without waiting lines.
    for (int i = 0; i < count; i++) {
        ConcurrentWorker *w = &run->workers[i];
        concurrent_wait_worker(env, w, QUIET_PATIENCE, run->counter);
        if (w->task != nullptr) {
            thread_join(env, w->task);
            w->task = nullptr;
        }
    }
    // Instance 0 ran with the host's callback: its counters go to the host's.
    if (env->callbacks.callback != nullptr)
        concurrent_merge_callback_counts(env->callbacks.callback_context, run->workers[0].worker);
    return concurrent_mip_pick_winner(env, count, run->workers, winner);
}

}  // namespace

int concurrent_mip_is_instance(const MipSearch *search) {
    return instance_record(search) != nullptr ? 1 : 0;
}

void concurrent_mip_shared_bounds(const MipSearch *search, double *objective, double *bound) {
    *objective = HUGE_VALUE;
    *bound = -HUGE_VALUE;
    const ConcurrentWorker *w = instance_record(search);
    if (w == nullptr) return;
    mutex_lock(w->mutex);
    *objective = w->low_sentinel;
    *bound = w->high_sentinel;
    mutex_unlock(w->mutex);
}

void concurrent_mip_publish_bounds(MipSearch *search, double objective, double bound) {
    ConcurrentWorker *w = instance_record(search);
    if (w == nullptr) return;
    ConcurrentWorker *first = &w->all[0];
    mutex_lock(w->mutex);
    if (w == first || objective < w->low_sentinel || bound > w->high_sentinel) {
        if (objective < first->low_sentinel) first->low_sentinel = objective;
        if (bound > first->high_sentinel) first->high_sentinel = bound;
        w->low_sentinel = first->low_sentinel;
        w->high_sentinel = first->high_sentinel;
    }
    mutex_unlock(w->mutex);
}

void concurrent_mip_publish_search(MipSearch *search) {
    if (instance_record(search) == nullptr) return;
    concurrent_mip_publish_bounds(search, mip_pool_best_obj(search), mip_objective_bound(search, 1));
}

int32_t concurrent_mip_instance_seed(int32_t seed, int index) {
    const uint32_t s = static_cast<uint32_t>(seed) +
                       static_cast<uint32_t>(index) * CONCURRENT_MIP_SEED_STEP;
    return static_cast<int32_t>(s);
}

int concurrent_mip_plan(Model *model, ConcurrentMipPlan *plan) {
    Env *env = model->env;
    const int M = get_thread_count(env);
    const int N = thread_limit(env);
    const int envs = model->child_envs.num_concurrent;
    *plan = ConcurrentMipPlan{};
    plan->user_settings = envs > 0 ? 1 : 0;
    int I = env->pv.ConcurrentMIP;
    int S = I;
    int k = I;
    if (plan->user_settings) {
        I = envs < CONCURRENT_MAX_WORKERS ? envs : CONCURRENT_MAX_WORKERS;
        S = 0;
        k = 0;
        for (int i = 0; i < I; i++) {
            const Env *child = model->child_envs.concurrent[i];
            if (child == nullptr) {
                set_model_error(model, ERR_INVALID_ARGUMENT, 0, "Concurrent environment %d missing",
                                i);
                return ERR_INVALID_ARGUMENT;
            }
            S += child->pv.Threads > 1 ? child->pv.Threads : 1;
            if (child->pv.Threads < 1) k++;
        }
    }
    int T = S > M ? S : M;
    if (N < S || env->pv.Threads > 0) T = M;
    if (T < S) {
        return concurrent_thread_count_error(model, "MIP", env->pv.Threads, N, S);
    }
    int L;
    if (!plan->user_settings)
        L = I > 0 ? T / I : 1;
    else
        L = k > 0 && T > S ? (T - S) / k + 1 : 1;
    plan->instances = I;
    plan->threads_per_instance = L;
    plan->required = S;
    plan->budget = T;
    return 0;
}

int concurrent_mip_instance_status(const ConcurrentWorker *worker) {
    const Model *im = worker->worker;
    return im != nullptr && im->mip_result != nullptr ? im->mip_result->status : KSM_INTERRUPTED;
}

int concurrent_mip_pick_winner(Env *env, int count, const ConcurrentWorker *workers,
                               int *winner) {
    const int mode = env->pv.KEST_PAR_CONCURRENTMODE;
    const int err = env->pv.KEST_PAR_CONCURRENTERROR;
    double A = HUGE_VALUE;  // work of the current winner
    double B = HUGE_VALUE;  // least work of an optimal winner
    int W = -1;
    for (int i = 0; i < count; i++) {
        const ConcurrentWorker &w = workers[i];
        if (w.result != 0) continue;
        const double work = w.finish_work;
        if (!(work < B)) continue;
        const int status = concurrent_mip_instance_status(&w);
        bool candidate = false;
        if (A <= work) {
            candidate = mode > 0 && status == KSM_OPTIMAL;
        } else if (status == KSM_MEM_LIMIT && err <= 1) {
            W = i;
            A = B = work;
            continue;
        } else {
            candidate = status_competes(status);
        }
        if (candidate) concurrent_winner_take(mode, status, work, i, &W, &A, &B);
    }
    double threshold = HUGE_VALUE;
    if (W >= 0) {
        if (B < NO_WINNER_LIMIT)
            threshold = B;
        else if (mode < 1)
            threshold = A;
    }
    *winner = W;
    return concurrent_error_override(env, count, workers, threshold, winner);
}

int concurrent_mip_optimize(Model *model, WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    if (model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    if (model_is_multi_scenario(model)) {
        set_model_error(model, ERR_NOT_SUPPORTED, 0,
                        "Concurrent MIP with multiple scenarios not supported");
        return ERR_NOT_SUPPORTED;
    }
    ConcurrentMipPlan plan;
    KSM_TRY(concurrent_mip_plan(model, &plan));
    log_header(env, &plan);

    ConcurrentMipRun *run =
        static_cast<ConcurrentMipRun *>(env_calloc(env, 1, sizeof(ConcurrentMipRun)));
    if (run == nullptr) return ERR_OUT_OF_MEMORY;
    run->model = model;
    run->env = env;
    run->counter = counter;
    run->plan = plan;
    int failed = 0;
    int winner = -1;
    int rc = 0;
    if (model->mip_result == nullptr) KSM_TRY_GOTO(mip_result_set(model, nullptr));
    KSM_TRY_GOTO(mutex_create(&run->mutex));
    KSM_TRY_GOTO(race(run, &winner, &failed));
    rc = merge_results(run, winner);
cleanup:
    // The instances are stopped and closed also after a failure.
    if (rc != 0 && model->mip_result != nullptr) model->mip_result->status = KSM_INTERRUPTED;
    // Every instance has stopped before the run leaves the list.
    if (failed) concurrent_stop_all(model, run->workers, run->prepared);
    unlist_run(run);
    concurrent_close_workers(model, run->workers, run->prepared, &run->mutex, failed);
    env_free(env, run);
    return rc;
}
