// The factorization workers: claiming tasks under the factor's lock,
// suspending and resuming single-panel tasks, stopping on limits and
// errors, and the merge of the per-thread results.
#include "barrier/factor_workers.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_numeric.h"
#include "barrier/factor_workers_team.h"
#include "barrier/normal_matrix.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/threads.h"
#include "runtime/work.h"

namespace {

int32_t load_acquire(const int32_t &word) {
    return std::atomic_ref<int32_t>(const_cast<int32_t &>(word)).load(std::memory_order_acquire);
}

void store_release(int32_t &word, int32_t value) {
    std::atomic_ref<int32_t>(word).store(value, std::memory_order_release);
}

// The first position of the last panel of task t, whose state is the
// task's state.
int32_t task_last_panel(const CholeskyFactor *f, int32_t t) {
    const int32_t e = f->task_end[t] - 1;
    return e + std::min(f->panel_map[e], 0);
}

int32_t task_state(const CholeskyFactor *f, int32_t t) {
    return load_acquire(f->panel_state[task_last_panel(f, t)]);
}

// Moves task_cursor forward to at least to (never back: a worker that
// read an older cursor must not undo a later advance or a closed pass).
// Returns the cursor after the move.  Called without the lock held.
int32_t raise_cursor(CholeskyFactor *f, int32_t to) {
    mutex_lock(f->lock);
    int32_t c = load_acquire(f->task_cursor);
    if (to > c) {
        store_release(f->task_cursor, to);
        c = to;
    }
    mutex_unlock(f->lock);
    return c;
}

// Ends the pass for every worker: each one stops at its next round.  Used
// after an error or a limit, so that no worker waits for a task that the
// stopped one will never finish.
void close_pass(CholeskyFactor *f) { raise_cursor(f, f->task_count); }

// The limit found by a worker becomes the model's status unless a status
// was set already (by another worker).
void note_limit(Model *model, int limit) {
    int32_t loaded = KSM_LOADED;
    std::atomic_ref<int32_t>(model->status).compare_exchange_strong(loaded, limit,
                                                                     std::memory_order_acq_rel);
}

// Claims a task from the cursor on: 1 with *task and *resume set (the lock
// released again), or 0 when none is ready now.
int claim_task(CholeskyFactor *f, int32_t from, int32_t *task, int32_t *resume) {
    for (int32_t t = from; t < f->task_count; t++) {
        const int32_t s = task_state(f, t);
        if (s != -3 && s < 0) continue;
        mutex_lock(f->lock);
        const int32_t again = task_state(f, t);
        const bool ready = again == s && (s == -3 || load_acquire(f->panel_state[s]) == -1);
        if (ready) {
            store_release(f->panel_state[task_last_panel(f, t)], -2);
            mutex_unlock(f->lock);
            *task = t;
            *resume = s;
            return 1;
        }
        mutex_unlock(f->lock);
    }
    return 0;
}

// Factors the panels of a claimed task.  0 when the task is finished or its
// (only) panel suspended; an error otherwise.
int run_task(FactorThreadWork *tw, int32_t t, int32_t resume) {
    CholeskyFactor *f = tw->factor;
    const int32_t end = f->task_end[t];
    for (int32_t p = f->task_start[t]; p < end; p += f->panel_map[p]) {
        KSM_TRY(factor_panel(f, p, resume, &tw->quality, &tw->perturbed, &tw->blocks,
                             tw->scratch_vector, tw->scratch_block));
        // Only a task's last panel may wait: an inner panel waiting means
        // a task list that does not fit the update structure.
        if (p + f->panel_map[p] < end && load_acquire(f->panel_state[p]) != -1)
            return ERR_INVALID_ARGUMENT;
    }
    return 0;
}

}  // namespace

bool normal_work_passed(const NormalMatrix *normal, Env *env) {
    return normal != nullptr && normal->run.projected_work != nullptr &&
           *normal->run.projected_work > env_vtime_limit(env);
}

