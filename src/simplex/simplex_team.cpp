// The simplex worker team and the parallel pivot row (simplex_team.h).
#include "simplex/simplex_team.h"

#include <algorithm>
#include <new>

#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/team_wait.h"
#include "runtime/threads.h"
#include "runtime/work.h"
#include "simplex/dual_pricing.h"
#include "simplex/dual_ratio.h"
#include "simplex/extended_real.h"
#include "simplex/pivot_row.h"
#include "simplex/rowwise_matrix.h"
#include "simplex/simplex_work.h"

namespace {

// Start value of a first-pass bound (no candidate yet).
constexpr double TEAM_RATIO_NONE = -1e100;

Env *team_env_of(const SimplexWork *work) {
    return work != nullptr && work->model != nullptr ? work->model->env : nullptr;
}

// Waits until the team's start state leaves SIMPLEX_TEAM_STARTING.
int32_t team_wait_started(SimplexTeam *team) {
    int64_t passes = 0;
    for (;;) {
        const int32_t s = team->state.load(std::memory_order_acquire);
        if (s != SIMPLEX_TEAM_STARTING) return s;
        spin_backoff(&passes, 1);
    }
}

// Publishes the task cell's content to the workers.
void team_post(SimplexTeam *team) {
    team->posted.fetch_add(1, std::memory_order_seq_cst);
    team_wake(&team->posted, &team->sleepers);
}

void team_thread_entry(void *arg) { simplex_team_worker(static_cast<TeamSlot *>(arg)); }

// Joins the workers that were started (their handles are set).
void team_join_workers(SimplexTeam *team) {
    for (int32_t i = 0; i < team->threads; i++) {
        TeamSlot *slot = &team->slots[i];
        if (slot->thread != nullptr) {
            thread_join(team->env, slot->thread);
            slot->thread = nullptr;
        }
    }
}

void team_stop(SimplexTeam *team) {
    if (team == nullptr || team->running == 0) return;
    team->task_cell->store(nullptr, std::memory_order_release);
    team->stop.store(1, std::memory_order_seq_cst);
    team_post(team);
    team_join_workers(team);
    team->running = 0;
}

// Fields of the shared run's claim word.
constexpr int SHARE_RUN_SHIFT = 16;
constexpr int SHARE_ENTRIES_SHIFT = 8;
constexpr uint64_t SHARE_BYTE = 0xff;

// Claims and runs entries of the team's current shared run until none is
// left to claim.  Nothing of the workspace is read before a claim
// succeeded; the run cannot end before this thread has counted its entry
// done, so the workspace is alive while the entry runs.
void team_share_help(SimplexTeam *team) {
    uint64_t word = team->share_claim.load(std::memory_order_acquire);
    for (;;) {
        const int32_t next = static_cast<int32_t>(word & SHARE_BYTE);
        const int32_t entries = static_cast<int32_t>((word >> SHARE_ENTRIES_SHIFT) & SHARE_BYTE);
        if (next >= entries) return;
        // The acquire of a successful claim pairs with the release store
        // that opened the run: the entry function, the workspace and the
        // task written before it are visible.
        if (!team->share_claim.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel,
                                                     std::memory_order_acquire))
            continue;
        team->share_entry(team->share_work, next);
        // Publishes the entry's writes to thread 0.
        team->share_done.fetch_add(1, std::memory_order_release);
        word = team->share_claim.load(std::memory_order_acquire);
    }
}

}  // namespace

// ---------------------------------------------------------------- thread count

int simplex_slice_count(Env *env, const SimplexWork *work) {
    if (env == nullptr || work == nullptr) return 1;
    if (env->pv.KEST_PAR_PARSIMPLEX == 0) return 1;
    if (work->pwl_work != nullptr) return 1;
    if (work->lp.num_cols < SIMPLEX_TEAM_MIN_COLS) return 1;
    return SIMPLEX_TEAM_SLICES;
}

