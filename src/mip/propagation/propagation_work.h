// The traced node propagation of a worker: plain arrays of working bounds
// (one lower and one upper bound per column), four queues of constraints
// whose bounds may now imply more, and a trail of the bound changes that
// have a known reason, so that an infeasible propagation can be explained
// by a conflict row afterwards.
//
// Bound keys: column j's upper bound has key j, its lower bound n + j.
//
// Reason ids run over consecutive ranges, with m linear rows, I
// implication entries, C cliques of the search's row clique table, S rows
// of the search's learned-row store and W rows of the worker's:
//   [0, m)                   linear row
//   [m, m + I)               implication entry
//   [m + I, m + I + C)       clique
//   [m + I + C, ... + S)     row of the search's learned-row store
//   [... + S, ... + S + W)   row of the worker's learned-row store
//   -1                       no reason: the change is not trailed
// A reason goes with a multiplier +1 or -1 (the >= side of an equality
// row, or an implication of sense '>'); the trail keeps the id
// bit-inverted for a multiplier that is not positive.
//
// Queues (IndexSets used as stacks):
//   row queue over [-m, m + nSOS + nNL): r < m row r in <= form, r - m the
//     >= side of equality row r, m + s SOS constraint s, m + nSOS + k
//     nonlinear function constraint k;
//   nonlinear-row queue over [0, nQ + nP): quadratic rows, then product rows;
//   worker and search learned-row queues over the rows of the two stores.
//
// A PropagationWork belongs to one worker and is used only on its thread.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct CliqueTable;
struct Env;
struct IndexSet;
struct ImplicationStore;
struct IndexedHeap;
struct LearnedRowContext;
struct LearnedRowStore;
struct MipNode;
struct MipSearch;
struct Model;
struct ModelData;
struct QuadRowScratch;
struct WorkCounter;

constexpr int32_t PROPAGATION_TRAIL_START = 256;
constexpr int32_t PROPAGATION_TRAIL_MAX = 1000000000;
constexpr int32_t PROPAGATION_MAX_DEPTH = 100;
// Bounds crossing by more than this (the double just below 1e-4) are
// infeasible; smaller crossings are clipped.
constexpr double PROPAGATION_CROSS_TOL = 9.999999999999999e-05;
// A new bound contradicts an implication on its column when it passes the
// implied bound by more than this (the double just below 1e-5).
constexpr double IMPLICATION_CONTRADICTION_TOL = 9.999999999999999e-06;
// The conflict row's marker of a listed column whose coefficient is zero.
constexpr double CONFLICT_ZERO_MARK = 1e-100;

struct PropagationWork {
    MipSearch *search = nullptr;  // the search it was made for
    int32_t num_cols = 0;         // n at creation
    // The trail: four parallel arrays of trail_capacity entries.
    int32_t trail_capacity = 0;
    int32_t trail_length = 0;
    EnvArray<int32_t> last_entry;  // 2n: per bound key its newest entry, -1 none
    EnvArray<int32_t> entry_prev;  // the key's previous entry
    EnvArray<int32_t> entry_reason;  // bit-inverted for a non-positive multiplier
    EnvArray<double> entry_old_bound;
    EnvArray<int32_t> entry_key;
    int32_t conflict_reason = -1;  // of the constraint found infeasible, -1 none
    double conflict_multiplier = 0.0;
    // The conflict row, row . x <= row_rhs (n each): row_coef 0 = not
    // listed, CONFLICT_ZERO_MARK = listed but zero; row_cols in order of
    // first touch.
    EnvArray<double> row_coef;
    EnvArray<int32_t> row_cols;
    int32_t row_listed = 0;
    int32_t row_nonzeros = 0;  // coefficients above 1e-10 in magnitude
    double row_rhs = 0.0;
    int32_t row_tag = 0;
    double row_min_act = 0.0;  // over the bounds at infeasibility; -1e100 unbounded
    // The trailed bound keys the minimum activity rests on, keyed by their
    // newest entry (the newest on top).
    IndexedHeap *bound_heap = nullptr;
    EnvArray<double> restored_lb;
    EnvArray<double> restored_ub;
    EnvArray<int32_t> cut_cols;
    EnvArray<double> cut_coefs;
    EnvArray<uint8_t> cut_mark;  // n, zero between uses
    // The open resolution step: the coefficients before it (0 not saved,
    // CONFLICT_ZERO_MARK was zero) of the saved columns, and the row's
    // figures; saved_nonzeros and saved_tag -1, the doubles 1e101 when no
    // step is open.
    EnvArray<double> saved_coef;
    EnvArray<int32_t> saved_cols;
    int32_t saved_count = 0;
    int32_t saved_nonzeros = -1;
    double saved_rhs = 1e101;
    int32_t saved_tag = -1;
    double saved_min_activity = 1e101;
};

