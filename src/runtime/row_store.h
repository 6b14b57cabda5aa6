// RowStore: sparse rows of a common width with a default value for every
// absent entry.  One row at a time is edited through a dense working copy;
// reads of that row write it back first.  Row and column numbers are not
// checked; callers keep them in range.
#pragma once

#include <cstdint>

struct Env;

struct RowStore {
    int32_t width;
    int32_t row_count;
    int32_t open_row;     // the row held in dense, -1 for none
    uint32_t dirty;       // 1 when dense may differ from the stored row
    uint32_t handed_out;  // 1 while a caller holds the pointer to dense
    double default_value;
    double *dense;          // width entries: the working copy of open_row
    int32_t *scratch_index;  // width entries, used when a row is written back
    double *scratch_value;   // width entries
    int32_t *lengths;        // per row: number of stored entries
    int32_t **row_index;     // per row: ascending columns, null when empty
    double **row_value;      // per row: values of those columns, null when empty
};

int row_store_create(Env *env, RowStore **out, int32_t width, int32_t row_count,
                     double default_value);
void row_store_free(Env *env, RowStore **handle);
int row_store_set_width(Env *env, RowStore *store, int32_t width);
int row_store_set_rows(Env *env, RowStore *store, int32_t row_count);
// Hands out the dense working copy of a row (owned by the store).
int row_store_open_row(Env *env, RowStore *store, int32_t row, int for_writing,
                       double **dense_out);
// Ends the hand-out and clears the caller's pointer; the row stays cached.
void row_store_close_row(RowStore *store, double **dense_handle);
// Writes the open row back when it is dirty.
int row_store_flush(Env *env, RowStore *store);
// The stored entries of a row (arrays owned by the store); each out may be null.
int row_store_get_row(Env *env, RowStore *store, int32_t row, int32_t *length_out,
                      int32_t **index_out, double **value_out);
// Writes a row's stored entries into a caller's dense array; other entries
// of that array keep their values.
int row_store_scatter_row(Env *env, RowStore *store, int32_t row, double *dense);
// Sets values[from] .. values[to - 1] to the default value.
void row_store_fill_default(const RowStore *store, int32_t row, double *values, int32_t from,
                            int32_t to);
// Replaces a row (unsaved edits of an open row are dropped); the entries are
// sorted by column.
int row_store_set_row(Env *env, RowStore *store, int32_t row, int32_t length,
                      const int32_t *indices, const double *values);
double row_store_default(const RowStore *store);
// Mixes a row's stored entries into a 64-bit hash (-0.0 hashes as +0.0).
int row_store_hash_row(Env *env, RowStore *store, int32_t row, uint64_t *hash);