int simplex_thread_count(Env *env, const SimplexWork *work, int request) {
    if (request != 1 || simplex_slice_count(env, work) == 1) return 1;
    if (work->lp.rowwise.slice_first != nullptr && work->lp.rowwise.slices == 1) return 1;
    const int threads = env->pv.Threads > 0 ? get_thread_count(env) : SIMPLEX_TEAM_DEFAULT_THREADS;
    // Threads beyond the slices would find no slice to compute.
    return std::max(1, std::min(threads, static_cast<int>(SIMPLEX_TEAM_SLICES)));
}

// ---------------------------------------------------------------- lifecycle

namespace {
std::atomic<int64_t> team_min_slice_load{SIMPLEX_TEAM_MIN_SLICE_LOAD};
}  // namespace

int64_t simplex_team_set_min_slice_load(int64_t load) {
    return team_min_slice_load.exchange(load < 0 ? 0 : load, std::memory_order_relaxed);
}

int simplex_team_create(SimplexWork *work, SimplexTeam **handle, int32_t threads) {
    if (handle == nullptr) return ERR_NULL_ARGUMENT;
    *handle = nullptr;
    Env *env = team_env_of(work);
    if (env == nullptr) return ERR_NULL_ARGUMENT;
    if (threads < 1 || threads > SIMPLEX_TEAM_MAX_THREADS) return ERR_INVALID_ARGUMENT;

    void *record = env_calloc(env, 1, sizeof(SimplexTeam));
    void *cell = env_calloc(env, 1, sizeof(std::atomic<SimplexTeamTask>));
    void *slots = env_calloc(env, static_cast<size_t>(threads), sizeof(TeamSlot));
    if (record == nullptr || cell == nullptr || slots == nullptr) {
        env_free(env, slots);
        env_free(env, cell);
        env_free(env, record);
        return ERR_OUT_OF_MEMORY;
    }
    SimplexTeam *team = new (record) SimplexTeam{};
    team->env = env;
    team->work = work;
    team->running = 0;
    team->task_cell = new (cell) std::atomic<SimplexTeamTask>(nullptr);
    team->threads = threads;
    team->slots = static_cast<TeamSlot *>(slots);
    for (int32_t i = 0; i < threads; i++) new (&team->slots[i]) TeamSlot{};
    team->state.store(SIMPLEX_TEAM_STARTING, std::memory_order_relaxed);
    team->posted.store(0, std::memory_order_relaxed);
    team->sleepers.store(0, std::memory_order_relaxed);
    team->pending.store(0, std::memory_order_relaxed);
    team->finish_waiters.store(0, std::memory_order_relaxed);
    team->all_posted.store(0, std::memory_order_relaxed);
    team->stop.store(0, std::memory_order_relaxed);
    team->share_claim.store(0, std::memory_order_relaxed);
    team->share_runs = 0;
    team->min_slice_load = team_min_slice_load.load(std::memory_order_relaxed);
    team->share_entry = nullptr;
    team->share_work = nullptr;
    team->share_done.store(0, std::memory_order_relaxed);
    *handle = team;
    return 0;
}

int simplex_team_start(SimplexWork *work) {
    if (work == nullptr || work->ratio.team == nullptr) return ERR_NULL_ARGUMENT;
    SimplexTeam *team = work->ratio.team;
    if (team->running != 0) return 0;  // already running
    const int32_t T = team->threads;
    if (T < 2) return 0;  // no worker: tasks run on the calling thread
    team->task_cell->store(nullptr, std::memory_order_relaxed);
    team->posted.store(0, std::memory_order_relaxed);
    team->sleepers.store(0, std::memory_order_relaxed);
    team->pending.store(0, std::memory_order_relaxed);
    team->finish_waiters.store(0, std::memory_order_relaxed);
    team->all_posted.store(0, std::memory_order_relaxed);
    team->stop.store(0, std::memory_order_relaxed);
    // A claim word with no entry left: nothing to claim until a shared run.
    team->share_claim.store(team->share_runs << SHARE_RUN_SHIFT, std::memory_order_relaxed);
    team->share_done.store(0, std::memory_order_relaxed);
    for (int32_t i = 0; i < T; i++) {
        TeamSlot *slot = &team->slots[i];
        slot->work = work;
        slot->index = i;
        slot->count = T;
        slot->all_seen = 0;
        slot->task_cell = team->task_cell;
        slot->thread = nullptr;
        slot->team = team;
    }
    // Published to each worker by thread_create.
    team->state.store(SIMPLEX_TEAM_STARTING, std::memory_order_release);
    for (int32_t i = 1; i < T; i++) {
        TeamSlot *slot = &team->slots[i];
        slot->thread = thread_create(team->env, team_thread_entry, slot);
        if (slot->thread == nullptr) {
            team->state.store(SIMPLEX_TEAM_FAILED, std::memory_order_release);
            team_join_workers(team);
            return ERR_OUT_OF_MEMORY;
        }
    }
    team->running = 1;
    team->state.store(SIMPLEX_TEAM_STARTED, std::memory_order_release);
    return 0;
}