// The four queues; all but the row queue may be null (that kind is then
// not queued).
struct PropagationQueues {
    IndexSet *rows = nullptr;
    IndexSet *worker_rows = nullptr;
    IndexSet *nonlinear_rows = nullptr;
    IndexSet *search_rows = nullptr;
};

// An optional record of touched columns: a mark per column, the list of
// marked columns and their number.
struct ChangedColumns {
    int32_t *mark = nullptr;
    int32_t *list = nullptr;
    int32_t *count = nullptr;
};

// Sizes the kernels' scratch for the quadratic and product-term rows of
// model: the per-column arrays, and room in the implied list for one entry
// per linear term and two per product term of the longest row.  0 or
// 10001.
int propagation_scratch_reserve(Env *env, QuadRowScratch *scratch, const Model *model);

// Bound arrays of the caller that must never be looser than the global
// bounds: when learning a conflict row tightens global bounds, every
// lower array is raised to the global lower bounds and every upper array
// lowered to the global upper bounds (null arrays are skipped).
struct GlobalBoundPairs {
    double *lower[2] = {nullptr, nullptr};
    double *upper[2] = {nullptr, nullptr};
};

// What one propagation works on: the search's model and search, the node
// being processed (or null), the worker's learned rows (or null), the
// trail (or null), the working bounds, the queues and the changed record
// (null fields: not wanted).
struct PropagationTarget {
    Model *model = nullptr;
    MipSearch *search = nullptr;
    MipNode *node = nullptr;
    // The worker's learned-row context: the scores and counters of its
    // rows, and where conflict analysis stores the rows it learns.  Null:
    // the worker's rows earn nothing and no row is learned.
    LearnedRowContext *worker_context = nullptr;
    // The rows of the worker that take part in this run (the context's
    // store, or null when they do not take part).
    const LearnedRowStore *worker_rows = nullptr;
    PropagationWork *trail = nullptr;
    double *lb = nullptr;
    double *ub = nullptr;
    PropagationQueues queues;
    ChangedColumns changed;
    GlobalBoundPairs global_pairs;
    // Work arrays for quadratic and product-term rows; without them those
    // rows are taken from their queue without being propagated.
    QuadRowScratch *scratch = nullptr;
};

// A zeroed record for the search's model: last_entry all -1, a trail of
// PROPAGATION_TRAIL_START entries, the conflict-row arrays and the bound
// heap over 2n keys.  0 with *out set, 10002 without a model, or 10001
// with *out untouched and nothing left allocated.
int propagation_work_create(Env *env, PropagationWork **out, MipSearch *search);
// Frees the record and clears the slot; an empty slot is ignored.
void propagation_work_free(Env *env, PropagationWork **slot);
// Prepares the record for one node of search: a record of another search
// is made anew; otherwise the trail is emptied (the key chains of the
// entries, or all keys when more than n/4 entries were made) and the
// conflict reason cleared.  0 or the error of the creation.
int propagation_work_reset(Env *env, PropagationWork **slot, MipSearch *search,
                           WorkCounter *work);

