// The implication store of a MIP search: bounds on a column or row slack
// that one binary literal implies, the conditional objective bounds, and
// the domain those bounds apply to.
//
// Entries run over the n = ncols + nrows positions of the search domain:
// columns first, then one slack per row.  A binary is a position of type
// 'B'.  An implication (binary y, complemented c, column x, sense, bound)
// states: when the literal l (y for c = 0, 1 - y for c = 1) is 0, then
// x <= bound (sense '<') or x >= bound (sense '>').
//
// Global and node bounds are kept apart.  The domain may hold bounds that
// only a node's subtree allows (changes made as BOUND_CHANGE_NODE; the
// search's own domain takes global changes only); the store's own
// global_lower and global_upper hold the bounds
// valid in the whole tree (the root bounds, tightened only by changes
// valid everywhere).  Everything the store keeps for the whole tree, the
// implications and the variable bounds read from them, is judged against
// the global bounds, so that a node's local bounds never leak into a fact
// that later nodes rely on.
//
// Two chains link every entry.  Its literal chain holds the entries of one
// trigger literal, newest first, headed by head_ge[binary] (uncomplemented)
// or head_le[binary] (complemented).  Its bound chain holds the entries
// bounding one position in one sense, strongest first, doubly linked and
// headed by head_ge[column] ('>') or head_le[column] ('<'); entries that
// arrived weaker than the head wait singly linked on pending_ge / pending_le
// until implication_store_sort_chains merges them.  The bounded position of
// an implication is never a binary, so the heads of one array never mix
// the two chains.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct HashTable;
struct NodeDomain;
struct WorkCounter;

struct ImplicationEntry {
    double bound;
    int32_t binary;        // position of the trigger binary; -1 once deleted
    int32_t column;        // position bounded; -1 once deleted
    int32_t literal_next;  // next entry of the literal chain
    int32_t chain_next;    // next entry of the bound chain (or the pending list)
    int32_t chain_prev;    // previous entry of the sorted bound chain, -1 at the head or pending
    uint8_t complemented;  // 1: the literal is 1 - y
    char sense;            // '<' or '>'
};

// Hands a change of the node's bounds to the helper search that runs this
// search; column is the position, its bitwise complement for sense '<'.
typedef void (*ExportBoundFn)(void *owner, int32_t column, double value);

// What the store reads of its search, never owned.
struct ImplicationSources {
    const char *types = nullptr;  // working type per position: 'C', 'I' or 'B'
    // The root node's LP point over the positions; null while none exists.
    const double *root_point = nullptr;
    double feasibility_tol = 1e-6;  // FeasibilityTol
    double int_tol = 1e-5;          // IntFeasTol
    double inf_bound = 1e30;        // KEST_PAR_INFBOUND
    int32_t no_implied = 0;         // KEST_PAR_NOIMPLIED
    // Symmetry: symmetry_count > 0 when orbits exist; orbit_of[j] is the
    // position in orbit_members where column j's orbit begins (ncols or more:
    // no orbit); orbit_members lists the columns grouped by orbit.
    int32_t symmetry_count = 0;
    const int32_t *orbit_of = nullptr;
    const int32_t *orbit_members = nullptr;
    int32_t orbit_member_count = 0;
    // The helper search's export of bound changes; null when the search is
    // not run by a helper.
    ExportBoundFn export_bound = nullptr;
    void *export_owner = nullptr;
};

// Flag bits of the store.
constexpr uint32_t IMPLICATIONS_RESTRICTED = 1u;  // only implications cutting off the root point
constexpr uint32_t IMPLICATIONS_PENDING = 2u;     // unsorted entries wait on pending lists

struct ImplicationStore {
    Env *env = nullptr;
    int32_t nrows = 0;
    int32_t ncols = 0;
    NodeDomain *domain = nullptr;  // the search domain, owned
    ImplicationSources sources;
    // Bounds valid in the whole tree, n each.
    EnvArray<double> global_lower;
    EnvArray<double> global_upper;
    // Conditional objective bounds per position: every solution with
    // objective below cond_bound satisfies x <= cond_value ('<') or
    // x >= cond_value ('>'); -1e100 none.
    EnvArray<double> cond_bound;
    EnvArray<double> cond_value;
    EnvArray<char> cond_sense;
    // Objective rates per column: moving x from rate_ref against the sense
    // costs at least rate - 1e-6 per unit above rate_bound (-1e100 none).
    EnvArray<double> rate_ref;
    EnvArray<double> rate_bound;
    EnvArray<double> rate;
    EnvArray<char> rate_sense;
    int32_t count = 0;
    int32_t capacity = 0;
    int32_t limit = 0;
    EnvArray<ImplicationEntry> entries;
    EnvArray<int32_t> head_ge;
    EnvArray<int32_t> head_le;
    EnvArray<int32_t> pending_ge;
    EnvArray<int32_t> pending_le;
    uint32_t flags = 0;
    HashTable *index = nullptr;  // over entries by key, built on first use
    uint32_t index_size = 0;
};

// The most implications a store over n positions accepts.
int32_t implication_limit(int32_t n, int32_t no_implied);

