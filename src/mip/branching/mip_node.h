// A node of the branch-and-cut tree: a small handle that lives as long as
// the node's children need its path, and a record with the node's values
// that exists while the node or its unstarted children need it.
//
// The handle carries the bound changes by which the node differs from its
// parent (general changes, columns set to 0, columns set to 1), each list
// sized to fit exactly.  The lists sit in arrays of their own, so the
// handle never moves: children, worker lists and the queue keep pointing
// at it while changes are recorded.
//
// Memory levels ("lifecycle"): 6 is a request (ready for processing: the
// relaxation results and the deferred buffer are made), 5 created, 4
// queued again, 3 branched with live children, 1 reduced to the handle, 0
// discarded.  A level releases what the levels above it kept.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct MipSearch;
struct MipWorker;
struct NodeDeferredBuffer;
struct NodeQueue;
struct NodeQueueNodeOps;
struct NodeRelaxation;
struct WorkCounter;

// Node states.
constexpr int32_t NODE_PENDING = 0;      // not processed yet, or the relaxation is to be solved again
constexpr int32_t NODE_INTEGRAL = 1;     // relaxation solution integral: to be submitted
constexpr int32_t NODE_FRACTIONAL = 2;   // relaxation solved, solution fractional: to be branched
constexpr int32_t NODE_POSTPONED = 3;    // relaxation ended without a usable result; kept
constexpr int32_t NODE_INFEASIBLE = 4;   // relaxation or propagation proved it infeasible
constexpr int32_t NODE_CUTOFF = 5;       // bound not better than the incumbent
constexpr int32_t NODE_INF_OR_UNBD = 6;  // relaxation infeasible or unbounded
constexpr int32_t NODE_INTERRUPTED = 7;  // relaxation stopped by an interrupt or the memory limit
constexpr int32_t NODE_LIMIT_HIT = 8;    // relaxation stopped by the time or the work limit
constexpr int32_t NODE_INTEGRAL_REJECTED = 9;  // integral solution not taken by the candidate check
constexpr int32_t NODE_EXPLODED = 10;    // given up as exploded
// Set by the candidate check and by branching: the node goes back to its
// worker's open-node list.  The queue files a node in this state in its
// held heap and never hands it out.
constexpr int32_t NODE_HELD = 11;
constexpr int32_t NODE_UNBOUNDED = 12;   // relaxation unbounded, and so is the MIP

// Lifecycle levels.
constexpr int32_t NODE_LEVEL_READY = 6;      // a request, never stored
constexpr int32_t NODE_LEVEL_CREATED = 5;
constexpr int32_t NODE_LEVEL_REQUEUED = 4;
constexpr int32_t NODE_LEVEL_BRANCHED = 3;
constexpr int32_t NODE_LEVEL_HANDLE = 1;     // record released; 2 acts as 1
constexpr int32_t NODE_LEVEL_DISCARDED = 0;

// The flags word of a handle.
constexpr uint32_t NODE_FLAG_WORKER_MASK = 0xffffu;  // worker that processed the node; 0xffff none
constexpr uint32_t NODE_FLAG_CHILD_SHIFT = 16;       // live-child count in bits 16-30
constexpr uint32_t NODE_FLAG_CHILD_MASK = 0x7fff0000u;
constexpr uint32_t NODE_FLAG_DROPPED_CHANGE = 0x80000000u;  // a local change was dropped; inherited

