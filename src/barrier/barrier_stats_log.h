// The statistics block the barrier logs before its iterations.
//
// After the symbolic factorization the barrier tells the user how large the
// factorization is and roughly how long one iteration will take: dense
// columns and free variables when there are any, the nonzeros of the
// normal matrix (or of Q for a factor of the quadratic matrix), the factor's
// nonzeros with its memory, its operation count with the seconds per
// iteration, and the thread count.  The memory and time figures are reduced
// to about one significant digit so that they read as estimates.
#pragma once

#include <cstdint>

struct BarrierWork;
struct CholeskyFactor;
struct Model;

// Prints the block when OutputFlag > 0, or when OutputFlag is 0 and a user
// callback or a log callback is installed; otherwise prints nothing and
// computes no estimate.  The figures come from cholesky_resource_estimate.  0, or
// the estimate's error code (nothing printed).
int barrier_statistics_log(Model *model, BarrierWork *work, CholeskyFactor *factor);

// Prints the block with memory bytes and seconds per iteration given.
void barrier_statistics_print(Model *model, const BarrierWork *work, const CholeskyFactor *factor,
                              double memory, double seconds);

// An estimate v >= 0 reduced to about one significant digit and rounded to
// an integer: v rounded at the highest power of ten (from 10^(e+1) down to
// 10, e the decimal order of v) whose rounding moves it by less than a
// tenth; v itself when none does or when v < 0.1 (0 counts as 1e-10).
double barrier_estimate_round(double v);
