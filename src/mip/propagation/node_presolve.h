// Node presolve: before a node's LP is solved, the bound changes that
// define the node are propagated over the model's rows by the traced
// propagation (mip/propagation/propagation_work.h), and every bound that
// tightens by more than IntFeasTol is handed back for the node.
//
// Node bounds and global bounds are kept apart.  The working bounds start
// as the node's bounds intersected with the global bounds (those valid in
// the whole tree); what propagation derives from them holds at this node
// only and goes back to the node alone.  Conflict rows are rounded and
// strengthened over the global bounds, so that a row learned here holds in
// the whole tree.
//
// node_presolve_bounds takes everything it reads explicitly and returns
// the tightenings in an outcome record; node_presolve reads the bounds and
// changes of a MipNode, calls it and records the result on the node.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct LearnedRowContext;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct Model;
struct NodeBoundChange;
struct NodeRelaxation;
struct PropagationWork;
struct WorkCounter;

// The bound changes by which the node differs from its parent, as the
// node handle lists them: general changes ('<' upper, '>' lower, '=' both),
// columns set to 0 and columns set to 1, and the branching column with its
// sense ('<' down, '>' up; -1 and 'N' for none).
struct NodePresolveChanges {
    const NodeBoundChange *changes = nullptr;
    int32_t change_count = 0;
    const int32_t *zero_columns = nullptr;
    int32_t zero_count = 0;
    const int32_t *one_columns = nullptr;
    int32_t one_count = 0;
    int32_t branch_column = -1;
    char branch_sense = 'N';
};

// How many of the node's changes earlier calls announced; changes_done -1:
// the node was never presolved.  A repeated call announces only the
// entries beyond these counts; on return they equal the node's lengths.
struct NodePresolveProgress {
    int32_t changes_done = -1;
    int32_t zeros_done = 0;
    int32_t ones_done = 0;
};

// What a worker keeps between calls: two binary cursors per linear row,
// with the number of the node they were left by.
struct NodePresolveCache {
    EnvArray<int32_t> row_cursors;
    int32_t row_count = 0;  // rows the cursors cover
    double node_number = -1.0;
};

// Everything one call reads.  The bound arrays have one entry per column
// of the search's model.
struct NodePresolveInput {
    Model *model = nullptr;
    MipSearch *search = nullptr;
    const double *node_lb = nullptr;
    const double *node_ub = nullptr;
    const double *global_lb = nullptr;
    const double *global_ub = nullptr;
    // The worker's propagation record, when infeasibility proofs are in
    // use: reset (made when absent) at the start of every call and used as
    // the trail of the propagation.  Null: no trail, no conflict analysis,
    // no learned rows.
    PropagationWork **trail_slot = nullptr;
    // The worker's learned-row context (used only with a trail slot): it
    // is made to follow the search (a context of another search starts
    // empty), its scores age at the start of every call (the increment
    // grows by 2%; past 1e20 the scores are scaled down and it starts
    // again at 1), and its Timer and counters then hold this call's
    // figures.  Its rows take part in the propagation, and the conflict
    // rows the call learns join them.  A node never presolved queues the
    // rows stamped after stamp_floor (every row when stamp_floor < 0).
    LearnedRowContext *worker_context = nullptr;
    double stamp_floor = -1.0;
    // The node, which learning a row may tighten (may be null).
    MipNode *node = nullptr;
    // Nonzero: the search's learned rows take part (the driver's budget
    // test of them holds).
    int use_search_rows = 0;
    // The node's number and its parent's (-1 without a parent), which
    // decide whether the cursor cache carries over.
    double node_number = 0.0;
    double parent_number = -1.0;
    // Nonzero when the node's bounds already hold its parent's presolved
    // bounds: a first call then announces only the node's own changes.
    int parent_presolved = 0;
    NodePresolveChanges changes;
};

// The result of a call.  The tightenings (column, sense '<' or '>',
// value) are meant for the node alone.
struct NodePresolveOutcome {
    int infeasible = 0;
    // Conflict analysis left a row short enough to keep in the trail's
    // conflict-row fields.
    int conflict_row = 0;
    int32_t fixed_count = 0;  // columns with ub - lb < 1e-10 after the call
    int32_t count = 0;
    EnvArray<int32_t> columns;
    EnvArray<char> senses;
    EnvArray<double> values;
};

// Presolves the node's bounds.  The working bounds are the node's bounds
// intersected with the global bounds; a column where they cross by more
// than 1e-6 makes the node infeasible at once.  Otherwise the changes not
// yet announced (all of the node's own changes on a first call from a
// presolved parent, every bound that differs from its global bound on any
// other first call) are put through propagation_apply_bound in forced
// mode and the queues are run.  The outcome lists every working bound that
// is tighter than the node's and the global bound by more than IntFeasTol.
// The progress counters take the lengths of the node's lists.  0, or 10001
// (the outcome then holds no tightenings).
int node_presolve_bounds(const NodePresolveInput *input, NodePresolveProgress *progress,
                         NodePresolveCache *cache, NodePresolveOutcome *outcome,
                         WorkCounter *work);

// node_presolve_bounds on a node being processed: input gives the model,
// the search, the global bounds and the worker's state (its node fields
// are filled from the node: its own bound arrays, its lists, the
// branching column, its number and its parent's).  The tightenings are
// recorded on the node and pushed into relaxation (may be null); an
// infeasible node gets NODE_INFEASIBLE.  *found_conflict (may be null)
// tells whether a conflict row is left in the trail.  0, 10002 for a node
// without its record or bound arrays, 10001, or the error of recording.
int node_presolve(MipNode *node, NodeRelaxation *relaxation, NodePresolveInput *input,
                  NodePresolveProgress *progress, NodePresolveCache *cache,
                  int *found_conflict, WorkCounter *work);

// Whether the search's learned rows may take part in a node presolve or a
// node probing: while the work of the search's infeasibility-proof Timer
// stays within 1% of the search's total work (mip_timer_sum over the
// search and its concurrent searches) plus 1e7 units.  1 or 0.
int search_learned_rows_in_budget(MipSearch *search);

// The stop test of node presolve and node probing: the user callback of
// the root search's environment is polled (on the worker that processes
// the node; null: the calling thread polls), then that environment's
// limits are tested.  1 when a limit is reached, else 0.
int mip_poll_and_check_limits(MipSearch *search, MipWorker *worker, WorkCounter *work);
