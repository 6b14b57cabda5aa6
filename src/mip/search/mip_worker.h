// A worker of a MIP search: everything one worker owns.  Worker 0 runs on
// the thread that called optimize, the others on threads of their own that
// wait for work from the search's main loop.  During a deterministic phase
// a worker touches nothing shared: nodes it gives up and nodes it finished
// wait in its own lists, solutions go to node buffers with the best
// objective kept here, and its pseudocost tables and Timers are copies that
// the main loop merges back in worker order after the phase.
//
// The search keeps its workers in an EnvRecords<MipWorker>: the records are
// made and ended with the search, and mip_worker_create and mip_worker_free
// fill and empty one in place.
#pragma once

#include <cstdint>

#include "mip/cutpool/learned_rows.h"
#include "mip/propagation/node_presolve.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_pending.h"
#include "mip/search/mip_timers.h"
#include "runtime/env_array.h"
#include "runtime/work.h"

struct MipNode;
struct MipSearch;
struct NodeRelaxation;
struct PropagationWork;
struct PseudocostTable;
struct SetPartitionState;

// Work handed to an idle worker thread in place of node processing: the
// thread runs run(arg) once and then reports done.  The poster owns the
// record and keeps it alive until it has seen the worker done.
struct MipWorkerTask {
    void (*run)(void *arg) = nullptr;
    void *arg = nullptr;
};

// The worker's place in the search and the word through which the main
// loop hands it work; while a phase runs, state is the only field that
// another thread touches.
struct MipWorkerThread {
    MipSearch *search = nullptr;  // the owner
    int32_t index = 0;            // 0: the calling thread
    // 0 work posted, 1 running (a posted task or a node-processing step),
    // 2 done, 3 quit; the thread loop spins on it a short while and then
    // blocks until it changes (mip_worker_thread).
    int32_t state = 0;
    // 1 while the worker's thread is blocked waiting for state to change:
    // whoever posts work or quit wakes it.
    int32_t sleepers = 0;
    // Nonzero while the worker takes part in the current run of workers:
    // its thread sets 1 when its loop starts and 0 when the loop ends.
    int32_t active = 0;
    int32_t result = 0;              // return code of the last node-processing step
    MipWorkerTask *task = nullptr;   // a posted task to run instead of node processing
    // The worker's MIP status; a value other than 1 becomes the search's
    // status when the main loop merges the worker's results.
    int32_t status = 1;
};

// Where the worker is in its dives.  The node-processing figures and
// budgets of a phase join here.
struct MipWorkerProgress {
    double selection_seed = 0.0;  // added to node_seq to seed node-selection randomness
    int32_t node_seq = 0;         // sequence number of the worker's current node
    int32_t node_depth = 0;       // depth of the last node taken into the dive list
    // The worker's node-relaxation simplex iterations: the search's total
    // at the start of a phase, plus each solve's.
    double lp_iterations = 0.0;
    // Calls of the node dual tightening of fractional columns, and those
    // that changed a bound.
    int32_t dual_tighten_calls = 0;
    int32_t dual_tighten_successes = 0;
    // Calls of the second reduced-cost fixing pass at the worker's nodes,
    // and those that recorded a change.
    double rc_second_calls = 0.0;
    double rc_second_successes = 0.0;
};

// A list of nodes held by the worker; the capacity is the array's.
struct MipNodeList {
    EnvArray<MipNode *> nodes;
    int32_t count = 0;
};

// The nodes the worker holds and the two lists that defer its changes to
// the shared node queue until the main loop merges them in a fixed order.
struct MipWorkerNodes {
    MipNodeList node_heap;       // nodes handed to the worker for a deterministic phase
    int32_t heap_taken = 0;      // taken from the node heap in the current phase
    double best_bound = 1e100;   // smallest bound among the nodes that are not held
    double held_bound = 1e100;   // smallest bound among the held nodes
    MipNodeList dive_list;       // nodes of the current dive
    MipNodeList open_nodes;      // to go back into the node queue
    MipNodeList finished_nodes;  // processed, to be retired
    // Nodes of node_heap the worker holds back from processing; the open
    // node count of the search includes them.
    int32_t held_count = 0;
};