// The relaxation results of a node, present from the moment the node is
// readied for processing (level 6) until it is released to level 5 or
// below.  Made zeroed with status 1 and the proof length, the candidate
// counts and the violated counts at -1.
struct NodeLpData {
    double simplex_iterations = 0.0;  // of all solves of this node
    double barrier_iterations = 0.0;
    double pdhg_iterations = 0.0;
    // One block of 2 * (columns + rows) values: primal values (columns),
    // slacks (rows), reduced costs (columns), duals (rows); the four
    // pointers point into it.
    EnvArray<double> values;
    double *x = nullptr;
    double *slack = nullptr;
    double *reduced_costs = nullptr;
    double *duals = nullptr;
    int32_t status = 1;     // LP status of the last solve (11: cut off by the target-gap cutoff)
    // The objective of the last optimal solve's point (minimization sense):
    // above the record's lp_objective when an interior solve stopped with a
    // gap to the bound its dual proves.
    double point_objective = -1e100;
    int32_t row_count = 0;  // rows of the relaxation when solution, proof or duals were stored
    // Set by branching once estimates exist for all fractional candidates;
    // cleared whenever a result is read.
    uint8_t estimates_ready = 0;
    int32_t proof_scale = 0;    // sign and scale of the infeasibility-proof row
    int32_t proof_length = -1;  // -1: no proof
    double proof_rhs = 0.0;
    double proof_aux = 0.0;
    int32_t proof_tag = 0;  // the largest rank of the cuts the proof row uses
    // Proof coefficients over columns and row slacks; for a cut-off node
    // the reduced costs then the duals.
    EnvArray<double> proof_values;
    EnvArray<double> proof_work;  // second array of the proof builder (columns + rows)
    int32_t fractional_count = -1;          // integer columns with a fractional value
    int32_t sos_candidate_count = -1;       // columns added for violated SOS constraints
    int32_t bilinear_candidate_count = -1;  // factor columns of violated product-term rows
    int32_t nlfunc_candidate_count = -1;    // argument columns of violated function constraints
    // The candidate columns: fractional, then SOS, bilinear and
    // function-constraint columns.
    EnvArray<int32_t> candidates;
    EnvArray<int32_t> violated_sos;
    EnvArray<int32_t> violated_bilinear;
    EnvArray<int32_t> violated_nlfunc;
    int32_t violated_sos_count = -1;
    int32_t violated_bilinear_count = -1;
    int32_t violated_nlfunc_count = -1;
    // Per candidate list position, rebuilt by every branching selection:
    // one block of four arrays of cand_capacity doubles.  The estimated
    // objective loss of the down and up branch, and the bounds of the
    // down and up child (both start at the node's lp_objective).
    EnvArray<double> cand_block;
    int32_t cand_capacity = 0;
    double *cand_down_est = nullptr;
    double *cand_up_est = nullptr;
    double *cand_down_bound = nullptr;
    double *cand_up_bound = nullptr;
};

// The node record.
struct MipNodeRecord {
    MipSearch *search = nullptr;       // the search that owns the node
    NodeLpData *lp_data = nullptr;     // owned; see NodeLpData
    double lp_objective = -1e100;      // of the node's last relaxation solve
    double lower_bound = -1e100;       // the node's objective bound; a child starts with its parent's
    double estimate = 1e100;           // of the best solution below the node (mip_node_estimate)
    int32_t state = NODE_PENDING;
    int32_t depth = 0;                 // 0 at the root
    int32_t inherited_tag = 0;         // copied from the parent; branching's
    int32_t branch_column = -1;        // column the creating branching changed; -1 none
    double branch_value = 1e100;       // its relaxation value at the parent; 1e100 none
    char branch_sense = 'N';           // '<' down child, '>' up child, 'N' none
    char avoid_mark = 0;               // the queue's random choice passes over marked nodes
    char cut_flag = 0;                 // the cut loop runs at this node
    char main_thread_mark = 0;         // processed on the calling thread (worker 0)
    // Orbital fixing runs at the node while nonzero (the node's symmetry is
    // valid): 1 at the root, copied from the parent, set to 1 or 2 by
    // orbital fixing, cleared by row-pair and set branching.
    char orbital_mode = 0;
    char dive_stop = 0;                // the node ends a dive
    char dive_flag = 0;                // taken from the queue or a worker heap into a dive
    // Per column: the orbit label that orbital fixing found at this node
    // (kept only while it found symmetry); the branching's orbit filter
    // reads it and branching frees it.
    EnvArray<int32_t> orbit_fixings;
    double heap_key = 0.0;             // the key by which the node queue orders the node
    EnvArray<uint8_t> branch_extra;    // branching's array, freed with the record
    int32_t own_bounds = 0;            // heuristics read lower/upper instead of the domain
    int32_t inherited_word = 0;        // copied from the parent
    int32_t lifecycle = NODE_LEVEL_CREATED;
    // Children that have not yet left levels 5 and 6; the record is kept
    // for them (they copy its bounds and basis).
    int32_t pending_children = 0;
    // Set from pending_children when the node goes to an open-node list;
    // lowered by each child that does; at 0 the bound arrays are freed.
    int32_t unlisted_children = 0;
    int32_t dive_start_depth = 0;      // depth at which the current dive started
    // Depth at which a sub-MIP heuristic last ran on the node's path;
    // copied from the parent.
    int32_t heuristic_depth_mark = 0;
    int32_t progress_score = 0;        // branching's progress measure of the node
    double parent_objective = -1e100;  // the parent's lp_objective at creation
    // The node's tracked bounds over the columns of the search's model:
    // one block of two halves, lower then upper; both null without it.
    EnvArray<double> bound_block;
    double *lower = nullptr;
    double *upper = nullptr;
    int32_t path_count = 0;            // accumulated along the path by branching
    int32_t basis_rows = 0;            // rows the stored basis covers
    // Unpacked basis: column statuses then row statuses (0 basic, -1 at
    // lower, -2 at upper, -3 superbasic); row_basis points at the row part.
    EnvArray<int32_t> basis;
    int32_t *row_basis = nullptr;
    EnvArray<double> dual_norms;       // per basis row; rows added later get 1e100
    EnvArray<uint32_t> packed_basis;   // 2 bits a column, 1 bit a row
    NodeDeferredBuffer *deferred = nullptr;  // owned
    // Changes of shared state found while a worker processed the node in a
    // deterministic phase, made when the node is retired: the settlement of
    // the root search by an infeasible or cut-off root node, and a raise of
    // the root search's best bound to the root node's bound (-1e100: none).
    int32_t root_settle_deferred = 0;
    double root_bound_deferred = -1e100;
    // Columns whose bounds lie less than 1e-10 apart after the node's last
    // presolve that did not prove it infeasible.
    int32_t fixed_count = 0;
};

