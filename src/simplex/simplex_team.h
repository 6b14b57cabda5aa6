// The simplex worker team: a fixed group of threads, started once per dual
// simplex run, that computes the pivot row slice by slice together with
// the first pass of the dual ratio test.
//
// Thread 0 is the thread that drives the simplex; threads 1 to T-1 are
// workers.  simplex_team_run posts a task function: every thread runs it
// with its own index, and thread 0 returns only after all have finished.
// Between tasks the workers park on the posted-task counter: they spin for
// a short while, then yield their processor between checks, and after about
// two milliseconds block in the kernel until the next task (or the stop
// request) is posted, so a long refactorization on thread 0 does not keep
// T-1 processors busy.  The end of a task is a spinning barrier (tasks are
// short).  The start state, the task cell and the posted-task counter are
// atomics with acquire/release ordering; the data a task writes is
// published to thread 0 by the closing barrier.
//
// The one task is the parallel pivot row (pivot_row_task): each thread
// computes the pivot row of some column slices of the RowwiseMatrix and
// at once the first ratio-test pass over them; thread 0 also writes the
// slack segment.  pivot_row_parallel merges the per-slice candidates into
// the hand-over the ratio test reads (the DualPricing's par_* fields); the
// merge keeps exactly the candidates the sequential first pass keeps, so
// the ratio test chooses the same entering variable either way.
#pragma once

#include <atomic>
#include <cstdint>

#include "simplex/basis_factor.h"

struct Env;
struct SimplexWork;
struct SyncBarrier;
struct PoolTask;
struct WorkCounter;

// Most threads of a team, thread 0 included.
constexpr int32_t SIMPLEX_TEAM_MAX_THREADS = 8;
// Fewest structural columns for which the dual simplex uses a team.
constexpr int32_t SIMPLEX_TEAM_MIN_COLS = 500;

// A task: run by every thread with (workspace, thread index, thread count);
// the result is ignored.
typedef int (*SimplexTeamTask)(SimplexWork *work, int32_t index, int32_t count);

// The argument of one thread.
struct TeamSlot {
    SimplexWork *work;
    int32_t index;  // 0 to T-1
    int32_t count;  // T
    SyncBarrier *barrier;
    std::atomic<SimplexTeamTask> *task_cell;
    PoolTask *thread;             // null for slot 0 (the calling thread)
    struct SimplexTeam *team;     // the team the slot belongs to
};

// Start states.
enum { SIMPLEX_TEAM_STARTING = 0, SIMPLEX_TEAM_STARTED = 1, SIMPLEX_TEAM_FAILED = -1 };

struct SimplexTeam {
    Env *env;                              // allocator and thread pool
    SimplexWork *work;                     // the workspace the team serves
    SyncBarrier *barrier;                  // T threads; null while not running
    std::atomic<SimplexTeamTask> *task_cell;  // null task: the workers leave
    int32_t threads;                       // T, thread 0 included
    TeamSlot *slots;                       // T
    std::atomic<int32_t> state;            // SIMPLEX_TEAM_*
    // Parking of idle workers: the number of tasks posted so far (a stop
    // request counts as one) and the workers blocked waiting for the next.
    std::atomic<uint32_t> posted;
    std::atomic<int32_t> sleepers;
};

// One slice with work in the current parallel pivot row.
struct PivotTaskSlice {
    int32_t slice;
    int32_t position;  // segment position in PivotRowSlices
    double work;
    int32_t cand_start;  // candidate range in the ratio-test arrays
    int32_t cand_end;
    double bound;  // first-pass results of the slice
    double least_candidate;
    double least_rejected;
};

// The record of the parallel pivot row.
struct PivotTask {
    int32_t capacity;  // entries allocated
    PivotTaskSlice *entries;
    int32_t active;  // entries in use
    double tol;      // drop tolerance of the pivot row
    int32_t dense;
    int32_t negate;
    double infeas_tol;  // leaving infeasibility plus the feasibility tolerance
    double infeas2;     // twice the leaving infeasibility
    const SparseVectorT<double> *rho;
    double work;  // thread 0's slack part and slack pass
    int32_t slack_candidates;
    double slack_bound;
    double slack_least_candidate;
    double slack_least_rejected;
    const SparseVectorT<long double> *rho_ext;  // rho of the extended build
};

// Threads to use: 1 when KEST_PAR_PARSIMPLEX is 0, the request is not 1,
// piecewise-linear work exists, the RowwiseMatrix exists with one slice or
// n < 500; otherwise min(get_thread_count(env), 8).
int simplex_thread_count(Env *env, const SimplexWork *work, int request);
// Allocates the team record, its task cell and T zeroed slots (not
// running) into *handle.  0; 10001 with nothing allocated; 10003 for T
// outside 1..8 or a missing argument.
int simplex_team_create(SimplexWork *work, SimplexTeam **handle, int32_t threads);
// Creates the barrier and starts threads 1 to T-1.  0; the barrier's
// status, or 10001 when a thread could not be started (the started ones
// are joined again and the team is left not running).
int simplex_team_start(SimplexWork *work);
// T when the workspace's team exists and runs, else 0.
int32_t simplex_team_size(const SimplexWork *work);
// Runs task on all T threads; returns when all have finished.
void simplex_team_run(SimplexWork *work, SimplexTeamTask task);
// Makes the workers leave, joins them and destroys the barrier; does
// nothing for a team that is not running.
void simplex_team_stop(SimplexWork *work);
// Stops the team when it still runs, then frees it and clears the pointer;
// accepts null.
void simplex_team_free(Env *env, SimplexTeam **handle);
// Body of threads 1 to T-1.
int simplex_team_worker(TeamSlot *slot);

// Allocates the PivotTask with `capacity` zeroed entries; 0 or 10001.
int pivot_task_create(Env *env, PivotTask **handle, int32_t capacity);
// Frees entries and record; clears the pointer; accepts null.
void pivot_task_free(Env *env, PivotTask **handle);

// The parallel pivot row of rho over the workspace's RowwiseMatrix into
// its PivotRowSlices (segmented form), with the first ratio-test pass on
// the team and the merge into the DualPricing's hand-over.  infeas2 is the
// slack flip amount R = -2 s0, infeas_tol the threshold t - s0.  Stores n
// in *structural_count.  The caller filled the load counters for rho.
template <typename Real>
void pivot_row_parallel(SimplexWork *work, double tol, int dense, int negate, double infeas2,
                        double infeas_tol, const SparseVectorT<Real> *rho,
                        int32_t *structural_count, WorkCounter *counter);
// The task function of the parallel pivot row.
template <typename Real>
int pivot_row_task(SimplexWork *work, int32_t index, int32_t count);
