// The learned-row store: valid rows sum a_j x_j <= rhs over the columns of
// one model, learned by the search from infeasible nodes and bound proofs,
// with a column index that lists for each column the rows holding it.
//
// Changes are batched: producers stage new rows (learned_row_add) and mark
// merged rows for deletion (learned_row_delete); readers see neither until
// learned_rows_merge drops the marked rows, keeping the order of the
// others, appends the staged ones and rebuilds the column index.  Readers
// use a store only between merges; pointers into it stay valid until the
// next merge.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct WorkCounter;

struct LearnedRowStore {
    int32_t ncols = 0;         // columns the rows range over; negative: no column index
    int32_t keep_col_values = 0;  // the column index holds coefficients too
    int32_t keep_ids = 0;         // an id per row
    // The merged rows: row r has entries row_begin[r] .. row_begin[r + 1] - 1.
    int32_t row_count = 0;
    EnvArray<double> rhs;
    EnvArray<int64_t> row_begin;  // row_count + 1
    EnvArray<int32_t> ind;
    EnvArray<double> val;
    EnvArray<int32_t> tag;
    EnvArray<int32_t> id;  // only with keep_ids
    // Column j lists the rows holding it, ascending, in col_rows from
    // col_begin[j] up to col_begin[j + 1], with coefficients in col_vals.
    EnvArray<int64_t> col_begin;  // ncols + 1
    EnvArray<int32_t> col_rows;
    EnvArray<double> col_vals;  // only with keep_col_values
    // Staged rows, contiguous in the same layout as the merged ones.
    int32_t staged_count = 0;
    EnvArray<double> staged_rhs;
    EnvArray<int64_t> staged_begin;  // staged_count + 1
    EnvArray<int32_t> staged_ind;
    EnvArray<double> staged_val;
    EnvArray<int32_t> staged_tag;
    EnvArray<int32_t> staged_id;
    // Merged rows marked for deletion.
    int32_t deletion_count = 0;
    EnvArray<uint8_t> marked;  // per merged row: 1 marked
};

// An empty store over ncols columns into *out; keep_col_values: the column
// index holds the coefficients; keep_ids: a row id is kept.  0 or 10001
// (*out unchanged).
int learned_rows_create(Env *env, LearnedRowStore **out, int32_t ncols, int keep_col_values,
                        int keep_ids);
// Frees the store and clears the pointer; null is ignored.
void learned_rows_free(Env *env, LearnedRowStore **store);
// Merged rows and their entries; 0 for no store.
int32_t learned_rows_count(const LearnedRowStore *store);
int64_t learned_rows_nonzeros(const LearnedRowStore *store);

// Stages the row sum val[k] x[ind[k]] <= rhs with its tag and id (the id
// is dropped when the store keeps none).  Charges 2 len + 4 work units.
// 0, 10001, 10002 for missing arrays, 10003 for a negative length or a
// column outside the store's columns.
int learned_row_add(Env *env, LearnedRowStore *store, int32_t len, double rhs,
                    const int32_t *ind, const double *val, int32_t tag, int32_t id,
                    WorkCounter *work);
// Marks merged row `row` for deletion at the next merge; a marked row stays
// marked once.  0, or 10003 for a row the store does not hold.
int learned_row_delete(Env *env, LearnedRowStore *store, int32_t row);
// Drops the marked rows (the others keep their order), appends the staged
// rows and rebuilds the column index.  0 or 10001: rows that found no room
// stay staged, and an index that found none is dropped (every column then
// answers no rows).
int learned_rows_merge(Env *env, LearnedRowStore *store, WorkCounter *work);

// Merged row `row`: its right-hand side, length, columns, coefficients, tag
// and id (-1 when the store keeps none); every out pointer may be null.
// 10003 for a row the store does not hold, else 0.
int learned_row_get(const LearnedRowStore *store, int32_t row, double *rhs, int32_t *len,
                    const int32_t **ind, const double **val, int32_t *tag, int32_t *id);
// The merged rows holding column j and the column's coefficient in each
// (null when the store keeps no coefficients); every out pointer may be
// null.  A column outside the store's columns has no rows.
void learned_rows_of_column(const LearnedRowStore *store, int32_t j, int32_t *count,
                            const int32_t **rows, const double **coefs);
