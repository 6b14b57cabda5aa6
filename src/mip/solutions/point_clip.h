// Fitting a point of the search's model into column bounds.
#pragma once

#include <cstdint>

struct MipSearch;

// Clips point (one value per column of the search's model) into
// lower/upper: a value beyond a bound by more than 1e-5 (integer columns)
// or 1e-6 (continuous ones) moves to that bound; an integer value farther
// than 1e-5 from an integer is rounded to the nearest one (kept within the
// bounds); an undefined value (1e101) becomes 0 when the bounds hold 0,
// else the lower bound when it is nonnegative, else the upper bound.
// *changed (may be null) receives the number of values changed.  Nothing
// without a model.
void mip_clip_round_point(const MipSearch *search, double *point, const double *lower,
                          const double *upper, int32_t *changed);
