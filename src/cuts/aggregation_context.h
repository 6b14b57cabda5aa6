// The records the aggregation family of cuts shares: the extended column
// space the aggregation separator works over, the column flag words and
// row class codes it assigns, the AggregationContext it fills once per
// call (read by the aggregated-row cut generator, the MIR, strong CG and
// flow cover forms, the mixing cuts and the cut-generating LP), and the
// AggregatedRowList in which the generator stores the rows of one
// aggregation for the mixing cuts.
//
// Extended columns: j < n is a structural column, n + i (i < m) the slack
// of model row i, n + m + p (p < P) the slack of the p-th cut of the active
// pool taken into the row store (P = 0 when no pool cut is used).  N =
// n + m + P columns, R = m + P store rows.  A store row reads sum a_j x_j
// (+ s) = rhs: an equality row carries no slack entry, every other row
// ends with its slack entry of coefficient 1.  Slacks are nonnegative.
//
// Dense work arrays over extended columns mark an absent entry with
// exactly AGG_ABSENT: an index is appended to a list only when its entry
// holds AGG_ABSENT, and AGG_ABSENT is written back when it is dropped, so
// that no array is cleared in full between rows.
#pragma once

#include <cstdint>

#include "cuts/cover_cuts.h"
#include "cuts/gub_cover_cuts.h"
#include "cuts/knapsack_cuts.h"
#include "runtime/env_array.h"

struct Env;
struct GubTable;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct WorkCounter;

// The marker of an absent entry of a dense work array.
constexpr double AGG_ABSENT = 1e-200;
// A coefficient of at most this magnitude counts as zero in row arithmetic.
constexpr double AGG_ZERO = 1e-10;

// Column flag word bits (one word per extended column).  A fixed column
// carries only AGGCOL_FIXED.
constexpr uint32_t AGGCOL_FIXED = 0x1;        // ub - lb < 1e-10; an equality row's slack
constexpr uint32_t AGGCOL_BINARY = 0x2;       // type 'B'
constexpr uint32_t AGGCOL_INTEGER = 0x4;      // type 'I'
constexpr uint32_t AGGCOL_CONTINUOUS = 0x8;   // any other type
constexpr uint32_t AGGCOL_HAS_VUB = 0x10;     // a binary y with x <= u y is known
constexpr uint32_t AGGCOL_AT_VUB = 0x20;      // with HAS_VUB: x > u y* - 1e-10 at the point
constexpr uint32_t AGGCOL_EQ_DEFINED = 0x40;  // defined by a zero-rhs equality
constexpr uint32_t AGGCOL_INSIDE = 0x80;      // not within IntFeasTol of either bound
constexpr uint32_t AGGCOL_AT_LB = 0x100;      // x < lb + IntFeasTol, not at the upper bound
constexpr uint32_t AGGCOL_AT_UB = 0x200;      // x > ub - IntFeasTol (tested first)
constexpr uint32_t AGGCOL_ROW_DEFINED = 0x400;  // continuous inside column with a defining row

// Row class codes (one per store row).  While a row belongs to the
// aggregation under way its code is raised by AGGROW_IN_USE (so it is
// positive) and lowered again afterwards.
constexpr int32_t AGGROW_TRIVIAL = -1;     // at most one unfixed entry
constexpr int32_t AGGROW_OBJECTIVE = -2;   // holds the objective-cutoff column
constexpr int32_t AGGROW_VUB = -3;         // a variable-upper-bound row
constexpr int32_t AGGROW_ALL_BINARY = -4;  // every unfixed entry binary
constexpr int32_t AGGROW_ALL_INTEGER = -5; // every unfixed entry integer, some inside
constexpr int32_t AGGROW_INTEGER_AT_BOUNDS = -6;  // every unfixed entry integer, none inside
constexpr int32_t AGGROW_CONTINUOUS = -7;  // no integer entry, no variable upper bound
constexpr int32_t AGGROW_MIXED = -8;       // every other row
constexpr int32_t AGGROW_DEFINING = -9;    // defining row of a continuous column
constexpr int32_t AGGROW_IN_USE = 10;

// Rows beyond this many entries in an AggregatedRowList are not stored.
constexpr int64_t AGG_ROWS_MAX_ENTRIES = 2000000000;

