// The worker team of one barrier run: start on first need, the hand-over
// of a pass to the workers, the bounded spin and the blocking waits, and
// the stop and join.
#include "barrier/factor_workers_team.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_symbolic.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/team_wait.h"
#include "runtime/threads.h"

// One worker: its cell counts the passes posted to it; body and record are
// those of the last one.  The cell and the blocker count are the only
// fields another thread writes while the worker runs.
struct FactorTeamWorker {
    FactorTeam *team;
    PoolTask *task;  // the pool task running the worker; null when not started
    void (*body)(void *);
    FactorThreadWork *record;
    std::atomic<uint32_t> posted;
    std::atomic<int32_t> sleeping;
};

struct FactorTeam {
    Env *env;
    int32_t size;
    FactorTeamWorker *workers;  // size entries; entry 0 unused (the calling thread)
    std::atomic<int32_t> stop;
    // Workers of the current pass still running, and whether the caller
    // blocked waiting for them.
    std::atomic<int32_t> pending;
    std::atomic<int32_t> caller_sleeping;
};

namespace {

void team_post(FactorTeamWorker *w) {
    w->posted.fetch_add(1, std::memory_order_seq_cst);
    team_wake(&w->posted, &w->sleeping);
}

void team_worker_main(void *arg) {
    FactorTeamWorker *w = static_cast<FactorTeamWorker *>(arg);
    FactorTeam *team = w->team;
    uint32_t seen = 0;
    for (;;) {
        const uint32_t last = seen;
        seen = team_wait(&w->posted, &w->sleeping, [last](uint32_t v) { return v != last; });
        if (team->stop.load(std::memory_order_acquire) != 0) return;
        w->body(w->record);
        // The last worker of the pass wakes the caller if it blocked; the
        // decrement publishes the pass's writes.
        if (team->pending.fetch_sub(1, std::memory_order_seq_cst) == 1)
            team_wake(&team->pending, &team->caller_sleeping);
    }
}

}  // namespace

int factor_team_create(Env *env, int32_t size, FactorTeam **out) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    if (env == nullptr) return ERR_NULL_ARGUMENT;
    if (size < 1) return ERR_INVALID_ARGUMENT;
    void *record = env_calloc(env, 1, sizeof(FactorTeam));
    void *workers = env_calloc(env, size_t(size), sizeof(FactorTeamWorker));
    if (record == nullptr || workers == nullptr) {
        env_free(env, workers);
        env_free(env, record);
        return ERR_OUT_OF_MEMORY;
    }
    FactorTeam *team = new (record) FactorTeam{};
    team->env = env;
    team->size = size;
    team->workers = static_cast<FactorTeamWorker *>(workers);
    for (int32_t i = 0; i < size; i++) {
        FactorTeamWorker *w = new (&team->workers[i]) FactorTeamWorker{};
        w->team = team;
    }
    *out = team;
    return 0;
}

void factor_team_free(FactorTeam **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    FactorTeam *team = *handle;
    team->stop.store(1, std::memory_order_seq_cst);
    for (int32_t i = 1; i < team->size; i++)
        if (team->workers[i].task != nullptr) team_post(&team->workers[i]);
    for (int32_t i = 1; i < team->size; i++) {
        FactorTeamWorker *w = &team->workers[i];
        if (w->task != nullptr) thread_join(team->env, w->task);
        w->task = nullptr;
    }
    Env *env = team->env;
    for (int32_t i = 0; i < team->size; i++) team->workers[i].~FactorTeamWorker();
    env_free(env, team->workers);
    team->~FactorTeam();
    env_free(env, team);
    *handle = nullptr;
}

int32_t factor_team_size(const FactorTeam *team) { return team != nullptr ? team->size : 0; }

void factor_team_run(FactorTeam *team, void (*body)(void *), FactorThreadWork *records, int32_t count) {
    if (team == nullptr || body == nullptr || records == nullptr || count < 1) return;
    count = std::min(count, team->size);
    // Start the workers this pass needs and has not got yet.  A new worker
    // waits for its first post, which comes below.
    int32_t posted = 0;
    for (int32_t i = 1; i < count; i++) {
        FactorTeamWorker *w = &team->workers[i];
        if (w->task == nullptr) w->task = thread_create(team->env, team_worker_main, w);
        if (w->task == nullptr) {
            records[i].status = ERR_OUT_OF_MEMORY;
            continue;
        }
        posted++;
    }
    // pending is 0 here: the previous pass ended on every worker.
    team->pending.store(posted, std::memory_order_seq_cst);
    for (int32_t i = 1; i < count; i++) {
        FactorTeamWorker *w = &team->workers[i];
        if (w->task == nullptr) continue;
        w->body = body;
        w->record = &records[i];
        team_post(w);
    }
    body(&records[0]);
    team_wait(&team->pending, &team->caller_sleeping, [](int32_t v) { return v == 0; });
}

