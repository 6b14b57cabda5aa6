// Prime sizes, random numbers, gcd family, minimum activities and the SOS
// test on bounds.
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

bool is_prime(int64_t p) {
    if (p < 2) return false;
    for (int64_t d = 2; d * d <= p; d++)
        if (p % d == 0) return false;
    return true;
}

int32_t gcd_reference(int32_t a, int32_t b) {
    while (b != 0) {
        int32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// A zeroed environment record with only the slots these helpers read.
class EnvRecord {
public:
    EnvRecord() { env_ = static_cast<Env *>(calloc(1, sizeof(Env))); }
    ~EnvRecord() { free(env_); }
    Env *get() { return env_; }

private:
    Env *env_;
};

}  // namespace

TEST(NextPrime, Table) {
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
        int32_t from = (is_prime(n) && n % 6 == 1) ? n + 1 : n;
        for (int32_t q = from; q < p; q++) ASSERT_FALSE(is_prime(q)) << "n = " << n << " skips " << q;
    }
    for (int32_t n : {1000000, 16777216, 1500000001, 1999999000}) EXPECT_TRUE(is_prime(next_prime(n)));
}

TEST(Random, KnownSequenceAndRange) {
    uint64_t state = 0;
    const int32_t from_zero[] = {1487637883, 1535746030, 585332949, 396025292};
    for (int32_t expected : from_zero) EXPECT_EQ(expected, random_int(&state));
    state = 12345;
    const int32_t from_12345[] = {1885523651, 1555173835, 2062167607, 1850098887};
    for (int32_t expected : from_12345) EXPECT_EQ(expected, random_int(&state));

    uint64_t a = 99, b = 99;
    for (int i = 0; i < 100000; i++) {
        double x = random_double(&a);
        ASSERT_GE(x, 0.0);
        ASSERT_LT(x, 1.0);
        ASSERT_EQ(x, random_double(&b));
    }
    // random_double is the same step scaled by 2^-31.
    uint64_t c = 7, d = 7;
    EXPECT_EQ(random_int(&c) / 2147483648.0, random_double(&d));
}

TEST(VectorMaxAbs, AnyLengthAndPosition) {
    EXPECT_EQ(0.0, vector_max_abs(0, nullptr));
    EXPECT_EQ(0.0, vector_max_abs(-3, nullptr));
    for (int n : {1, 7, 8, 9, 17, 64}) {
        for (int at = 0; at < n; at++) {
            std::vector<double> v(n);
            for (int i = 0; i < n; i++) v[i] = (i % 2 ? -1.0 : 1.0) * 0.5 * i / n;
            v[at] = -5.0;
            ASSERT_EQ(5.0, vector_max_abs(n, v.data())) << n << " " << at;
        }
    }
}

TEST(IntGcd, Table) {
    const struct {
        int32_t a, b, gcd;
    } cases[] = {
        {0, 7, 0},   {7, 0, 0},   {12, 18, 6}, {18, 12, 6},         {17, 5, 1},
        {2000000000, 12, 12},     {12, 2000000000, 12},             {-4, 6, 6},
        {6, -4, 6},  {1999999999, 3, 1},
    };
    for (const auto &c : cases) EXPECT_EQ(c.gcd, int_gcd(c.a, c.b)) << c.a << " " << c.b;
}

TEST(IntLcm, Table) {
    const struct {
        int32_t a, b, lcm;
    } cases[] = {
        {4, 6, 12}, {6, 4, 12}, {7, 1, 7}, {0, 5, 0}, {5, 0, 0}, {2000000000, 3, 2000000000},
        {100000, 99999, 2000000000},  // the product passes the cap
    };
    for (const auto &c : cases) EXPECT_EQ(c.lcm, int_lcm(c.a, c.b)) << c.a << " " << c.b;
}

