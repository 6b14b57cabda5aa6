// The local bounds of one node, dive or probe of a MIP search: a lower and
// an upper bound for every column and for one slack per row, the minimum
// and maximum activity of every row and the activity of the objective.
// Every bound change goes through the domain, which updates all
// activities at once and queues the rows that may now imply further
// bounds; a propagation run works the queue off.  The changes since the
// last commit form the trail, so that a caller can return to the committed
// bounds.
//
// Positions: a domain covers n columns and R rows, numbered in this order:
// the m linear rows of the model, the cuts of the search's active pool
// when cut rows are included (together L linear rows), the Q quadratic
// rows and the P product-term rows.  The bound arrays have n + R entries:
// position j < n is column j, position n + r the slack of row r
// (right-hand side minus activity).  The propagation queue runs over
// [-R, R + F + S): entry r is the first side of row r, ~r its second side,
// R + k function constraint k and R + F + k SOS constraint k.
//
// Row data are read in place from the model, the cut pool and the search
// (the borrowed view below); the domain owns its bounds, activities, trail
// and queue.
#pragma once

#include <cstdint>

#include "mip/propagation/quadratic_propagation.h"
#include "runtime/env_array.h"

struct CutPool;
struct Env;
struct IndexSet;
struct MipSearch;
struct Model;
struct WorkCounter;

// How the domain works, fixed at creation unless said otherwise.
struct NodeDomainSetup {
    MipSearch *search = nullptr;  // the owning search
    // Work limit of one propagation run, in raw units of the WorkCounter;
    // 1e100 none.
    double work_limit = 1e100;
    int32_t keep_trail = 0;  // 1: a run never commits; the trail grows until commit or undo
    // Level of the bound changes propagation derives: 0 activities only, 1
    // also slack bounds, 2 and more also queueing.
    int32_t level = 0;
    int32_t with_cut_rows = 0;  // the active pool's cuts are rows of the domain
    double min_change_factor = 0.01;  // smaller changes of a column's width spread no further
    int32_t submip_level = 0;  // of the environment at creation (0 at the top level)
    // Callers set it around changes that must be applied even once
    // infeasibility is proven; propagation then goes on past it.
    int32_t keep_going = 0;
    int32_t size_cap = 0;          // stored for the callers
    int32_t is_search_domain = 0;  // 1 for the search's own domain; stored for the callers
    double int_tol = 0.0;          // IntFeasTol at creation
    int32_t pool_stamp = 0;        // the active pool's rebuild count when the cut rows were sized
};

// The shape of the domain: its counts and the allocated lengths of its
// arrays (a rebuild after the cut pool grew may grow them).
struct NodeDomainCounts {
    int32_t num_cols = 0;          // n
    int32_t num_model_rows = 0;    // m
    int32_t num_linear_rows = 0;   // L: model rows and cut rows
    int32_t num_quad_rows = 0;     // Q
    int32_t num_product_rows = 0;  // P
    int32_t num_nlfunc = 0;        // F: nonlinear function constraints
    int32_t num_sos = 0;           // S
    int32_t cap_all = 0;           // positions
    int32_t cap_rows = 0;          // rows
    int32_t cap_linear_rows = 0;   // linear rows
};

// What the domain reads of the search and the model, never owned.
struct NodeDomainView {
    Model *model = nullptr;  // the search's model
    const char *types = nullptr;  // the search's working type per column and row slack
    // The objective coefficients; null when objective propagation is off.
    const double *objective = nullptr;
    const char *row_senses = nullptr;  // the search's sense of each model row
    const double *rhs = nullptr;       // the model's right-hand sides
    // Sense of each quadratic row, then of each product row.
    const char *nonlinear_senses = nullptr;
    // The active cut pool whose indexed cuts are the domain's cut rows; null
    // without cut rows.
    const CutPool *cut_pool = nullptr;
};

// The bounds: current, and at the last commit (n + R each).
struct NodeDomainBounds {
    EnvArray<double> lower;
    EnvArray<double> upper;
    EnvArray<double> saved_lower;
    EnvArray<double> saved_upper;
};

