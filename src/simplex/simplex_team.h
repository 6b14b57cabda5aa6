// The simplex worker team: a fixed group of threads, started once per dual
// simplex run, that computes the pivot row slice by slice together with
// the first pass of the dual ratio test.
//
// Thread 0 is the thread that drives the simplex; threads 1 to T-1 are
// workers.  simplex_team_run posts a task function: every thread runs it
// with its own index, and thread 0 returns only after all have finished.
// simplex_team_share posts a shared run instead: a number of entries, each
// claimed by one thread through an atomic claim on the team record, thread
// 0 taking every entry no worker has claimed yet; it returns once every
// entry is done, so it waits only for workers inside an entry they claimed,
// never for one the system has not scheduled yet.  A worker reads nothing of
// the workspace before a successful claim: a worker that wakes after the
// run has ended finds nothing to claim and leaves the workspace alone.
// The other waits of the team are a short bounded spin followed by a
// blocking wait in the kernel: the workers wait so on the posted-task
// counter for the next task (or the stop request), thread 0 on the count of
// workers still busy with a simplex_team_run task.  (The end of a shared
// run waits only for entries being computed; it spins, yielding.)  So no
// thread of the team holds a
// processor for long while it has nothing to do, neither during a
// refactorization on thread 0 nor while a worker it waits for has been
// descheduled on a machine whose cores are busy with other work.  The
// start state, the task cell and the counters are atomics; the data a task
// writes is published to thread 0 by the workers' decrements of the busy
// count.
//
// The results never depend on the thread count.  The row-wise copy of a
// model that can use a team is cut into SIMPLEX_TEAM_SLICES slices whatever
// the number of threads, the dual simplex takes the sliced pivot row
// (pivot_row_parallel) on one thread as on many, each slice is computed by
// one thread in the same way, the merge runs on thread 0 in slice order,
// and the work charged does not depend on T: every choice, and so the
// pivot path, is the same on any number of threads.
//
// The one task is the parallel pivot row: each thread computes the pivot
// row of some column slices of the RowwiseMatrix and at once the first
// ratio-test pass over them (pivot_row_entry, one entry per slice with
// load); thread 0 also writes the slack segment.  It runs as a shared run;
// pivot_row_task is the same work dealt by thread index for
// simplex_team_run.  pivot_row_parallel merges the per-slice candidates into
// the hand-over the ratio test reads (the dual pricing record's par_* fields); the
// merge keeps exactly the candidates the sequential first pass keeps, so
// the ratio test chooses the same entering variable either way.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "simplex/basis_factor.h"
#include "simplex/simplex_work.h"

struct Env;
struct SimplexWork;
struct PoolTask;
struct WorkCounter;

// Most threads of a team, thread 0 included.
constexpr int32_t SIMPLEX_TEAM_MAX_THREADS = 8;
// Slices of the row-wise copy of a model that can use a team, whatever the
// thread count.  Every run of such a model, one-thread runs included, pays
// for the slices (a pivot row visits each row's segment in every slice), so
// there are few: a team of more threads than slices leaves the rest idle.
constexpr int32_t SIMPLEX_TEAM_SLICES = 4;
// Fewest structural columns for which the dual simplex slices the row-wise
// copy and can use a team.
constexpr int32_t SIMPLEX_TEAM_MIN_COLS = 500;
// Threads of the team under the default Threads value: one.  Measured on
// the netlib models (bench/team_threads.py), the team made no dual simplex
// faster than one thread, on an idle machine or a loaded one: a pivot row
// of these models takes a few microseconds, less than handing its slices
// to other threads and collecting them.  An explicit Threads value still
// starts a team.
constexpr int32_t SIMPLEX_TEAM_DEFAULT_THREADS = 1;
// Least mean load per active slice (entries of the row-wise copy the row
// visits) for which the parallel pivot row is handed to the workers.  A
// lighter row is computed in the same sliced form, slice by slice, on
// thread 0.  Measured on the generated flow models (bench/flow_lps.py),
// one thread against a team of 8: rows of a few hundred entries per slice
// took two to four times as long on the team when the workers had fallen
// asleep between rows (the wake-up costs more than the row), rows of about
// 900 per slice about as long, rows of about 2,900 per slice a third less.
// The sliced form and the merge are the same either way, so the choice
// does not change the results on any thread count.
constexpr int64_t SIMPLEX_TEAM_MIN_SLICE_LOAD = 1000;