TEST(DblGcd, Table) {
    const struct {
        double a, b, gcd;
    } cases[] = {
        {4, 6, 2},     {-4, 6, 2},  {0.5, 0.75, 0.25}, {1e-11, 3, 0}, {3, 1e100, 3},
        {1e100, 3, 3}, {1.5, 1.5, 1.5}, {1e-9 / 4, 1e-9 / 2, 0},
        {NAN, 2, 0},
    };
    for (const auto &c : cases) EXPECT_DOUBLE_EQ(c.gcd, dbl_gcd(c.a, c.b)) << c.a << " " << c.b;
}

TEST(DblVectorGcd, Table) {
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
        double g = dbl_vector_gcd(static_cast<int>(c.values.size()), c.values.data());
        EXPECT_NEAR(c.gcd, g, 1e-12) << testing::PrintToString(c.values);
    }
}

TEST(RationalApprox, Table) {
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
    EXPECT_TRUE(scaled_values_integral(3, v, 4));
    EXPECT_FALSE(scaled_values_integral(3, v, 2));
    EXPECT_DOUBLE_EQ(0.25, scaled_int_gcd(3, v, 4));
    const double with_zero[] = {2, 0.1};
    EXPECT_EQ(0.0, scaled_int_gcd(2, with_zero, 1));
}

TEST(GcdExcludingEach, Table) {
    const struct {
        std::vector<double> values;
        std::vector<double> expected;
    } cases[] = {
        {{4, 6, 8}, {2, 4, 2}},
        {{4, 0, 8}, {0, 4, 0}},
        {{4, 6.5}, {0, 0}},
        {{-9}, {-9}},
        {{-6, 9}, {9, 6}},
        {{3e9, 6}, {0, 0}},  // beyond the int range: no result
    };
    for (const auto &c : cases) {
        int n = static_cast<int>(c.values.size());
        std::vector<double> out(n, -1.0);
        ASSERT_EQ(0, gcd_excluding_each(nullptr, n, c.values.data(), out.data(), nullptr));
        EXPECT_EQ(c.expected, out) << testing::PrintToString(c.values);
    }
    EXPECT_EQ(0, gcd_excluding_each(nullptr, 0, nullptr, nullptr, nullptr));
}

TEST(GcdExcludingEach, MatchesDirectComputationAndChargesWork) {
    uint64_t state = 5;
    for (int n : {2, 3, 5, 8, 13, 33}) {
        std::vector<double> values(n);
        for (int i = 0; i < n; i++) values[i] = 6.0 * (1 + random_int(&state) % 40) * (i % 2 ? -1 : 1);
        std::vector<double> out(n);
        WorkCounter counter;
        work_counter_init(&counter, 0);
        work_counter_push_scale(&counter, 0.5, nullptr);
        ASSERT_EQ(0, gcd_excluding_each(nullptr, n, values.data(), out.data(), &counter));
        for (int i = 0; i < n; i++) {
            int32_t g = 0;
            for (int k = 0; k < n; k++)
                if (k != i) g = gcd_reference(g, static_cast<int32_t>(std::fabs(values[k])));
            EXPECT_EQ(g, out[i]) << "n = " << n << " i = " << i;
        }
        int leaves = 1;
        while (leaves < n) leaves *= 2;
        EXPECT_DOUBLE_EQ(8.0 * leaves * 0.5, counter.work);
    }
}

TEST(GcdExcludingEach, OutOfMemory) {
    EnvRecord env;
    env.get()->hooks.malloc_hook = [](size_t, void *) -> void * { return nullptr; };
    env.get()->hooks.free_hook = [](void *p, void *) { free(p); };
    const double values[] = {4, 6, 8};
    double out[3] = {-1, -1, -1};
    EXPECT_EQ(ERR_OUT_OF_MEMORY, gcd_excluding_each(env.get(), 3, values, out, nullptr));
}

// ---------------------------------------------------------------------------
// Minimum activities
// ---------------------------------------------------------------------------

