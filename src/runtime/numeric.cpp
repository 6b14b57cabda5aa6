// Prime hash sizes, the pseudo-random generator, greatest common divisors of
// doubles with tolerances and the SOS test on bounds.
#include "runtime/numeric.h"

#include <cmath>

#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

// ---------------------------------------------------------------------------
// Primes
// ---------------------------------------------------------------------------

constexpr int32_t PRIME_BEYOND_RANGE = 2000000011;
constexpr int32_t PRIME_LARGEST_IN_RANGE = 1999999973;

// Trial division by 5, 7, 11, 13, ... (pairs 6k - 1, 6k + 1); the callers
// only hand in numbers that are not multiples of 2 or 3.
static bool prime_candidate_is_prime(int64_t p) {
    int64_t root = static_cast<int64_t>(std::sqrt(static_cast<double>(p)));
    for (int64_t d = 5; d <= root; d += 6) {
        if (p % d == 0 || p % (d + 2) == 0) return false;
    }
    return true;
}

// Scans the numbers 6k - 1 and 6k + 1 from the first 6k - 1 not below n.
// A prime n of the form 6k + 1 is therefore passed over (7 gives 11).
int32_t next_prime(int32_t n) {
    if (n < 0) return PRIME_BEYOND_RANGE;
    if (n <= 1) return n;
    if (n <= 3) return 3;
    if (n > PRIME_LARGEST_IN_RANGE) return PRIME_BEYOND_RANGE;

    int64_t c = 6 * static_cast<int64_t>(std::ceil(n / 6.0)) - 1;
    if (c < n) {
        if (prime_candidate_is_prime(c + 2)) return static_cast<int32_t>(c + 2);
        c += 6;
    }
    for (;;) {
        if (c > 1999999972) return PRIME_LARGEST_IN_RANGE;
        if (c % 3 != 0 && prime_candidate_is_prime(c)) return static_cast<int32_t>(c);
        if ((c + 2) % 3 != 0 && prime_candidate_is_prime(c + 2)) return static_cast<int32_t>(c + 2);
        if (c >= 1999999967) return PRIME_LARGEST_IN_RANGE;
        c += 6;
    }
}

// ---------------------------------------------------------------------------
// Random numbers
// ---------------------------------------------------------------------------

// A 64-bit linear congruential step with a shifted, tempered 32-bit output.
int32_t random_int(uint64_t *state) {
    *state = *state * 0x5851f42d4c957f2dULL + 0x14057b7ef767814fULL;
    uint32_t b = static_cast<uint32_t>((*state >> 32) ^ (*state >> 43));
    b ^= (b << 7) & 0x9d2c5680u;
    b ^= (b << 15) & 0xefc60000u;
    return static_cast<int32_t>((b & 0x7fffffffu) ^ (b >> 18));
}

double random_double(uint64_t *state) { return random_int(state) * (1.0 / 2147483648.0); }

int32_t saturate_int32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

// ---------------------------------------------------------------------------
// Greatest common divisors
// ---------------------------------------------------------------------------

// Integers above this count as infinite: the gcd with them is the other value.
constexpr int32_t GCD_INFINITE_ABOVE = 1999999999;
constexpr int32_t GCD_INFINITE = 2000000000;
constexpr double GCD_ZERO_TOL = 1e-10;
constexpr double GCD_RESULT_MIN = 1e-9;

int32_t int_gcd(int32_t a, int32_t b) {
    if (a == 0 || b == 0) return 0;
    if (a > GCD_INFINITE_ABOVE) return b;
    if (b > GCD_INFINITE_ABOVE) return a;
    int32_t big = a > b ? a : b;
    int32_t small = a > b ? b : a;
    if (small < 0) return big;
    while (small != 0) {
        int32_t r = big % small;
        big = small;
        small = r;
    }
    return big;
}

int32_t int_mod_inverse(int32_t a, int32_t m) {
    if (m <= 0) return 0;
    const int64_t mod = m;
    int64_t r_prev = mod, r = ((int64_t{a} % mod) + mod) % mod;
    int64_t s_prev = 0, s = 1;
    // |s| stays at most mod, so nothing here leaves 64 bits.
    while (r != 0) {
        const int64_t q = r_prev / r;
        const int64_t r_next = r_prev - q * r;
        r_prev = r;
        r = r_next;
        const int64_t s_next = s_prev - q * s;
        s_prev = s;
        s = s_next;
    }
    return static_cast<int32_t>(((s_prev % mod) + mod) % mod);
}

