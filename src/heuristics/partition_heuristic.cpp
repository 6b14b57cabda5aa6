// The partition heuristic: passes of small sub-MIPs around the incumbent,
// each freeing two or three of the user's partitions, solved on pooled
// threads beside the calling thread.  The calling thread (the master)
// alone submits the results, in task order, so that the outcome of a pass
// does not depend on which thread solved what when: the pass ends at the
// first task whose solution improves the pool, and the sub-MIPs still
// running are interrupted through the job's stop flag.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "heuristics/partition_heuristics.h"
#include "heuristics/submip.h"
#include "kestrum_c.h"
#include "mip/branching/branch_estimates.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/candidate_check.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/numeric.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/work.h"

namespace {

// The stream that draws the second partition of the later passes.
constexpr uint64_t kPartitionSetSeed = 4312;
// An incumbent value this far from the LP value leaves something to do.
constexpr double kLpAgreeTol = 1e-5;

struct PartitionJob;

// One sub-MIP of a pass.
struct PartitionTask {
    PartitionJob *job = nullptr;
    const int32_t *flags = nullptr;  // the pass's partition set of the task
    double objective = 1e100;
    EnvArray<double> solution;  // n values, made by the worker that solved it
    int result = 0;
    double work = 0.0;
    int32_t done = 0;  // atomic: set last, with release
};

// What every thread of one call shares.
struct PartitionJob {
    MipNode *node = nullptr;
    MipSearch *search = nullptr;
    Env *env = nullptr;
    Model *model = nullptr;
    int32_t origin = 0;
    int32_t n = 0;
    int32_t m = 0;
    const int32_t *part = nullptr;
    EnvArray<double> incumbent;  // refreshed at the start of every pass
    // The search domain's column bounds and row-slack upper bounds, copied
    // at the start of every pass: the tasks read them while the master's
    // submissions may tighten the domain.
    EnvArray<double> domain_lb;  // n
    EnvArray<double> domain_ub;  // n + m
    double cutoff = 1e100;
    EnvArray<double> lp_point;  // empty when the node has no LP solution
    WorkCounter *caller = nullptr;
    WorkCounter base{};
    EnvArray<PoolTask *> threads;  // the master's slot stays empty
    int32_t T = 1;
    int32_t next_task = 0;  // under the mutex
    int32_t task_count = 0;
    PartitionTask *tasks = nullptr;
    int32_t stop = 0;  // atomic; written by the master only
    Mutex *mutex = nullptr;
    // The master's sweep: the first task not yet submitted, the pool's
    // best objective when the pass started and the largest work of the
    // tasks it submitted.
    int32_t next_submit = 0;
    double pass_best_start = 1e100;
    double swept_work_max = 0.0;
    double last_report = 0.0;
};

int32_t load_acquire(const int32_t &v) {
    return std::atomic_ref<int32_t>(const_cast<int32_t &>(v)).load(std::memory_order_acquire);
}
void store_release(int32_t &v, int32_t value) {
    std::atomic_ref<int32_t>(v).store(value, std::memory_order_release);
}

int32_t largest_partition(const int32_t *part, int32_t n) {
    int32_t P = -1;
    for (int32_t j = 0; j < n; j++) P = std::max(P, part[j]);
    return P;
}

// The steps of one task that can fail; the caller stores the code.
int solve_task_body(PartitionJob *job, PartitionTask *task, bool master, WorkCounter *local) {
    Env *env = job->env;
    const int32_t n = job->n;
    const double *dlb = job->domain_lb.data();
    const double *dub = job->domain_ub.data();
    const double *inc = job->incumbent.data();
    EnvArray<double> lb, ub;
    EnvArray<int32_t> map;
    KSM_TRY(lb.reserve(env, n));
    KSM_TRY(ub.reserve(env, n));
    for (int32_t j = 0; j < n; j++) {
        const int32_t p = job->part[j];
        if (p < 0 || task->flags[p] == 0) {
            lb[j] = inc[j];
            ub[j] = inc[j];
        } else {
            lb[j] = dlb[j];
            ub[j] = dub[j];
        }
    }
    work_counter_charge(local, 3.0 * n);
    // A task whose free columns already sit at the LP point's values has
    // nothing the LP suggests to change.
    if (!job->lp_point.empty()) {
        bool differs = false;
        for (int32_t j = 0; j < n && !differs; j++)
            differs = lb[j] != ub[j] && job->part[j] >= 1 &&
                      std::fabs(inc[j] - job->lp_point[j]) > kLpAgreeTol;
        if (!differs) return 0;
    }
    KSM_TRY(map.reserve(env, n));
    Model *sub = nullptr;
    const SubmipSource from{.model = job->model,
                            .col_types = mip_column_types(job->search),
                            .lower = lb.data(),
                            .upper = ub.data(),
                            .slack_ub = dub + n};
    KSM_TRY(copy_model_to_submip(env, &from, &sub, map.data(), local));
    if (sub == nullptr) return 0;
    auto solve = [&]() -> int {
        KSM_TRY(setup_submip_env(sub->env, env, 1, double(env->pv.SubMIPNodes), 1e100,
                                 job->cutoff, local));
        const int32_t sub_n = sub->data->num_vars;
        EnvArray<double> values;
        KSM_TRY(values.reserve(env, sub_n > 0 ? sub_n : 1));
        for (int32_t j = 0; j < n; j++)
            if (map[j] >= 0 && map[j] < sub_n) values[map[j]] = inc[j];
        if (sub_n > 0) KSM_TRY(KSMsetdblattrarray(sub, "Start", 0, sub_n, values.data()));
        if (master) KSM_TRY(callback_forward_polling(job->model, sub));
        TerminateFlagNode link{};
        env_push_terminate_flag(sub->env, &link, &job->stop);
        const int rc = model_hooks()->driver.optimize_internal(sub, local);
        env_pop_terminate_flag(sub->env);
        KSM_TRY(rc);
        int solutions = 0;
        KSM_TRY(KSMgetintattr(sub, "SolCount", &solutions));
        if (solutions <= 0) return 0;
        int count = 0;
        double obj = 1e100;
        KSM_TRY(KSMgetintattr(sub, "NumVars", &count));
        KSM_TRY(KSMgetdblattr(sub, "ObjVal", &obj));
        if (count != sub_n) return ERR_INVALID_ARGUMENT;
        if (sub_n > 0) KSM_TRY(KSMgetdblattrarray(sub, "X", 0, sub_n, values.data()));
        if (!(obj < job->cutoff)) return 0;
        KSM_TRY(task->solution.reserve(env, n));
        for (int32_t j = 0; j < n; j++)
            task->solution[j] = map[j] >= 0 && map[j] < sub_n ? values[map[j]] : lb[j];
        task->objective = obj;
        return 0;
    };
    const int rc = solve();
    model_destroy(&sub);
    if (rc != 0) {
        task->objective = 1e100;
        task->solution.reset();
    }
    return rc;
}

void solve_task(PartitionJob *job, PartitionTask *task, bool master) {
    WorkCounter local;
    work_counter_copy(&local, &job->base);
    task->objective = 1e100;
    task->result = solve_task_body(job, task, master, &local);
    task->work = local.work - job->base.work;
    store_release(task->done, 1);
}

// The master waits for task i: spins (the passes of runtime/threads.h),
// polls the user's callback before every 10,000th spin, and after
// SPIN_WAIT_SLEEP_FROM spins sleeps 1 ms and polls before every further
// test.
void wait_for_task(PartitionJob *job, const PartitionTask *task) {
    int64_t spins = 0;
    while (load_acquire(task->done) == 0) {
        if (spins > SPIN_WAIT_SLEEP_FROM) {
            sleep_us(1000.0);
            poll_user_callback(job->env, nullptr);
        } else {
            if (spins % 10000 == 0) poll_user_callback(job->env, nullptr);
            spin_pause(spins >= SPIN_WAIT_YIELD_FROM);
        }
        spins++;
    }
}

// The master's submission sweep over the tasks in task order.  Returns
// 1 when the pass is to stop.
bool submission_sweep(PartitionJob *job, bool tasks_left, Timer *timer) {
    WorkCounter *caller = job->caller;
    while (job->next_submit < job->task_count) {
        PartitionTask *task = &job->tasks[job->next_submit];
        if (load_acquire(task->done) == 0) {
            if (tasks_left) break;
            wait_for_task(job, task);
        }
        job->next_submit++;
        if (caller != nullptr) caller->work += task->work * caller->rate / job->T;
        job->swept_work_max = std::max(job->swept_work_max, task->work);
        double best = job->pass_best_start;
        if (task->objective < 1e100 && !task->solution.empty()) {
            const int rc = submit_heuristic_solution(job->node, nullptr, task->solution.data(),
                                                     task->objective, SOL_SRC_PARTITION, &best,
                                                     caller);
            task->result = rc;
        }
        task->solution.reset();
        if (best < job->pass_best_start) {
            store_release(job->stop, 1);
            break;
        }
    }
    const double seconds = timer_snapshot(timer, caller);
    if (seconds > job->last_report + job->env->pv.DisplayInterval) {
        log_printf(job->env, "Elapsed time for partition heuristic: %.0fs\n", seconds);
        job->last_report = seconds;
    }
    if (load_acquire(job->stop) != 0) return true;
    if (mip_check_status(job->search->links.root != nullptr ? job->search->links.root
                                                             : job->search,
                         caller) != 1) {
        store_release(job->stop, 1);
        return true;
    }
    return false;
}

// Takes and solves tasks until none is left; with a timer it is the master
// on the calling thread and also submits.
void partition_worker(PartitionJob *job, Timer *timer) {
    const bool master = timer != nullptr;
    for (;;) {
        if (load_acquire(job->stop) != 0) return;
        mutex_lock(job->mutex);
        const int32_t i = job->next_task++;
        mutex_unlock(job->mutex);
        const bool have = i < job->task_count;
        if (have) solve_task(job, &job->tasks[i], master);
        if (master && submission_sweep(job, have && i + 1 < job->task_count, timer)) return;
        if (!have) return;
    }
}

void partition_thread_entry(void *arg) {
    partition_worker(static_cast<PartitionJob *>(arg), nullptr);
}

// Joins every thread of the pass that was started.
void join_threads(PartitionJob *job) {
    for (int32_t t = 1; t < job->T; t++) {
        if (job->threads[t] == nullptr) continue;
        thread_join(job->env, job->threads[t]);
        job->threads[t] = nullptr;
    }
}

// One pass; *improved is 1 when the pool's best objective went down.
int run_pass(PartitionJob *job, int32_t pass, int32_t P, Timer *timer, bool *improved) {
    *improved = false;
    Env *env = job->env;
    EnvRecords<PartitionSet> sets;
    EnvRecords<PartitionTask> tasks;
    KSM_TRY(sets.create(env, P));
    KSM_TRY(tasks.create(env, P));
    int32_t count = 0;
    KSM_TRY(build_partition_sets(env, sets.data(), pass, P, &count));
    const double best_before = mip_pool_best_obj(job->search);
    for (int32_t i = 0; i < count; i++) {
        tasks[i].job = job;
        tasks[i].flags = sets[i].flags.data();
    }
    job->tasks = tasks.data();
    job->task_count = count;
    job->stop = 0;
    job->next_task = 0;
    job->next_submit = 0;
    job->pass_best_start = best_before;
    job->swept_work_max = 0.0;
    int rc = 0;
    for (int32_t t = 1; t < job->T; t++) {
        job->threads[t] = thread_create(env, partition_thread_entry, job);
        if (job->threads[t] == nullptr) {
            rc = ERR_OUT_OF_MEMORY;
            break;
        }
    }
    // Without all its threads the pass is not submitted: the threads that
    // run finish the tasks and are joined.
    if (rc == 0) partition_worker(job, timer);
    join_threads(job);
    job->tasks = nullptr;
    job->task_count = 0;
    if (rc != 0) return rc;
    // The work of the pass: that of its slowest task among those the sweep
    // took in, which are the same on every run (the tasks beyond the first
    // improving one may have been interrupted at any point).
    if (job->caller != nullptr)
        work_counter_raise(job->caller, job->base.work + job->swept_work_max);
    *improved = mip_pool_best_obj(job->search) < best_before;
    return 0;
}

int partition_call(PartitionJob *job, int32_t P, WorkCounter *work) {
    Env *env = job->env;
    MipSearch *search = job->search;
    Timer timer{};
    timer_init_start(&timer, work, 1);
    work_counter_copy(&job->base, work);
    job->last_report = timer_seconds(&timer, work);
    log_printf(env, "Starting partition heuristic: %d partitions, %d threads\n", P, job->T);
    KSM_TRY(job->threads.reserve_zeroed(env, job->T));
    KSM_TRY(mutex_create(&job->mutex));
    KSM_TRY(job->incumbent.reserve(env, job->n));
    KSM_TRY(job->domain_lb.reserve(env, job->n));
    KSM_TRY(job->domain_ub.reserve(env, int64_t(job->n) + job->m));
    const NodeLpData *lp = job->node->record->lp_data;
    if (lp != nullptr && lp->x != nullptr) {
        KSM_TRY(job->lp_point.reserve(env, job->n));
        for (int32_t j = 0; j < job->n; j++) job->lp_point[j] = lp->x[j];
    }
    for (int32_t pass = 0;; pass++) {
        job->cutoff = current_cutoff(nullptr, search);
        const double *inc = mip_incumbent_x(search);
        if (inc != nullptr)
            for (int32_t j = 0; j < job->n; j++) job->incumbent[j] = inc[j];
        if (search->header.status != 1 || (P == 1 && pass > 0)) break;
        const double *dlb = mip_domain_lb(search);
        const double *dub = mip_domain_ub(search);
        if (dlb == nullptr || dub == nullptr) break;
        for (int32_t j = 0; j < job->n; j++) job->domain_lb[j] = dlb[j];
        for (int32_t j = 0; j < job->n + job->m; j++) job->domain_ub[j] = dub[j];
        bool improved = false;
        KSM_TRY(run_pass(job, pass, P, &timer, &improved));
        if (!improved) break;
    }
    log_printf(env, "Completed partition heuristic\n");
    return 0;
}

}  // namespace