TEST(RowMinActivity, SumsTheBestBoundOfEachTerm) {
    const int ind[] = {0, 1, 2};
    const double coef[] = {2, -3, 0.5};
    const double lb[] = {1, -1, -4};
    const double ub[] = {5, 2, 4};
    // min: 2*1 + (-3)*2 + 0.5*(-4) = -6; max: 2*5 - 3*(-1) + 0.5*4 = 15.
    WorkCounter counter;
    work_counter_init(&counter, 0);
    EXPECT_EQ(-6.0, row_min_activity(3, ind, coef, lb, ub, 1.0, &counter));
    EXPECT_EQ(9.0, counter.work);
    EXPECT_EQ(-15.0, row_min_activity(3, ind, coef, lb, ub, -1.0, nullptr));
    EXPECT_EQ(-6.0, row_min_activity_safe(3, ind, coef, lb, ub, 1.0, nullptr));
    int unbounded = -1;
    EXPECT_EQ(-6.0, row_min_activity_partial(3, ind, coef, lb, ub, 1.0, nullptr, &unbounded));
    EXPECT_EQ(0, unbounded);
}

TEST(RowMinActivity, UnboundedTerms) {
    const int ind[] = {0, 1, 2, 3};
    const double coef[] = {1, 2, -1, 0};
    const double lb[] = {0, -1e30, 0, 0};
    const double ub[] = {1, 1, 1e30, 1e30};
    WorkCounter counter;
    work_counter_init(&counter, 0);
    // The second term is the first unbounded one: 3 units for the term before it.
    EXPECT_EQ(-1e100, row_min_activity(4, ind, coef, lb, ub, 1.0, &counter));
    EXPECT_EQ(3.0, counter.work);
    EXPECT_EQ(-1e100, row_min_activity_safe(4, ind, coef, lb, ub, 1.0, nullptr));

    // A zero coefficient on a variable with an infinite upper bound counts as
    // unbounded too.
    int unbounded = 0;
    work_counter_init(&counter, 0);
    EXPECT_EQ(0.0, row_min_activity_partial(4, ind, coef, lb, ub, 1.0, &counter, &unbounded));
    EXPECT_EQ(3, unbounded);
    EXPECT_EQ(12.0, counter.work);
    EXPECT_EQ(0.0, row_min_activity_partial_safe(4, ind, coef, lb, ub, 1.0, nullptr, &unbounded));
    EXPECT_EQ(3, unbounded);
    const int only_zero[] = {3};
    const double zero[] = {0};
    EXPECT_EQ(-1e100, row_min_activity(1, only_zero, zero, lb, ub, 1.0, nullptr));
}

TEST(RowMinActivity, SafeSumNeverExceedsTheExactSum) {
    const int ind[] = {0, 1};
    const double coef[] = {1, 1};
    const double lb_simple[] = {0.1, 0.2};
    const double ub_simple[] = {1, 1};
    long double exact = static_cast<long double>(0.1) + static_cast<long double>(0.2);
    double plain = row_min_activity(2, ind, coef, lb_simple, ub_simple, 1.0, nullptr);
    double safe = row_min_activity_safe(2, ind, coef, lb_simple, ub_simple, 1.0, nullptr);
    EXPECT_GT(static_cast<long double>(plain), exact);
    EXPECT_LE(static_cast<long double>(safe), exact);

    // Pairs whose exponents lie close enough for long double to hold the
    // exact sum.
    uint64_t state = 11;
    for (int i = 0; i < 20000; i++) {
        double lb[2], ub[2] = {1e30, 1e30};
        for (double &x : lb) {
            x = (0.001 + random_double(&state)) * (random_int(&state) % 2 ? 1 : -1);
        }
        long double sum = static_cast<long double>(lb[0]) + static_cast<long double>(lb[1]);
        double s = row_min_activity_safe(2, ind, coef, lb, ub, 1.0, nullptr);
        ASSERT_LE(static_cast<long double>(s), sum) << lb[0] << " + " << lb[1];
        ASSERT_NEAR(static_cast<double>(sum), s, 4e-15);
    }
}