// The row activities over the current bounds: finite parts with the
// right-hand side subtracted, and the numbers of infinite contributions
// (R each).
struct NodeDomainActivities {
    EnvArray<double> min_activity;
    EnvArray<double> max_activity;
    EnvArray<int32_t> min_inf;
    EnvArray<int32_t> max_inf;
    // The largest range of one term's contribution over the current bounds.
    EnvArray<double> row_range;
    // Per linear row and side: binary entries the linear-row propagator has
    // already passed (L each).
    EnvArray<int32_t> binary_cursor[2];
};

// The objective and the reduced-cost row, with their activities.
struct NodeDomainObjective {
    double rc_constant = -1e100;  // of the reduced-cost row, -1e100 when it is not used
    const double *rc_row = nullptr;  // its coefficients, borrowed from the search
    const int32_t *rc_order = nullptr;  // its binaries by decreasing coefficient (borrowed)
    int32_t rc_order_count = 0;
    // Linear rows whose slacks have a coefficient in rc_row (the first
    // rc_rows of them); the slacks of the rows beyond take no part.
    int32_t rc_rows = 0;
    double objective_constant = 0.0;
    double obj_upper_limit = 1e100;  // the incumbent objective
    double obj_lower_limit = -1e100;  // the search's objective bound, less a margin
    double rc_min_activity = -1e100;
    double obj_min_activity = -1e100;
    double obj_max_activity = 1e100;
    int32_t rc_min_inf = 0;
    int32_t obj_min_inf = 0;
    int32_t obj_max_inf = 0;
};

// What propagation has found.
struct NodeDomainState {
    int32_t infeasible = 0;  // infeasibility is proven
    int32_t fixed_count = 0;  // columns whose bounds are equal
    int32_t limit_reached = 0;  // a run stopped at a limit; never cleared
};

// The change trail: the positions changed since the last commit, in order
// of first change, and where each stands in its list (-1 unchanged).
struct NodeDomainTrail {
    int32_t change_count[2] = {};  // lower, upper
    EnvArray<int32_t> changed_lower;
    EnvArray<int32_t> changed_upper;
    EnvArray<int32_t> change_pos[2];
};

struct NodeDomain {
    NodeDomainSetup setup;
    NodeDomainCounts counts;
    NodeDomainView view;
    NodeDomainBounds bounds;
    NodeDomainActivities activity;
    NodeDomainObjective objective;
    NodeDomainState state;
    NodeDomainTrail trail;
    IndexSet *queue = nullptr;  // pending propagation entries
    // The quadratic-row kernels' scratch, n columns and n implied bounds,
    // allocated only when the domain has quadratic or product rows.
    QuadRowScratch quad_scratch;
};

// The choices of a domain's creation.
struct NodeDomainOptions {
    double work_limit = 1e100;
    int32_t keep_trail = 0;
    int32_t level = 0;
    int32_t with_cut_rows = 0;
    int32_t is_search_domain = 0;
};

// A domain record for the given counts, with its arrays allocated: the
// bounds, the trail (every change_pos -1) and the positions for n + R
// entries, the rows for R, the binary cursors for L, the queue over
// [-R, R + F + S) (its length charged to work) and, with quadratic or
// product rows, the kernels' scratch; everything else at its initial
// value.  The bounds and activities are for the caller to fill.  0, or
// 10001 with *out null and nothing left allocated.
int node_domain_alloc(Env *env, const NodeDomainCounts *counts, NodeDomain **out,
                      WorkCounter *work);

// Frees what the domain owns and the record, and clears the pointer; a
// null pointer or a pointer to null is accepted.
void domain_free(Env *env, NodeDomain **handle);