void factor_worker(void *arg) {
    FactorThreadWork *tw = static_cast<FactorThreadWork *>(arg);
    CholeskyFactor *f = tw->factor;
    Model *model = tw->model;
    Env *env = model->env;
    tw->quality = 1e100;
    tw->perturbed = 0;
    tw->blocks = 0;
    // The copy serves the limit checks only: the work of the pass was
    // charged to the caller's counter before it started.
    WorkCounter local;
    WorkCounter *counter = nullptr;
    if (tw->counter != nullptr) {
        work_counter_copy(&local, tw->counter);
        counter = &local;
    }
    for (int32_t j = 0; j < f->dim; j++) tw->scratch_vector[j] = -1;

    for (;;) {
        if (tw->thread_index == 0) poll_user_callback(env, nullptr);
        // A zero clock mark makes check_limits read the wall clock.
        if (counter != nullptr) counter->clock_work = 0.0;
        const int limit = check_limits(env, counter);
        if (limit != 0) {
            note_limit(model, limit);
            close_pass(f);
            break;
        }
        // The caller's run is projected past the internal work limit: the
        // caller stops on that itself, so the status is left to it.
        if (normal_work_passed(f->normal, env)) {
            close_pass(f);
            break;
        }
        // Every task before the cursor is finished; skip the finished ones
        // behind it without the lock.
        int32_t c = load_acquire(f->task_cursor);
        const int32_t seen = c;
        while (c < f->task_count && task_state(f, c) == -1) c++;
        if (c > seen) c = raise_cursor(f, c);
        if (c >= f->task_count) break;

        int32_t t = -1, resume = -3;
        if (!claim_task(f, c, &t, &resume)) {
            // Only the last task left, held by another thread.
            if (load_acquire(f->task_cursor) >= f->task_count - 1) break;
            spin_pause(1);
            continue;
        }
        const int rc = run_task(tw, t, resume);
        if (rc != 0) {
            tw->status = rc;
            close_pass(f);
            break;
        }
    }
}

int factor_run_workers(Model *model, CholeskyFactor *f, WorkCounter *counter) {
    if (model == nullptr || f == nullptr || f->thread_work == nullptr || f->threads < 1)
        return ERR_NULL_ARGUMENT;
    // The records were made for thread_work_count threads; more would run
    // on records that do not exist.
    if (f->threads > f->thread_work_count) return ERR_INVALID_ARGUMENT;
    for (int32_t i = 0; i < f->threads; i++)
        if (f->thread_work[i].scratch_block == nullptr || f->thread_work[i].scratch_vector == nullptr)
            return ERR_NULL_ARGUMENT;
    if (f->threads > 1 && f->lock == nullptr) return ERR_NULL_ARGUMENT;
    f->task_cursor = 0;
    for (int32_t j = 0; j < f->dim; j++) f->panel_state[j] = -3;
    for (int32_t i = 0; i < f->threads; i++) {
        FactorThreadWork *tw = &f->thread_work[i];
        tw->model = model;
        tw->factor = f;
        tw->counter = counter;
        tw->thread_index = i;
        tw->status = 0;
        tw->quality = 1e100;
        tw->perturbed = 0;
        tw->blocks = 0;
        tw->started_task = nullptr;
    }
    // The barrier's passes go to its team, which outlives the pass; the
    // others start pool threads for this pass alone.
    FactorTeam *team = nullptr;
    KSM_TRY(factor_team_for(f, &team));
    if (team != nullptr) {
        factor_team_run(team, factor_worker, f->thread_work, f->threads);
    } else {
        for (int32_t i = 1; i < f->threads; i++) {
            FactorThreadWork *tw = &f->thread_work[i];
            tw->started_task = thread_create(model->env, factor_worker, tw);
            if (tw->started_task == nullptr) tw->status = ERR_OUT_OF_MEMORY;
        }
        factor_worker(&f->thread_work[0]);
    }

    f->quality = 1e100;
    f->perturbed_pivots = 0;
    f->pivot_blocks = 0;
    int status = 0;
    for (int32_t i = 0; i < f->threads; i++) {
        FactorThreadWork *tw = &f->thread_work[i];
        if (tw->started_task != nullptr) {
            thread_join(model->env, tw->started_task);
            tw->started_task = nullptr;
        }
        f->quality = std::min(f->quality, tw->quality);
        f->perturbed_pivots += tw->perturbed;
        f->pivot_blocks += tw->blocks;
        if (tw->status != 0) status = tw->status;
    }
    if (status != 0) return status;
    if (model->status == KSM_LOADED) {
        if (counter != nullptr) counter->clock_work = 0.0;
        const int limit = check_limits(model->env, counter);
        if (limit != 0) model->status = limit;
    }
    return 0;
}
