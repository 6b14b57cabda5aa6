// The nonlinear barrier's reduced problem and the layout of the vectors its
// iterations work on.
//
// The reduced problem holds the barrier's own variables (fixed columns
// removed, upper-bounded-only columns negated into lower-bounded-only
// ones) and rows in the barrier's order, with maps back to the model.
// Variables: lower-bounded-only first (0 .. nL-1), two-sided (nL ..
// nB-1), free ones that are not defined variables, then the nDef defined
// variables.  Rows: the defining rows, the other equality rows (together
// mE), then the rows c(x) <= rhs.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;

struct NLBarProblem {
    int32_t num_cols = 0;   // columns of the input problem
    int32_t n = -1;         // N: barrier variables (-1 until built)
    int32_t n_lower = 0;    // nL: lower bound only (negated upper-only columns included)
    int32_t n_two = 0;      // nLU: two bounds
    int32_t n_free = 0;     // free variables, the defined variables included
    int32_t n_fixed = 0;    // fixed columns, removed
    int32_t n_bounded = 0;  // nB = nL + nLU
    int32_t n_defined = 0;  // nDef: defined variables = defining rows
    int32_t n_levels = 0;   // levels of the defined variables
    EnvArray<int32_t> level_start;   // n_levels + 1
    EnvArray<int32_t> defining_row;  // barrier row defining each defined variable (nDef)
    int32_t m = 0;          // M: rows
    int32_t m_eq = 0;       // mE: equality rows, defining rows included
    int32_t m_ineq = 0;     // rows c(x) <= rhs
    int64_t n_pairs = 0;    // complementarity pairs nL + 2 nLU + m_ineq
    int64_t jac_nnz = 0;    // Jacobian entries of the input problem
    int64_t hess_nnz = 0;   // Hessian entries of the input problem
    EnvArray<double> lb, ub;        // bounds of the barrier variables (N)
    EnvArray<double> x0;            // start point (N)
    EnvArray<double> fixed_value;   // value of each fixed column
    EnvArray<int32_t> fixed_col;    // input column of each fixed column
    EnvArray<double> rhs;           // right-hand side of each barrier row, scaled (M)
    EnvArray<int32_t> col_map;      // barrier variable of each input column, or ~fixed index
    EnvArray<int32_t> var_col;      // input column of each barrier variable (N)
    EnvArray<int32_t> row_map;      // barrier row of each input row (M)
    EnvArray<int32_t> row_of;       // input row of each barrier row (M)
    EnvArray<double> col_sign;      // -1 for upper-only columns, +1 otherwise (num_cols)
    EnvArray<double> row_sign;      // -1 for >= rows, +1 otherwise (by input row)
    EnvArray<int64_t> jac_map;      // merged position + 1 of each input Jacobian entry, signed
    EnvArray<int64_t> hess_map;     // the same for the Hessian entries
    double obj_scale = 1.0;         // objective scale factor
    EnvArray<double> row_scale;     // scale of each barrier row; empty when rows are not scaled
    double obj_mult = 1.0;          // the input's objective sense
};

// Lengths and block offsets of the primal vector [x, s, p, n], the dual
// vector [y, zL, zU] and the Newton right-hand side (seven blocks).
struct NLBarLayout {
    int64_t primal_len = 0;
    int64_t x_off = 0, lower_off = 0, two_off = 0, free_off = 0;
    int64_t s_off = 0, p_off = 0, n_off = 0;
    int64_t dual_len = 0;
    int64_t y_off = 0, zl_off = 0, zu_off = 0;
    int64_t rhs_len = 0;
    int64_t r_dual_off = 0, r_primal_off = 0, r_slack_off = 0, r_zl_off = 0, r_zu_off = 0,
            r_p_off = 0, r_n_off = 0;
};