// A task: run by every thread with (workspace, thread index, thread count);
// the result is ignored.
typedef int (*SimplexTeamTask)(SimplexWork *work, int32_t index, int32_t count);
// An entry of a shared run: computes entry `entry` of the run on whichever
// thread claimed it.
typedef void (*SimplexTeamEntry)(SimplexWork *work, int32_t entry);
// Thread 0's own part of a shared run.
typedef void (*SimplexTeamOwnPart)(SimplexWork *work);
// Most entries of one shared run (the claim word holds 8 bits of them).
constexpr int32_t SIMPLEX_TEAM_MAX_ENTRIES = 255;

// The argument of one thread.
struct TeamSlot {
    SimplexWork *work;
    int32_t index;  // 0 to T-1
    int32_t count;  // T
    uint32_t all_seen;  // tasks of every thread this worker has run
    std::atomic<SimplexTeamTask> *task_cell;
    PoolTask *thread;             // null for slot 0 (the calling thread)
    struct SimplexTeam *team;     // the team the slot belongs to
};

// Start states.
enum { SIMPLEX_TEAM_STARTING = 0, SIMPLEX_TEAM_STARTED = 1, SIMPLEX_TEAM_FAILED = -1 };

struct SimplexTeam {
    Env *env;                              // allocator and thread pool
    SimplexWork *work;                     // the workspace the team serves
    int32_t running;                       // 1 while the workers run
    std::atomic<SimplexTeamTask> *task_cell;  // task of the current simplex_team_run
    int32_t threads;                       // T, thread 0 included
    TeamSlot *slots;                       // T
    std::atomic<int32_t> state;            // SIMPLEX_TEAM_*
    // Parking of idle workers: the number of tasks posted so far (a stop
    // request counts as one) and the workers blocked waiting for the next.
    std::atomic<uint32_t> posted;
    std::atomic<int32_t> sleepers;
    // End of a task: the workers still running it, and thread 0 when it
    // blocked waiting for them.
    std::atomic<int32_t> pending;
    std::atomic<int32_t> finish_waiters;
    // Tasks run on every thread (simplex_team_run) posted so far; each
    // worker runs each of them once.  Set by the stop request: the workers
    // leave.
    std::atomic<uint32_t> all_posted;
    std::atomic<int32_t> stop;
    // The shared run (simplex_team_share).  The claim word holds the run's
    // number (bits 16 and up), its entries (bits 8-15) and the next entry
    // to claim (bits 0-7); an entry is claimed by raising the next entry
    // with a compare-and-swap, so a thread holding the word of an ended run
    // can claim nothing.  The entry function and the workspace are written
    // before the word and read only after a successful claim.  share_done
    // counts the entries finished.
    std::atomic<uint64_t> share_claim;
    uint64_t share_runs;  // runs posted so far (thread 0 only)
    SimplexTeamEntry share_entry;
    SimplexWork *share_work;
    std::atomic<int32_t> share_done;
    // Least load per slice of a parallel pivot row handed to the workers
    // (simplex_team_set_min_slice_load's value when the team was created).
    int64_t min_slice_load;
};

// One slice with work in the current parallel pivot row; its first-pass
// results are values of the build (Real).
template <typename Real>
struct PivotTaskSliceT {
    int32_t slice;
    int32_t position;  // segment position in PivotRowSlices
    double work;
    int32_t cand_start;  // candidate range in the ratio-test arrays
    int32_t cand_end;
    Real bound;  // first-pass results of the slice
    Real least_candidate;
    Real least_rejected;
};

// The record of the parallel pivot row of one build: the step bounds, the
// per-slice and slack results are the build's values, so that the merge
// keeps the choices the serial ratio test of that build makes.  The
// workspace holds one per build (simplex_pivot_task<Real>).
template <typename Real>
struct PivotTaskT {
    int32_t capacity;  // entries allocated
    PivotTaskSliceT<Real> *entries;
    int32_t active;  // entries in use
    double tol;      // drop tolerance of the pivot row
    int32_t dense;
    int32_t negate;
    Real infeas_tol;  // leaving infeasibility plus the feasibility tolerance
    Real infeas2;     // twice the leaving infeasibility
    const SparseVectorT<Real> *rho;
    double work;  // thread 0's slack part and slack pass
    int32_t slack_candidates;
    Real slack_bound;
    Real slack_least_candidate;
    Real slack_least_rejected;
};
using PivotTaskSlice = PivotTaskSliceT<double>;
using PivotTask = PivotTaskT<double>;

