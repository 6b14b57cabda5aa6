// The tree search on several workers in deterministic phases.  Before a
// phase the calling thread hands the open nodes out to the workers' node
// heaps and gives every worker the same work count and the same work and
// node budgets; during the phase each worker explores its own nodes on its
// own thread (worker 0 on the calling thread) and writes only its own
// record and the nodes it processes; after it the calling thread merges
// the workers in worker order.  What a phase does depends on the state at
// its start and on the work counts, never on thread timing.
#pragma once

#include <cstdint>

struct MipSearch;
struct MipWorker;
struct MipWorkerTask;
struct PoolTask;
struct PoolWorker;
struct WorkCounter;

// Whether searches with several workers explore their trees in phases
// (process-wide; on by default).  Off, the single worker explores every
// tree, whatever the thread count; tests compare the two.
void mip_parallel_loop_set_enabled(int enabled);
int mip_parallel_loop_enabled();

// Test hook (process-wide, off by default): every worker pauses for a
// random while before each node of a phase, so that the workers' timing
// differs from run to run even on an idle machine.
void mip_parallel_loop_set_jitter(int enabled);

// Test hook: a record of every phase (process-wide, off by default).
struct MipPhaseRecord {
    double tree_nodes = 0.0;  // nodes retired since the last restart, at phase start
    int32_t taking_part = 0;  // workers taking part
    int32_t open_nodes = 0;   // open nodes of the queue and the workers at phase start
    int32_t holders = 0;      // workers holding a node after the deal
    int32_t most_held = 0;    // the most nodes one worker holds after the deal
    double node_budget = 0.0;
    double completed = 0.0;   // nodes the workers completed
    double preempted = 0.0;   // nodes whose relaxation solve the phase's soft limit cut short
    int32_t queued = 0;       // nodes in the queue's heap at phase start
    int32_t held = 0;         // workers holding a node of their own (not only dealt ones)
};
// Turns the record on or off and empties it.
void mip_parallel_loop_record_phases(int enabled);
// Copies up to capacity records, oldest first, into out; returns the
// number of phases recorded (the record keeps the first 4096).
int64_t mip_parallel_loop_phases(MipPhaseRecord *out, int64_t capacity);
// The worker threads the phases created since the record was turned on.
int64_t mip_parallel_loop_threads_created();

// The search's tree exploration with its workers in phases, restarts
// included, until the status is no longer 1 or no node is left.  0 or the
// first error (a worker's included).
int mip_parallel_loop(MipSearch *search, WorkCounter *counter);

// One phase of one worker: processes nodes from what it holds and from its
// node heap until its status changes, it runs out of nodes, or it passes
// its work or node budget.  Its result is stored in the worker's result
// word before its state word becomes 2 (done).  0 or the first error.
int mip_worker_node_loop(MipWorker *worker, PoolWorker *pool);

// The thread body of workers 1 and up (argument: the MipWorker): waits for
// state 0, runs the node loop, until state 3 (quit).
void mip_worker_thread(void *arg);

// Asks every worker from 1 on that has a handle to quit, waits until its
// thread has left and joins it; frees the handle array (W handles).
void mip_stop_worker_threads(MipSearch *search, PoolTask **handles);

// The handshake words of a worker, read and written across threads:
// release stores, acquire loads.
int32_t mip_worker_state(const MipWorker *worker);
int32_t mip_worker_alive(const MipWorker *worker);
int32_t mip_worker_error(const MipWorker *worker);

// Hands a task to worker k of the root search when its thread runs and
// waits for work (alive, state 2 done): the worker's task slot takes it
// and its state word becomes 0 (run); the thread runs the task instead of
// node processing and sets the state word back to 2.  1 when posted, 0
// when the worker has no idle thread (worker 0, the calling thread, never
// has one) or a phase runs.  Only the calling thread posts.
int mip_worker_post_task(MipSearch *search, int32_t k, MipWorkerTask *task);

// Waits until worker k's posted task is done (the waiting thread polls the
// user callback) and clears its task slot.
void mip_worker_wait_task(MipSearch *search, int32_t k);
