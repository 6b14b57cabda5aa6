// The excluded row set: linear constraints kept in the model data but
// hidden from LP solves.
//
// Rows enter and leave the set only through the pending update: the marking
// routines below set row marks 0x1000 (enter) and 0x2000 (leave), and the
// update applies them (update_apply_excluded_marks).  Hiding moves, inside
// every column, the entries of excluded rows behind the others and swaps
// the model data's column lengths, right-hand sides and nonzero count with
// alternate versions in which the excluded rows are empty with right-hand
// side 0.  No copy of the matrix is made per solve.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct ModelData;

// Marks rows to enter the set at the next update.  0, 10001 or 10006.
int excluded_rows_add(Model *model, int32_t count, const int32_t *rows);
// Sets the marks of the listed rows to (mark & ~clear_bits) | set_bits,
// making the pending record and its row marks when needed.  Rows must lie
// in 0 .. NumConstrs-1 (else 10006; rows before the bad one keep their
// marks).  0, 10001 or 10006.  Never empties the pending record.
int excluded_rows_mark(Model *model, int32_t count, const int32_t *rows, int32_t clear_bits,
                       int32_t set_bits);
// Applies what is pending, then marks every row of the set to leave it; the
// set is empty after the next update.  0 or the update's error.
int excluded_rows_release(Model *model);
// Counted bracket of hidden mode; only the outermost pair swaps data.
void excluded_rows_hide(ModelData *data);
void excluded_rows_restore(ModelData *data);
// Multiplies the alternate right-hand sides strictly inside (-threshold,
// threshold) by factor, when the set exists and its cache is valid.
void excluded_rows_scale_rhs(ModelData *data, double threshold, double factor);
// 1 when the set exists and holds the row.
int excluded_rows_contains(const ModelData *data, int32_t row);
// The set's rows (read-only, owned by the set) and their number; null and 0
// without a set.
const int32_t *excluded_rows_list(const Model *model, int32_t *count);
// Resizes the row arrays to row_cap entries (row_cap > 0; new positions -1)
// and the column array to col_cap entries (col_cap > 0) and marks the
// cached view stale.  No set: nothing.  0 or 10001.
int excluded_rows_resize(Env *env, ModelData *data, int32_t row_cap, int32_t col_cap);
// Makes an empty set sized to the model data's capacities (all positions
// -1); 0 or 10001 (nothing made).
int excluded_rows_create(Env *env, ModelData *data);
// Exchanges, while hidden, the column lengths and nonzero count with the
// alternate ones (scaling works on the full matrix in between).  Owned by
// the element-change appliers of the update.
void excluded_rows_swap_view(ModelData *data);
