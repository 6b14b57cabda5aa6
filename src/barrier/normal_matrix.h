// What a factorization of normal equations (matrix mode 0 of the Cholesky
// factor) reads from its caller besides the model: the scaling of the
// columns, the dense columns and the second-order cones that make the
// matrix
//   A Theta A^T + the row slacks' theta on the diagonal of inequality rows
//               + for each sparse cone its rank-one block,
// with one extra row at the end of the factor for every dense column and
// every dense cone, and how the caller runs the numeric factorization.
//
// The model is the caller's copy with its rows in factor order (its
// column-wise matrix with each column's rows ascending, the row-wise copy
// and the senses).  Every array here is the caller's, lent for the calls
// that take the record: the record is a view, filled by the caller before
// each call (the barrier: barrier_normal_matrix), and no array is copied.
// m = rows, n = cols, k = dense.count, q = cones.count.
#pragma once

#include <cstdint>

// The scaling.  theta holds one entry per column and then one per row
// slack (row i at n + i), theta_inv its reciprocal; col_coef (null when
// such columns are too few) the common value of each column whose
// nonzeros are all equal, 0 elsewhere.
struct NormalScaling {
    const double *theta;
    const double *theta_inv;
    const double *col_coef;
};

// The columns kept out of A Theta A^T: per model column its place among
// them (-1 when not dense; null when there are none), and per extra row of
// the factor its column (or n + c for the dense cone c).
struct NormalDenseColumns {
    int32_t count;
    const int32_t *pos;
    const int32_t *list;
};

// The second-order cones: per cone its extra row when dense (-1 otherwise),
// its first column and the coefficient of its rank-one block.  The sorted
// rows of cone c are rows[row_begin[c] .. row_begin[c + 1]), with the
// cone's vector on them in row_val; the cones of row i (increasing) are
// row_cones[row_cone_begin[i] .. row_cone_begin[i + 1]), row_cone_pos
// giving each one's position in rows.  With a dominant cone: its index on
// its rows (dominant, -1 elsewhere) and the reduced lists row_begin2 and
// rows2, in which every other cone leaves out the dominant cone's rows.
struct NormalCones {
    int32_t count;
    const int32_t *mark;
    const int32_t *head;
    const double *val;
    const int64_t *row_begin;
    const int32_t *rows;
    const double *row_val;
    const int64_t *row_cone_begin;
    const int32_t *row_cones;
    const int64_t *row_cone_pos;
    const int32_t *dominant;
    const int64_t *row_begin2;
    const int32_t *rows2;
};

// How the caller runs the numeric factorization: the refinement its solves
// start from (the run raises it on a poor quality), whether the device
// entry points factor instead (never in this library), and the work the
// caller is projected to reach (null: none), once which passes
// KEST_PAR_VTIMELIMIT the workers stop without a status.
struct NormalRun {
    int32_t refine_mode;
    int32_t device;
    const double *projected_work;
};

struct NormalMatrix {
    int32_t rows;
    int32_t cols;
    // Per entry of the model's row-wise copy the index of the same entry
    // in the column-wise arrays.
    const int64_t *row_entry_pos;
    NormalScaling scaling;
    NormalDenseColumns dense;
    NormalCones cones;
    NormalRun run;
};