// The lowest cutoffs implied by the solutions the worker queued in the
// current phase, folded into the cutoff that heuristics and node
// processing use.
struct MipWorkerDeferred {
    double deferred_best_obj = 1e100;
    EnvArray<double> deferred_scenario_obj;  // per scenario; none without scenarios
    int32_t scenario_count = 0;
};

// Components the worker owns, specified with their subsystems.
struct MipWorkerParts {
    NodeRelaxation *relaxation = nullptr;  // made and freed by the node loop
    // The rows the worker learned from its infeasible nodes, with their
    // stamps, scores and the figures of the current node presolve.
    LearnedRowContext learned_rows;
    PropagationWork *propagation_work = nullptr;  // made by the first node presolve with proofs
    // The node presolve's binary cursors per linear row, kept between nodes.
    NodePresolveCache presolve_cache;
    // Copies of the search's three pseudocost tables: null until the
    // worker's first deterministic phase, freed when the worker ends.
    PseudocostTable *pseudocosts = nullptr;
    PseudocostTable *rc_pseudocosts = nullptr;
    PseudocostTable *inference_pseudocosts = nullptr;
    // Heuristic sub-problems parked at their soft work deadline, resumed
    // in a later phase.
    PendingSubMip pending_submip;
    PendingLp pending_lp;
};

// The worker's figures and limits of one phase of the node loop, and its
// copies of what node processing updates (merged by the main loop after
// the phase).
struct MipWorkerPhase {
    double node_count = 0.0;     // the search's explored nodes at phase start, +1 per node
    double lp_stat_start = 0.0;  // the search's node-LP iterations at phase start
    double preempted = 0.0;      // nodes put back because a limit cut their relaxation short
    int32_t ran_out = 0;         // the worker found no node to process
    double work_budget = 0.0;
    double node_budget = 0.0;
    // The reading of the worker's work counter at which it ends its phase:
    // the phase start plus what the node budget's nodes are expected to
    // cost, so that the workers of a phase do about the same work whatever
    // their nodes cost (1e100: the node budget alone decides).
    double work_target = 1e100;
    // The worker's node numbers of the phase: the next one, and the step
    // between two (the workers taking part); set before the phase.
    double number_next = 0.0;
    double number_step = 1.0;
    // Set to 1 at phase start, cleared when a processed node's deferred
    // buffer reports the matching event; handed to the heuristics.
    int32_t heuristic_events[4] = {};
    int32_t heuristic_counts[2] = {};  // handed to the heuristic frequency adaptation
    double heuristic_figures[2] = {};
    int32_t dynamic_rows_depth = 0;
    // Node-LP value ranges: column minima, column maxima, row minimum
    // slacks (2 * columns + rows), and the product-row violation maxima.
    EnvArray<double> value_ranges;
    EnvArray<double> product_violation_max;
    EnvArray<double> stats;  // copy of the search's statistics block
};

// The best point the worker found that failed the feasibility
// tolerances, kept while the search has no incumbent.
struct MipWorkerNearFeasible {
    EnvArray<double> point;  // one value per column of the search's model
    double objective = 1e100;
    int32_t rank = 0;        // smaller is better
    int32_t has_point = 0;
};

// What the worker charges: the caller's counter for worker 0, its own copy
// for the others; and its copies of the search's Timers.
struct MipWorkerWork {
    WorkCounter *work = nullptr;
    WorkCounter own_work{};
    MipSearchTimerGroup timers{};
    // Inside a phase: the search's Timers at the phase start (the calling
    // thread's snapshot), against which the worker measures its phase work.
    const MipSearchTimerGroup *phase_start = nullptr;
    // The work of the branching choice's look-ahead at the worker's nodes
    // (the Gomory scores of candidates), against which it keeps its budget.
    Timer lookahead{};
};

