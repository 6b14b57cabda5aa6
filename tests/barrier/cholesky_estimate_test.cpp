// The factor's memory and time estimate: the memory figure against the
// bytes a real factor of the normal matrix holds, growing with the model;
// no measurement (and no allocation) for small factorizations, a null time
// output or a device; a held clock, whose spans count as the 1e-4 s floor,
// giving the formula's value with finite rates; -1 outputs on failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "barrier/barrier_work.h"
#include "barrier/cholesky_estimate.h"
#include "barrier/cholesky_factor.h"
#include "factor_test_env.h"
#include "model/model.h"
#include "normal_test_problem.h"
#include "runtime/errors.h"
#include "runtime/threads.h"
#include "runtime/work.h"
#include "barrier_work_builder.h"

namespace {

using factor_test::HookedEnv;
using namespace normal_test;

// Bytes that the factor of pr holds once built, without the per-thread
// scratch, and the estimate's memory figure for it.
void factor_bytes(const Problem &pr, long long *real, double *memory) {
    HookedEnv h;
    const long long before = h.bytes();
    Built b;
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(build(h.model(), pr, 21, false, &b, &f), 0);
    cholesky_thread_work_release(h.env(), f);
    *real = h.bytes() - before;
    double seconds = -2.0;
    ASSERT_EQ(cholesky_resource_estimate(h.model(), barrier_test::normal_view(h.model(), &b.bw), f, memory, &seconds), 0);
    EXPECT_GE(seconds, 0.0);
    EXPECT_TRUE(std::isfinite(seconds));
    cholesky_factor_free(h.env(), f);
    h.model()->data = nullptr;
}

// The memory figure covers what a factor really allocates and grows with
// the model; once the fill of L dominates (the largest model) it is close
// to the real figure, its allowance per row and column (the barrier's own
// vectors) aside.
TEST(ResourceEstimate, MemoryAgainstTheRealFactor) {
    double last = 0.0;
    for (int32_t m : {100, 200, 400, 800}) {
        SCOPED_TRACE("rows " + std::to_string(m));
        long long real = 0;
        double memory = 0.0;
        ASSERT_NO_FATAL_FAILURE(factor_bytes(random_problem(m, 5 * m / 2, 3), &real, &memory));
        EXPECT_GE(memory, double(real));
        if (m == 800) {
            EXPECT_LE(memory, 1.5 * double(real));
        }
        EXPECT_GT(memory, last);
        last = memory;
    }
}

// A record holding only the counts the estimate reads.
struct Counts {
    CholeskyFactor f{};
    BarrierWork bw{};
    Counts(double ops, double formation, double dense) {
        f.nnz = 1000;
        f.index_len = 300;
        f.ops = ops;
        f.formation_ops = formation;
        f.dense_ops = dense;
        f.group_share = 0.25;
        bw.rows = bw.rows_normal = 50;
        bw.cols = 70;
    }
};

// The measurement runs only past 1e8 combined operations, with a time
// output and off a device; otherwise the time is 0 and nothing is
// allocated, even with every allocation failing.
TEST(ResourceEstimate, SmallOrUnaskedTimeNeedsNoMeasurement) {
    struct Case {
        const char *name;
        double ops, formation, dense;
        bool ask_time, device, measures;
    };
    const Case cases[] = {
        {"ops at the threshold", 1e8, 0, 0, true, false, false},
        {"formation at the threshold", 0, 5e6, 5e6, true, false, false},
        {"ops past the threshold", 1e8 + 1, 0, 0, true, false, true},
        {"dense updates past the threshold", 0, 0, 1e7 + 1, true, false, true},
        {"no time output", 1e12, 1e9, 0, false, false, false},
        {"on a device", 1e12, 1e9, 0, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HookedEnv h;
        Counts k(c.ops, c.formation, c.dense);
        k.bw.dev.gpu = c.device ? 1 : 0;
        const long live = h.live();
        h.fail_after(0);
        double memory = -2.0, seconds = -2.0;
        const int rc = cholesky_resource_estimate(h.model(), barrier_test::normal_view(h.model(), &k.bw), &k.f, &memory, c.ask_time ? &seconds : nullptr);
        h.never_fail();
        EXPECT_EQ(h.live(), live);
        if (c.measures) {
            // The measurement's buffers could not be allocated.
            EXPECT_EQ(rc, ERR_OUT_OF_MEMORY);
            EXPECT_EQ(memory, -1.0);
            EXPECT_EQ(seconds, -1.0);
            continue;
        }
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(memory, 8.0 * 1000 + 4.0 * 300 + 400.0 * 120);
        EXPECT_EQ(seconds, c.ask_time ? 0.0 : -2.0);
    }
}

// A clock that does not move (held): every span counts as 1e-4 s, so the
// rates are those of 100 products and of one round of indexed additions in
// 1e-4 s, and the estimate is finite and exactly the formula's value.
TEST(ResourceEstimate, HeldClockGivesFiniteRates) {
    HookedEnv h;
    const long live = h.live();
    Counts k(5e11, 2e9, 3e8);
    wall_clock_hold(5e6);
    double memory = 0.0, seconds = 0.0;
    const int rc = cholesky_resource_estimate(h.model(), barrier_test::normal_view(h.model(), &k.bw), &k.f, &memory, &seconds);
    wall_clock_hold(0.0);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(h.live(), live);
    const double g = 2.0 * 100 * 11059200.0 / 1e-4, s = 27648000.0 / 1e-4;
    const double t = std::max(1, std::min(env_core_count(h.env()), get_thread_count(h.env())));
    const CholeskyFactor &f = k.f;
    const double want = (4.0 * f.nnz + f.dense_ops) / s +
                        (f.formation_ops * f.group_share / g + std::pow(t, 0.2) * f.ops / g + 10.0 * f.nnz / s +
                         (1 - f.group_share) * f.formation_ops / s) /
                            t +
                        120.0 * 50 / s;
    EXPECT_TRUE(std::isfinite(seconds));
    EXPECT_NEAR(seconds, want, 1e-12 * want);
    // More work of any kind, a longer estimate.
    const double base = seconds;
    for (int kind = 0; kind < 4; kind++) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        Counts more = k;
        if (kind == 0) more.f.ops *= 2;
        if (kind == 1) more.f.formation_ops *= 2;
        if (kind == 2) more.f.dense_ops *= 2;
        if (kind == 3) more.bw.cols *= 2;
        wall_clock_hold(5e6);
        ASSERT_EQ(cholesky_resource_estimate(h.model(), barrier_test::normal_view(h.model(), &more.bw), &more.f, nullptr, &seconds), 0);
        wall_clock_hold(0.0);
        EXPECT_GT(seconds, base);
    }
}

// On the real clock the measured estimate is a positive, finite time.
TEST(ResourceEstimate, MeasuredTimeIsPositive) {
    HookedEnv h;
    Counts k(2e9, 1e8, 0);
    double seconds = -2.0;
    ASSERT_EQ(cholesky_resource_estimate(h.model(), barrier_test::normal_view(h.model(), &k.bw), &k.f, nullptr, &seconds), 0);
    EXPECT_GT(seconds, 0.0);
    EXPECT_TRUE(std::isfinite(seconds));
}

// Failures: each buffer of the measurement in turn, and missing records;
// both outputs -1, nothing leaked.
TEST(ResourceEstimate, FailuresWriteMinusOne) {
    Counts k(2e9, 1e8, 0);
    for (long budget = 0;; budget++) {
        HookedEnv h;
        const long live = h.live();
        h.fail_after(budget);
        double memory = -2.0, seconds = -2.0;
        const int rc = cholesky_resource_estimate(h.model(), barrier_test::normal_view(h.model(), &k.bw), &k.f, &memory, &seconds);
        h.never_fail();
        EXPECT_EQ(h.live(), live);
        if (rc == 0) {
            EXPECT_GT(memory, 0.0);
            EXPECT_GT(seconds, 0.0);
            break;
        }
        ASSERT_EQ(rc, ERR_OUT_OF_MEMORY) << "budget " << budget;
        EXPECT_EQ(memory, -1.0);
        EXPECT_EQ(seconds, -1.0);
    }
    HookedEnv h;
    double memory = -2.0, seconds = -2.0;
    EXPECT_EQ(cholesky_resource_estimate(h.model(), nullptr, &k.f, &memory, &seconds), ERR_NULL_ARGUMENT);
    EXPECT_EQ(memory, -1.0);
    EXPECT_EQ(seconds, -1.0);
    memory = seconds = -2.0;
    EXPECT_EQ(cholesky_resource_estimate(h.model(), barrier_test::normal_view(h.model(), &k.bw), nullptr, &memory, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(memory, -1.0);
    EXPECT_EQ(seconds, -2.0);
}

}  // namespace
