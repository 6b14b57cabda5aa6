// Row-wise to column-wise transpose by counting, prefix sums and one
// scattering sweep over the rows in order, so that every column lists its
// rows in increasing order.
#include "runtime/sparse_transpose_rows.h"

#include "runtime/work.h"

void sparse_transpose_rows(int32_t ncols, int32_t nrows, const int32_t *row_start,
                           const int32_t *row_col, const double *row_val, int32_t *col_start,
                           int32_t *col_row, double *col_val, WorkCounter *counter) {
    if (ncols < 0) ncols = 0;
    if (nrows < 0) nrows = 0;
    for (int32_t j = 0; j <= ncols; j++) col_start[j] = 0;

    // Counts of column j at col_start[j + 1].
    int64_t entries = 0;
    for (int32_t i = 0; i < nrows; i++) {
        for (int32_t e = row_start[i]; e < row_start[i + 1]; e++) {
            const int32_t j = row_col[e];
            if (j >= 0 && j < ncols) col_start[j + 1]++;
        }
        entries += row_start[i + 1] - row_start[i];
    }
    work_counter_charge(counter, 2.0 * double(entries) + double(nrows));

    // col_start[j] becomes the fill position of column j; after the sweep
    // it is the start of column j + 1, so the starts move back by one.
    for (int32_t j = 0; j < ncols; j++) col_start[j + 1] += col_start[j];
    for (int32_t j = ncols; j > 0; j--) col_start[j] = col_start[j - 1];
    col_start[0] = 0;
    for (int32_t i = 0; i < nrows; i++) {
        for (int32_t e = row_start[i]; e < row_start[i + 1]; e++) {
            const int32_t j = row_col[e];
            if (j < 0 || j >= ncols) continue;
            const int32_t p = col_start[j + 1]++;
            col_row[p] = i;
            if (col_val != nullptr) col_val[p] = row_val[e];
        }
    }
    work_counter_charge(counter, 5.0 * double(entries) + 3.0 * double(nrows));
}