int32_t simplex_team_size(const SimplexWork *work) {
    if (work == nullptr || work->ratio.team == nullptr || work->ratio.team->running == 0) return 0;
    return work->ratio.team->threads;
}

int simplex_team_worker(TeamSlot *slot) {
    SimplexTeam *team = slot->team;
    if (team_wait_started(team) == SIMPLEX_TEAM_FAILED) return 0;
    uint32_t seen = 0;
    for (;;) {
        const uint32_t last = seen;
        seen = team_wait(&team->posted, &team->sleepers, [last](uint32_t v) { return v != last; });
        if (team->stop.load(std::memory_order_acquire) != 0) return 0;
        // A task of every thread not run yet: thread 0 waits for it, so
        // there is at most one.
        const uint32_t all = team->all_posted.load(std::memory_order_acquire);
        if (all != slot->all_seen) {
            slot->all_seen = all;
            const SimplexTeamTask task = slot->task_cell->load(std::memory_order_acquire);
            if (task != nullptr) task(slot->work, slot->index, slot->count);
            // The last worker to finish wakes thread 0 if it blocked.
            if (team->pending.fetch_sub(1, std::memory_order_seq_cst) == 1)
                team_wake(&team->pending, &team->finish_waiters);
        }
        // Whatever is left of a shared run (nothing when this worker woke
        // after the others had taken it all, or after it ended).
        team_share_help(team);
    }
}

void simplex_team_run(SimplexWork *work, SimplexTeamTask task) {
    if (work == nullptr || task == nullptr) return;
    SimplexTeam *team = work->ratio.team;
    if (team == nullptr || team->running == 0) {
        // No worker runs: the calling thread is the whole team.
        task(work, 0, 1);
        return;
    }
    // pending is 0 here: the previous task has ended on every worker.
    team->pending.store(team->threads - 1, std::memory_order_relaxed);
    team->task_cell->store(task, std::memory_order_release);
    team->all_posted.fetch_add(1, std::memory_order_seq_cst);
    team_post(team);
    task(work, 0, team->threads);
    // The workers' writes are published by their release decrements of
    // pending, which the acquire reads of the wait see.
    team_wait(&team->pending, &team->finish_waiters, [](int32_t v) { return v == 0; });
    team->task_cell->store(nullptr, std::memory_order_relaxed);
}