TEST(TermMinActivity, Table) {
    const double lb[] = {-2, -1e30};
    const double ub[] = {3, 1e30};
    EXPECT_EQ(-4.0, term_min_activity(0, 2, lb, ub, 1e30));
    EXPECT_EQ(-6.0, term_min_activity(0, -2, lb, ub, 1e30));
    EXPECT_EQ(-1e100, term_min_activity(1, 2, lb, ub, 1e30));
    EXPECT_EQ(-1e100, term_min_activity(1, -2, lb, ub, 1e30));
    EXPECT_EQ(-1e100, term_min_activity(0, 2, lb, ub, 2));  // the threshold is the argument
}

TEST(SquareMinActivity, Table) {
    const struct {
        double c, l, u, expected;
    } cases[] = {
        {1, -2, 3, 0},        {-1, -2, 3, -9},      {-1, -4, 3, -16},  {2, 1, 3, 2},
        {2, -3, -1, 2},       {1, -1e30, 1e30, 0},  {-1, 0, 1e30, -1e100},
        {-1, -1e30, 0, -1e100},                     {-1, 0, 1e11, -1e100},  // below -1e20
        {3, 2, 1, 12},  // an upper bound below the lower one is raised to it
    };
    for (const auto &c : cases) {
        const double lb[] = {c.l}, ub[] = {c.u};
        EXPECT_EQ(c.expected, square_min_activity(0, c.c, lb, ub, 1e30))
            << c.c << " [" << c.l << ", " << c.u << "]";
    }
}

TEST(BilinearMinActivity, CornersAndUnboundedBoxes) {
    const double lb[] = {-1, -3};
    const double ub[] = {2, 4};
    EXPECT_EQ(-6.0, bilinear_min_activity(0, 1, 1, lb, ub, 1e30));
    EXPECT_EQ(-8.0, bilinear_min_activity(0, 1, -1, lb, ub, 1e30));
    EXPECT_EQ(-6.0, qterm_min_activity(0, 1, 1, lb, ub, 1e30));
    EXPECT_EQ(0.0, qterm_min_activity(0, 0, 1, lb, ub, 1e30));  // the square case

    // Finite boxes: the minimum over the four corners.
    uint64_t state = 3;
    for (int t = 0; t < 5000; t++) {
        double box_lb[2], box_ub[2];
        for (int k = 0; k < 2; k++) {
            double a = 20 * random_double(&state) - 10, b = 20 * random_double(&state) - 10;
            box_lb[k] = a < b ? a : b;
            box_ub[k] = a < b ? b : a;
        }
        double c = 6 * random_double(&state) - 3;
        double best = INFINITY;
        for (double x : {box_lb[0], box_ub[0]})
            for (double y : {box_lb[1], box_ub[1]}) best = std::fmin(best, c * x * y);
        ASSERT_NEAR(best, bilinear_min_activity(0, 1, c, box_lb, box_ub, 1e30), 1e-12);
    }

    const struct {
        double c, li, ui, lj, uj;
        bool unbounded;
    } cases[] = {
        {1, 0, 1, -1e30, 0, true},    {1, 0, 0, -1e30, 0, false},
        {1, -1, 0, 0, 1e30, true},    {1, 0, 1, 0, 1e30, false},
        {1, -1e30, 0, 0, 1, true},    {1, 1, 1e30, -1, 0, true},
        {-1, 0, 1, 0, 1e30, true},    {-1, 0, 1, -1e30, 0, false},
        {1, 0, 1e11, -1e10, 0, true},  // finite but below -1e20
    };
    for (const auto &c : cases) {
        const double l[] = {c.li, c.lj}, u[] = {c.ui, c.uj};
        double r = bilinear_min_activity(0, 1, c.c, l, u, 1e30);
        EXPECT_EQ(c.unbounded, r == -1e100) << c.c << " [" << c.li << "," << c.ui << "] x ["
                                            << c.lj << "," << c.uj << "] -> " << r;
    }
}