// A general bound change of a handle: '<' sets the upper bound, '>' the
// lower bound, '=' both.
struct NodeBoundChange {
    double value;
    int32_t column;
    char sense;
};

struct MipNode {
    double number = 0.0;  // from the root search's node counter
    // While a worker processes the node: that worker's running count of
    // processed nodes; 0 when the node is (re)queued.
    double stamp = 0.0;
    MipNode *parent = nullptr;        // null at a search's root and for nodes read from files
    MipNodeRecord *record = nullptr;  // null once the node is reduced to its handle
    uint32_t flags = NODE_FLAG_WORKER_MASK;
    int32_t zero_count = 0;    // columns whose upper bound this node sets to 0
    int32_t one_count = 0;     // columns whose lower bound this node sets to 1
    int32_t change_count = 0;  // general changes
    EnvArray<NodeBoundChange> changes;  // change_count entries
    // zero_count columns set to 0, then one_count columns set to 1.
    EnvArray<int32_t> fixed_columns;
};

// Bound changes collected for a node and applied later; made zeroed on
// first use.  The capacity is the arrays'.
struct BoundChangeList {
    EnvArray<int32_t> columns;
    EnvArray<double> values;
    EnvArray<char> senses;
    int32_t count = 0;
    int32_t capacity = 0;
};

inline const int32_t *mip_node_zero_columns(const MipNode *node) {
    return node->fixed_columns.data();
}
inline const int32_t *mip_node_one_columns(const MipNode *node) {
    return node->fixed_columns.data() == nullptr ? nullptr
                                                 : node->fixed_columns.data() + node->zero_count;
}
inline int32_t mip_node_live_children(const MipNode *node) {
    return static_cast<int32_t>((node->flags & NODE_FLAG_CHILD_MASK) >> NODE_FLAG_CHILD_SHIFT);
}
inline int32_t mip_node_worker(const MipNode *node) {
    return static_cast<int32_t>(node->flags & NODE_FLAG_WORKER_MASK);
}

// A new node, numbered from the root search's node counter under its node
// lock (inside a phase, from the range of the worker set by
// mip_node_numbers_from_worker), with the worker bits at 0xffff.  Without a parent: a search's root
// node at level 5.  With a parent: one level deeper, with the parent's
// tag, bound, estimate, orbital mode, inherited word, dropped-change mark
// and a copy of its basis; the parent's live-child count and
// pending_children go up by one.  0, or 10001 with nothing left behind
// and *out null.
int mip_node_create(MipNode *parent, MipSearch *search, MipNode **out);

// Makes the worker's range (phase.number_next, stepping by
// phase.number_step) the source of the numbers of the nodes this thread
// creates or puts back in its search's tree during a phase; nullptr ends
// it.  Set by the worker's phase loop on its own thread.
void mip_node_numbers_from_worker(MipWorker *worker);

// Sets the node's lifecycle level (-1 means 0) and walks up the tree
// releasing ancestors as their last children go; queue (may be null)
// receives the memory and count adjustments of the ancestors.  0 or 10001
// (a level-6 request that could not make the relaxation results or the
// deferred buffer).
int mip_node_set_lifecycle(Env *env, MipNode *node, NodeQueue *queue, int32_t level);

// Releases what the level says for one node, without walking up.  A
// search's root node keeps everything above level 0.  At level 0 the
// handle is freed and the search's root-node reference cleared.
void mip_node_release(Env *env, MipNode *node, int32_t level);

// The counted bytes of a node, with which the queue decides on node files.
uint64_t mip_node_memory_size(const MipNode *node);

