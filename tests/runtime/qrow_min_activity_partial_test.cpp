// The finite part of the least activity of a quadratic row: the bounded
// terms' minima summed downward, the unbounded terms counted by the
// caller's infinity (and a product term also when its minimum falls to
// -1e20 or below).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "runtime/term_activity.h"
#include "runtime/work.h"

namespace {

struct Case {
    const char *name;
    std::vector<int32_t> q1, q2;
    std::vector<double> qv;
    std::vector<int32_t> lin;
    std::vector<double> lv;
    std::vector<double> lb, ub;
    double scale, infinity;
    double want;
    int32_t want_unbounded;
};

TEST(QrowMinActivityPartial, SumsBoundedTermsAndCountsTheOthers) {
    const Case cases[] = {
        // x^2 + 2 x y - 3 z over x in [1, 2], y in [-1, 3], z in [0, 4]:
        // 1 + (-4) + (-12).
        {"all bounded", {0, 0}, {0, 1}, {1, 2}, {2}, {-3}, {1, -1, 0}, {2, 3, 4}, 1, 1e30, -15, 0},
        // The negated row: -x^2 - 2 x y + 3 z, minima -4, -12 and 0.
        {"negated", {0, 0}, {0, 1}, {1, 2}, {2}, {-3}, {1, -1, 0}, {2, 3, 4}, -1, 1e30, -16, 0},
        // z free: its term is counted, the others summed.
        {"free linear column", {0}, {1}, {1}, {2}, {1}, {0, 0, -1e30}, {1, 1, 1e30}, 1, 1e30, 0,
         1},
        // -x^2 with x unbounded above, and x y with y free: two counted.
        {"unbounded products", {0, 0}, {0, 1}, {-1, 1}, {2}, {1}, {0, -1e30, 2}, {1e30, 1e30, 3},
         1, 1e30, 2, 2},
        // A product term whose minimum is -1e21 counts as unbounded.
        {"product at -1e21", {0}, {1}, {1}, {}, {}, {-1e11, 0}, {0, 1e10}, 1, 1e30, 0, 1},
        // With inf 1e20 the lower bound -5e25 is missing; with 1e30 it is a
        // value.
        {"caller's infinity, missing", {}, {}, {}, {0, 1}, {1, 1}, {-5e25, 2}, {0, 3}, 1, 1e20, 2,
         1},
        {"caller's infinity, a value", {}, {}, {}, {0, 1}, {1, 1}, {-5e25, 2}, {0, 3}, 1, 1e30,
         -5e25 + 2, 0},
        {"empty row", {}, {}, {}, {}, {}, {0}, {1}, 1, 1e30, 0, 0},
    };
    for (const Case &c : cases) {
        WorkCounter counter{};
        work_counter_init(&counter, 0);
        int32_t unbounded = -1;
        const double got = qrow_min_activity_partial(
            int32_t(c.qv.size()), c.q1.data(), c.q2.data(), c.qv.data(), int32_t(c.lv.size()),
            c.lin.data(), c.lv.data(), c.lb.data(), c.ub.data(), c.scale, c.infinity, &unbounded,
            &counter);
        EXPECT_EQ(unbounded, c.want_unbounded) << c.name;
        EXPECT_NEAR(got, c.want, 1e-12 * std::max(1.0, std::abs(c.want))) << c.name;
        EXPECT_LE(got, c.want) << c.name;
    }
}

TEST(QrowMinActivityPartial, InexactSumsRoundDownward) {
    // 0.1 + 0.2 is inexact in binary: the sum must not exceed the exact
    // value, and so must be below the nearest double to it.
    const int32_t lin[] = {0, 1};
    const double lv[] = {1, 1};
    const double lb[] = {0.1, 0.2}, ub[] = {1, 1};
    int32_t unbounded = -1;
    const double got = qrow_min_activity_partial(0, nullptr, nullptr, nullptr, 2, lin, lv, lb, ub,
                                                 1.0, 1e30, &unbounded, nullptr);
    EXPECT_EQ(unbounded, 0);
    EXPECT_LT(got, 0.1 + 0.2);
    EXPECT_NEAR(got, 0.3, 1e-15);
}

}  // namespace