// A domain over the rows that view names, with the bounds lower and upper
// of n + m entries (columns, then model-row slacks) and, when source is
// given, the model rows' activities taken from it instead of recomputed.
// search may be null (a domain that reads no search).  The row-wise copy of
// the model is built when missing.  0, or 10001 with *out null.
int domain_construct(Env *env, MipSearch *search, const NodeDomainView *view,
                     const NodeDomain *source, const double *lower, const double *upper,
                     const NodeDomainOptions *options, NodeDomain **out, WorkCounter *work);
// The same with the view taken from search: its model, working types,
// senses and active cut pool.
int domain_create(Env *env, MipSearch *search, const double *lower, const double *upper,
                  const NodeDomainOptions *options, NodeDomain **out, WorkCounter *work);

// Replaces every bound by lower and upper (n + m entries), clears the
// infeasible flag, recomputes the rows and commits.  0 or 10001.
int domain_reset_bounds(Env *env, NodeDomain *domain, const NodeDomain *source,
                        const double *lower, const double *upper, WorkCounter *work);
// Recomputes the activities of the rows (the model rows copied from source
// when it is given), sets the row slacks they imply, runs the initial
// propagation at level 1 and more, recounts the fixed columns and commits.
// Once the search has classified its rows, the initial propagation without
// a source first passes on the tightenings of the columns beyond the
// search domain through the search's cliques and implications, and leaves
// the model rows of two entries with a binary among them out of the queue.
// 0 or 10001.
int domain_rebuild_rows(Env *env, NodeDomain *domain, const NodeDomain *source,
                        WorkCounter *work);

// The current bounds become the saved ones; the trail is emptied.
void domain_commit(NodeDomain *domain);
// Restores every bound changed since the last commit with its activities
// and the fixed count, and clears the infeasible flag.
void domain_undo(NodeDomain *domain, WorkCounter *work);
// Makes destination a copy of source's bounds and activities with an empty
// trail; both have the same rows.
void domain_copy(NodeDomain *destination, const NodeDomain *source, WorkCounter *work);

int domain_limit_reached(const NodeDomain *domain);
void domain_set_min_change_factor(NodeDomain *domain, double value);
void domain_set_work_limit(NodeDomain *domain, double value);

// Applies one bound change at level 2 (sense '>' raises the lower bound of
// position, '<' lowers the upper bound) and queues its consequences.
// Returns the infeasible flag.
int domain_queue_bound_change(NodeDomain *domain, int32_t position, char sense, double value,
                              WorkCounter *work);
// The same, then domain_propagate.
int domain_change_bound(NodeDomain *domain, int32_t position, char sense, double value,
                        WorkCounter *work);
// Works the queue off, commits unless the trail is kept or the domain is
// infeasible, and empties the queue.  Returns the infeasible flag.
int domain_propagate(NodeDomain *domain, WorkCounter *work);

// One bound change of a position at the given level and recursion depth:
// 1 when it proves infeasibility (the flag is left to the caller), else 0.
int domain_apply_bound(NodeDomain *domain, int32_t position, char sense, double value,
                       int32_t level, int32_t depth, WorkCounter *work);
// Clique and implication consequences are followed for changes of at most
// this recursion depth.
constexpr int32_t DOMAIN_CONSEQUENCE_DEPTH = 1000;

// The consequences of a bound change of a column, each applied at level
// and depth + 1, nothing beyond DOMAIN_CONSEQUENCE_DEPTH.  Binary column
// at value (1: raised lower bound, 0: lowered upper bound): every other
// literal of the search's cliques of the literal now true is made false;
// the search's implications of the literal now false are applied.  Other
// columns with a new bound (sense '<' upper, '>' lower): the binaries of
// the implications the bound contradicts take the value that switches
// them off.  1 when a change made reports infeasibility; the walk ends
// there unless the domain keeps going.
int domain_propagate_cliques(NodeDomain *domain, int32_t column, int32_t value, int32_t level,
                             int32_t depth, WorkCounter *work);
int domain_propagate_binary_implications(NodeDomain *domain, int32_t column, int32_t value,
                                         int32_t level, int32_t depth, WorkCounter *work);
