// Prime sizes, random numbers and the gcd family.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

// Checks the runtime's numeric helpers against tables of worked results and, where a table cannot
// cover the range, against an independent calculation. This trial-division test is the reference
// for next_prime, and products widened to 64 bits confirm the modular inverses. The helpers take
// plain arrays and numbers; the activity tests also pass a work counter, and the last test needs
// an environment record. The tables also pin the answers for empty, zero, negative and very large
// input, which callers cannot guess from ordinary arithmetic.
bool is_prime(int64_t p) {
    if (p < 2) return false;
    // A composite p has a factor no larger than its square root, so the scan may stop there: for p
    // = 2000000011 the last d tried is 44721. The 64-bit type keeps d * d from overflowing.
    for (int64_t d = 2; d * d <= p; d++)
        if (p % d == 0) return false;
    return true;
}

// A zeroed environment record with only the slots these helpers read.
class EnvRecord {
public:
    // calloc and free are used as a pair, so no constructor or destructor of Env runs and every
    // slot starts as zero bytes.
    EnvRecord() { env_ = static_cast<Env *>(calloc(1, sizeof(Env))); }
    ~EnvRecord() { free(env_); }
    Env *get() { return env_; }

private:
    Env *env_;
};

}  // namespace

TEST(NextPrime, Table) {
    // 0 and 1 come back unchanged. A prime of the form 6k + 5 is its own answer (5 gives 5), but
    // one of the form 6k + 1 moves on to the next prime (7 gives 11, 13 gives 17). A negative n,
    // or one above 1999999973, gives 2000000011.
    const struct {
        int32_t n, expected;
    } cases[] = {
        {0, 0},           {1, 1},           {2, 3},           {3, 3},
        {4, 5},           {5, 5},           {6, 7},           {7, 11},
        {12, 13},         {13, 17},         {19, 23},         {24, 29},
        {100, 101},       {128, 131},       {1000, 1009},     {1024, 1031},
        {8192, 8209},     {65536, 65537},   {-5, 2000000011}, {1999999973, 1999999973},
        {1999999974, 2000000011},           {INT32_MAX, 2000000011},
    };
    for (const auto &c : cases) EXPECT_EQ(c.expected, next_prime(c.n)) << "n = " << c.n;
}

TEST(NextPrime, ResultIsTheSmallestPrimeFromTheScanStart) {
    // Every result is prime, and no prime lies between n and the result,
    // except n itself when it is a prime of the form 6k + 1.
    for (int32_t n = 4; n < 20000; n++) {
        int32_t p = next_prime(n);
        ASSERT_TRUE(is_prime(p)) << "n = " << n;
        ASSERT_GE(p, n);
        // For n = 7, a prime with 7 % 6 == 1, the result is 11 and the check covers 8, 9 and 10.
        // For n = 8 it starts at 8 itself. Values below 4 are left to the table because 2 gives 3,
        // which this rule does not describe.
        int32_t from = (is_prime(n) && n % 6 == 1) ? n + 1 : n;
        for (int32_t q = from; q < p; q++) ASSERT_FALSE(is_prime(q)) << "n = " << n << " skips " << q;
    }
    for (int32_t n : {1000000, 16777216, 1500000001, 1999999000}) EXPECT_TRUE(is_prime(next_prime(n)));
}

TEST(Random, KnownSequenceAndRange) {
    // Each call advances the state through the pointer, so one variable yields the whole sequence.
    // Zero is a usable seed: its first number is already nonzero.
    uint64_t state = 0;
    const int32_t from_zero[] = {1487637883, 1535746030, 585332949, 396025292};
    for (int32_t expected : from_zero) EXPECT_EQ(expected, random_int(&state));
    state = 12345;
    const int32_t from_12345[] = {1885523651, 1555173835, 2062167607, 1850098887};
    for (int32_t expected : from_12345) EXPECT_EQ(expected, random_int(&state));

    // Two states with equal seeds are stepped in turn. They stay equal only if no state is kept
    // outside the pointer, since a hidden shared part would advance twice per round.
    uint64_t a = 99, b = 99;
    for (int i = 0; i < 100000; i++) {
        double x = random_double(&a);
        ASSERT_GE(x, 0.0);
        ASSERT_LT(x, 1.0);
        ASSERT_EQ(x, random_double(&b));
    }
    // random_double is the same step scaled by 2^-31.
    uint64_t c = 7, d = 7;
    // Exact comparison works because a 31-bit integer divided by a power of two has an exact
    // double. The largest, 2147483647, still gives a quotient below 1.
    EXPECT_EQ(random_int(&c) / 2147483648.0, random_double(&d));
}

TEST(IntGcd, Table) {
    // A zero operand gives 0, not the other operand, and with one negative operand the positive
    // one comes back: {-4, 6} gives 6, not 2. The mathematical gcd is returned for positive
    // operands.
    const struct {
        int32_t a, b, gcd;
    } cases[] = {
        {0, 7, 0},   {7, 0, 0},   {12, 18, 6}, {18, 12, 6},         {17, 5, 1},
        {2000000000, 12, 12},     {12, 2000000000, 12},             {-4, 6, 6},
        {6, -4, 6},  {1999999999, 3, 1},
    };
    for (const auto &c : cases) EXPECT_EQ(c.gcd, int_gcd(c.a, c.b)) << c.a << " " << c.b;
}