void simplex_team_share(SimplexWork *work, SimplexTeamEntry entry, int32_t entries,
                        SimplexTeamOwnPart own) {
    if (work == nullptr || entry == nullptr) return;
    SimplexTeam *team = work->ratio.team;
    if (team == nullptr || team->running == 0 || entries > SIMPLEX_TEAM_MAX_ENTRIES) {
        if (own != nullptr) own(work);
        for (int32_t e = 0; e < entries; e++) entry(work, e);
        return;
    }
    if (entries < 0) entries = 0;
    // The previous run has ended: every entry was claimed and counted done,
    // so no thread reads these fields now.
    team->share_entry = entry;
    team->share_work = work;
    team->share_done.store(0, std::memory_order_relaxed);
    team->share_runs++;
    team->share_claim.store((team->share_runs << SHARE_RUN_SHIFT) |
                                (static_cast<uint64_t>(entries) << SHARE_ENTRIES_SHIFT),
                            std::memory_order_seq_cst);
    team_post(team);
    if (own != nullptr) own(work);
    team_share_help(team);
    // Every entry is claimed now; wait for the threads still inside one.
    // Their done counts publish what they wrote.  The wait spins (yielding,
    // then sleeping, as the workers it waits for run late): each of them is
    // inside an entry, which takes about as long as thread 0's own, and
    // blocking in the kernel instead made thread 0 pay for its own wake-up,
    // which on a busy machine took longer than the entries.
    int64_t passes = 0;
    while (team->share_done.load(std::memory_order_acquire) != entries)
        spin_backoff(&passes, 1);
}

void simplex_team_stop(SimplexWork *work) {
    if (work == nullptr) return;
    team_stop(work->ratio.team);
}

void simplex_team_free(Env *env, SimplexTeam **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    SimplexTeam *team = *handle;
    // Workers still parked would read the record after it is gone.
    team_stop(team);
    // The record's own environment allocated it; the argument only stands
    // in when that is missing.
    if (team->env != nullptr) env = team->env;
    if (team->task_cell != nullptr) {
        team->task_cell->~atomic();
        env_free(env, team->task_cell);
    }
    env_free(env, team->slots);
    team->~SimplexTeam();
    env_free(env, team);
    *handle = nullptr;
}

template <typename Real>
int pivot_task_create(Env *env, PivotTaskT<Real> **handle, int32_t capacity) {
    using Task = PivotTaskT<Real>;
    using Slice = PivotTaskSliceT<Real>;
    if (handle == nullptr) return ERR_NULL_ARGUMENT;
    *handle = nullptr;
    if (env == nullptr) return ERR_NULL_ARGUMENT;
    if (capacity < 0) return ERR_INVALID_ARGUMENT;
    Task *task = static_cast<Task *>(env_calloc(env, 1, sizeof(Task)));
    Slice *entries = static_cast<Slice *>(
        env_calloc(env, static_cast<size_t>(std::max(capacity, 1)), sizeof(Slice)));
    if (task == nullptr || entries == nullptr) {
        env_free(env, entries);
        env_free(env, task);
        return ERR_OUT_OF_MEMORY;
    }
    task->capacity = capacity;
    task->entries = entries;
    *handle = task;
    return 0;
}

template <typename Real>
void pivot_task_free(Env *env, PivotTaskT<Real> **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    env_free(env, (*handle)->entries);
    env_free(env, *handle);
    *handle = nullptr;
}

// ---------------------------------------------------------------- parallel pivot row

template <typename Real>
void pivot_row_entry(SimplexWork *work, int32_t e) {
    PivotTaskT<Real> *task = *simplex_pivot_task<Real>(work);
    const RowwiseMatrix *rw = &work->lp.rowwise;
    PivotRowSlicesT<Real> *rows = simplex_arrays<Real>(work)->pivot_row_slices;
    DualPricingT<Real> *dp = simplex_arrays<Real>(work)->dual_pricing;
    const SparseVectorT<Real> *rho = task->rho;
    const int32_t m = work->lp.num_rows;
    PivotTaskSliceT<Real> *entry = &task->entries[e];
    const int32_t written = pivot_row_compute_slice<Real>(
        rw, entry->slice, entry->position, task->tol, task->dense, task->negate, rho, rows,
        simplex_arrays<Real>(work)->scatter_work, &entry->work);
    if (dp->push_ratio != 0) return;
    const int32_t first = rows->segment_first[entry->position];
    Real bound = 0, least_candidate = 0, least_rejected = 0;
    entry->cand_start = m + first;
    entry->cand_end = dual_ratio_slice_flips<Real>(
        work, rows->vec->idx, rows->vec->val, first, first + written, task->infeas2,
        task->infeas_tol, dp->ratio_list, simplex_arrays<Real>(work)->dense_b, dp->ratio_vals,
        &bound, &least_candidate, &least_rejected, m + first, &entry->work);
    entry->bound = bound;
    entry->least_candidate = least_candidate;
    entry->least_rejected = least_rejected;
}

