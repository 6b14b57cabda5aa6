// The work limit of a stage of the MIP symmetry detection: the limits of
// the automatic modes for known inputs, an explicit mode left alone, the
// main model's head start over a sub-MIP, and a stage whose estimate
// exceeds its limit expiring at once.
#include <gtest/gtest.h>

#include <cstdint>

#include "mip/search/mip_search.h"
#include "mip/symmetry/symmetry_work_limit.h"
#include "root_fixture.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

class SymmetryWorkLimit : public QuietEnvTest {
  protected:
    SymmetryWorkLimit() : QuietEnvTest(1) {}
};

struct LimitCase {
    int reduced, binary;
    int32_t a, b, c, d;
    double e;
    int32_t mode;
    double expected;
};

TEST_F(SymmetryWorkLimit, AutomaticModesScaleTheBaseByTheDetectionsProgress) {
    RootSearch rs(env, small_binary_model());
    ASSERT_NE(rs.search(), nullptr);
    MipSearch *search = rs.search();
    // 1e8 of search work: the work term (2.1e7, reduced 3e6) is far above
    // the size term of this small model.
    search->timing.timer_total = 1e8;
    const LimitCase cases[] = {
        // First stage: the factor is capped at 10.
        {0, 0, 1, 1, 1, 0, 0.0, -1, 10 * 2.1e7 + 1e8},
        // Counts of 10: factor 12^3 / 10^3, doubled by d > 0.
        {0, 0, 10, 10, 10, 0, 0.0, -1, 1.728 * 2.1e7 + 1e8},
        {0, 0, 10, 10, 10, 3, 0.0, -1, 3.456 * 2.1e7 + 1e8},
        // All binary: ten times the factor, capped again.
        {0, 1, 10, 10, 10, 0, 0.0, -1, 10 * 2.1e7 + 1e8},
        // The reduced budget ignores the binary factor.
        {1, 1, 10, 10, 10, 0, 0.0, -1, 1.728 * 3e6 + 1e8},
        // The stage's estimate is taken off; mode -2 gives ten times more.
        {0, 0, 10, 10, 10, 0, 1e7, -1, 1.728 * 2.1e7 + 1e8 - 1e7},
        {0, 0, 10, 10, 10, 0, 1e7, -2, (1.728 * 2.1e7 + 1e8) * 10 - 1e7},
    };
    for (const LimitCase &k : cases) {
        SCOPED_TRACE(::testing::Message() << "reduced " << k.reduced << " binary " << k.binary
                                          << " a " << k.a << " d " << k.d << " mode " << k.mode);
        search->settings.strategy.symmetry = k.mode;
        Timer timer;
        timer_init(&timer, 0);
        symm_detection_set_limit(rs.search_env(), search, k.reduced, k.binary, k.a, k.b, k.c,
                                 k.d, k.e, &timer);
        EXPECT_NEAR(timer.limit, k.expected, 1e-9 * k.expected);
    }
}

TEST_F(SymmetryWorkLimit, ExplicitModesKeepTheTimersLimit) {
    RootSearch rs(env, small_binary_model());
    ASSERT_NE(rs.search(), nullptr);
    for (int32_t mode : {0, 1, 2}) {
        rs.search()->settings.strategy.symmetry = mode;
        Timer timer;
        timer_init(&timer, 0);
        timer_set_limit(&timer, 123.0);
        symm_detection_set_limit(rs.search_env(), rs.search(), 0, 0, 1, 1, 1, 0, 0.0, &timer);
        EXPECT_EQ(timer.limit, 123.0) << "mode " << mode;
    }
}

TEST_F(SymmetryWorkLimit, MainModelGetsMoreThanASubMipAndAnOverrunExpiresAtOnce) {
    RootSearch rs(env, small_binary_model());
    ASSERT_NE(rs.search(), nullptr);
    MipSearch *search = rs.search();
    Env *senv = rs.search_env();
    search->settings.strategy.symmetry = -1;
    const int32_t level = senv->context.sub_solve_level;
    Timer main_timer, sub_timer;
    timer_init(&main_timer, 0);
    timer_init(&sub_timer, 0);
    senv->context.sub_solve_level = 0;
    symm_detection_set_limit(senv, search, 0, 0, 2, 3, 4, 1, 0.0, &main_timer);
    senv->context.sub_solve_level = 1;
    symm_detection_set_limit(senv, search, 0, 0, 2, 3, 4, 1, 0.0, &sub_timer);
    senv->context.sub_solve_level = 0;
    EXPECT_NEAR(main_timer.limit - sub_timer.limit, 1e8, 1e-6);
    EXPECT_GT(sub_timer.limit, 0.0);

    // An estimate above the limit, and one equal to it: expired before any
    // work is done, not unlimited.
    WorkCounter counter;
    work_counter_init(&counter, 0);
    for (double e : {main_timer.limit + 1.0, main_timer.limit}) {
        Timer timer;
        timer_init_start(&timer, &counter, 0);
        symm_detection_set_limit(senv, search, 0, 0, 2, 3, 4, 1, e, &timer);
        EXPECT_LT(timer.limit, 0.0);
        EXPECT_NE(timer_limit_reached(&timer, &counter), 0);
    }
    senv->context.sub_solve_level = level;
}

}  // namespace
