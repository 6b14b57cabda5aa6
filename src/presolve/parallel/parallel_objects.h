// Parallel rows, columns and quadratic constraints.
//
// Two objects of the working model are parallel when their coefficient
// vectors, each divided by its own signed scale, agree.  The pass
// presolve_parallel_objects finds classes of parallel objects (support
// keys, value keys, an exact comparator) and hands pairs of them to a
// merge routine of the object kind.  One pass works on one kind, selected
// by its mode; the callbacks of a mode form a ParallelOps record.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;
struct Timer;
struct WorkCounter;

enum ParallelMode {
    PARALLEL_MODE_ROWS = 0,      // pending rows and their neighbourhood
    PARALLEL_MODE_COLS = 1,      // pending columns and their neighbourhood
    PARALLEL_MODE_RANGES = 2,    // every inequality row: opposite pairs become ranges
    PARALLEL_MODE_INT_COLS = 3,  // as PARALLEL_MODE_COLS, integer columns only
    PARALLEL_MODE_QCONSTRS = 4,  // quadratic constraints (quadratic and linear parts)
    PARALLEL_MODE_QPARTS = 5,    // quadratic parts of quadratic constraints
};

// The callbacks of one mode.  The scale of an object is the signed number
// its coefficients are divided by to normalize them; compare returns +1
// when a is greater, -1 when b is greater and 0 when the two are parallel.
// merge returns 0 (also when it did nothing), 3 (infeasible pair), 5
// (unbounded pair), 10001, or a called routine's status; mode 5 has none.
struct ParallelOps {
    double (*support_key)(PresolveModel *pm, int32_t object);
    double (*value_key)(PresolveModel *pm, int32_t object, double *scale);
    int (*compare)(PresolveModel *pm, int32_t a, int32_t b, double scale_a, double scale_b);
    int (*merge)(PresolveModel *pm, Env *env, int32_t a, int32_t b, double scale_a,
                 double scale_b, int mode);
};

// The pass.  flag 1 allows the follow-up of modes 0, 1 and 3; restarts is
// forwarded to the reduction round that follows a mode-5 rewrite.
int presolve_parallel_objects(PresolveModel *pm, Env *env, Timer *timer, int mode, int flag,
                              int restarts);

// ---- Keys and comparators on the linked form (entries with a negative
// index are deleted or hidden and are skipped).  None allocates or charges
// work.
double parallel_row_support_key(PresolveModel *pm, int32_t row);
double parallel_row_value_key(PresolveModel *pm, int32_t row, double *scale);
int parallel_row_compare(PresolveModel *pm, int32_t a, int32_t b, double scale_a,
                         double scale_b);
double parallel_col_support_key(PresolveModel *pm, int32_t col);
double parallel_col_value_key(PresolveModel *pm, int32_t col, double *scale);
int parallel_col_compare(PresolveModel *pm, int32_t a, int32_t b, double scale_a,
                         double scale_b);
// The tie-break of the row sweeps: 1 when the representative r stays, 0
// when the member m takes its place.
int parallel_row_keep_first(char sense_r, double scale_r, char sense_m, double scale_m);

// Quadratic constraints and their quadratic parts; the pass has sorted the
// quadratic terms by (first column, second column) and the linear terms
// by column.
double parallel_qc_support_key(PresolveModel *pm, int32_t qc);
double parallel_qc_value_key(PresolveModel *pm, int32_t qc, double *scale);
int parallel_qc_compare(PresolveModel *pm, int32_t a, int32_t b, double scale_a,
                        double scale_b);
double parallel_qpart_support_key(PresolveModel *pm, int32_t qc);
double parallel_qpart_value_key(PresolveModel *pm, int32_t qc, double *scale);
int parallel_qpart_compare(PresolveModel *pm, int32_t a, int32_t b, double scale_a,
                           double scale_b);

// ---- Merges on the linked form.
int parallel_rows_merge(PresolveModel *pm, Env *env, int32_t a, int32_t b, double scale_a,
                        double scale_b, int mode);
int parallel_rows_to_range(PresolveModel *pm, Env *env, int32_t a, int32_t b, double scale_a,
                           double scale_b, int mode);
int parallel_cols_merge(PresolveModel *pm, Env *env, int32_t a, int32_t b, double scale_a,
                        double scale_b, int mode);
int parallel_qcs_merge(PresolveModel *pm, Env *env, int32_t a, int32_t b, double scale_a,
                       double scale_b, int mode);

// ---- Twins on the array form (pass_state.arrays_current set, LP presolve only).
// The merges take the pass's mode like their linked twins and ignore it.
double parallel_row_support_key_arr(PresolveModel *pm, int32_t row);
double parallel_row_value_key_arr(PresolveModel *pm, int32_t row, double *scale);
int parallel_row_compare_arr(PresolveModel *pm, int32_t a, int32_t b, double scale_a,
                             double scale_b);
double parallel_col_support_key_arr(PresolveModel *pm, int32_t col);
double parallel_col_value_key_arr(PresolveModel *pm, int32_t col, double *scale);
int parallel_col_compare_arr(PresolveModel *pm, int32_t a, int32_t b, double scale_a,
                             double scale_b);
int parallel_rows_merge_arr(PresolveModel *pm, Env *env, int32_t a, int32_t b,
                            double scale_a, double scale_b, int mode);
int parallel_rows_to_range_arr(PresolveModel *pm, Env *env, int32_t a, int32_t b,
                               double scale_a, double scale_b, int mode);
int parallel_cols_merge_arr(PresolveModel *pm, Env *env, int32_t a, int32_t b,
                            double scale_a, double scale_b, int mode);

// ---- Follow-ups.  A class k of the class-ordered list holds the objects
// list[class_start[k] .. class_start[k + 1]), k < num_classes; scales are
// indexed by position in list.
int presolve_parallel_rows_pwl(Env *env, PresolveModel *pm, int32_t num_classes,
                               const int32_t *class_start, const int32_t *list,
                               const double *scales, WorkCounter *counter);
// The new row of a class of parallel rows with singleton columns: the
// class's n_rows rows (their scales; smallest and largest |scale|, largest
// |rhs / scale|) and their singleton columns are replaced by one row
// e + sum D_i y_i = -w* and one column y_i per piece of the summed cost
// (piece i from starts[i] to starts[i + 1], the last to upper, cumulative
// slope slopes[i]); cost is the summed cost at w*.  0, 10001 (the rows as
// they were) or a called routine's status.
int presolve_pwl_row_install(Env *env, PresolveModel *pm, int32_t n_rows, const int32_t *rows,
                             const double *scales, double min_scale, double max_rhs,
                             double max_scale, int32_t n_pieces, const double *starts,
                             const double *slopes, double upper, double wstar, double cost,
                             WorkCounter *counter);
int presolve_parallel_cols_aggregate(Env *env, PresolveModel *pm, int32_t num_classes,
                                     const int32_t *class_start, const int32_t *list,
                                     const double *scales, WorkCounter *counter);
// *count receives the number of quadratic constraints rewritten.
int presolve_shared_qparts(Env *env, PresolveModel *pm, const int32_t *class_start,
                           const int32_t *list, const double *scales, int32_t num_classes,
                           int32_t *count);