// What the heuristics keep per worker between their calls.
struct MipWorkerHeuristics {
    double depth_growth = 1.1;  // a sub-MIP heuristic runs again deeper than this times its mark
    // The node count of the best pool solution when pool-average fixing
    // last ran on this worker.
    double last_pool_node = -1.0;
    // The pool's best objective when the two-opt improvement last ran on
    // this worker, and its runs (mixed into its random stream).
    double two_opt_best = 1e100;
    int64_t two_opt_runs = 0;
    // The set-partitioning enumeration of this worker, kept between calls;
    // freed with the worker through the upper-services table.
    SetPartitionState *set_partition = nullptr;
    // The infeasibility-improvement heuristic's repair point (one value per
    // column of the search's model; empty when there is none), its
    // violation value and the share of the listed columns it fixes.
    EnvArray<double> repair_point;
    double repair_value = 1e100;
    double repair_fixing = 0.9;
};

struct MipWorker {
    MipWorkerThread thread;
    MipWorkerProgress progress;
    MipWorkerNodes nodes;
    MipWorkerDeferred deferred;
    MipWorkerParts parts;
    MipWorkerPhase phase;
    MipWorkerNearFeasible near_feasible;
    MipWorkerWork work;
    MipWorkerHeuristics heuristics;
};

// Fills the worker record of slot `index` of the search: the fields at
// their initial values, the node heap (100 slots), dive list (200), open
// and finished lists (100 each), one deferred objective per scenario of the
// search's model, its own copy of the caller's counter and its Timers.  0,
// or 10001 with the record emptied again.
int mip_worker_create(MipSearch *search, int32_t index, MipWorker *worker, WorkCounter *work);

// Releases everything the worker holds and leaves the record as a fresh
// one; a null worker is accepted.
void mip_worker_free(MipWorker *worker);

// The sum of the first 23 of the worker's Timers: the work it has done.
double mip_worker_total_work(const MipWorker *worker);

// The worker's deferred best objective and every per-scenario one back to
// 1e100.
void worker_reset_deferred_bounds(MipWorker *worker, const MipSearch *search);

// The objective cutoff heuristics and node processing use: the search
// cutoff, lowered to the best objective the worker queued in this phase
// (per scenario with scenarios) unless pool search or the no-cutoff
// setting is on.  A null worker gives the search cutoff.
double current_cutoff(const MipWorker *worker, const MipSearch *search);

// Takes every node back from the worker (node heap, last slot first, then
// the dive list, last first) through the open list into the queue; both
// bounds become 1e100.  This is how held nodes are given back when the
// worker count changes or a restart takes the nodes.  0 or the first error.
int worker_requeue_all_nodes(MipWorker *worker);

// Appends a node to the open list (growing geometrically), then the
// parent bookkeeping.  0 or 10001 (the node then not listed).
int worker_defer_open_node(MipWorker *worker, MipNode *node);

// Sends each node of the open list, in list order, into the queue when its
// bound is below the search cutoff (at level 4 at most), else releases it;
// empties the list.  The first push error is returned at once.
int worker_flush_open_nodes(MipWorker *worker);

// Appends a processed node to the finished list (growing geometrically),
// then the parent bookkeeping.  0 or 10001.
int worker_defer_finished_node(MipWorker *worker, MipNode *node);

// Retires each node of the finished list in list order; stops at the
// first error; empties the list.
int worker_flush_finished_nodes(MipWorker *worker);

// The parent bookkeeping of a node that leaves its worker: unless it is
// its search's root node, its pending_children becomes its live-child
// count, and the parent's pending_children drops by one; at 0 the
// parent's bound arrays are freed.
void node_release_parent_ref(Env *env, MipNode *node);

// Appends a node to a worker list, growing the list geometrically.  0 or
// 10001 (the node then not listed).
int mip_node_list_append(Env *env, MipNodeList *list, MipNode *node);