// The numbers of reasons of each kind: rows m, implication entries I,
// cliques C, search learned rows S and worker learned rows W.
struct ReasonRanges {
    int32_t rows = 0;
    int32_t implications = 0;
    int32_t cliques = 0;
    int32_t search_learned = 0;
    int32_t worker_learned = 0;
};
ReasonRanges propagation_reason_ranges(const MipSearch *search,
                                       const LearnedRowStore *worker_rows);
// The clique table whose cliques are propagation reasons (the search's row
// table), or null.
CliqueTable *propagation_clique_table(const MipSearch *search);
// The column types a traced propagation over model rounds with: the
// search's copy of the model's types when it has one, else the model's own.
const char *propagation_column_types(const MipSearch *search, const Model *model);
// The implication store whose entries are propagation reasons: the
// search's, when it holds entries and covers the columns of the search's
// model; else null.  Its entries hold in the whole tree.
const ImplicationStore *propagation_implication_store(const MipSearch *search);

// Modes of propagation_apply_bound.
enum : int32_t {
    APPLY_TRAIL_ONLY = 0,  // apply and trail; queue nothing, no consequences
    APPLY_QUEUE = 1,       // apply, trail, queue and apply the consequences
    APPLY_FORCED = 2,      // as 1 without the tightness test (see below)
};

// Tests and applies one bound change of column col on the target's
// working bounds: sense '<' a new upper bound, '>' a new lower bound.
// Changes within 1e-10 of the current bound are dropped (a forced change
// is applied without that test unless the trail already holds its key; a
// forced change never loosens a bound).  A crossing by more than
// PROPAGATION_CROSS_TOL reports infeasibility (the reason goes to the
// trail's conflict_reason when there is one); a smaller crossing is
// clipped to the other bound.  A change with a reason is trailed.  Then,
// unless the mode is APPLY_TRAIL_ONLY, the rows, SOS, function
// constraints, learned rows and nonlinear rows the change can tighten are
// queued and, up to depth PROPAGATION_MAX_DEPTH, the consequences follow:
// a binary column that now takes a value applies its cliques and the
// implications of that value (each applied when it tightens by more than
// 1e-6, queued only when significant); another column's new bound fixes
// the binaries of the implications it contradicts by more than
// IMPLICATION_CONTRADICTION_TOL to the value that keeps them off.  Both
// kinds carry the implication entry as their reason.  *infeasible is 1 when the change or a consequence
// made some column's bounds cross.  0 or 10001 when the trail cannot grow.
int propagation_apply_bound(PropagationTarget *target, int32_t col, char sense, double value,
                            int32_t reason, double multiplier, int32_t mode, int32_t depth,
                            int *infeasible, WorkCounter *work);

// Whether moving a bound from cur to value on a column of domain [lb, ub]
// is significant enough to queue further work: the move exceeds 0.01 of
// the width plus 1e-8, or max(|cur|, 1e-4).
int propagation_change_significant(double cur, double value, double lb, double ub);

// One side of a linear row: d (coefs . x) <= d rhs over len entries, the
// non-binary entries first by decreasing |coef| (model ub - model lb), then
// the binary entries by decreasing |coef|, over columns of the types
// col_types.
struct LinearRowSide {
    const char *col_types = nullptr;
    double rhs = 0.0;
    int32_t len = 0;
    // The first binary entry, or -1 for a row of no known order (every
    // entry then gets the rule of the non-binary entries, with no early
    // stop).
    int32_t binary_start = -1;
    // Binary entries passed by earlier calls, updated; may be null.
    int32_t *cursor = nullptr;
    const int32_t *cols = nullptr;
    const double *coefs = nullptr;
    int32_t reason = 0;  // handed with d to propagation_apply_bound
    double d = 1.0;
};

// Propagates one side of a linear row: derived bounds are applied through
// propagation_apply_bound with the row's reason and d.  *infeasible 1 when
// the row or an application proved infeasibility; *changed (may be null)
// 1 when infeasible or when a bound was applied.  0 or 10001.
int propagate_linear_row(PropagationTarget *target, const LinearRowSide *row, int *infeasible,
                         int *changed, WorkCounter *work);