template <typename Real>
void pivot_row_slack_part(SimplexWork *work) {
    PivotTaskT<Real> *task = *simplex_pivot_task<Real>(work);
    const RowwiseMatrix *rw = &work->lp.rowwise;
    PivotRowSlicesT<Real> *rows = simplex_arrays<Real>(work)->pivot_row_slices;
    DualPricingT<Real> *dp = simplex_arrays<Real>(work)->dual_pricing;
    const SparseVectorT<Real> *rho = task->rho;
    const int32_t n = work->lp.num_cols;
    const int32_t slacks =
        pivot_row_append_slacks<Real>(rw, work, task->active, task->negate, rho, rows, &task->work);
    task->slack_candidates = 0;
    if (dp->push_ratio != 0) return;
    Real bound = 0, least_candidate = 0, least_rejected = 0;
    task->slack_candidates = dual_ratio_slice<Real>(
        work, rows->vec->idx, rows->vec->val, n, n + slacks, task->infeas2, dp->ratio_list,
        simplex_arrays<Real>(work)->dense_b, dp->ratio_vals, &bound, &least_candidate,
        &least_rejected, 0, &task->work);
    task->slack_bound = bound;
    task->slack_least_candidate = least_candidate;
    task->slack_least_rejected = least_rejected;
}

template <typename Real>
int pivot_row_task(SimplexWork *work, int32_t index, int32_t count) {
    const PivotTaskT<Real> *task = *simplex_pivot_task<Real>(work);
    // Thread a takes entries (a + T - 1) mod T, then every T-th.
    for (int32_t e = (index + count - 1) % count; e < task->active; e += count)
        pivot_row_entry<Real>(work, e);
    if (index == 0) pivot_row_slack_part<Real>(work);
    return 0;
}