// The release and measure the node queue uses for the nodes of a search.
void mip_node_queue_ops(MipSearch *search, NodeQueueNodeOps *out);

// Stores the state; NODE_INFEASIBLE or NODE_CUTOFF on the root node of the
// active search of its chain settles the root search (optimal with an
// incumbent, whose objective becomes the best bound, else infeasible).
// During a deterministic phase the settlement waits for the node's
// retirement (mip_node_apply_deferred_root).
void mip_node_set_state(MipNode *node, int32_t state);

// At the retirement of a node: the root settlement and the best-bound raise
// its processing deferred during a phase.
void mip_node_apply_deferred_root(MipNode *node);

// Puts back a node whose processing did not conclude (states 7, 8, 9 and
// 11; other states are left alone): a fresh number, stamp 0, worker bits
// 0xffff, then to the worker's open list (11), the worker's heap (parallel
// phase), the queue (bound below the incumbent) or discarded.  *node is
// cleared in every handled case; a node that could not be placed (an
// error) stays with the caller.  10002 without a worker where one is
// needed (state 11, or a parallel phase), with nothing changed.
int mip_node_finish(MipNode **node, MipSearch *search, MipWorker *worker);
// Whether mip_node_finish puts the node back (its state is 7, 8, 9 or 11).
bool mip_node_goes_back(const MipNode *node);

// The ancestor at the given depth (the node itself at its own depth);
// null when depth is negative, deeper than the node, or the chain ends.
MipNode *mip_node_ancestor(MipNode *node, int32_t depth);

// 1 when the node is to be branched: states 2 and 3, and an integral node
// while the search completes a pool search or while a scenario selector
// can still be 1 on the node's bounds.
int mip_node_needs_branching(const MipNode *node);

// lp_objective plus, with estimates ready, the sum over the fractional
// candidates of the smaller of the down and up estimates; stored as the
// node's estimate and returned.
double mip_node_estimate(MipNode *node);

// The bounds heuristics see at the node: its own with own_bounds set, else
// the search domain's.
const double *heur_view_lb(const MipNode *node);
const double *heur_view_ub(const MipNode *node);

// The search domain's column bounds as the node routines read them: the
// bounds of the search's model while the search has no domain; null
// without a model.
const double *mip_node_domain_lb(const MipSearch *search);
const double *mip_node_domain_ub(const MipSearch *search);

// The parent record's bound arrays when it has them, else the domain's.
void mip_node_parent_bounds(const MipNode *node, const double **lower, const double **upper);

// Tightens the node's tracked bounds to the domain's; count (may be null)
// receives how many bounds moved.
void mip_node_tighten_from_domain(MipNode *node, int32_t *count);

// Applies the handle's own changes to the arrays.  Work 5 per general
// change and 2 per listed column.
void mip_node_apply_branch_bounds(const MipNode *node, double *lower, double *upper,
                                  WorkCounter *work);

// Gives the node its own bound arrays: the parent's tracked bounds (or the
// domain's) with the node's own changes applied.  0 or 10001.
int mip_node_take_bounds(MipNode *node, NodeRelaxation *relaxation, WorkCounter *work);

// Adds changes to a list (made when *list is null), updating the node's
// tracked bounds; unfiltered 0 drops huge changes that may not replace
// their bound.  0 or 10001.
int bound_change_list_add(MipNode *node, BoundChangeList **list, int32_t n, const int32_t *columns,
                          const double *values, const char *senses, int unfiltered,
                          WorkCounter *work);
// Records the listed changes on the node and empties the list, keeping its
// arrays; a null list is a no-op.
int bound_change_list_apply(MipNode *node, NodeRelaxation *relaxation, BoundChangeList *list,
                            WorkCounter *work);
// Frees the list and clears the pointer; null is accepted.
void bound_change_list_free(Env *env, BoundChangeList **list);

// As bound_change_list_add, recording each batch on the node at once.
int mip_node_apply_bound_changes(MipNode *node, NodeRelaxation *relaxation, int32_t n,
                                 const int32_t *columns, const double *values, const char *senses,
                                 int unfiltered, WorkCounter *work);

// Records a batch of changes on the handle (zero, one and general lists),
// pushes those that set the tracked bound into the relaxation that holds
// the node, and at a search's root makes them global.  0, or 10001 (also
// for a negative n) with the handle unchanged.
int mip_node_record_bound_changes(MipNode *node, NodeRelaxation *relaxation, int32_t n,
                                  const int32_t *columns, const double *values,
                                  const char *senses, WorkCounter *work);