TEST(QrowMinActivity, LinearAndQuadraticTerms) {
    const double lb[] = {-1, 0, 2};
    const double ub[] = {2, 3, 1e30};
    const int lin[] = {0, 1};
    const double lin_coef[] = {1, -2};
    const int qi[] = {0, 0};
    const int qj[] = {0, 1};
    const double qc[] = {1, 1};
    // linear: -1 - 6 = -7; x0^2 >= 0; x0*x1 >= -3.
    WorkCounter counter;
    work_counter_init(&counter, 0);
    EXPECT_EQ(-10.0, qrow_min_activity(2, qi, qj, qc, 2, lin, lin_coef, lb, ub, 1.0, &counter));
    EXPECT_EQ(2 * 3 + 2 * 7, counter.work);

    // x0 * x2 is unbounded below (x2 has no upper bound and x0 can be negative).
    const int qj_unb[] = {0, 2};
    work_counter_init(&counter, 0);
    EXPECT_EQ(-1e100, qrow_min_activity(2, qi, qj_unb, qc, 2, lin, lin_coef, lb, ub, 1.0, &counter));
    EXPECT_EQ(2 * 3 + 1 * 7, counter.work);
    int unbounded = 0;
    EXPECT_EQ(-7.0, qrow_min_activity_partial(2, qi, qj_unb, qc, 2, lin, lin_coef, lb, ub, 1.0,
                                              nullptr, &unbounded));
    EXPECT_EQ(1, unbounded);

    // An unbounded linear term stops before the quadratic terms.
    const int lin_unb[] = {2};
    const double minus_one[] = {-1};
    work_counter_init(&counter, 0);
    EXPECT_EQ(-1e100, qrow_min_activity(2, qi, qj, qc, 1, lin_unb, minus_one, lb, ub, 1.0, &counter));
    EXPECT_EQ(0.0, counter.work);
    EXPECT_EQ(-3.0, qrow_min_activity_partial(2, qi, qj, qc, 1, lin_unb, minus_one, lb, ub, 1.0,
                                              nullptr, &unbounded));
    EXPECT_EQ(1, unbounded);

    // scale -1 bounds the maximum: x0^2 + x0*x1 is at most 4 + 6.
    EXPECT_EQ(-10.0, qrow_min_activity(2, qi, qj, qc, 0, nullptr, nullptr, lb, ub, -1.0, nullptr));
}

TEST(SosSatisfiedByBounds, Table) {
    EnvRecord env;
    env.get()->pv.IntFeasTol = 1e-5;
    const int members[] = {4, 3, 2, 1, 0};
    const struct {
        int type;
        std::vector<double> lb, ub;  // by variable index 0..4
        int satisfied;
    } cases[] = {
        // SOS2: free members at positions 2 and 3 (variables 2 and 1) are adjacent.
        {2, {0, 0, 0, 0, 0}, {0, 1, 1, 0, 0}, 1},
        // positions 2 and 4 (variables 2 and 0) are not.
        {2, {0, 0, 0, 0, 0}, {1, 0, 1, 0, 0}, 0},
        {2, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, 1},
        {2, {0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, 1},
        {1, {0, 0, 0, 0, 0}, {0, 0, 1, 0, 0}, 1},
        {1, {0, 0, 0, 0, 0}, {0, 1, 1, 0, 0}, 0},
        {1, {0, 0, 0, 0, 0}, {0, 5e-6, 1, 0, 0}, 1},   // within the tolerance
        {1, {0, -1, 0, 0, 0}, {0, 0, 1, 0, 0}, 0},     // free below zero
        {3, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.satisfied,
                  sos_satisfied_by_bounds(env.get(), c.type, 5, members, c.lb.data(), c.ub.data()))
            << "type " << c.type << " ub " << testing::PrintToString(c.ub);
    }
}
