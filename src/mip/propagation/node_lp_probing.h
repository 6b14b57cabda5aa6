// Node probing on the LP candidates of a fractional node: each candidate
// integer column is split tentatively in both directions (x <= s and
// x >= s + 1 around its LP value), each side is propagated by the traced
// engine (mip/propagation/propagation_work.h) on a probe slot of its own,
// and what holds on every side that survives is kept: a side that is
// infeasible leaves the other side's bounds, two feasible sides leave
// their hull.  Both sides infeasible prove the node infeasible.
//
// The probe slots start from the node's bounds intersected with the
// search domain's (bounds valid in the whole tree); what probing derives
// holds at this node only and goes back to the node alone.  Conflict rows
// learned while a side is infeasible are rounded over the global bounds,
// as in node presolve, so that they hold in the whole tree.
//
// node_probe_bounds takes everything it reads explicitly and returns the
// tightenings in an outcome record; node_probe_candidates reads a MipNode
// being processed, calls it and records the result on the node.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct LearnedRowContext;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct Model;
struct NodeRelaxation;
struct PropagationWork;
struct WorkCounter;

// Outcome codes of a probing call.
enum : int32_t {
    NODE_PROBE_NOTHING = 0,     // nothing learned that cuts off the LP solution
    NODE_PROBE_CUTS_LP = 1,     // a bound changed that the LP solution violates
    NODE_PROBE_INFEASIBLE = 2,  // both sides of some probe are infeasible
};

// Everything one call reads.  Bound arrays and x have one entry per
// column of the search's model.
struct NodeProbeInput {
    Model *model = nullptr;
    MipSearch *search = nullptr;
    const double *node_lb = nullptr;
    const double *node_ub = nullptr;
    // The search domain's bounds (may be null: the node's alone).
    const double *domain_lb = nullptr;
    const double *domain_ub = nullptr;
    // The bounds valid in the whole tree, over which conflict rows are
    // rounded (null: the domain's, or the node's without a domain).
    const double *global_lb = nullptr;
    const double *global_ub = nullptr;
    // The node LP's primal values.
    const double *x = nullptr;
    // The candidates in probing order (the LP's fractional integer
    // columns); with all_integers set, every column that is not
    // continuous, in index order, instead.
    const int32_t *candidates = nullptr;
    int32_t candidate_count = 0;
    int all_integers = 0;
    // The worker's propagation record: reset before every side and used as
    // the trail.  Null: no trail, no conflict analysis, no learned rows.
    PropagationWork **trail_slot = nullptr;
    // The worker's learned-row context (used only with a trail slot and
    // when it belongs to the search): its rows take part, and the conflict
    // rows of infeasible sides join them.
    LearnedRowContext *worker_context = nullptr;
    // Nonzero: the search's learned rows take part.
    int use_search_rows = 0;
    // The node, which learning a row may tighten (may be null).
    MipNode *node = nullptr;
    // The worker that processes the node, which polls the user callback
    // between candidates (null: the calling thread polls).
    MipWorker *worker = nullptr;
};

// The result of a call.  The tightenings (column, sense '<' or '>',
// value) are meant for the node alone; a later entry for the same column
// and sense is tighter than an earlier one.
struct NodeProbeOutcome {
    int32_t code = NODE_PROBE_NOTHING;
    int32_t probed = 0;  // candidates probed on both sides
    int stopped = 0;     // a limit ended the call early
    int32_t count = 0;
    EnvArray<int32_t> columns;
    EnvArray<char> senses;
    EnvArray<double> values;
};

// The bounds of the feasible probe sides: per slot its lower and upper
// bounds and the list of the columns it changed (counts entries).
struct ProbeSlotBounds {
    const double *const *lbs = nullptr;
    const double *const *ubs = nullptr;
    int32_t count = 0;
    const int32_t *const *lists = nullptr;
    const int32_t *counts = nullptr;
};

// The bounds that hold on every feasible probe side, written into the
// base bounds (the node's bounds intersected with the domain's, updated
// in place): for each column of the one slot's list, or of the shorter
// list of two slots, the smallest lower and the largest upper bound of the
// slots.  A bound that tightens the base by more than 1e-6 is added to
// the outcome's list; when x (may be null) violates it by more than
// int_tol, the outcome's code becomes at least NODE_PROBE_CUTS_LP.  0 or
// 10001.
int probe_hull_apply(Env *env, double *base_lb, double *base_ub, const ProbeSlotBounds *slots,
                     const double *x, double int_tol, NodeProbeOutcome *outcome,
                     WorkCounter *work);

// Probes the input's candidates.  A candidate is skipped when an earlier
// probe showed its value to follow from the side taken (it sits at
// opposite ends of its bounds on the two sides), when its bounds are
// equal, or when |x| exceeds 1e10.  The down side is x <= s, the up side
// x >= s + 1, with s = min(trunc(max(floor(x), lb)), ub - 1).  After each
// candidate the environment's limits are checked.  0, 10002 for a missing
// input, 10001, or the error of the propagation (the outcome then holds
// no tightenings).
int node_probe_bounds(const NodeProbeInput *input, NodeProbeOutcome *outcome, WorkCounter *work);

// node_probe_bounds on a node being processed by worker: the node's own
// bound arrays, the search domain's bounds, the LP values and fractional
// list of the node's relaxation result; the worker's propagation record
// and learned rows when the search's infeasibility-proof level is 2.  The
// tightenings are recorded on the node and pushed into relaxation (may be
// null).  *outcome_out gets the outcome code, *changes_out the number of
// bound changes recorded.  orbit_status_inout (may be null: no orbit
// phase) is the status of orbital fixing at the node (its change count,
// negative without symmetry at the node).  When it is not negative and
// the node keeps its orbit labels, the orbit phase follows: orbital fixing
// runs again (its status replaces *orbit_status_inout), and then each
// binary candidate of an orbit of two columns or more has its whole orbit
// fixed to 0 (to 1 when orbital fixing raises lower bounds) and
// propagated; when that is infeasible the candidate alone is fixed in the
// node to the other value, counted as a change, and the call ends.  0,
// 10002 for a node without its record, bounds or relaxation result,
// 10001, or the error of the propagation, of orbital fixing or of
// recording (changes recorded before it stay in the node).
int node_probe_candidates(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                          int32_t *outcome_out, int32_t *changes_out,
                          int32_t *orbit_status_inout, int all_integers, WorkCounter *work);