// Makes the store around domain, which it takes over (also on failure,
// when it is freed).  The domain's current bounds over ncols + nrows
// positions become the global bounds.  0, or 10001 with *out null.
int implication_store_create(Env *env, NodeDomain *domain, int32_t ncols, int32_t nrows,
                             const ImplicationSources *sources, ImplicationStore **out);
// Frees the domain, the arrays, the index and the record; clears the
// pointer.  A null pointer or a pointer to null is accepted.
void implication_store_free(Env *env, ImplicationStore **store);

// Whether bound tightens [lb, ub] enough to be kept (sense '<' on the
// upper side, '>' on the lower side).
int implication_is_significant(double lb, double ub, char sense, double bound);
// 1 when the store accepts only implications violated by the root point.
int implication_store_is_restricted(const ImplicationStore *store);

// Records that literal 0 of binary implies the bound on column, judged
// against the global bounds.  The store keeps it for the whole tree, so
// callers add only implications derived from global facts, never from a
// node's bounds.  0 also when the implication is refused;
// 10001 when growing fails, with the store unchanged.
int implication_store_add(ImplicationStore *store, int32_t binary, int32_t complemented,
                          int32_t column, char sense, double bound);
// Merges the pending entries into the sorted bound chains.  0 or 10001.
int implication_store_sort_chains(ImplicationStore *store, WorkCounter *work);
// Drops the deleted entries and rebuilds every chain.  0 or 10001.
int implication_store_compact(ImplicationStore *store, WorkCounter *work);
// Deletes the entries whose bound is not tighter than the global bound by
// more than 1e-6, compacts, and restricts the store when it is near its
// limit.  0 or 10001.
int remove_redundant_implications(ImplicationStore *store, WorkCounter *work);
// Deletes the entries whose binary and column are both globally fixed
// (either of them when both is set), then compacts.  0 or 10001.
int remove_fixed_implications(ImplicationStore *store, int32_t both, WorkCounter *work);
// Fixes every binary whose implication contradicts the opposite bound of
// its column: for all nodes when the global bounds contradict it, for the
// node only when just the node's bounds do; then propagates.  Returns the
// domain's infeasible flag when anything changed, else 0.
int fix_binaries_from_implications(ImplicationStore *store, WorkCounter *work);

// Where a bound change holds: at the node being processed only, or in the
// whole tree.
constexpr int32_t BOUND_CHANGE_NODE = 0;
constexpr int32_t BOUND_CHANGE_GLOBAL = 1;

// The one entry for tightening the node being processed: sense '>' raises
// the lower bound of position e, '<' lowers the upper bound.  The change is
// queued on the domain when it improves the node's bound by more than
// 1e-6.  A change of scope BOUND_CHANGE_GLOBAL also tightens the global
// bounds and is repeated on the other columns of e's symmetry orbit; a
// node change is not, since the node's bounds need not be symmetric.
void change_node_bound(ImplicationStore *store, int32_t e, char sense, double value,
                       int32_t scope, WorkCounter *work);
// Propagates the queued changes over the domain; the infeasible flag.
int flush_node_bound_changes(ImplicationStore *store, WorkCounter *work);
int change_node_bound_and_flush(ImplicationStore *store, int32_t e, char sense, double value,
                                int32_t scope, WorkCounter *work);

// Records that every solution with objective below bound satisfies the
// change (e, sense, value); value must be integral.  The record with the
// largest bound stays.  counter, when given, counts clear improvements.
void record_branch_objective_bound(ImplicationStore *store, double bound, int32_t e, char sense,
                                   double value, int32_t *counter);
// Records the objective rate of column j (see rate_ref above).
void record_column_objective_rate(ImplicationStore *store, int32_t j, double ref, char sense,
                                  double bound, double rate, int32_t *counter);
// The objective bound a child made by (e, sense, value) inherits, or -1e100.
double branch_objective_bound(const ImplicationStore *store, int32_t e, char sense,
                              double value);
// Applies every conditional objective bound and rate that the incumbent
// objective makes binding (its bound exceeds the incumbent by more than
// 1e-9) as a change valid in the whole tree, then propagates.  0.
int apply_objective_bound_fixings(ImplicationStore *store, double incumbent, WorkCounter *work);

struct CliqueTable;

// What the objective alone tells about each unfixed binary k: the least
// objective over the global bounds with y_k = 0 and with y_k = 1, raised by
// the implications of that literal and by the literals its cliques (of at
// most 20 members, from cliques when given) force to 0, is recorded as the
// conditional objective bound of the opposite change; then the bounds the
// incumbent makes binding are applied.  objective holds the ncols
// coefficients; the caller skips the routine for a quadratic objective or
// one without nonzero terms.  0, or 10001 with nothing recorded.
int derive_root_conditional_bounds(ImplicationStore *store, const double *objective,
                                   double objective_constant, const CliqueTable *cliques,
                                   double incumbent, WorkCounter *work);

// Brings the search domain's rows up to date with its cut rows: without
// fresh the model rows keep their activities and the cut rows are
// recomputed; with fresh (after the column types changed) every row is.
// The status of the rebuild.
int implication_store_sync_domain(ImplicationStore *store, int32_t fresh, WorkCounter *work);
