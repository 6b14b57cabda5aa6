// The learned-row store: valid rows sum a_j x_j <= rhs over the columns of
// one model, learned by the search from infeasible nodes and bound proofs,
// with a column index that lists for each column the rows holding it.
//
// Changes are batched: producers stage new rows (learned_rows_stage) and
// mark merged rows for deletion (learned_rows_mark_delete); readers see
// neither until learned_rows_merge drops the marked rows, keeping the
// order of the others, appends the staged ones and updates the column
// index.  Readers use a store only between merges; pointers into it stay
// valid until the next merge, and row numbers until a merge deletes rows.
//
// The column index keeps free slots behind each column's list.  A merge
// puts the entries of new rows into the free slots of their own column or
// of up to two neighbours on each side, sliding a few lists; only when
// those do not suffice, or the index is full, is it rebuilt with two free
// slots behind every list.  Capacities double as they grow.
//
// A search holds two stores (made by mip_create_search, freed by
// mip_free_search): the derived row store (parts.learned_rows[0]: column
// coefficients and ids kept; the id names the column a bound proof was
// about, tag 1 marks a right-hand side that depends on the incumbent) and
// the cutoff row store (parts.learned_rows[1]: ids kept, no column
// coefficients).  Each worker holds a node row store in its
// LearnedRowContext (column coefficients kept, no ids), made by
// learned_rows_extract_at_node and freed with the worker.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"
#include "runtime/work.h"

struct Env;
struct WorkCounter;

// Initial capacities of a new store.
constexpr int32_t LEARNED_ROWS_ROW_CAPACITY = 128;
constexpr int64_t LEARNED_ROWS_NONZERO_CAPACITY = 1024;
constexpr int32_t LEARNED_ROWS_STAGING_CAPACITY = 128;
constexpr int32_t LEARNED_ROWS_DELETION_CAPACITY = 128;
// Free slots a rebuilt column index leaves behind each column's list.
constexpr int32_t LEARNED_ROWS_COLUMN_SPARE = 2;

struct LearnedRowStore {
    int32_t ncols = 0;            // columns the rows range over; negative: no column index
    int32_t keep_col_values = 0;  // the column index holds coefficients too
    int32_t keep_ids = 0;         // an id per row
    // The merged rows: row r has entries row_begin[r] .. row_begin[r + 1] - 1.
    int32_t row_count = 0;
    int32_t row_capacity = 0;
    int64_t nonzero_capacity = 0;
    EnvArray<double> rhs;         // row_capacity
    EnvArray<int64_t> row_begin;  // row_capacity + 1
    EnvArray<int32_t> ind;        // nonzero_capacity
    EnvArray<double> val;         // nonzero_capacity
    EnvArray<int32_t> tag;        // row_capacity
    // Column j lists the rows holding it, ascending, in col_rows from
    // col_begin[j] for col_count[j] entries, with coefficients in col_vals;
    // the slots up to col_begin[j + 1] are its free gap.  col_begin[ncols]
    // is the capacity of the column arrays.
    EnvArray<int64_t> col_begin;  // ncols + 1
    EnvArray<int32_t> col_count;  // ncols
    EnvArray<int32_t> col_rows;
    EnvArray<double> col_vals;  // only with keep_col_values
    EnvArray<int32_t> id;       // row_capacity, only with keep_ids
    // 1 after a merge that found no room for the index: every column then
    // answers no rows until a later merge rebuilds it.
    int32_t columns_dropped = 0;
    // Staged rows, each owning its own arrays (null for length 0).
    int32_t staged_count = 0;
    int32_t staging_capacity = 0;
    int64_t staged_nonzeros = 0;
    EnvArray<double> staged_rhs;
    EnvArray<int32_t> staged_len;
    EnvArray<int32_t *> staged_ind;
    EnvArray<double *> staged_val;
    EnvArray<int32_t> staged_tag;
    EnvArray<int32_t> staged_id;  // only with keep_ids
    // Merged rows marked for deletion, in marking order; deletion_mark[r]
    // is -1 for a marked row, any other value otherwise.
    int32_t deletion_count = 0;
    int32_t deletion_capacity = 0;
    EnvArray<int32_t> deletion_list;
    EnvArray<int32_t> deletion_mark;  // row_capacity
};

