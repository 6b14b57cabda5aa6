// The record of the command that keeps a remote server busy (RemoteRun):
// one per master environment (env->owner.remote_run), guarded by the
// master's run lock (env->owner.async_lock).  The client loop of a run
// fills its progress values from the server's messages and carries out the
// requests that other threads leave in it.
//
// Threads.  The loop's thread and the host's threads share the words below.
// Every word one thread writes and another polls is an atomic: requests and
// flags are stored with release and read with acquire, so that what a
// writer stored before (a parameter value before its name, the final status
// and first error before busy is cleared) is seen by the reader that sees
// the word.  The progress values, the IIS counters and the solution vector
// are read and written under the run lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "model/async_progress.h"

struct Env;
struct Model;
struct OsThread;

// The constraints a callback adds with KSMcblazy during a remote run, sent
// with routine 64.
struct RemoteLazyBuffer {
    int32_t count;
    int32_t row_capacity;
    int64_t nz_capacity;
    int64_t *begins;  // row_capacity + 1
    int32_t *indices;
    double *values;
    char *senses;
    double *rhs;
};

// The values of the server's progress messages, addressed by KSMcbget code
// (remote_run_slot); ints are kept as doubles.
enum {
    RUN_VALUE_GROUPS = 12,  // where codes 0 to 11 (code / 1000)
    RUN_VALUE_OFFSETS = 24,  // code % 1000 below 12, and 500 to 511 at 12 on
};

struct RemoteRun {
    OsThread *thread;  // the loop's thread of an asynchronous run, or null
    Model *model;      // the model of the run
    std::atomic<int32_t> busy;               // 1 while a command of the run is in progress
    std::atomic<int32_t> terminate_request;  // 1: the loop sends routine 30
    std::atomic<int32_t> proceed_request;    // 1: the loop sends routine 77
    std::atomic<int32_t> stop_objective;     // objective to stop (routine 62); -1 none
    std::atomic<int32_t> additions_pending;  // 1: the loop sends routine 64
    // A parameter change for the loop to forward (routine 31): the value is
    // stored first, then the name (release); the loop takes the name
    // (exchange to null) and then reads the value.  Both texts belong to the
    // thread that waits for the hand-off.
    std::atomic<const char *> param_name;
    std::atomic<const char *> param_value;
    std::atomic<int32_t> first_error;   // first non-zero result of a callback or of the run
    std::atomic<int32_t> final_status;  // reply argument 0 of the final message

    // Under the run lock.
    AsyncProgress progress;  // answers the host's attribute queries
    double values[RUN_VALUE_GROUPS][RUN_VALUE_OFFSETS];
    double server_memory;       // value 1 of the last progress message (GB)
    double server_peak_memory;  // value 2
    int32_t iis_counters[6];
    const double *solution;     // vector of a MIP-solution or multi-objective message, or null
    double mip_message_count;   // MIP progress messages received (-1 before the first run)

    RemoteLazyBuffer lazy;  // written by the callbacks the loop runs, on its thread
};

// The run record of env's master, or null.
RemoteRun *remote_run_of(Env *env);
// The slot of a KSMcbget code in values, or null for a code without one.
double *remote_run_slot(RemoteRun *run, int what);
// Stores one message value by its code: its slot, and the progress field it
// feeds (async_progress_feed).  The caller holds the run lock.
void remote_run_store(RemoteRun *run, int what, double value);
// Locks and unlocks the master's run lock (nothing without one).
void remote_run_lock(Env *env);
void remote_run_unlock(Env *env);

// Before each long remote command (the connection's lock held): joins the
// thread of the previous run, or makes the record (10001), and resets it for
// a run of model; busy is 1 afterwards.
int remote_run_prepare(Model *model);
// Starts body(model) on a thread of its own for an asynchronous run (the
// previous thread joined first).  A failed start becomes the run's first
// error and clears busy; success sets the model's asynchronous state to 2.
int remote_run_start_thread(void (*body)(void *), Model *model);
// The end of a remote command with its code: a non-zero code becomes the
// first error (unless one is held), then busy is cleared (release) and the
// model's busy mark; a model in asynchronous state goes to state 1.  The
// final status is the caller's to store before.
void remote_run_finish(Model *model, int code);
// When the environment is destroyed: joins the thread and frees the record
// (connection lock first, then the run lock).
void remote_run_free(Env *env);
// The busy flag of the master's run (0 without one); remote operations
// refuse with 10017 while it is set.
int remote_busy(Env *env);
// The busy flag when the run belongs to model, else 0.
int remote_run_busy_for(const Model *model);
// Waits until the master's run is no longer busy: spinning up to 200,000
// times (yielding from the 10,000th on), then sleeping 1 ms per check.
void remote_run_wait_idle(Env *env);
// Sets the terminate request of the master's busy run and waits for its
// end (the session's end and the host's release of the environment).
void remote_run_stop(Env *env);
// Progress values for the distributed optimizer, read under the run lock
// (codes 3503, 3504, 3505, 3506 and the MIP message count); without a run
// -1, -1e100, -1, -1, -1.
void remote_run_peek(Model *model, int *node_status, double *node_bound, int *node_level,
                     int *node_lp_count, double *mip_messages);
// The progress record when the master's run belongs to model, else null;
// the caller holds the run lock.
AsyncProgress *remote_run_progress(Model *model);
// Frees the callback constraints of the run's buffer.
void remote_lazy_free(Env *env, RemoteLazyBuffer *lazy);