// The rows one aggregation went through, filled by the aggregated-row cut
// generator and read by the mixing cuts.  The row capacity is fixed at
// creation; the entry arrays grow.
struct AggregatedRowList {
    int32_t row_count = 0;
    int32_t row_capacity = 0;
    int64_t entry_capacity = 0;
    EnvArray<int64_t> row_start;  // row capacity + 1; the first is 0
    EnvArray<int32_t> row_length;
    EnvArray<double> values;      // entry capacity
    EnvArray<int32_t> columns;    // entry capacity, extended column indices
    EnvArray<double> rhs;
    EnvArray<int32_t> rank;
    // The column maps of a mixing run: map_size = n + m, plus P in the
    // first list of a pair when pool cuts are in use; 0 without a search.
    int32_t map_size = 0;
    int32_t listed_count = 0;
    EnvArray<int32_t> column_list;
    EnvArray<int32_t> column_marks;  // zero-filled; 1 while a column is listed
    // Only in the first list of a pair: the rows of the mixing run itself.
    AggregatedRowList *second = nullptr;
};

// Sizes of the extended space.
struct AggregationSpace {
    int32_t n = 0;  // structural columns
    int32_t m = 0;  // model rows
    int32_t N = 0;  // extended columns, n + m + P
    int32_t R = 0;  // store rows, m + P
};

// Levels of the cut forms as the cut loop hands them: 0 off, 1 on, 2
// aggressive; gub is a 0 or 1 flag.
struct AggregationLevels {
    int32_t mir = 0;
    int32_t flow_cover = 0;
    int32_t cover = 0;
    int32_t gub = 0;
    int32_t strong_cg = 0;
    int32_t knapsack = 0;
};

// Per extended column: what the separator derived from the node and the
// point.
struct AggregationColumns {
    uint32_t *flags = nullptr;          // AGGCOL_ words
    int32_t *defining_row = nullptr;    // store row for substitution, -1 none
    double *defining_coef = nullptr;    // the column's coefficient in that row
    double *lb = nullptr;               // node bounds, capped (see the separator)
    double *ub = nullptr;
    char *types = nullptr;              // 'B', 'I' or 'C'
    // The binary y of a variable upper bound x <= ub y, -1 none.  The MIR
    // form changes entries during a call and restores them.
    int32_t *vub_binary = nullptr;
    double *cover_weight = nullptr;     // |reduced cost| per column, 0 for slacks; may be null
};

// The row store in compressed rows.
struct AggregationRowStore {
    double *rhs = nullptr;          // R
    int64_t *start = nullptr;       // R
    int32_t *length = nullptr;      // R
    int32_t *columns = nullptr;
    double *coefs = nullptr;
    int32_t *pool_rank = nullptr;   // P, indexed by row minus m
    int64_t *tail_start = nullptr;  // R: the section of entries inside their bounds
    int32_t *tail_length = nullptr;
};

// The column view of the tail sections, over structural columns.
struct AggregationColumnView {
    int64_t *start = nullptr;
    int32_t *length = nullptr;
    int32_t *rows = nullptr;
    double *coefs = nullptr;
};

// The generator's scratch over N extended columns, made by
// aggregation_scratch_alloc: its dense arrays hold AGG_ABSENT everywhere
// between calls.  The cut forms use the seven double and two integer
// arrays only during their own call.
struct AggregationScratch {
    int32_t size = 0;  // N
    EnvArray<int32_t> index;       // the row's index list
    EnvArray<double> dense;        // the row's dense accumulator
    EnvArray<int32_t> cut_index;   // a cut's index list
    EnvArray<double> cut_dense;    // a cut's dense coefficients
    EnvArray<double> cut_compact;  // a cut's coefficients in list order
    EnvArray<double> work_double[7];
    EnvArray<int32_t> work_int[2];
};

// What the cover, GUB cover and knapsack forms read besides the row: made
// by aggregation_forms_prepare (the generator calls it on first need) and
// freed by aggregation_forms_release or when the record ends.
struct AggregationFormWork {
    AggregationFormWork() = default;
    AggregationFormWork(const AggregationFormWork &) = delete;
    AggregationFormWork &operator=(const AggregationFormWork &) = delete;
    ~AggregationFormWork();
    int32_t prepared = 0;     // aggregation_forms_prepare ran
    int32_t cover_ready = 0;  // cover_ctx and cover hold arrays
    int32_t gub_ready = 0;
    int32_t knapsack_ready = 0;
    CoverRelaxContext cover_ctx;
    CoverWork cover;
    GubCoverWork gub;
    EnvArray<int32_t> gub_local;  // per GUB of the table
    KnapsackWorkArrays knapsack;
    EnvArray<int32_t> knapsack_int[4];
    EnvArray<double> knapsack_double[3];
};

