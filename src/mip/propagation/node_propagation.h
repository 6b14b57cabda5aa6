// Bound propagation at the nodes of a MIP search.
#pragma once

#include <cstdint>

struct MipNode;
struct MipWorker;
struct NodeRelaxation;
struct WorkCounter;

// Node presolve of node, being processed by worker: the node's bound
// changes are propagated over the model's rows between its bounds and the
// global bounds, with the worker's propagation record as trail when
// infeasibility proofs are in use and the worker's cursor cache.  The
// tightenings are recorded on the node and pushed into relaxation (may be
// null); an infeasible node, or a search domain proved infeasible, gives
// NODE_INFEASIBLE.  The watermarks (-1 before the node's first call) hold
// the node's general, zero and one change counts already propagated; on
// return they equal the node's list lengths.  0 or an error code.
int node_propagate(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                   int32_t *general_mark, int32_t *zero_mark, int32_t *one_mark,
                   WorkCounter *work);

// The traced propagation of a worker over its working bounds
// (mip/propagation/propagation_work.h), which node presolve runs.
struct ConflictGlobals;
struct PropagationTarget;

// Drains the target's queues to a fixpoint or until its work budget is
// spent (the counter's work at entry plus 1e5, 100 per matrix nonzero
// and per SOS membership, 1000 per column membership of a quadratic or
// product-term row): the row queue first (linear rows on either side, SOS
// constraints), then the worker's learned rows, then the quadratic and
// product-term rows (with the target's scratch), then the search's
// learned rows (each bounding only its id column).  Every derived
// bound goes through
// propagation_apply_bound.  row_cache (may be null) keeps two binary
// cursors per linear row.  When the bounds are proved infeasible with a
// reason and the target has a trail, conflict analysis runs over globals;
// *conflict_row (may be null) then tells whether a conflict row short
// enough to keep is left in the trail's conflict-row fields.  0 or 10001.
int propagation_run(PropagationTarget *target, const ConflictGlobals *globals,
                    int32_t *row_cache, int *infeasible, int *conflict_row, WorkCounter *work);

// Explains the infeasibility recorded in the trail's conflict_reason by a
// conflict row: the failed constraint, resolved backwards along the trail
// against the reasons of the newest bounds its minimum activity rests on,
// strengthened over the global bounds after each step.  The row is a
// non-negative combination of constraints valid in the whole tree, so it
// holds in the whole tree; the bounds it is violated by are the untrailed
// ones (branching bounds) and at most one trailed one.  *found 1 when a
// row was reached with at most n/5 + 20 nonzeros.  0 or 10001.
int conflict_analyze(PropagationTarget *target, const ConflictGlobals *globals, int *found,
                     WorkCounter *work);
