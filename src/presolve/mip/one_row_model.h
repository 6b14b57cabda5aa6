// A model left with one row over integer columns: the row is a knapsack,
// solved exactly and its columns fixed at the optimum.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// When exactly one row is live (at least two columns, no SOS, quadratic
// objective, semi-continuous columns, general or quadratic constraints),
// its columns are integer with integral coefficients and the tables fit
// value_limit (capacity times items), work_limit (estimated work) and the
// model (presolve_table_fits: its size, MemLimit and SoftMemLimit),
// solves the row by dynamic programming over its capacity, or an equality
// of three columns by a search over one column with a two-column
// Diophantine step, and fixes every column of the row at its optimal
// value.  A dual reduction: the caller runs it only with DualReductions.
// 0 (also when the model has not that shape), 3 (the equality cannot be
// met: infeas.row names the row), 10001, or the code of
// presolve_fix_col_with_q.
int presolve_solve_one_row(Env *env, PresolveModel *pm, double value_limit, double work_limit);

// The equality a0 x0 + a1 x1 + a2 x2 = rhs of row `row` with three live
// entries, at most one (non-negative) cost and non-negative lower bounds:
// the smallest x0 that completes to an integral point within the bounds
// is optimal.  *handled is 1 when such a point was found (its columns are
// then fixed when it meets the unscaled row); 0 leaves the row to the
// dynamic programming.  0 or the code of presolve_fix_col_with_q.
int presolve_one_row_3var_eq(Env *env, PresolveModel *pm, int32_t row, int *handled);

// a1 x1 + a2 x2 = c over integers with a1, a2 coprime and positive, inv1
// the inverse of a1 modulo a2 and inv2 that of a2 modulo a1: 1 with the
// solution of the smallest x1-step in out (x1, x2), 0 when no integral
// solution exists, -1 when none lies within the bounds.
int diophantine_2var_bounded(int64_t a1, int64_t a2, double lb1, double lb2, double ub1,
                             double ub2, int64_t inv1, int64_t inv2, int64_t c, double tol,
                             double out[2]);

// The knapsack solvers over capacity 0 .. capacity: maximise the profit of
// the amounts chosen (amount[k] of weight[k] each, at most range[k]; 0 or 1
// for knapsack_dp_01) with the weights summing to at most capacity, or
// exactly capacity for sense '='.  Among optima the smallest capacity, and
// within it the smallest amount of the later items, wins.  0, 3 (sense '='
// and the capacity unreachable) or 10001.
int knapsack_dp_01(Env *env, int32_t n, int32_t capacity, char sense, const double *profit,
                   const int32_t *weight, int32_t *amount);
int knapsack_dp_bounded_small(Env *env, int32_t n, int32_t capacity, char sense,
                              const double *profit, const int32_t *weight, const int32_t *range,
                              int32_t *amount);
int knapsack_dp_bounded(Env *env, int32_t n, int32_t capacity, char sense, const double *profit,
                        const int32_t *weight, const int32_t *range, int32_t *amount);
