// Internals of the MPS writer that its tests reach directly.
#pragma once

#include <cstdint>

struct Env;

// Rebuilds the points of one variable's piecewise-linear objective from its
// segment form: segments first .. first + count - 1 with slope[k],
// intercept[k] and right end right[k] (a slope of 1e30 or more marks a
// vertical segment); lower is the variable's lower bound.  A breakpoint
// where the two adjacent segments disagree by more than a tolerance gives
// two points with the same x.  The arrays come from env_malloc (2 * count +
// 2 entries at most); the caller frees them.  0 or 10001.
int mps_pwl_points_from_segments(Env *env, int first, int count, const double *slope,
                                 const double *intercept, const double *right, double lower,
                                 int *npts, double **x, double **y);