// A reason read as a constraint in <= form (before its multiplier): a
// linear row or a learned row (cols, coefs, rhs, tag), a clique (its
// literals; a complemented literal ~j counts as 1 - x_j, sum <= 1), or an
// implication entry as the variable bound x - slope y <= rhs over the
// global bounds (len 2; its multiplier, -1 for an entry of sense '>',
// turns it into the bound the entry states).  An entry whose variable
// bound cannot be written (deleted, or an infinite global bound on the
// side of its sense) reads with len 0.
struct ReasonRow {
    int32_t kind = 0;  // REASON_NONE, ...
    int32_t len = 0;
    const int32_t *cols = nullptr;
    const double *coefs = nullptr;
    const int32_t *literals = nullptr;  // cliques
    double rhs = 0.0;
    int32_t tag = 0;
    int32_t bounded = -1;  // implication: the bounded column x
    int32_t binary = -1;   // implication: its binary y
    double slope = 0.0;    // implication: the slope of y
};
enum : int32_t {
    REASON_NONE = 0,
    REASON_ROW = 1,
    REASON_IMPLICATION = 2,
    REASON_CLIQUE = 3,
    REASON_SEARCH_LEARNED = 4,
    REASON_WORKER_LEARNED = 5,
};
// The constraint of reason id reason (not bit-inverted).  A learned row's
// right-hand side comes relaxed by 1e-8 when it was itself derived by
// conflict analysis (worker tag 3 or more; search tag not 0, which then
// counts as 1).
ReasonRow propagation_reason_row(const MipSearch *search, const LearnedRowStore *worker_rows,
                                 int32_t reason);

// The bounds that hold in the whole tree, over which conflict rows are
// rounded and strengthened and over which they stay valid, and the column
// types.
struct ConflictGlobals {
    Env *env = nullptr;
    const double *lb = nullptr;
    const double *ub = nullptr;
    const char *types = nullptr;
};

// Conflict-row kernels.  lb and ub are the working bounds at
// infeasibility, over which row_min_act is kept.
//
// Adds x times column j to the conflict row, keeping the nonzero count,
// the minimum activity, the bound heap and the open step's saved
// coefficients up to date.  A sum of 0, or one of at most max(1e-10,
// 1e-13 |x|) in magnitude whose smallest value over the bounds of g (may
// be null: none) is finite, becomes CONFLICT_ZERO_MARK, with that value
// moved into row_rhs; any other sum stays as it is.
void conflict_row_add_term(PropagationWork *pw, const ConflictGlobals *g, const double *lb,
                           const double *ub, int32_t j, double x);
// Adds a times the constraint of reason id reason to the conflict row.
void conflict_row_add_reason(PropagationWork *pw, const ConflictGlobals *g,
                             const MipSearch *search, const LearnedRowStore *worker_rows,
                             const double *lb, const double *ub, int32_t reason, double a,
                             WorkCounter *work);
// Tries to add, instead of the row (coefs . x <= rhs) / scale (the len
// entries, right-hand side and tag of a linear or learned reason row), its
// rounded and strengthened form over the global bounds, when that is at
// least as strong over the restored bounds; pivot (-1 none) must occur in
// the result and gets coefficient magnitude pivot_coef.  An entry of at
// most 1e-10 after the scaling leaves the row with its smallest term over
// the global bounds in the right-hand side; where that bound is infinite,
// nothing is added.  *added 1 when added.  0 or the error of the cut
// derivation.
int conflict_row_add_rounded(PropagationWork *pw, const ConflictGlobals *globals,
                             const double *lb, const double *ub, const ReasonRow *row,
                             double scale, int32_t pivot, double pivot_coef, int *added,
                             WorkCounter *work);

// One quadratic (k < nQ) or product-term row (nQ + p) of the model, on
// each side its sense has, through the quadratic kernels; the bounds they
// derive are applied without a reason.  0 or 10001.
int propagate_traced_nonlinear_row(PropagationTarget *target, int32_t k, int *infeasible,
                                   WorkCounter *work);
