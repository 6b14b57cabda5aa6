// What the LP driver and the special simplex methods keep on a model: the
// simplex workspace, in-place scaling of the model data, the sparse
// row-shift vector of a stored basis and the piecewise-linear objective
// data.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct ModelData;
struct PwlPending;

// The row-wise copy of the workspace's matrix; rebuilt before its next use
// once its valid flag is cleared.
struct RowwiseMatrix {
    int32_t valid;
    int64_t *row_beg;  // m + 1
    int32_t *col_ind;
    double *val;
};

// A factorization of the basis matrix, in double or extended precision.
// Its state is the simplex's own; the model update only tests it for 0.
struct BasisFactor {
    int32_t state;
};

// The simplex workspace of a model: the copy of the LP the simplex works
// on, its basis and its solution.  Arrays are allocated through the
// environment of `model`; simplex_work_free releases every one of them.
struct SimplexWork {
    Model *model;    // the model whose environment allocated the workspace
    int32_t status;  // optimization status of the last simplex run

    int32_t num_rows;  // m
    int32_t num_cols;  // n

    // Column-wise matrix.
    int64_t *col_beg;  // n + 1
    int32_t *col_len;  // n
    int32_t *row_ind;
    double *col_val;
    double *rhs;  // m
    double *lb;   // n + m, bounds of the columns then of the slacks
    double *ub;
    double obj_con;

    // Status of every column then every row (for a QP the rows follow
    // after 2n + m entries): >= 0 basic (the basis position), -1/-4 at the
    // lower bound, -2/-5 at the upper bound, -3/-6 free.  Statuses below -3
    // are the variants used for ranges wider than range_limit.
    int32_t *basis_status;
    int32_t basis_status_len;  // entries of basis_status
    double range_limit;
    int32_t num_free;  // free columns, -1 when to be recounted

    double primal_tol;  // feasibility tolerance for row residuals

    // Two sets of integer work arrays; set 0 is in use while use_set2 is 0.
    // Each set: m + 1 entries, m entries, and a further array of m entries.
    int32_t use_set2;
    int32_t *work_sets[2][3];

    // Superbasic columns: nonbasic but strictly between their bounds.
    int32_t num_superbasic;
    int32_t *superbasic_cols;
    double *superbasic_vals;

    // Solution: primal values of columns then rows, duals of the rows, and
    // dual norms of columns then rows while has_dual_norms is set.
    double *x;   // n + m
    double *pi;  // m
    int32_t has_dual_norms;
    double *dual_norms;  // n + m

    RowwiseMatrix rowwise;
    BasisFactor *factor;      // double precision, null when not factored
    BasisFactor *factor_ext;  // extended precision
    uint8_t *scratch_marks;   // n, zero between uses
};

// A sparse vector: count entries of (index, value).
struct SparseVector {
    int32_t count;
    int32_t *index;
    double *value;
};

// Frees the workspace with its sub-records and clears the pointer.
void simplex_work_free(SimplexWork **handle);
// Undoes in-place scaling of the model data; with mode 0 and no request to
// keep the saved scaling it also frees the workspace with its model-data
// copy, sets the objective scale to 1 and frees the saved scaling.
void model_unscale(Model *model, int mode);
void sparse_vector_free(Env *env, SparseVector **handle);

// Clears the valid flag of the workspace's row-wise matrix.
void rowwise_matrix_invalidate(RowwiseMatrix *rowwise);
// State value of the basis factor (double precision when present, else
// extended precision); -1 without workspace or factor.
int32_t simplex_factor_state(const SimplexWork *work);
// Copy primal values of columns (x) or duals of rows (pi) from the model's
// workspace: count entries from first, or the listed indices.  0, or 10005
// without a workspace holding them, 10006 for an index out of range.
int simplex_get_x_dispatch(Model *model, int first, int count, const int *list, double *out);
int simplex_get_pi_dispatch(Model *model, int first, int count, const int *list, double *out);

// Piecewise-linear objective.
// Releases the per-variable point arrays and the derived segment arrays,
// takes pwl_obj_con out of obj_con and clears the counters.
void pwl_free_model_data(Env *env, ModelData *data);
void pwl_pending_free(Env *env, PwlPending **handle);
// Grows the per-variable arrays of a pending record to n variables.
int pwl_pending_grow(Env *env, PwlPending *pwl, int32_t n);
// Rebuilds the derived segment tables of the piecewise-linear objective
// from the per-variable point lists; 0 or 10001.
int pwl_build_segments(Model *model);