TEST(DblVectorGcd, Table) {
    // A result of 0 means that no divisor was found: an empty list, a list with a zero, or 1
    // beside the square root of 2. Size matters too, as 3e9 and 6e9 give 0 while 6e6 and 1.5e7
    // give 3e6.
    const struct {
        std::vector<double> values;
        double gcd;
    } cases[] = {
        {{}, 0},
        {{-2.5}, 2.5},
        {{0.5, 1.5, 2.5}, 0.5},
        {{4, 6}, 2},
        {{0.1, 0.35}, 0.05},
        {{1.0 / 3, 2.0 / 3}, 1.0 / 3},
        {{0, 3}, 0},
        {{3e9, 6e9}, 0},
        {{7, 7 + 1e-12}, 7},
        {{1.5, 4000000.25}, 0.25},
        {{-1.5, 4000000.25}, 0},
        {{6e6, 1.5e7}, 3e6},  // large integral values
        {{2.0 / 7, 3.0 / 7}, 1.0 / 7},      // Euclid on doubles
        {{4.0 / 7, 6.0 / 7}, 2.0 / 7},      // Euclid, then the rational clean-up
        {{1, std::sqrt(2.0)}, 0},
    };
    for (const auto &c : cases) {
        // The empty case passes a count of 0, and data() of an empty vector may be null, so the
        // helper must not read through it then.
        double g = dbl_vector_gcd(static_cast<int>(c.values.size()), c.values.data());
        EXPECT_NEAR(c.gcd, g, 1e-12) << testing::PrintToString(c.values);
    }
}

TEST(RationalApprox, Table) {
    // The sign belongs to the numerator, as in -2/7. Pi is not found because 355/113 is off by
    // about 2.7e-7, far outside the window of 1e-13, and 1/1001 needs a denominator above the
    // limit of 1000.
    const struct {
        double x, maxden;
        int found;
        double p, q;
    } cases[] = {
        {0.75, 1000, 1, 3, 4},
        {1.0 / 3, 1000, 1, 1, 3},
        {5.0, 1000, 1, 5, 1},
        {-2.0 / 7, 1000, 1, -2, 7},
        {355.0 / 113, 1000, 1, 355, 113},
        {M_PI, 1000, 0, 0, 0},
        {1.0 / 1001, 1000, 0, 0, 0},
    };
    for (const auto &c : cases) {
        double p = 0, q = 0;
        int found = rational_approx(c.x, -1e-13, 1e-13, c.maxden, &p, &q);
        EXPECT_EQ(c.found, found) << c.x;
        if (found && c.found) {
            EXPECT_EQ(c.p, p) << c.x;
            EXPECT_EQ(c.q, q) << c.x;
        }
    }
}

TEST(ScaledGcd, BuildingBlocks) {
    const double v[] = {0.5, -1.25, 2};
    // Times 4 the values are 2, -5 and 8, all integral with gcd 1, which scales back to 1/4. Times
    // 2 the middle one is -2.5, so that scale is refused.
    EXPECT_TRUE(scaled_values_integral(3, v, 4));
    EXPECT_FALSE(scaled_values_integral(3, v, 2));
    EXPECT_DOUBLE_EQ(0.25, scaled_int_gcd(3, v, 4));
    // At scale 1 the value 0.1 counts as the integer 0, and a zero among the values makes the
    // result 0.
    const double with_zero[] = {2, 0.1};
    EXPECT_EQ(0.0, scaled_int_gcd(2, with_zero, 1));
}

// ---------------------------------------------------------------------------
// Minimum activities
// ---------------------------------------------------------------------------

TEST(RowMinActivity, SmallestValueOverTheBoundsOrNoneWhenUnbounded) {
    const int32_t cols[] = {0, 1, 2};
    const double coefs[] = {2, -1, 0};
    const double lb[] = {1, -3, -1e30};
    const double ub[] = {4, 5, 1e30};
    WorkCounter work;
    work_counter_init(&work, 0);
    // 2*x0 is least at the lower bound 1 and -x1 at the upper bound 5, giving -3. The third column
    // has infinite bounds, but its zero coefficient keeps it out of the sum.
    EXPECT_EQ(2.0 - 5.0, row_min_activity(3, cols, coefs, lb, ub, 1.0, &work));
    // scale -1: minus the largest value.
    EXPECT_EQ(-(8.0 + 3.0), row_min_activity(3, cols, coefs, lb, ub, -1.0, &work));
    const double ub_free[] = {4, 1e30, 1e30};
    // With no upper bound on x1 the term -x1 has no minimum, and the whole row is reported as
    // -1e100.
    EXPECT_EQ(-1e100, row_min_activity(3, cols, coefs, lb, ub_free, 1.0, &work));
    EXPECT_EQ(0.0, row_min_activity(0, cols, coefs, lb, ub, 1.0, &work));
    EXPECT_GT(work.work, 0.0);
}