// Euclid's algorithm on doubles, with remainders at or below 1e-10 taken as
// zero; a divisor below 1e-9 counts as none (0).
static double dbl_euclid(double big, double small) {
    for (;;) {
        double q = std::floor((big + GCD_ZERO_TOL) / small);
        double r = big - q * small;
        if (!(r > 0.0)) r = 0.0;
        big = small;
        small = r;
        if (r <= GCD_ZERO_TOL) break;
    }
    return big < GCD_RESULT_MIN ? 0.0 : big;
}

int scaled_values_integral(int n, const double *values, double x) {
    double tol = (x > 1.0 ? x : 1.0) * GCD_ZERO_TOL;
    for (int i = 0; i < n; i++) {
        double t = std::fabs(values[i]) * x;
        if (!(std::fabs(t - std::floor(t + 0.5)) <= tol)) return 0;
    }
    return 1;
}

// The nearest integer of |v| * x as an int; values beyond the int range are
// infinite for int_gcd.
static int32_t scaled_round(double v, double x) {
    double t = std::floor(std::fabs(v) * x + 0.5);
    if (!(t < GCD_INFINITE)) return std::isnan(t) ? 0 : GCD_INFINITE;
    return static_cast<int32_t>(t);
}

double scaled_int_gcd(int n, const double *values, double x) {
    int32_t g = scaled_round(values[0], x);
    for (int i = 1; i < n; i++) {
        int32_t a = scaled_round(values[i], x);
        if (g == 0 || a == 0) return 0.0;
        g = int_gcd(g, a);
    }
    return g / x;
}

int rational_approx(double x, double lower_tol, double upper_tol, double max_denominator,
                    double *numerator, double *denominator) {
    double h = (-lower_tol < upper_tol ? -lower_tol : upper_tol) / 2.0;
    double a = std::floor(x + h);
    double p = a, q = 1.0, p_prev = 1.0, q_prev = 0.0;
    double r = x;
    for (;;) {
        double err = x - p / q;
        double s = err >= 0.0 ? 1.0 : -1.0;
        double alt = x - (p + s) / q;
        if (lower_tol <= err && err <= upper_tol) {
            *numerator = p;
            *denominator = q;
            return 1;
        }
        if (lower_tol <= alt && alt <= upper_tol) {
            *numerator = p + s;
            *denominator = q;
            return 1;
        }
        r = 1.0 / (r - a);
        a = std::floor(r + h);
        double q_new = a * q + q_prev;
        // Also ends on a non-positive or undefined denominator (a remainder
        // that vanished or fell just below zero).
        if (!(q_new <= max_denominator) || !(q_new >= 1.0)) return 0;
        double p_new = a * p + p_prev;
        p_prev = p;
        q_prev = q;
        p = p_new;
        q = q_new;
    }
}