// The blocks of a primal vector [x, s, p, n] and of a dual vector [y, zL,
// zU] at the layout's offsets (T is double or const double).
template <typename T>
struct NLBarPrimalBlocks {
    T *x, *s, *p, *n;
};
template <typename T>
struct NLBarDualBlocks {
    T *y, *zl, *zu;
};
template <typename T>
NLBarPrimalBlocks<T> nlbar_primal_blocks(const NLBarLayout &l, T *primal) {
    return {primal + l.x_off, primal + l.s_off, primal + l.p_off, primal + l.n_off};
}
template <typename T>
NLBarDualBlocks<T> nlbar_dual_blocks(const NLBarLayout &l, T *dual) {
    return {dual + l.y_off, dual + l.zl_off, dual + l.zu_off};
}

// A problem record with the input's counts (columns, rows, defined
// variables, levels, Jacobian and Hessian entries), N = -1 (not built),
// obj_scale 1 and every array empty.  0, or 10001 with *out null.
int nlbar_problem_create(Env *env, int32_t columns, int32_t rows, int32_t defined, int32_t levels,
                         int64_t jac_entries, int64_t hess_entries, NLBarProblem **out);
// Frees the arrays and the record and nulls *problem; null is ignored.
void nlbar_problem_free(Env *env, NLBarProblem **problem);

// The layout for the problem's N, M, nL and nLU.
void nlbar_layout_init(const NLBarProblem *problem, NLBarLayout *layout);

struct Model;
struct NLBarEval;
struct NLBarInput;
struct NLSolveData;
struct WorkCounter;

// Row classes of the input problem.
enum : int32_t {
    NLBAR_ROW_GE = 0,        // lb > -1e30, ub >= 1e30: negated into -c(x) <= -lb
    NLBAR_ROW_LE = 1,        // lb <= -1e30, ub < 1e30
    NLBAR_ROW_EQ = 2,        // both finite, ub - lb <= FeasibilityTol
    NLBAR_ROW_DEFINING = 3,  // the defining row of a defined variable
};

// Builds the reduced problem of the input (problem made by
// nlbar_problem_create with the input's counts, eval by nlbar_eval_create
// with them): bound classes, variable and row order, the merged derivative
// patterns left in eval with the maps from the input entries, and the
// scaling under KEST_PAR_NLBARSCALING.  0; 10001 when memory runs out (the
// arrays allocated so far stay with the problem); 10003 for a row that has
// none of the three forms (a range or no bound), which the model reader
// never gives.  Stops with 0 when the model's status is no longer
// KSM_LOADED after the Hessian pattern.
int nlbar_problem_build(Model *model, NLSolveData *sd, const NLBarInput *input,
                        NLBarProblem *problem, NLBarEval *eval, WorkCounter *work);

// The class of every input row into row_class (m entries) and the barrier
// row order into order (order[k] = input row of barrier row k): defining
// rows, other equality rows, <= rows, >= rows, each by increasing input
// row.  Counts of the >=, <= and equality rows (defining ones included).
// 0, or 10003 for a row of none of the forms.
int nlbar_classify_rows(Env *env, const NLBarInput *input, int32_t *n_ge, int32_t *n_le,
                        int32_t *n_eq, int32_t *row_class, int32_t *order);

// Resizes the Jacobian triplet arrays of eval to jac_count entries (0 frees
// them) and sets its Jacobian count, unless jac_count is negative; the same
// always for the Hessian arrays with hess_count.  0 or 10001.
int nlbar_eval_resize_derivs(Env *env, NLBarEval *eval, int64_t jac_count, int64_t hess_count);

// Objective and row scaling from the derivatives at the start point:
// obj_scale = max(1e-4, T / |g|inf) when the gradient exceeds T, and, when
// some Jacobian entry exceeds T, row_scale_i = min(1, max(1e-4, T / d_i))
// with d_i the largest entry of row i (the right-hand sides scaled with
// them).  Leaves the scaled gradient in eval->grad and the scaled merged
// Jacobian in eval->jac_val.  0 or 10001.
int nlbar_scale(Model *model, NLSolveData *sd, NLBarProblem *problem, NLBarEval *eval,
                double threshold, WorkCounter *work);

// Gathers the input-space derivative values `input_vals` into the merged
// entries `merged` (count of them) through the map (+-(position + 1), 0
// dropped) of the count_in input entries.
void nlbar_gather(const int64_t *map, int64_t count_in, const double *input_vals,
                  int64_t count, double *merged);
