// The range of a linear form over the column bounds intersected with one
// other linear constraint: the exact minimum and maximum of the one-row
// linear program, and the two layers that set it up for a pair of rows.
//
// Results use 1e100 for +infinity and -1e100 for -infinity; callers treat
// a value beyond 5e99 in magnitude as infinite.  When the constraint
// cannot be met within the bounds the minimum is 1e100 and the maximum
// -1e100 (an empty range).
#pragma once

#include <cstdint>

struct PresolveModel;

// The minimum and the maximum of sum h[k] x_k (k < n) over col_lb[cols[k]]
// <= x_k <= col_ub[cols[k]] subject to sum l[k] x_k >= rho.  A bound at or
// beyond inf_bound in magnitude is infinite.  The problem is solved as a
// continuous knapsack for each side: every column starts at the bound its
// objective prefers, and the moves towards the constraint are taken in
// increasing order of objective cost per unit of constraint gain (the
// breakpoint found by randomised weighted selection, seeded by the
// environment's Seed) until the constraint holds; an unlimited move away
// from the constraint prices the surplus.  scratch_cap and scratch_ratio
// hold scratch_len >= n entries (the minimum's moves from the front, the
// maximum's from the back).  pm supplies the work counter and the
// environment's seed and may be null.
void presolve_knapsack_range(PresolveModel *pm, int32_t n, double rho, const double *h,
                             const double *l, const int32_t *cols, const double *col_lb,
                             const double *col_ub, double *scratch_cap, double *scratch_ratio,
                             double inf_bound, int32_t scratch_len, double *out_max,
                             double *out_min);

// The range of A x = sum a[k] x_k over the bounds intersected with
// B x <= beta (s = +1) or B x >= beta (s = -1), where row B has the
// coefficients b[k] over the same n columns cols[k].  Columns only in B
// (|a| <= 1e-13) sit at the bound that helps the constraint most (one
// whose bound there is infinite voids it); columns only in A add their
// plain range; the rest go to the kernel through item_h, item_l and
// item_cols (n entries each).  Bounds of magnitude 1e30 or more are
// infinite here; inf_bound is handed to the kernel.  Clamped to +-1e100.
void presolve_row_range_given_row(PresolveModel *pm, int32_t n, const int32_t *cols,
                                  const double *a, const double *b, double beta, int s,
                                  double *item_h, double *item_l, int32_t *item_cols,
                                  const double *col_lb, const double *col_ub,
                                  double *scratch_cap, double *scratch_ratio, double inf_bound,
                                  int32_t scratch_len, double *out_max, double *out_min);

// The same for row B with sense '<', '>' or '=': an equality intersects
// the ranges under B x <= beta and under B x >= beta.  Another sense
// gives the range without the constraint (-1e100, 1e100).
void presolve_row_range_given_sense(PresolveModel *pm, int32_t n, const int32_t *cols,
                                    const double *a, const double *b, char sense, double beta,
                                    double *item_h, double *item_l, int32_t *item_cols,
                                    const double *col_lb, const double *col_ub,
                                    double *scratch_cap, double *scratch_ratio,
                                    double inf_bound, int32_t scratch_len, double *out_max,
                                    double *out_min);