// Tries the cheap tests first (the smallest value divides all, a common
// denominator of 600, integral values), then Euclid on doubles with a
// rational clean-up of the result.  0 means that no divisor was found.
double dbl_vector_gcd(int n, const double *values) {
    if (n <= 0) return 0.0;
    if (n == 1) return std::fabs(values[0]);

    double min = std::fabs(values[0]), max = min;
    for (int i = 0; i < n; i++) {
        double a = std::fabs(values[i]);
        if (std::isnan(a)) return 0.0;
        if (a < min) min = a;
        if (a > max) max = a;
    }
    if (max > 2e9 || min < 1e-5) return 0.0;
    if (max - min <= GCD_ZERO_TOL) return min;
    if (scaled_values_integral(n, values, 1.0 / min)) return min;

    if (600.0 * max <= 2e9) {
        if (scaled_values_integral(n, values, 600.0)) return scaled_int_gcd(n, values, 600.0);
    } else if (min >= 1.9999999999 && scaled_values_integral(n, values, 1.0)) {
        return scaled_int_gcd(n, values, 1.0);
    }

    // The first value enters with its sign: a non-positive first value ends
    // the search with no divisor.
    double g = values[0];
    for (int i = 1; i < n && g > 0.0; i++) {
        if (g < GCD_ZERO_TOL) return 0.0;
        double a = std::fabs(values[i]);
        if (a < GCD_ZERO_TOL) return 0.0;
        if (g >= 1e100) {
            g = a;
        } else if (a < 1e100) {
            g = a > g ? dbl_euclid(a, g) : dbl_euclid(g, a);
        }
    }
    if (g <= GCD_ZERO_TOL) return 0.0;

    double inverse = 1.0 / g;
    if (inverse - std::floor(inverse + 1e-11) <= 1e-11 && scaled_values_integral(n, values, inverse))
        return g;
    double p = 0.0, q = 0.0;
    if (!rational_approx(g, -1e-13, 1e-13, 1000, &p, &q) || p <= 0.0) return 0.0;
    return scaled_values_integral(n, values, q / p) ? p / q : 0.0;
}

// ---------------------------------------------------------------------------
// SOS
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// Linear expressions over bounds
// ---------------------------------------------------------------------------

constexpr double ACTIVITY_INFINITE_BOUND = 1e30;
constexpr double ACTIVITY_NONE = 1e100;

double row_min_activity(int n, const int32_t *cols, const double *coefs, const double *lb,
                        const double *ub, double scale, WorkCounter *work) {
    double sum = 0.0;
    for (int k = 0; k < n; k++) {
        const double c = scale * coefs[k];
        if (c == 0.0) continue;
        const double bound = c > 0.0 ? lb[cols[k]] : ub[cols[k]];
        if (std::fabs(bound) >= ACTIVITY_INFINITE_BOUND) {
            work_counter_charge(work, double(k + 1));
            return -ACTIVITY_NONE;
        }
        sum += c * bound;
    }
    work_counter_charge(work, double(n > 0 ? n : 0));
    return sum;
}

double row_min_activity_partial(int n, const int32_t *cols, const double *coefs, const double *lb,
                                const double *ub, double scale, int32_t *infinite_count,
                                WorkCounter *work) {
    double sum = 0.0;
    int32_t infinite = 0;
    for (int k = 0; k < n; k++) {
        const double c = scale * coefs[k];
        if (c == 0.0) continue;
        const double bound = c > 0.0 ? lb[cols[k]] : ub[cols[k]];
        if (std::fabs(bound) >= ACTIVITY_INFINITE_BOUND) {
            infinite++;
            continue;
        }
        sum += c * bound;
    }
    work_counter_charge(work, double(n > 0 ? n : 0));
    *infinite_count = infinite;
    return sum;
}

namespace {

// The greatest common divisor of two non-negative integral values (0 and
// x give x).
double integral_gcd(double a, double b) {
    while (b > 0.5) {
        const double r = std::fmod(a, b);
        a = b;
        b = r;
    }
    return a;
}

}  // namespace

int gcd_excluding_each(Env *env, int32_t n, const double *values, double *out,
                       WorkCounter *work) {
    if (n <= 0) return 0;
    for (int32_t k = 0; k < n; k++) out[k] = 0.0;
    if (n == 1) {
        out[0] = values[0];
        return 0;
    }
    for (int32_t k = 0; k < n; k++) {
        const double v = std::fabs(values[k]);
        if (std::fabs(v - std::round(v)) > 1e-10) return 0;
    }
    EnvArray<double> suffix_array;
    KSM_TRY(suffix_array.reserve(env, int64_t(n) + 1));
    double *suffix = suffix_array.data();
    suffix[n] = 0.0;
    for (int32_t k = n - 1; k >= 0; k--)
        suffix[k] = integral_gcd(std::round(std::fabs(values[k])), suffix[k + 1]);
    double prefix = 0.0;
    for (int32_t k = 0; k < n; k++) {
        out[k] = integral_gcd(prefix, suffix[k + 1]);
        prefix = integral_gcd(prefix, std::round(std::fabs(values[k])));
    }
    work_counter_charge(work, 2.0 * n);
    return 0;
}