int factor_team_for(CholeskyFactor *f, FactorTeam **out) {
    *out = nullptr;
    if (f == nullptr || f->threads <= 1 || f->thread_work == nullptr) return 0;
    FactorThreadWork *tw = &f->thread_work[0];
    if (f->team_slot == nullptr || tw->model == nullptr) return 0;
    FactorTeam **slot = f->team_slot;
    if (*slot != nullptr && factor_team_size(*slot) < f->threads) factor_team_free(slot);
    // Sized for every record the factor has, so that a later pass of more
    // threads finds the team big enough.
    const int32_t size = std::max(f->threads, f->thread_work_count);
    if (*slot == nullptr) KSM_TRY(factor_team_create(tw->model->env, size, slot));
    *out = *slot;
    return 0;
}

int factor_team_for_count(const CholeskyFactor *f, int32_t count, FactorTeam **out) {
    *out = nullptr;
    if (f == nullptr || count < 2 || f->team_slot == nullptr || f->thread_work == nullptr) return 0;
    const FactorThreadWork *tw = &f->thread_work[0];
    if (tw->model == nullptr) return 0;
    FactorTeam **slot = f->team_slot;
    if (*slot != nullptr && factor_team_size(*slot) < count) factor_team_free(slot);
    if (*slot == nullptr) KSM_TRY(factor_team_create(tw->model->env, count, slot));
    *out = *slot;
    return 0;
}

FactorTeam *factor_team_of(const CholeskyFactor *f) {
    if (f == nullptr || f->thread_work == nullptr || f->team_slot == nullptr) return nullptr;
    return *f->team_slot;
}

namespace {

// One thread per `per_thread` of work, at least 1 and at most threads; 1
// for a work that is not a number.
int32_t threads_for(double work, double per_thread, int32_t threads) {
    if (threads <= 1) return 1;
    const double by_work = std::floor(work / per_thread);
    if (!(by_work >= 1)) return 1;
    return by_work >= double(threads) ? threads : int32_t(by_work);
}

}  // namespace

int32_t factor_threads_for_work(double serial_cost, int32_t threads) {
    return threads_for(serial_cost, FACTOR_WORK_PER_THREAD, threads);
}

int32_t formation_threads_for_work(double work, int32_t threads) {
    return threads_for(work, FORMATION_WORK_PER_THREAD, std::min(threads, FORMATION_THREADS_MAX));
}

int32_t solve_threads_for_work(double solve_ops, int32_t threads) {
    return threads_for(solve_ops, SOLVE_WORK_PER_THREAD, threads);
}

int factor_threads_choose(Model *model, CholeskyFactor *f, int32_t analysed) {
    if (model == nullptr || f == nullptr) return ERR_NULL_ARGUMENT;
    int32_t threads = f->threads;
    if (f->ops < 1e6 && f->narrow_ops < 1e6)
        threads = 1;
    else
        threads = factor_threads_for_work(f->factor_cost_serial, threads);
    if (threads < analysed) {
        // Records made for more threads go first, so that none is left behind.
        if (f->thread_work != nullptr) {
            cholesky_thread_work_release(model->env, f);
            env_free_clear(model->env, f->thread_work);
            f->thread_work_count = 0;
        }
        f->threads = threads;
        KSM_TRY(cholesky_panel_partition(model->env, f));
        KSM_TRY(cholesky_update_lists(model->env, f));
        KSM_TRY(cholesky_task_partition(model->env, f));
        cholesky_cost_estimate(model, f);
    }
    f->solve_threads = solve_threads_for_work(f->solve_ops, f->threads);
    f->form_threads = f->threads == 1 && f->matrix_mode == FACTOR_MODE_NORMAL
                          ? formation_threads_for_work(f->formation_ops, get_thread_count(model->env))
                          : 1;
    return 0;
}
