// Implied column bounds of the LP presolve loop and what they prove.
//
// The LP loop keeps the bounds that the rows imply apart from the model's
// own: they live in a pair of per-column copies (the working model's
// dim_f64 for the lower and dim_values for the upper bounds), valid only
// during one pass, and the model's bounds change only where a pass below
// says so.  On top of the copies the passes remove rows that can never be
// violated and detect rows and columns that cannot be satisfied.
//
// Rows are '<' or '=' rows; a row's activity data are its finite minimum
// and maximum activity minus the right-hand side (the minimum and maximum
// slack) with their counts of infinite contributions.  The passes work on
// the array form.  Status 3 (infeasible) names the row in infeas.row or
// the column in infeas.col; what was changed before stays.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// The activity data of one row over the given bounds: both slacks start at
// -rhs; each live entry with coefficient a > 0 adds a * upper to the
// maximum and a * lower to the minimum (a < 0 the other way round), a bound
// at or beyond +-inf (or a product that overflows) counting as an infinite
// contribution instead.  The sums are rounded outwards.  Returns the row's
// stored length; 5 work units per stored entry.
int32_t presolve_row_activity_with_bounds(PresolveModel *pm, int32_t row, double rhs,
                                          const double *lower, const double *upper,
                                          int32_t *max_inf, int32_t *min_inf,
                                          double *max_slack, double *min_slack, double inf);

// Whether the refresh of presolve_tighten_implied_bounds for n listed rows
// copies every column's bounds (1) or only those of the listed rows'
// columns (0); a caller that reads the copies of other columns refreshes
// them itself in the second case.
int presolve_implied_refresh_all(const PresolveModel *pm, int32_t n);

// Refreshes the copies lower/upper from the model's bounds (all columns, or
// only those of the listed rows when few rows are listed on a large model)
// and, unless KEST_PAR_PREBOUND is 0, tightens them from the n listed rows;
// on a model with quadratic constraints (where every column is refreshed,
// as the round reads them all) the quick reduction round then runs on the
// copies; columns it adds get their model bounds in copies that are the
// dim scratch.  *changes receives the number of bounds tightened.  0, 3
// (infeas.col) or the code of the reduction round.
int presolve_tighten_implied_bounds(PresolveModel *pm, Env *env, const int32_t *rows, int32_t n,
                                    double *lower, double *upper, int32_t *changes);

// A pass of the loop's rounds: tightens the copies from the pending rows
// and removes the pending rows that are empty or that the copies show
// redundant.  Under SolutionTarget 2 (set by the optimize driver for a
// local solve) the copies become the model's bounds.  0, 3 or 10001.
int presolve_lp_implied_redundant_rows(PresolveModel *pm, Env *env);

// A pass of the loop's closing sequence: propagates finite bounds into the
// columns' infinite sides until nothing changes, removes the rows that the
// propagated bounds show redundant, tightens the copies once more from the
// model's bounds and writes them into the model with a safety margin.
// 0, 3 or 10001.
int presolve_lp_propagate_bounds(PresolveModel *pm, Env *env);