int domain_propagate_bound_implications(NodeDomain *domain, int32_t column, char sense,
                                        double bound, int32_t level, int32_t depth,
                                        WorkCounter *work);
// Brings every activity in line with one bound of position that went from
// old_value to new_value (sense '>' a lower, '<' an upper bound); 1 when a
// row slack bound derived on the way proves infeasibility.
int domain_update_activities(NodeDomain *domain, int32_t position, char sense, double old_value,
                             double new_value, int32_t level, WorkCounter *work);

// One propagation run over the queue; sets the infeasible and limit flags
// and leaves the queue empty.
void domain_run_queue(NodeDomain *domain, WorkCounter *work);
// One side (direction +1 first, -1 second) of a model row, a cut row, or a
// quadratic or product row: 1 when the side proves infeasibility.
int domain_propagate_linear_row(NodeDomain *domain, int32_t row, int32_t direction,
                                WorkCounter *work);
int domain_propagate_cut_row(NodeDomain *domain, int32_t row, int32_t direction,
                             WorkCounter *work);
int domain_propagate_quadratic_row(NodeDomain *domain, int32_t row, int32_t direction,
                                   WorkCounter *work);
// The side of a linear row whose room holds exactly one infinite
// contribution, over count entries.
int domain_propagate_single_infinite(NodeDomain *domain, int32_t row, int32_t direction,
                                     int64_t count, const int32_t *columns, const double *values,
                                     WorkCounter *work);
// SOS constraint k: the members outside the window that the nonzero-forced
// members leave are fixed at 0.  1 when the constraint is infeasible.
int domain_propagate_sos(NodeDomain *domain, int32_t k, WorkCounter *work);

// ---------------------------------------------------------------------
// The objective as one more row: a node can only lead to a better
// solution while its objective can still fall below the incumbent's, and
// no point has an objective below the search's proven bound.  Every
// routine here does nothing unless the domain has objective propagation
// (view.objective present).  Without a search the domain's own limits
// stand for the incumbent objective and the search's bound.

// The incumbent objective and the search's objective bound, less a margin,
// become the domain's limits (nothing without a search).
void domain_refresh_objective_limits(NodeDomain *domain);
// Takes the search's reduced-cost row when its constant is above -1e100
// and it was stored for the active pool's current numbering; otherwise the
// row is dropped (rc_constant -1e100).  A domain without a search keeps
// the row its creator gave it.
void domain_take_rc_row(NodeDomain *domain);
// Sums the reduced-cost row's minimum over the current bounds
// (rc_min_activity -1e100 while the row is not used).
void domain_sum_rc_row(NodeDomain *domain);
// Moves the reduced-cost row's minimum for one bound of position going
// from old_value to new_value (lower_side: the lower bound).
void domain_move_rc_row(NodeDomain *domain, int32_t position, bool lower_side, double old_value,
                        double new_value);
// Fixes the binaries whose reduced cost alone would lift the objective's
// bound to the incumbent's; sets infeasible when a fixing fails.
void domain_propagate_rc_row(NodeDomain *domain, WorkCounter *work);
// Tightens column bounds against the incumbent objective, then runs the
// queue and commits (unless the trail is kept or the domain is
// infeasible).  Returns the infeasible flag; the queue is left empty.
int domain_objective_tighten(NodeDomain *domain, WorkCounter *work);
// The same against the search's objective bound: no point has a smaller
// objective.
int domain_objective_bound_tighten(NodeDomain *domain, WorkCounter *work);
// The larger of the objective's and the reduced-cost row's minimum over
// the domain, each -1e100 while it has infinite contributions.
double domain_objective_lower_bound(const NodeDomain *domain);
// The minimum of scale * (c0 + sum c_j x_j) of the model's objective over
// the box [lower, upper]; with types, a semi-continuous ('S') or
// semi-integer ('N') column that can be switched off to its better side
// counts 0.  -1e100 when a bound needed is infinite (at or beyond 1e30).
double objective_min_over_bounds(const Model *model, const double *lower, const double *upper,
                                 const char *types, double scale);