int build_partition_sets(Env *env, PartitionSet *sets, int32_t pass, int32_t P, int32_t *count) {
    *count = 0;
    uint64_t rng = kPartitionSetSeed;
    for (int32_t k = 1; k <= P; k++) {
        KSM_TRY(sets[k - 1].flags.reserve_zeroed(env, int64_t(P) + 1));
        int32_t *flags = sets[k - 1].flags.data();
        flags[0] = 1;
        flags[k] = 1;
        if (pass > 0 && P >= 2) {
            int32_t j = random_int(&rng) % (P - 1) + 1;
            if (j >= k) j++;
            flags[j] = 1;
        }
        *count = k;
    }
    return 0;
}

int run_partition_heuristic(MipNode *node, int32_t origin, double *out, WorkCounter *work) {
    if (out != nullptr) *out = 1e100;
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr)
        return ERR_NULL_ARGUMENT;
    MipSearch *search = node->record->search;
    if (search->header.status != 1 || search->takeovers.partition.empty() ||
        mip_incumbent_x(search) == nullptr)
        return 0;
    const int32_t T = search->header.thread_count - active_search_threads(search);
    if (T <= 0) return 0;
    Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr || model->data->num_vars <= 0) return 0;
    PartitionJob job;
    job.node = node;
    job.search = search;
    job.env = search->header.env;
    job.model = model;
    job.origin = origin;
    job.n = model->data->num_vars;
    job.m = model->data->num_constrs;
    job.part = search->takeovers.partition.data();
    job.caller = work;
    job.T = T;
    const int32_t P = largest_partition(job.part, job.n);
    if (P < 1) return 0;
    const double best_before = mip_pool_best_obj(search);
    const int rc = partition_call(&job, P, work);
    mutex_destroy(&job.mutex);
    const double best_after = mip_pool_best_obj(search);
    if (out != nullptr && best_after < best_before) *out = best_after;
    return rc;
}