// The parallel pivot-row record of the build Real in the workspace (null
// while no dual run of that build keeps one).
template <typename Real>
inline PivotTaskT<Real> **simplex_pivot_task(SimplexWork *work) {
    if constexpr (std::is_same_v<Real, double>)
        return &work->ratio.pivot_task;
    else
        return &work->ratio.pivot_task_x;
}

// Slices of the dual simplex's row-wise copy: 1 when KEST_PAR_PARSIMPLEX is
// 0, piecewise-linear work exists or n < SIMPLEX_TEAM_MIN_COLS; otherwise
// SIMPLEX_TEAM_SLICES.  It does not depend on the thread count.
int simplex_slice_count(Env *env, const SimplexWork *work);
// Threads of the team: 1 when the request is not 1, the slice count is 1,
// or the RowwiseMatrix exists with one slice; otherwise an explicit Threads
// value, capped at SIMPLEX_TEAM_SLICES, and for the default Threads value
// SIMPLEX_TEAM_DEFAULT_THREADS.
int simplex_thread_count(Env *env, const SimplexWork *work, int request);
// Least load per slice that teams created from now on take as their
// min_slice_load (SIMPLEX_TEAM_MIN_SLICE_LOAD until changed); returns the
// value it replaces.  Tests lower it so that whole runs on small models
// hand their rows to the workers.
int64_t simplex_team_set_min_slice_load(int64_t load);
// Allocates the team record, its task cell and T zeroed slots (not
// running) into *handle.  0; 10001 with nothing allocated; 10003 for T
// outside 1..8 or a missing argument.
int simplex_team_create(SimplexWork *work, SimplexTeam **handle, int32_t threads);
// Starts threads 1 to T-1 (none for T = 1, which never runs).  0, or 10001
// when a thread could not be started (the started ones are joined again
// and the team is left not running).
int simplex_team_start(SimplexWork *work);
// T when the workspace's team exists and runs, else 0.
int32_t simplex_team_size(const SimplexWork *work);
// Runs task on all T threads; returns when all have finished.
void simplex_team_run(SimplexWork *work, SimplexTeamTask task);
// Runs a shared run on the workspace's team: own(work) once on the calling
// thread (when given), and entry(work, e) once for each e in 0..entries-1 on
// whichever thread claims e first (the calling thread claims what is left
// after own).  Returns when all have finished, with their writes visible.
// Without a running team, or with more than SIMPLEX_TEAM_MAX_ENTRIES
// entries, the calling thread runs own and then every entry in order.
void simplex_team_share(SimplexWork *work, SimplexTeamEntry entry, int32_t entries,
                        SimplexTeamOwnPart own);
// Makes the workers leave and joins them; does nothing for a team that is
// not running.
void simplex_team_stop(SimplexWork *work);
// Stops the team when it still runs, then frees it and clears the pointer;
// accepts null.
void simplex_team_free(Env *env, SimplexTeam **handle);
// Body of threads 1 to T-1.
int simplex_team_worker(TeamSlot *slot);

// Allocates the pivot-row record with `capacity` zeroed entries; 0 or
// 10001.
template <typename Real>
int pivot_task_create(Env *env, PivotTaskT<Real> **handle, int32_t capacity);
// Frees entries and record; clears the pointer; accepts null.
template <typename Real>
void pivot_task_free(Env *env, PivotTaskT<Real> **handle);

// The parallel pivot row of rho over the workspace's RowwiseMatrix into
// its PivotRowSlices (segmented form), with the first ratio-test pass on
// the team (a row lighter than the team's min_slice_load per active slice
// on the calling thread) and the merge into the dual pricing record's
// hand-over.  infeas2 is the slack flip amount R = -2 s0, infeas_tol the
// threshold t - s0.  Stores n
// in *structural_count.  The caller filled the load counters for rho.
template <typename Real>
void pivot_row_parallel(SimplexWork *work, double tol, int dense, int negate, Real infeas2,
                        Real infeas_tol, const SparseVectorT<Real> *rho,
                        int32_t *structural_count, WorkCounter *counter);
// The task function of the parallel pivot row for simplex_team_run: thread
// a computes the entries (a + T - 1) mod T, then every T-th; thread 0 also
// the slack segment.
template <typename Real>
int pivot_row_task(SimplexWork *work, int32_t index, int32_t count);
// One entry of the parallel pivot row: its slice of the row and, unless
// the ratio test collects its own candidates, the first pass over it.
template <typename Real>
void pivot_row_entry(SimplexWork *work, int32_t entry);
// Thread 0's part of the parallel pivot row: the slack segment and its
// first pass.
template <typename Real>
void pivot_row_slack_part(SimplexWork *work);