// An empty store over ncols columns into *out; keep_col_values: the column
// index holds the coefficients; keep_ids: a row id is kept.  0 or 10001
// (everything freed, *out unchanged).
int learned_rows_create(Env *env, LearnedRowStore **out, int32_t ncols, int keep_col_values,
                        int keep_ids);
// Frees the staged rows, the arrays and the record and clears the
// pointer; null is ignored.
void learned_rows_free(Env *env, LearnedRowStore **store);
// Merged rows and their entries; 0 for no store.
int32_t learned_rows_count(const LearnedRowStore *store);
int64_t learned_rows_nonzeros(const LearnedRowStore *store);
// The merged rows' arrays (rhs, row begins, indices, values, tags, ids;
// ids null when not kept; all null for no store); each output is written
// only when given.
void learned_rows_arrays(const LearnedRowStore *store, const double **rhs,
                         const int64_t **row_begin, const int32_t **ind, const double **val,
                         const int32_t **tag, const int32_t **id);

// Stages the row sum val[k] x[ind[k]] <= rhs with its tag and id (the id
// is dropped when the store keeps none).  Charges 2 len + 4 work units.
// 0, 10001, 10002 for missing arrays, 10003 for a negative length or a
// column outside the store's columns.
int learned_rows_stage(Env *env, LearnedRowStore *store, int32_t len, double rhs,
                       const int32_t *ind, const double *val, int32_t tag, int32_t id,
                       WorkCounter *work);
// Marks merged row `row` for deletion at the next merge; a marked row stays
// marked once.  0, 10001, or 10003 for a row the store does not hold.
int learned_rows_mark_delete(Env *env, LearnedRowStore *store, int32_t row);
// Drops the marked rows (the others keep their order and take new
// numbers), appends the staged rows and updates the column index.  A merge
// with nothing staged or marked changes nothing and charges nothing.
// 0 or 10001: when the rows find no room the merged rows are left as the
// deletion made them and the staged rows stay staged; when the column
// index finds none it is dropped (every column answers no rows).
int learned_rows_merge(Env *env, LearnedRowStore *store, WorkCounter *work);
// Rebuilds the whole column index by a transpose of the merged rows with
// LEARNED_ROWS_COLUMN_SPARE free slots behind every list, growing the
// column arrays when needed.  0 or 10001 (the index dropped).
int learned_rows_rebuild_columns(Env *env, LearnedRowStore *store, WorkCounter *work);

// Merged row `row`: its right-hand side, length, columns, coefficients, tag
// and id (-1 when the store keeps none); every out pointer may be null.
// 10003 for a row the store does not hold, else 0.
int learned_row_get(const LearnedRowStore *store, int32_t row, double *rhs, int32_t *len,
                    const int32_t **ind, const double **val, int32_t *tag, int32_t *id);
// The merged rows holding column j and the column's coefficient in each
// (null when the store keeps no coefficients); every out pointer may be
// null.  A column outside the store's columns has no rows.
void learned_rows_column_get(const LearnedRowStore *store, int32_t j, int32_t *count,
                             const int32_t **rows, const double **coefs);

// Learned rows from infeasible nodes.
//
// A worker keeps the rows it learns from its infeasible nodes in a store
// of its own, with a stamp and a score per row.  An infeasible node's
// proof (the aggregated row of an LP infeasibility ray, or the conflict
// row of a failed propagation) is a valid inequality over the columns;
// learned_rows_extract_at_node cleans and strengthens it, tightens the
// search domain with it, derives implications from it and keeps it.
//
// The proof holds in the whole tree, and so must everything kept from it:
// the cleaning, the strengthening, the order of the entries and the
// implications read the global bounds the caller passes, never the bounds
// of the node.  Only the tightening reads the search domain.