struct AggregationContext {
    MipNode *node = nullptr;
    MipSearch *search = nullptr;
    MipWorker *worker = nullptr;  // may be null
    // LP value per structural column, model-row slack and (when pool cuts
    // are used) active-cut slack.
    const double *point = nullptr;
    AggregationSpace size;
    AggregationLevels levels;
    const GubTable *gub_table = nullptr;  // may be null
    AggregationColumns cols;
    int32_t *row_class = nullptr;  // AGGROW_ code per store row
    AggregationRowStore rows;
    AggregationColumnView view;
    // The best-implication arrays of the point (columns, then row slacks);
    // either may be null.
    const int32_t *best_lower = nullptr;
    const int32_t *best_upper = nullptr;
    // Largest multiplier when substituting through a defining row (100, or
    // 10 with NumericFocus).
    double max_multiplier = 100.0;
    // Below the root: 1 unless the separator knows that its store rows
    // rest on no node bound (it folded no column that only the node's
    // bounds fix); every cut of the call is then local to the node's
    // subtree.  At the root every cut is global whatever it holds.
    int32_t store_local = 1;
    // The generator's scratch; made by the generator on first use when
    // the separator did not make it (aggregation_scratch_alloc).
    AggregationScratch scratch;
    AggregationFormWork forms;
    // The first list of the call's pair; null when rows are never stored.
    AggregatedRowList *mixing = nullptr;
};

// Sizes *s for N extended columns with every dense entry AGG_ABSENT.  0 or
// 10001 (the arrays freed).
int aggregation_scratch_alloc(Env *env, int32_t N, AggregationScratch *s);

// Makes ctx->forms for the levels of ctx (cover when levels.cover > 0,
// GUB cover when levels.gub and a GUB table are there, knapsack when
// levels.knapsack > 0), reading node, search, point, best-implication
// arrays, bounds and types of ctx, which must be set first.  Does nothing
// once it ran.  0 or 10001; what it made is freed by
// aggregation_forms_release or when the context ends (also after a
// failure).
int aggregation_forms_prepare(AggregationContext *ctx);
void aggregation_forms_release(AggregationContext *ctx);

// 1 when ctx's node lies below the root and some listed column or model
// row slack has bounds in ctx->cols other than the bounds valid in the
// whole tree (read from the search's implication store and capped as the
// separator caps node bounds: above 1e6 infinite), or the search keeps no
// global bounds; else 0.  A cut derived from a row over such columns holds
// only in the node's subtree.  Pool-cut slacks (bounds 0 and infinity)
// count as global.
int32_t aggregation_bounds_local(const AggregationContext *ctx, int32_t count,
                                 const int32_t *ind);

// Allocates a list with row_capacity rows and entry_capacity entries
// (entry arrays only when that is positive; column maps only when a search
// is given, sized n + m of its model plus the active pool's count when
// with_pool_columns is set).  0, or 10001 with everything freed and *list
// null.
int agg_rows_create(Env *env, MipSearch *search, AggregatedRowList **list, int32_t row_capacity,
                    int64_t entry_capacity, int32_t with_pool_columns);
// agg_rows_create for the first list, then for its second list (never
// with pool columns).  0 or the first error (nothing left allocated).
int agg_rows_create_pair(Env *env, MipSearch *search, AggregatedRowList **list,
                         int32_t row_capacity, int64_t entry_capacity, int32_t with_pool_columns);
// Row count and listed count to 0; a null list is ignored.
void agg_rows_clear(AggregatedRowList *list);
// Frees the second list, the arrays and the record; *list becomes null.
// Does nothing for a null list.
void agg_rows_free(Env *env, AggregatedRowList **list);
// Appends one row of k entries: columns from ind, values dense[ind[e]],
// rhs and rank kept.  The entry arrays grow to max(needed, twice the
// capacity), capped at AGG_ROWS_MAX_ENTRIES; a row that would take the
// list beyond that is not stored (*stored 0, result 0).  10001 when
// growing fails (*stored 0, the list as it was).  The row capacity is the
// caller's to respect: one row per generator level.  *stored (may be null)
// is 1 when the row was stored.  Charges 3 per entry.
int agg_rows_append(Env *env, AggregatedRowList *list, int32_t k, int32_t rank, double rhs,
                    const int32_t *ind, const double *dense, int32_t *stored, WorkCounter *work);
