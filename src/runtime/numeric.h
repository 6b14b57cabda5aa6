// Small numeric helpers shared by the solvers: prime hash sizes, the
// pseudo-random generator, greatest common divisors of doubles with
// tolerances, the modular inverse and the smallest activity of a linear
// expression over bounds.
#pragma once

#include <cstdint>

struct Env;
struct WorkCounter;

// Primes and random numbers.
int32_t next_prime(int32_t n);
int32_t random_int(uint64_t *state);   // in [0, 2^31)
double random_double(uint64_t *state);  // in [0, 1)

// v truncated toward zero to an int32, held at the type's bounds when it
// lies beyond them; 0 for a NaN.  For counts that arrive as doubles of any
// size (a cast of such a value to an int is undefined).
int32_t saturate_int32(double v);

// Greatest common divisors.
int32_t int_gcd(int32_t a, int32_t b);
// The inverse of a modulo m for coprime a and m with 0 <= a < m (the
// extended Euclidean algorithm); 0 for m = 1 and for m <= 0.  An a outside
// [0, m) is first reduced modulo m.  Computed in 64 bits, so no input
// overflows.
int32_t int_mod_inverse(int32_t a, int32_t m);
double dbl_vector_gcd(int n, const double *values);
// out[k] := the greatest common divisor of the magnitudes of every value
// but the k-th (0 when every other value is 0), through prefix and suffix
// divisors; for n = 1 out[0] := values[0].  All zero when some value is not
// integral within 1e-10.  Exact for integral values below 2^53 in
// magnitude.  Charges two units per value.  0 or 10001 (out all zero).
int gcd_excluding_each(Env *env, int32_t n, const double *values, double *out,
                       WorkCounter *work);
int rational_approx(double x, double lower_tol, double upper_tol, double max_denominator,
                    double *numerator, double *denominator);
int scaled_values_integral(int n, const double *values, double x);
double scaled_int_gcd(int n, const double *values, double x);

// Linear expressions over column bounds.
// The smallest value of scale * sum coefs[k] x[cols[k]] with each x within
// [lb, ub]; -1e100 when a term that needs it has a bound of magnitude 1e30
// or more.  Charges one unit per term.
double row_min_activity(int n, const int32_t *cols, const double *coefs, const double *lb,
                        const double *ub, double scale, WorkCounter *work);
// The same sum over the terms whose bound in the minimizing direction is
// finite (below 1e30 in magnitude), with the number of the other terms in
// *infinite_count; terms of coefficient 0 count in neither.  Charges one
// unit per term.
double row_min_activity_partial(int n, const int32_t *cols, const double *coefs, const double *lb,
                                const double *ub, double scale, int32_t *infinite_count,
                                WorkCounter *work);
