// The NoRel heuristic's state, kept in the MipSearch between calls: the
// three short solution lists, the operator statistics of the bandit, the
// adaptive sub-model limits and the per-job arrays the worker threads
// share.  The driver (norel_driver.h) creates and refreshes it; the search
// frees it with itself.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"
#include "runtime/work.h"

struct Env;
struct MipSearch;
struct Model;
struct Mutex;
struct PoolTask;

// Entries a solution list holds at most; lists in a state; operator slots.
constexpr int32_t NOREL_LIST_CAPACITY = 5;
constexpr int32_t NOREL_LISTS = 3;
constexpr int32_t NOREL_OPERATORS = 8;

// The three sorted lists: per list a count, the phase values in ascending
// order, a fingerprint per entry and the stored points (one value per
// column each, owned by the list); plus the tag of the last insertion.
struct NoRelLists {
    int32_t count[NOREL_LISTS] = {};
    int32_t last_tag[NOREL_LISTS] = {-1, -1, -1};
    double value[NOREL_LISTS][NOREL_LIST_CAPACITY] = {};
    double fingerprint[NOREL_LISTS][NOREL_LIST_CAPACITY] = {};
    double *point[NOREL_LISTS][NOREL_LIST_CAPACITY] = {};
};

// Per operator slot: the fixing share of its jobs and the bandit's
// figures (jobs run, work spent as the play count, improvements as the
// reward).
struct NoRelOperators {
    double weight[NOREL_OPERATORS] = {};
    int32_t enabled[NOREL_OPERATORS] = {};
    double tries[NOREL_OPERATORS] = {};
    double work[NOREL_OPERATORS] = {};
    double successes[NOREL_OPERATORS] = {};
};

// The jobs of the current iteration, capacity entries each: the inputs
// the driver writes and the results each job writes for itself.
struct NoRelJobs {
    int32_t count = 0;
    int32_t capacity = 0;
    int32_t next = 0;  // guarded by the lock
    EnvArray<int32_t> op;
    EnvArray<uint64_t> seed;
    EnvArray<int32_t> entry;
    EnvArray<double> factor;
    EnvArray<int32_t> list;
    EnvArray<int32_t> no_improvement_needed;
    EnvArray<double *> result;  // owned by the state until the driver merges it
    EnvArray<double> result_obj;
    EnvArray<double> work;
    EnvArray<double> two_opt_work;
};

// Counters the workers raise under the lock, and the job-work sums.
struct NoRelJobTotals {
    double job_work = 0.0;
    double two_opt_work = 0.0;
    int32_t jobs_done = 0;
    int32_t jobs_improved = 0;
    int32_t two_opt_calls = 0;
    int32_t two_opt_improvements = 0;
    double two_opt_share = 0.01;
    // Job threads that were the root search's worker threads (the others
    // were pooled threads started for the iteration).
    int32_t worker_threads_used = 0;
};

// What the running call records for the progress callback of its
// sub-models.
struct NoRelCallInfo {
    int32_t level = 0;
    int32_t verbosity = 0;
    Timer *call_timer = nullptr;
    double *last_progress = nullptr;
};

struct NoRelData {
    Model *model = nullptr;       // the search's presolved model
    MipSearch *search = nullptr;  // the owning search
    const char *col_types = nullptr;
    const double *lower = nullptr;  // the search's domain bounds, refreshed at each call
    const double *upper = nullptr;
    int32_t iteration = 0;
    int32_t phase = 1;
    int32_t last_improvement = -1;
    int32_t mode = 1;
    double submip_node_limit = 0.0;
    double submip_work_limit = 0.0;
    NoRelCallInfo call;
    NoRelLists lists;
    int32_t last_averaging[NOREL_LISTS] = {-1, -1, -1};
    int32_t last_cross_averaging = -1;
    int32_t last_job_insert[NOREL_LISTS] = {-1, -1, -1};
    double last_pool_best = 1e100;
    NoRelOperators ops;
    NoRelJobs jobs;
    NoRelJobTotals totals;
    EnvArray<PoolTask *> threads;
    Mutex *lock = nullptr;
    WorkCounter *work = nullptr;  // the caller's counter; each job counts on a copy
    int32_t first_job_error = 0;
};

// The record under the name the heuristic uses.
using NoRelState = NoRelData;

// A new state for search's model: phase 1, mode 1, empty lists, weights
// 0.9, the operator slots enabled by the model's shape, the lock made.
// 0 or 10001 (*out null, nothing left allocated).
int norel_state_create(Env *env, MipSearch *search, NoRelState **out);
// Frees the state and everything it owns and clears the pointer; a null
// pointer or a pointer to null is accepted.
void norel_state_free(Env *env, NoRelState **state);
// Iterations completed over all calls; 0 for a null state.
int32_t norel_iteration_count(const NoRelState *state);

// Empties list m (its points freed, first value 1e100, count 0).
void norel_list_clear(Env *env, NoRelState *state, int32_t m);
// Grows the per-job arrays to at least capacity entries, the new part
// zeroed; capacity 0 frees them.  0 or 10001.
int norel_jobs_reserve(Env *env, NoRelState *state, int32_t capacity);
