// The barrier keeps the model's rows in the factor's order during its
// iterations, so that the normal matrix and its factor need no index
// translation.  barrier_permute_rows moves the rows of the model data and
// every row-indexed vector of the work record to a new order (and, with the
// inverse permutation, back at the end of the solve); barrier_link_row_entries
// then links the row-wise copy to the column-wise arrays for the factor.
#pragma once

#include <cstdint>

struct BarrierWork;
struct Model;

// Old row i becomes row perm[i]: the row indices of the column-wise matrix,
// the senses and right-hand sides of the model, and the record's rhs, y and
// the row-slack parts of x and z.  perm has rows_normal + dense.count
// entries; its tail reorders dense.list (entry i goes to position
// perm[rows_normal + i] - rows_normal), and dense.pos / cone.mark follow the
// new list.  The model's row-wise copy no longer matches and is dropped.
// scratch holds at least max(rows, dense.count) doubles.  Columns are left
// unsorted (barrier_link_row_entries sorts them).
void barrier_permute_rows(Model *model, BarrierWork *work, const int32_t *perm, double *scratch);

// Sorts the rows of every column ascending (values with them), builds the
// row-wise copy when the model has none, and sets row_entry_pos: per entry
// of the row-wise copy the position of the same entry in the column-wise
// arrays.  With cones, the cone row structure is built again.  0, 10001, or
// the code of the row-wise copy or of the cone row structure; without rows
// row_entry_pos is null and 0 is returned.
int barrier_link_row_entries(Model *model, BarrierWork *work);
