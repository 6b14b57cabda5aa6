// Rows derived from the model that the propagation uses for bound
// strengthening.
#pragma once

#include <cstdint>

struct MipSearch;
struct WorkCounter;

// Bound strengthening from one equality row over integer columns:
// sum coefs[k] x[cols[k]] = rhs.
int strengthen_integer_row(MipSearch *search, int32_t count, const int32_t *cols,
                           const double *coefs, double rhs, WorkCounter *work);
