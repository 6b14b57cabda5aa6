// Row and column tests on the linked form of the presolve working model
// that the aggregation, substitution, bound-merging and symmetry
// reductions use: whether one of a column's rows already implies one of
// its bounds, the coefficient statistics of a row about to be used for a
// substitution, and the removal of a row from the linked form.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;
struct WorkCounter;

// Sides of presolve_row_implies_col_bound.
enum : int32_t { PRESOLVE_SIDE_UPPER = 0, PRESOLVE_SIDE_LOWER = 1 };

// True when one of the column's live rows, through an entry of magnitude at
// least min_magnitude, implies the column's bound on the side (to within
// FeasibilityTol, or a hundredth of it under NumericFocus) from the row's
// activity data (presolve_compute_row_activity must be current for the
// column's rows).  An inequality row implies a bound only through an entry
// whose sign makes the row bound the column from that side; an equality
// row through either sign.  Work is charged to counter when given.
bool presolve_row_implies_col_bound(PresolveModel *pm, Env *env, double min_magnitude,
                                    int32_t col, int32_t side, WorkCounter *counter);

// Whether column j's lower (upper) bound is infinite, or implied by one of
// its rows through an entry of magnitude at least FeasibilityTol (the row
// activities must be current): 1 or 0.  Work goes to counter when given.
int presolve_col_lb_free(PresolveModel *pm, Env *env, int32_t j, WorkCounter *counter);
int presolve_col_ub_free(PresolveModel *pm, Env *env, int32_t j, WorkCounter *counter);

// The coefficient statistics of a row before it is used to substitute a
// column, written at index row of each output: the largest and smallest
// substitution factor of its columns (2L and 0.5/L when a column's factor
// lies beyond the scale limit L), the largest and smallest coefficient
// magnitude, and optionally the common divisor of its coefficients and
// right-hand side (-1 when a column is continuous, the row is out of range
// or no divisor exists) and the number of its columns in quadratic or
// bilinear constraints.
void presolve_row_coef_stats(PresolveModel *pm, double scale_limit, int32_t row,
                             double *largest_factor, double *smallest_factor,
                             double *largest_magnitude, double *smallest_magnitude,
                             double *common_divisor, int32_t *marked_count);

// Removes a live row from the linked form: its entries are deleted, their
// columns marked changed and shortened, the row's length becomes -1 and the
// count of removed rows grows.  An already removed row is left alone.  No
// reduction record is written: the caller writes the one that explains the
// removal.
void presolve_drop_row_linked(PresolveModel *pm, int32_t row);
