// The two forms of the presolve working model's matrix and the switches
// between them.  The linked form threads every nonzero into one row list
// and one column list (cheap deletions and insertions); the array form
// holds compressed row-wise and column-wise copies (fast scans).  In the
// array form a deleted entry keeps its slot with index -1; in both forms
// the live counts row_len and col_len are authoritative.
//
// Both switches need the counts to match the matrix: row_len[i] (col_len[j])
// is the number of live entries of row i (column j) that lie in live
// columns (rows), and a removed row or column has no live entries.  They
// check it as they go and refuse a matrix that breaks it (10003) rather
// than write past a row's or a column's room.  Neither changes arr.mode:
// the caller says which form is current.
#pragma once

#include <cstdint>

#include "presolve/kernel/presolve_model.h"

struct Env;
struct Model;
struct ModelData;

// The positions [begin, end) of the stored entries of row i (column j) in
// the row-wise (column-wise) arrays; a removed line, whose stored length
// is negative, has none.  The slots include killed entries (index -1).
inline int64_t presolve_arr_row_begin(const PresolveModel *pm, int32_t i) {
    return pm->arr.row_start[i];
}
inline int64_t presolve_arr_row_end(const PresolveModel *pm, int32_t i) {
    return pm->arr.row_start[i] + (pm->arr.row_len[i] > 0 ? pm->arr.row_len[i] : 0);
}
inline int64_t presolve_arr_col_begin(const PresolveModel *pm, int32_t j) {
    return pm->arr.col_start[j];
}
inline int64_t presolve_arr_col_end(const PresolveModel *pm, int32_t j) {
    return pm->arr.col_start[j] + (pm->arr.col_len[j] > 0 ? pm->arr.col_len[j] : 0);
}

// The same positions as one record.
struct PresolveArrSpan {
    int64_t begin, end;
};
inline PresolveArrSpan presolve_arr_row_span(const PresolveModel *pm, int32_t i) {
    return {presolve_arr_row_begin(pm, i), presolve_arr_row_end(pm, i)};
}
inline PresolveArrSpan presolve_arr_col_span(const PresolveModel *pm, int32_t j) {
    return {presolve_arr_col_begin(pm, j), presolve_arr_col_end(pm, j)};
}

// Rebuilds both array forms from the linked lists, entries in list order.
// The entry arrays are reused when arr.capacity holds every live entry,
// otherwise replaced; arr.capacity becomes the live count.  0, 10001 with
// the old array form intact, or 10003 when the counts do not match the
// lists (the array form is then not usable).
int presolve_linked_to_arrays(Env *env, PresolveModel *pm);

// Rebuilds the linked lists from the column-wise arrays: entries with index
// -1 and entries in removed rows or columns are dropped; the nodes of each
// row lie in consecutive slots of one block, in increasing column order;
// each column list follows the column-wise array.  The first node block is
// reused when there are no extra blocks and it holds every live entry;
// otherwise all node storage is replaced by one block of the live entries
// plus the free count.  The slots behind the live entries become the free
// list; the deferred list is emptied.  0, 10001 with the old lists intact,
// or 10003 when the counts do not match the arrays (the linked form is
// then not usable).
int presolve_arrays_to_linked(PresolveModel *pm, Env *env);

// Writes the values of the column-wise arrays into the linked form: per
// live column, a node whose array value is below 1e-16 in magnitude is
// marked deleted, one whose value differs by more than 1e-10 takes the
// array value.  No count changes.  0 or 10001.
int presolve_sync_linked_values(PresolveModel *pm, Env *env);

// Frees the eight arrays of the array form; arr.capacity becomes 0.
void presolve_free_array_form(Env *env, PresolveModel *pm);

// What loading the matrix into the array form found beyond the matrix
// itself.
struct PresolveLoadOutcome {
    // 0, or 3 when the model is a network whose supplies do not balance
    // (infeasible).
    int32_t status;
    // The special simplex method that should take the LP over instead of
    // presolve: 0 none, 8 the network simplex (a large pure network), 4
    // sifting (a very wide LP under the dual simplex).
    int32_t special_method;
};

// Loads the column-wise matrix (num_entries slots; column j at
// col_beg[j] .. col_beg[j] + col_len[j] - 1) of the model data into both
// array forms of pm: entries of magnitude 1e-13 or less are dropped, the
// entries of '>' rows negated unless the data hold them so, rows list their
// columns in increasing order.  row_start (num_rows + 1 entries) receives
// the row starts, its last entry the number kept; pm->structure_code the
// structure of the matrix (0 none, 1 +-1 entries with mostly equality rows,
// 4 network, 5 set covering, 6 set packing; for 5 and 6 the upper bounds
// the rows imply are removed).  *outcome tells an unbalanced network and
// the special method wanted.  pm's sizes, bounds, objective, right-hand
// sides and senses are loaded already.  0 or 10001 (the arrays allocated
// so far stay with pm).
int presolve_load_matrix_arrays(Model *model, const ModelData *data, PresolveModel *pm,
                                int64_t num_entries, const int64_t *col_beg,
                                const int32_t *col_len, const int32_t *row_ind,
                                const double *coef, int64_t *row_start,
                                PresolveLoadOutcome *outcome);
