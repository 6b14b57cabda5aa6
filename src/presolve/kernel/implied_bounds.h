// Bounds of a column of the presolve working model that its rows, or its
// objective and its inequality rows, imply (linked form).
#pragma once

#include <cstdint>

struct PresolveModel;

// Modes of presolve_col_implied_bounds, combined by or.
enum : int {
    // From the rows' activity data: the bounds outside which some row
    // would be violated.
    PRESOLVE_IMPLIED_PRIMAL = 1,
    // From the objective: the bounds within which some optimal solution
    // has the column, because moving it towards them costs nothing and
    // leaves every row as it was (the column's flags at most SOS bits).
    PRESOLVE_IMPLIED_DUAL = 2,
};

// Tightens [*lo, *hi] by what row r (coefficient a of a column with
// bounds [lb, ub]) implies from the row's activity data: a '<' row gives
// the side its minimum activity bounds, an equality both sides.  Only rows
// where at most this column's own contribution is infinite tell anything;
// coefficients of magnitude 1e-9 or less are ignored.
void presolve_row_implied_col_bounds(const int32_t *row_max_inf, const int32_t *row_min_inf,
                                     const double *row_max_gap, const double *row_min_gap,
                                     const char *row_sense, int32_t r, double a, double inf,
                                     double lb, double ub, double *lo, double *hi);

// The bounds implied for column j (starting from -inf and inf) by the
// modes asked: with single_row the primal mode reads only row `row` with
// coefficient `coef`, otherwise every live row of the column; a column
// that is not continuous gets its primal bounds rounded inwards to
// integers (within IntFeasTol).  *hi is never below *lo.
void presolve_col_implied_bounds(PresolveModel *pm, int32_t j, double inf, int mode,
                                 int single_row, int32_t row, double coef, double *lo,
                                 double *hi);
