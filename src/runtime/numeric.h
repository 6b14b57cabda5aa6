// Small numeric helpers shared by the solvers: prime hash sizes, the
// pseudo-random generator, greatest common divisors of doubles with
// tolerances, minimum activities of linear and quadratic expressions over
// variable bounds with downward-safe rounding, and the SOS test on bounds.
#pragma once

#include <cstdint>

struct Env;
struct WorkCounter;

// Activity conventions: bounds at or beyond +-1e30 are infinite for the row
// members; an unbounded minimum is returned as -1e100, and a quadratic term
// at or below -1e20 counts as unbounded.
constexpr double ACTIVITY_INFINITY = 1e30;
constexpr double ACTIVITY_UNBOUNDED = -1e100;
constexpr double ACTIVITY_QUAD_UNBOUNDED = -1e20;

// Primes and random numbers.
int32_t next_prime(int32_t n);
int32_t random_int(uint64_t *state);   // in [0, 2^31)
double random_double(uint64_t *state);  // in [0, 1)

double vector_max_abs(int n, const double *values);

// Greatest common divisors.
int32_t int_gcd(int32_t a, int32_t b);
int32_t int_lcm(int32_t a, int32_t b);
double dbl_gcd(double a, double b);
double dbl_vector_gcd(int n, const double *values);
int gcd_excluding_each(Env *env, int n, const double *values, double *result,
                       WorkCounter *counter);
int rational_approx(double x, double lower_tol, double upper_tol, double max_denominator,
                    double *numerator, double *denominator);
int scaled_values_integral(int n, const double *values, double x);
double scaled_int_gcd(int n, const double *values, double x);

// Minimum activities.  Every row member multiplies each coefficient by scale
// first (-1 bounds a maximum).  The counter may be null.
double row_min_activity(int n, const int *indices, const double *coefs, const double *lb,
                        const double *ub, double scale, WorkCounter *counter);
double row_min_activity_safe(int n, const int *indices, const double *coefs, const double *lb,
                             const double *ub, double scale, WorkCounter *counter);
double row_min_activity_partial(int n, const int *indices, const double *coefs,
                                const double *lb, const double *ub, double scale,
                                WorkCounter *counter, int *unbounded_count);
double row_min_activity_partial_safe(int n, const int *indices, const double *coefs,
                                     const double *lb, const double *ub, double scale,
                                     WorkCounter *counter, int *unbounded_count);
double term_min_activity(int j, double c, const double *lb, const double *ub, double infinity);
double square_min_activity(int j, double c, const double *lb, const double *ub,
                           double infinity);
double bilinear_min_activity(int i, int j, double c, const double *lb, const double *ub,
                             double infinity);
double qterm_min_activity(int i, int j, double c, const double *lb, const double *ub,
                          double infinity);
double qrow_min_activity(int num_quad, const int *first, const int *second,
                         const double *quad_coefs, int num_lin, const int *lin_indices,
                         const double *lin_coefs, const double *lb, const double *ub,
                         double scale, WorkCounter *counter);
double qrow_min_activity_partial(int num_quad, const int *first, const int *second,
                                 const double *quad_coefs, int num_lin, const int *lin_indices,
                                 const double *lin_coefs, const double *lb, const double *ub,
                                 double scale, WorkCounter *counter, int *unbounded_count);

// Whether an SOS constraint of the given type over the member variables is
// satisfied by the bounds alone, with the IntFeasTol of env: a member is
// free when its upper bound is above the tolerance or its lower bound below
// minus the tolerance.
int sos_satisfied_by_bounds(const Env *env, int type, int num_members, const int *members,
                            const double *lb, const double *ub);