struct ConflictGlobals;
struct MipNode;
struct MipSearch;

// The most rows the store of a worker holds.
constexpr int32_t LEARNED_ROWS_NODE_LIMIT = 1000;

// Everything a worker keeps of its learned rows: the rows, what each is
// worth, and the figures of one node presolve (the work of conflict
// analysis and the rows propagated), which the node presolve passes on to
// the worker's Timers and statistics when it ends.
struct LearnedRowContext {
    MipSearch *owner = nullptr;        // the search the rows belong to
    LearnedRowStore *store = nullptr;  // owned; null until the first row
    // Per store row, in store order: the stamp of the node that produced
    // it and its score (LEARNED_ROWS_NODE_LIMIT entries once the store
    // exists).
    EnvArray<double> stamp;
    EnvArray<double> score;
    // The score a new row receives; a row that tightens a bound earns a
    // share of it.  Raising it ages every score at once.
    double score_increment = 1.0;
    Timer timer{};          // conflict analysis and learning, without clock
    int64_t uses = 0;       // rows propagated
    int64_t successes = 0;  // of those, rows that changed a bound or proved infeasibility
};

// Frees the store and the per-row arrays; the context is left as a fresh
// one.  A null context is accepted.
void learned_row_context_free(Env *env, LearnedRowContext *context);
// Makes the context belong to search: the rows of another search (or of
// none) are dropped and the score increment starts again at 1; the
// Timer and the counters are left as they are.
void learned_row_context_follow(Env *env, LearnedRowContext *context, MipSearch *search);
// Ages the scores before one node presolve: the increment grows by 2%
// (back to 1 when that is not above 1; past 1e20 every score is scaled by
// 1 / (1.02 * the old increment) and it starts again at 1), and the
// Timer and both counters start from zero.
void learned_row_context_age(LearnedRowContext *context, WorkCounter *work);

// The proof of an infeasible node as the learning reads it: the row
// sum scale * vec[j] x[j] <= scale * rhs, vec dense over the columns of
// the search's model; with list given only its nlist columns are read,
// else every column.  tag goes with the stored row.
struct NodeProof {
    const double *vec = nullptr;
    double rhs = 0.0;
    double scale = 1.0;
    int32_t nlist = 0;
    const int32_t *list = nullptr;
    int32_t tag = 0;
};

// Learns from the proof of an infeasible node.
// An entry CONFLICT_ZERO_MARK (a conflict row's listed zero) reads as 0;
// every other nonzero entry, however small, counts, and leaves the row
// only with its largest contribution over the global bounds moved into
// the right-hand side (no row is kept where that bound is infinite).
// globals gives the bounds valid in the whole tree and the column types.
// node may be null (no node: implications go to the search).
//
// Nothing happens while the search's infeasibility-proof level is 0 or
// when no coefficient exceeds 0.001 in magnitude.  Before the row is
// added, a store of LEARNED_ROWS_NODE_LIMIT rows, or of at least 100 rows
// whose entries reach 0.2 times the model's nonzeros plus 2000, keeps only
// the better half by score.  The row tightens the search domain
// (propagate_derived_row) unless the domain's bounds already violate it:
// the node is infeasible then, and nothing about the search follows.  A
// row that keeps at least two entries after its strengthening is stored
// with the node's stamp (0 without a node) and the current score
// increment.
//
// *added (may be null): 1 when a row was stored.  *nchanged (may be null):
// the bound changes made in the search domain.  Returns 0, 10001, 10002
// for a missing search, model or global bounds, 10006 for a listed column
// outside the model, or the first failing status of a step (bound changes
// already made stay).
int learned_rows_extract_at_node(LearnedRowContext *context, MipSearch *search, MipNode *node,
                                 const ConflictGlobals *globals, const NodeProof *proof,
                                 int *added, int32_t *nchanged, WorkCounter *work);
