// The aggregator of presolve: columns substituted out through rows of the
// linked form.
//
// One call of presolve_aggregate runs in stages over one AggregateCall:
// the thresholds and a prescan for a tiny-coefficient doubleton pattern
// (which switches the call to tighter thresholds), the set-up of the
// call's caches, the scoring and ordering of the candidate columns, the
// substitution of candidates through equality rows (aggregator.cpp,
// aggregator_substitute.cpp); then slack substitution through inequality
// rows and doubleton equality rows (aggregator_later.cpp) and paired
// aggregation of four-entry rows (aggregator_pairs.cpp); and the
// end-of-call upkeep.  Every stage reads
// what the previous one left.
//
// A column substituted out through row r gets col_len -3 - r, the row
// row_len -3; a REDREC_SUBST_COL record (reduction_log_subst_col) lets
// postsolve recover the column's value.  Deleted entries are unlinked
// lazily: whatever deletes an entry sets the prune bit of its row and its
// column (presolve_touch_*), and presolve_agg_compact_lists unlinks them when
// the node pool runs short and once at the end of a call that removed
// something.
//
// The row activities are kept up to date by the substitutions through
// equality rows and the slack substitution; the paired aggregation and the
// doubleton rows leave them stale, and the callers recompute them after
// the call.  AggFill is never -1 while the pass runs (its callers resolve
// it).
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct MipSearch;
struct PresolveModel;
struct PresolveNode;
struct WorkCounter;

// Bits of the bound-infinity byte of a candidate column.
enum : uint8_t {
    AGG_LB_INFINITE = 0x1,
    AGG_UB_INFINITE = 0x2,
};

// Results of presolve_agg_check_pivot.
enum : int {
    AGG_PIVOT_REJECT = 0,
    AGG_PIVOT_ACCEPT = 1,
    // Accepted through a row x = +-y whose other column's type follows
    // the substituted integer column's.
    AGG_PIVOT_PLUS_MINUS = 2,
};

// Magnitude above which the entries of the pattern's last row count as
// large: the prescan uses the first, the doubleton rows the second.
constexpr double AGG_PATTERN_BIG_PRESCAN = 10000.0;
constexpr double AGG_PATTERN_BIG_DOUBLETON = 1000.0;

// What one call of the aggregator shares across its stages.  The arrays
// are the call's own and go with it; the root LP solution is borrowed
// from the MIP search.
struct AggregateCall {
    PresolveModel *pm;
    Env *env;
    MipSearch *search;  // may be null

    // Thresholds.
    double pivot_quality;  // cS: a pivot's least share of its row's or column's largest entry
    double min_pivot;      // cc: the smallest usable pivot magnitude
    double implied_coef;   // cI: least entry magnitude of a row that implies a bound
    double mult_limit;     // L (KEST_PAR_AGGMULTLIMIT): the scale bounds stay in [1/L, L]
    int32_t perfect_fill;  // P: the fill allowed to perfect aggregation; 0 none
    int32_t agg_fill;      // AggFill (never -1 here)
    double inf;            // KEST_PAR_INFBOUND
    double zero;           // KEST_PAR_ZERO: entries cancelled below this vanish

    // The pending rows and columns of the current list set (the tracker's
    // arrays), read by the stages that walk them.
    int32_t num_pending_rows;
    int32_t *pending_rows;
    int32_t num_pending_cols;
    int32_t *pending_cols;

    // Row caches, filled on first use by presolve_row_agg_stats and
    // cleared for a row a substitution changes: the largest and smallest
    // scale bound of the row's columns (scale_max 0: not computed yet), the
    // largest and smallest coefficient magnitude, the integrality divisor
    // (0 not computed; present only when column types exist), and the
    // largest magnitude the row selection reads (0 not computed).
    EnvArray<double> row_scale_max;
    EnvArray<double> row_scale_min;
    EnvArray<double> row_coef_max;
    EnvArray<double> row_coef_min;
    EnvArray<double> row_divisor;
    bool has_divisor;
    EnvArray<double> row_select_max;
    // Per row the number of its columns in quadratic constraints (-1 not
    // computed); present (has_qc_count) only when Presolve is at most 1,
    // the model has quadratic constraints and the LP presolve loop built it.
    EnvArray<int32_t> row_qc_count;
    bool has_qc_count;

    // Per column the bound-infinity byte (AGG_*_INFINITE), set for the
    // plain candidate columns.
    EnvArray<uint8_t> col_inf;

    // Perfect aggregation (perfect_fill >= 1): the rows visited so far in
    // the call, and the root LP solution borrowed from the search (values
    // and bounds of its root_cols columns; root_cols 0 without one, so
    // that every continuous column counts as interior).
    EnvArray<uint8_t> row_visited;
    const double *root_x;
    const double *root_lb;
    const double *root_ub;
    int32_t root_cols;