// The finite part and the count of infinite terms, for both directions:
// a zero coefficient on an infinite bound counts as nothing, and a bound of
// exactly 1e30 (the stored infinity) is infinite.
TEST(RowMinActivityPartial, FinitePartAndCountOfInfiniteTerms) {
    const int32_t cols[] = {0, 1, 2, 3};
    const double coefs[] = {2, -1, 0, 3};
    const double lb[] = {1, -3, -1e30, -1e30};
    const double ub[] = {4, 1e30, 1e30, 7};
    const struct {
        double scale;
        double sum;
        int32_t infinite;
    } cases[] = {
        {1.0, 2.0, 2},                 // 2*1; -x1 at +inf and 3*x3 at -inf
        {-1.0, -8.0 - 3.0 - 21.0, 0},  // -2*4 + 1*(-3) - 3*7
    };
    for (const auto &c : cases) {
        WorkCounter work;
        work_counter_init(&work, 0);
        // No count is negative, so -1 shows up if the helper fails to write its result.
        int32_t infinite = -1;
        const double sum = row_min_activity_partial(4, cols, coefs, lb, ub, c.scale, &infinite,
                                                    &work);
        EXPECT_EQ(c.infinite, infinite) << c.scale;
        EXPECT_EQ(c.sum, sum) << c.scale;
        EXPECT_GT(work.work, 0.0);
    }
    int32_t infinite = -1;
    // The work counter may be null, and the count is written even for an empty row.
    EXPECT_EQ(0.0, row_min_activity_partial(0, cols, coefs, lb, ub, 1.0, &infinite, nullptr));
    EXPECT_EQ(0, infinite);
}

// ---------------------------------------------------------------------------
// Modular inverse
// ---------------------------------------------------------------------------

TEST(IntModInverse, InversesAndDegenerateModuli) {
    // 3 * 5 = 15 = 2 * 7 + 1, so 5 is the inverse of 3. The answer 0 stands for no inverse and is
    // also the one residue modulo 1.
    const struct {
        int32_t a, m, inverse;
    } cases[] = {{3, 7, 5},
                 {1, 1, 0},
                 {0, 0, 0},
                 {0, 1, 0},
                 {1, 2, 1},
                 {2, 2147483647, 1073741824},
                 {2147483646, 2147483647, 2147483646},
                 {10, 17, 12},
                 {-4, 7, 5},      // -4 is 3 modulo 7
                 {5, -7, 0},      // no positive modulus
                 {4, INT32_MIN, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(c.inverse, int_mod_inverse(c.a, c.m)) << c.a << " mod " << c.m;
}

TEST(IntModInverse, EveryUnitOfASmallAndALargeModulus) {
    for (int32_t m : {97, 1000003}) {
        // Both moduli are prime, so each a from 1 to m - 1 has an inverse. The large one is
        // sampled in steps of 9973, about a hundred values.
        for (int32_t a = 1; a < m; a += (m > 100 ? 9973 : 1)) {
            const int32_t inv = int_mod_inverse(a, m);
            ASSERT_GE(inv, 0);
            ASSERT_LT(inv, m);
            // Widening a before the multiplication matters: the product can reach about 1e12 here,
            // beyond 32 bits.
            EXPECT_EQ(1, int64_t(a) * inv % m) << a << " mod " << m;
        }
    }
    // Near the top of the 32-bit range.
    const int32_t m = 2147483629;  // prime
    for (int32_t a : {3, 65537, 2147483628, 1234567891}) {
        const int32_t inv = int_mod_inverse(a, m);
        EXPECT_EQ(1, int64_t(a) * inv % m) << a;
    }
}

// The divisor of every value but one, against the plain gcd of the others.
TEST(GcdExcludingEach, Table) {
    EnvRecord env;
    // expected[k] is the gcd of all values but values[k]: for 6, 10, 15 that is gcd(10, 15) = 5,
    // then 3, then 2. A zero is neutral here, and a single value is its own answer.
    struct Case {
        std::vector<double> values;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {{6, 10, 15}, {5, 3, 2}},
        {{4, -8, 12}, {4, 4, 4}},
        {{0, 6, 9}, {3, 9, 6}},
        {{7}, {7}},
        {{2, 3.5, 4}, {0, 0, 0}},  // a fractional value: no divisors
        {{1e9, 3e9, 6}, {6, 2, 1e9}},
    };
    for (const Case &c : cases) {
        // The filler -1 is no valid divisor, so an entry left unwritten fails the comparison.
        std::vector<double> out(c.values.size(), -1.0);
        ASSERT_EQ(gcd_excluding_each(env.get(), int32_t(c.values.size()), c.values.data(),
                                     out.data(), nullptr),
                  0);
        for (size_t k = 0; k < out.size(); k++) EXPECT_EQ(out[k], c.expected[k]) << k;
    }
}
