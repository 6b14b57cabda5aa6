// Helpers the two phases of a distributed MIP run share
// (distributed_rampup.cpp).
#pragma once

#include <atomic>
#include <cstdint>

#include "model/model.h"

struct DistributedRunState;
struct Env;
struct Mutex;
struct WorkCounter;

// The values a MIP callback of the driver reports as its snapshot.
struct DistributedSnapshot {
    double incumbent;
    double bound;
    double bound_c;
    double explored;
    double open;
    double iterations;
};

// Under the mutex: the host's callback with where MIP and the snapshot
// when more than a second passed since the last such call, else with where
// polling.  The callback's result.
int distributed_user_callback(Model *model, DistributedSnapshot *snap, double now, double *last_call,
                              Mutex *mutex, WorkCounter *counter);
// "worker%d.log" opened with mode when KEST_PAR_WORKERLOG is set, with the
// title banner written; null otherwise.
void *distributed_open_worker_log(Env *env, int32_t index, const char *mode, const char *title);
void distributed_worker_log_banner(void *file, const char *title);
// Decimal digits of an open-node count (1 for 0 or less).
int32_t distributed_digits(double open);
// Starts a worker's asynchronous solve with its internal callback active.
int distributed_start_solve(Model *worker);
// Whether an asynchronous run of the model was started and not yet
// synchronised (the run's thread writes the state as it ends).
inline bool distributed_async_active(Model *model) {
    return std::atomic_ref<int32_t>(model->optimize.async_state).load(std::memory_order_acquire) != 0;
}
// KSMterminate, then KSMsync, on every worker model.
void distributed_stop_all(DistributedRunState *run);