    // The candidate columns in work-list order.
    EnvArray<int32_t> cand;
    int32_t num_cand;

    // Substitution scratch: the substituted column's rows, values and
    // nodes; a node pointer per row and per column (null between uses).
    EnvArray<int32_t> sub_rows;
    EnvArray<double> sub_vals;
    EnvArray<PresolveNode *> sub_nodes;
    EnvArray<PresolveNode *> scatter;

    // The removed-row and removed-column counters at entry, and whether the
    // prescan found the tiny-coefficient pattern in this call.
    int32_t rows_removed_at_entry;
    int32_t cols_removed_at_entry;
    int pattern_found;
};

// The aggregator: stages 0 to 8 on the linked form.  0, 10001, or the code
// of check_limits, presolve_log_progress or a record writer, unchanged;
// status 3 (infeasible, infeas.col set) when an x = +-y row leaves an
// integer column no value.  An empty model (no rows) changes nothing.
int presolve_aggregate(PresolveModel *pm, Env *env, MipSearch *search);

// Stages 0 to 2 on a fresh call record: thresholds, the prescan, the
// caches and the candidate list.  0, 10001 or a code of check_limits.  The
// record's arrays go with it; presolve_agg_call_end runs the end-of-call
// upkeep.  Split off so that every stage can be run on its own.
int presolve_agg_call_begin(AggregateCall *call, PresolveModel *pm, Env *env, MipSearch *search);
void presolve_agg_call_end(AggregateCall *call);

// The pivot test of entry e (row r, column j, value a) under the call's
// caches: 0 reject, 1 accept, 2 accept through a row x = +-y (see
// AGG_PIVOT_*).  integer: the column is not continuous.  Fills the row's
// caches on first use.
int presolve_agg_check_pivot(AggregateCall *call, const PresolveNode *e, int integer);

// Substitutes column j out through the equality row r with pivot a (the
// pivot entry already unlinked from both lists): the record, the
// objective, the right-hand sides and activities of j's other rows, and
// row r merged into each of them.  0, 10001, or a code of
// presolve_log_progress.
int presolve_agg_substitute(AggregateCall *call, int32_t r, int32_t j, double a);

// Whether candidate column j is free or implied free by its rows (entry
// magnitudes at least the call's implied_coef), by its bound-infinity
// byte: both bounds infinite needs no test; one infinite needs the other
// implied; both finite needs both implied when test_finite is non-zero,
// and fails otherwise.  1 or 0.
int presolve_agg_implied_free(AggregateCall *call, int32_t j, int test_finite);

// The tiny-coefficient pattern around the doubleton equality row t whose
// column e has the tiny coefficient: e has three entries, the two other
// ones in '<' rows of length 2 that share one other column h (unit
// coefficients); h is free with three entries, and in the row of h's first
// entry (unit coefficient) every entry but one exceeds big in magnitude.
// Bounds at or beyond inf are infinite.  1 when it holds, else 0.
int presolve_agg_tiny_pattern(PresolveModel *pm, int32_t t, int32_t e, double big, double inf);

// Unlinks the deleted entries of a row list; the nodes stay where they
// are (their column lists own them).
void presolve_prune_row_list(PresolveNode **row_heads, WorkCounter *work, int32_t row);
// Unlinks the deleted entries of a column list onto the deferred chain.
void presolve_prune_col_list(PresolveModel *pm, int32_t column);
// Deletes every entry of the column (a live one shortens its row) and
// moves them all onto the deferred chain.  The caller clears the head.
void presolve_release_col_list(PresolveModel *pm, int32_t column);

// presolve_compact_lists made safe for whatever deferred the nodes: it
// returns the deferred nodes to the free list but unlinks deleted nodes
// only from the rows with the prune bit, so a deferred node still linked in
// a row without it (deleted by a pass that does not set the bit, then
// taken off its column by a purge of the pending lists) would be handed
// out again while that row links it.  The rows of the deferred nodes get
// the bit first.
void presolve_agg_compact_lists(PresolveModel *pm);

// The stages after the substitution through equality rows: slack
// substitution through inequality rows, paired aggregation of four-entry
// equality rows, doubleton equality rows.  Each returns 0, 10001 or a code
// of check_limits or presolve_log_progress.
int presolve_agg_slack_substitute(AggregateCall *call);
int presolve_agg_pair_rows(AggregateCall *call);
int presolve_agg_doubleton_rows(AggregateCall *call);
// Whether columns p and n of a paired row can be merged; uses the call's
// scatter array and leaves it cleared.  1 or 0.
int presolve_agg_pair_compatible(AggregateCall *call, int32_t p, int32_t n);
