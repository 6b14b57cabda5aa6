// The column-wise form of a row-wise matrix with 32-bit starts, for the
// layers below the simplex that build compact matrices of their own (the
// probing workspace of presolve).
#pragma once

#include <cstdint>

struct WorkCounter;

// Transposes the rows 0 .. nrows - 1 (row i holds row_col/row_val[row_start[i]
// .. row_start[i + 1])) into ncols columns: col_start receives ncols + 1
// starts, col_row and col_val the entries, those of a column in increasing
// row order.  Entries whose column lies outside [0, ncols) are left out.
// col_val may be null with row_val null (pattern only).  Charges 2 units
// per entry counted, 1 per row, 5 per entry placed and 3 per row.
void sparse_transpose_rows(int32_t ncols, int32_t nrows, const int32_t *row_start,
                           const int32_t *row_col, const double *row_val, int32_t *col_start,
                           int32_t *col_row, double *col_val, WorkCounter *counter);