template <typename Real>
void pivot_row_parallel(SimplexWork *work, double tol, int dense, int negate, Real infeas2,
                        Real infeas_tol, const SparseVectorT<Real> *rho,
                        int32_t *structural_count, WorkCounter *counter) {
    PivotTaskT<Real> *task = *simplex_pivot_task<Real>(work);
    RowwiseMatrix *rw = &work->lp.rowwise;
    PivotRowSlicesT<Real> *rows = simplex_arrays<Real>(work)->pivot_row_slices;
    DualPricingT<Real> *dp = simplex_arrays<Real>(work)->dual_pricing;
    const int32_t n = work->lp.num_cols;
    const int32_t slices = rowwise_matrix_slices(rw);

    if (task == nullptr || task->capacity < slices) {
        // No task record for this copy: the contiguous row on this thread;
        // the ratio test then makes its own first pass.
        pivot_row_compute<Real>(rw, work, tol, dense, negate, rho, rows->vec, structural_count,
                                counter);
        rows->segments = 0;
        return;
    }

    task->tol = tol;
    task->dense = dense;
    task->negate = negate;
    task->infeas2 = infeas2;
    task->infeas_tol = infeas_tol;
    task->rho = rho;
    int32_t active = 0;
    int64_t load = 0;
    for (int32_t s = 0; s < slices; s++) {
        if (rowwise_matrix_slice_load(rw, s) == 0) continue;
        load += rowwise_matrix_slice_load(rw, s);
        PivotTaskSliceT<Real> *entry = &task->entries[active];
        *entry = PivotTaskSliceT<Real>{};
        entry->slice = s;
        entry->position = active;
        entry->bound = TEAM_RATIO_NONE;
        entry->cand_start = entry->cand_end = 0;
        active++;
    }
    task->active = active;
    task->work = 0;
    task->slack_candidates = 0;
    task->slack_bound = TEAM_RATIO_NONE;
    task->slack_least_candidate = 0;
    task->slack_least_rejected = 0;

    // Each entry is computed by the same code whichever thread claims it,
    // and the merge below reads the entries in order, so nothing depends on
    // which thread computed what.
    const SimplexTeam *team = work->ratio.team;
    if (team != nullptr && team->running != 0 && load >= team->min_slice_load * active) {
        simplex_team_share(work, pivot_row_entry<Real>, active, pivot_row_slack_part<Real>);
    } else {
        // Too light to pay for the workers (or no team): the same parts in
        // the order a team-less run takes them.
        pivot_row_slack_part<Real>(work);
        for (int32_t e = 0; e < active; e++) pivot_row_entry<Real>(work, e);
    }

    rows->segments = active + 1;
    *structural_count = n;
    rows->vec->count = n + rho->count;

    double C = task->work;
    for (int32_t e = 0; e < active; e++) C += task->entries[e].work;

    if (dp->push_ratio == 0) {
        Real A = task->slack_least_candidate;
        Real R = task->slack_least_rejected;
        for (int32_t e = 0; e < active; e++) {
            A = std::min(A, task->entries[e].least_candidate);
            R = std::min(R, task->entries[e].least_rejected);
        }
        dp->par_alpha = -std::min(A, R);
        dp->par_alpha_rejected = R;

        // Second pass.  A slice's first pass measured its entries against
        // its own Harris bound only; the sequential pass measures them
        // against the bound of everything before them (the slacks, then
        // the slices in order) as well.  Filtering each segment with the
        // bound of the segments before it keeps exactly the sequential
        // candidates, in the sequential order, so the ratio test chooses
        // the same entering variable and flips as on one thread.
        int32_t *positions = dp->ratio_list;
        Real *ratios = dp->ratio_vals;
        Real *flips = simplex_arrays<Real>(work)->dense_b;
        int32_t kept = 0;
        int32_t best_position = -1;
        Real best_ratio = static_cast<Real>(TEAM_RATIO_NONE);
        Real best_flip = 0;
        auto merge = [&](int32_t from, int32_t to, Real prefix_bound) {
            for (int32_t q = from; q < to; q++) {
                const Real ratio = ratios[q];
                if (ratio < prefix_bound) continue;
                const int32_t position = positions[q];
                const Real flip = flips[q];
                ratio_candidate_push<Real>(ratio, positions, ratios, flips, position, flip, &kept,
                                           &best_ratio, &best_flip, &best_position);
            }
            C += 3.0 * (to - from);
        };
        merge(0, task->slack_candidates, static_cast<Real>(TEAM_RATIO_NONE));
        Real bound = task->slack_bound;
        for (int32_t e = 0; e < active; e++) {
            const PivotTaskSliceT<Real> *entry = &task->entries[e];
            merge(entry->cand_start, entry->cand_end, bound);
            bound = std::max(bound, entry->bound);
        }
        dp->par_count = kept;
        dp->par_best = best_position;
        dp->par_bound = bound;
        dp->par_flip = best_flip;
        dp->par_ready = 1;
    }

    // The same charge on any number of threads: the work count steers
    // refactorizations and limits, which must not depend on T.
    if (counter != nullptr) counter->work += C * counter->rate;
}

#define SIMPLEX_TEAM_INSTANTIATE(Real)                                                         \
    template int pivot_row_task<Real>(SimplexWork *, int32_t, int32_t);                        \
    template void pivot_row_entry<Real>(SimplexWork *, int32_t);                               \
    template void pivot_row_slack_part<Real>(SimplexWork *);                                   \
    template void pivot_row_parallel<Real>(SimplexWork *, double, int, int, Real, Real,        \
                                           const SparseVectorT<Real> *, int32_t *, WorkCounter *); \
    template int pivot_task_create<Real>(Env *, PivotTaskT<Real> **, int32_t);                 \
    template void pivot_task_free<Real>(Env *, PivotTaskT<Real> **);

SIMPLEX_TEAM_INSTANTIATE(double)
SIMPLEX_TEAM_INSTANTIATE(long double)
