// Small numeric helpers shared by the solvers: prime hash sizes, the
// pseudo-random generator and greatest common divisors of doubles with
// tolerances.
#pragma once

#include <cstdint>

// Primes and random numbers.
int32_t next_prime(int32_t n);
int32_t random_int(uint64_t *state);   // in [0, 2^31)
double random_double(uint64_t *state);  // in [0, 1)

// Greatest common divisors.
int32_t int_gcd(int32_t a, int32_t b);
double dbl_vector_gcd(int n, const double *values);
int rational_approx(double x, double lower_tol, double upper_tol, double max_denominator,
                    double *numerator, double *denominator);
int scaled_values_integral(int n, const double *values, double x);
double scaled_int_gcd(int n, const double *values, double x);
