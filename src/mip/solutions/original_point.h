// Points of the original model offered to a MIP search.
#pragma once

#include <cstdint>

struct MipSearch;
struct WorkCounter;

// Offers x_orig, a point of the original model with objective obj there,
// to the search: crushed into the search's model and checked as a
// candidate; *status as the candidate check's.  0 or the first error.
int mip_submit_original_point(MipSearch *search, const double *x_orig, double obj,
                              int32_t force, int32_t source, int *status, WorkCounter *work);
