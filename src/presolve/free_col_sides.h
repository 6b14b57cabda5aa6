// Whether a column's bound can be dropped because one of its rows implies
// it (linked form, from the rows' activity data).
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;
struct WorkCounter;

// 1 when one live entry (row r, value a, |a| >= threshold) of column j
// implies the column's lower bound (side 1) or upper bound (side 0):
// for the lower side an entry a < 0 of any row gives ub - min_gap/a, an
// entry a > 0 of an equality row ub - max_gap/a (with an infinite upper
// bound the column's own contribution must be the row's one infinite
// one, and the bound is -gap/a; otherwise the row must have none), and
// the implied bound must reach the bound within FeasibilityTol (0.01 of
// it under a non-zero NumericFocus).  The upper side is the mirror image.
// Else 0.
int presolve_bound_implied_by_row(PresolveModel *pm, Env *env, double threshold, int32_t j,
                                  int side, WorkCounter *work);

// 1 when the column's lower (upper) bound is infinite or implied by one
// of its rows with an entry of magnitude at least FeasibilityTol.
int presolve_col_lb_free(PresolveModel *pm, Env *env, int32_t j, WorkCounter *work);
int presolve_col_ub_free(PresolveModel *pm, Env *env, int32_t j, WorkCounter *work);
