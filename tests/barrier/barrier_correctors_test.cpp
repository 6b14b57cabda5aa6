// The corrector count and trial weights adapted to the cost of the later
// correctors and the recent steps; the restart test (a more shifted start
// after zero or stagnating short steps, the switch to the homogeneous form
// when the iterate grows without progress); what a restart changes, the
// count of complementary pairs among it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "barrier/barrier_correctors.h"
#include "barrier/barrier_work.h"
#include "barrier_test_models_term.h"
#include "factor_test_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

using factor_test::HookedEnv;
using term_test::HandWork;

// ---- corrector adaptation --------------------------------------------------

struct AdaptCase {
    const char *name;
    int32_t cols;
    int32_t correctors;
    int32_t iter;
    double step;   // each of the three step-length products
    double later;  // work of the later correctors
    double rest;   // work of factorization, predictor, first corrector and step
    int32_t expected;
    int32_t trials;
};

class AdaptCorrectors : public ::testing::TestWithParam<AdaptCase> {};

TEST_P(AdaptCorrectors, CountAndTrials) {
    const AdaptCase &c = GetParam();
    HookedEnv h;
    HandWork w(h.model(), 4);
    w->cols = c.cols;
    w->settings.correctors = c.correctors;
    w->iter = c.iter;
    w->step.hist[0] = w->step.hist[1] = w->step.hist[2] = c.step;
    // The rest spread over the four timers it stands for.
    for (int t : {BARRIER_TIMER_NUMERIC, BARRIER_TIMER_PREDICTOR, BARRIER_TIMER_CORRECTOR1,
                  BARRIER_TIMER_STEP})
        w->run.timers[t].value = 0.25 * c.rest;
    w->run.timers[BARRIER_TIMER_CORRECTORS].value = c.later;
    WorkCounter counter{};
    EXPECT_EQ(barrier_adapt_correctors(w.get(), &counter), c.trials);
    EXPECT_EQ(w->settings.correctors, c.expected);
    EXPECT_EQ(w->settings.weight_trials, c.trials);
}

// The cap is 1 below 10^5 columns, 3 at 10^5 and 4 at 10^6.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdaptCorrectors,
    ::testing::Values(
        AdaptCase{"CheapCorrectorsAddOne", 100, 1, 5, 0.5, 1.0, 10.0, 2, 3},
        AdaptCase{"UpToTwenty", 100000, 19, 5, 0.5, 1.0, 10.0, 20, 10},
        AdaptCase{"NeverPastTwenty", 100000, 20, 5, 0.5, 1.0, 10.0, 20, 10},
        AdaptCase{"ShortStepsBelowTheCap", 1000000, 2, 5, 0.05, 4.0, 10.0, 3, 4},
        AdaptCase{"ShortStepsAtTheCap", 1000000, 4, 5, 0.05, 4.0, 10.0, 4, 5},
        AdaptCase{"ExpensiveAboveTheCap", 1000000, 6, 5, 0.05, 5.0, 10.0, 5, 6},
        AdaptCase{"ExpensiveWithLongSteps", 100, 3, 5, 0.5, 5.0, 10.0, 2, 3},
        AdaptCase{"NeverBelowOne", 100, 1, 5, 0.5, 5.0, 10.0, 1, 3},
        AdaptCase{"SingleColumn", 1, 1, 5, 0.01, 4.0, 10.0, 1, 3},
        // Before iteration 3 the steps count as long.
        AdaptCase{"EarlyStepsCountAsLong", 1000000, 2, 2, 0.01, 4.0, 10.0, 1, 3},
        AdaptCase{"ShortStepsFromIterationThree", 1000000, 2, 3, 0.01, 4.0, 10.0, 3, 4},
        // Trials: correctors + 1, at least 3; 10 from nine correctors on.
        AdaptCase{"EightCorrectorsNineTrials", 100, 7, 5, 0.5, 1.0, 10.0, 8, 9},
        AdaptCase{"NineCorrectorsTenTrials", 100, 8, 5, 0.5, 1.0, 10.0, 9, 10}),
    [](const ::testing::TestParamInfo<AdaptCase> &info) { return std::string(info.param.name); });

// A large model whose later correctors stay cheap climbs to 20 correctors
// and stays there.
TEST(AdaptCorrectorsRun, CheapCorrectorsClimbToTwenty) {
    HookedEnv h;
    HandWork w(h.model(), 4);
    w->cols = 100000;
    w->settings.correctors = 1;
    w->iter = 10;
    w->step.hist[0] = w->step.hist[1] = w->step.hist[2] = 0.9;
    w->run.timers[BARRIER_TIMER_NUMERIC].value = 100.0;
    WorkCounter counter{};
    int32_t last = w->settings.correctors;
    for (int i = 0; i < 30; i++) {
        w->run.timers[BARRIER_TIMER_CORRECTORS].value = 0.2 * 100.0;
        barrier_adapt_correctors(w.get(), &counter);
        EXPECT_GE(w->settings.correctors, last);
        last = w->settings.correctors;
    }
    EXPECT_EQ(w->settings.correctors, 20);
    EXPECT_EQ(w->settings.weight_trials, 10);
}

// A running timer counts the work done since it started, read on the
// counter.
TEST(AdaptCorrectorsRun, RunningTimerCountsOnTheCounter) {
    HookedEnv h;
    HandWork w(h.model(), 4);
    w->cols = 100;
    w->settings.correctors = 3;
    w->iter = 5;
    w->step.hist[0] = w->step.hist[1] = w->step.hist[2] = 0.5;
    WorkCounter counter{};
    timer_start(&w->run.timers[BARRIER_TIMER_NUMERIC], &counter);
    counter.work += 90.0;
    timer_stop(&w->run.timers[BARRIER_TIMER_NUMERIC], &counter);
    timer_start(&w->run.timers[BARRIER_TIMER_CORRECTORS], &counter);
    counter.work += 10.0;
    barrier_adapt_correctors(w.get(), &counter);  // later correctors 11 of 91
    EXPECT_EQ(w->settings.correctors, 4);
    counter.work += 50.0;
    barrier_adapt_correctors(w.get(), &counter);  // 61 of 91
    EXPECT_EQ(w->settings.correctors, 3);
}

// ---- the restart test --------------------------------------------------------

// Iteration 12 of a healthy run: residuals and mu_tau halve every
// iteration, steps of 0.5, complementarity 5e-3 relative to the objective,
// no cones, bar_safe 0, accurate directions, moderate norms.
void healthy(HandWork &w) {
    const int32_t k = 12;
    for (int32_t j = 0; j <= k; j++) {
        const double f = std::pow(0.5, j);
        w.entry(j, f, f, f, f);
    }
    w.current(k, std::pow(0.5, k), std::pow(0.5, k), 1e-3);
    w->lp.comp_pairs = 10;
    w->objective.pobj_int = 1.0;
    w->res.pinf_max = w->res.dinf_max = 1e-3;
    w->tol.pfeas10 = w->tol.dfeas10 = 1e-7;
    w->run.restart_iter = 0;
    w->step.hist[0] = w->step.hist[1] = w->step.hist[2] = 0.5;
    w->settings.bar_safe = 0.0;
    w->cones = 0;
    w->dir_res_rows[0] = w->dir_res_cols[0] = 1e-5;
    w->settings.homogeneous = 0;
    w->norms.x_norm2 = w->norms.y_norm2 = 1.0;
    w->norms.b_norm_max = w->norms.c_norm_max = 1.0;
}

// mu_tau no longer falls over the last three iterations.
void stagnate(BarrierWork *w) {
    for (int32_t j = w->iter - 3; j <= w->iter; j++) w->hist.mu[j] = 1e-3;
}

void short_steps(BarrierWork *w) { w->step.hist[0] = w->step.hist[1] = w->step.hist[2] = 1e-4; }

void zero_steps(BarrierWork *w) { w->step.hist[0] = w->step.hist[1] = 0.0; }

// Residuals that have not fallen by a tenth over two iterations.
void flat_residuals(BarrierWork *w) {
    for (int32_t j = 0; j <= w->iter; j++) w->hist.pres[j] = w->hist.dres[j] = 1.0;
}

struct RestartCase {
    const char *name;
    void (*set)(BarrierWork *w, Env *env);
    int expected;
};

class RestartCheck : public ::testing::TestWithParam<RestartCase> {};

TEST_P(RestartCheck, Kind) {
    const RestartCase &c = GetParam();
    HookedEnv h;
    HandWork w(h.model(), 16);
    healthy(w);
    c.set(w.get(), h.env());
    int kind = -1;
    barrier_restart_check(h.model(), w.get(), &kind);
    EXPECT_EQ(kind, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestartCheck,
    ::testing::Values(
        RestartCase{"Healthy", [](BarrierWork *, Env *) {}, 0},
        // Two zero steps, complementarity still above 1e-4.
        RestartCase{"TwoZeroSteps", [](BarrierWork *w, Env *) { zero_steps(w); }, 1},
        RestartCase{"TwoZeroStepsAfterARestart",
                    [](BarrierWork *w, Env *) {
                        zero_steps(w);
                        w->run.restart_iter = 5;
                    },
                    0},
        RestartCase{"TwoZeroStepsComplementarityGone",
                    [](BarrierWork *w, Env *) {
                        zero_steps(w);
                        w->res.mu = 1e-5;
                    },
                    0},
        // Near feasibility the complementarity counts a tenth.
        RestartCase{"TwoZeroStepsNearFeasible",
                    [](BarrierWork *w, Env *) {
                        zero_steps(w);
                        w->res.mu = 1e-4;  // 5e-4 relative, 5e-5 once scaled
                        w->res.pinf_max = w->res.dinf_max = 1e-8;
                    },
                    0},
        RestartCase{"TwoZeroStepsFeasibleEnoughNotToScale",
                    [](BarrierWork *w, Env *) {
                        zero_steps(w);
                        w->res.mu = 1e-4;
                        w->res.pinf_max = 1e-8;
                    },
                    1},
        RestartCase{"TinyStepsAreNotZero",
                    [](BarrierWork *w, Env *) {
                        w->step.hist[0] = 1e-300;
                        w->step.hist[1] = 0.0;
                    },
                    0},
        // Three short steps with mu_tau stagnating and accurate directions.
        RestartCase{"ShortStepsStagnating",
                    [](BarrierWork *w, Env *) {
                        short_steps(w);
                        stagnate(w);
                    },
                    1},
        RestartCase{"ShortStepsWhileMuFalls", [](BarrierWork *w, Env *) { short_steps(w); }, 0},
        RestartCase{"ShortStepsWithCones",
                    [](BarrierWork *w, Env *) {
                        short_steps(w);
                        stagnate(w);
                        w->cones = 1;
                    },
                    0},
        RestartCase{"ZeroStepsWithCones",
                    [](BarrierWork *w, Env *) {
                        zero_steps(w);
                        w->cones = 1;
                    },
                    1},
        RestartCase{"ShortStepsWithBarSafe",
                    [](BarrierWork *w, Env *) {
                        short_steps(w);
                        stagnate(w);
                        w->settings.bar_safe = 100.0;
                    },
                    0},
        RestartCase{"ShortStepsInaccurateDirections",
                    [](BarrierWork *w, Env *) {
                        short_steps(w);
                        stagnate(w);
                        w->dir_res_cols[0] = 1e-2;
                    },
                    0},
        RestartCase{"ShortStepsOneLongerStep",
                    [](BarrierWork *w, Env *) {
                        short_steps(w);
                        stagnate(w);
                        w->step.hist[2] = 0.01;
                    },
                    0},
        // The homogeneous form when the iterate grows.
        RestartCase{"HugeX", [](BarrierWork *w, Env *) { w->norms.x_norm2 = 4e30; }, 2},
        RestartCase{"HugeXAgainstALargeRightHandSide",
                    [](BarrierWork *w, Env *) {
                        w->norms.x_norm2 = 4e30;
                        w->norms.b_norm_max = 10.0;
                    },
                    0},
        RestartCase{"HugeY", [](BarrierWork *w, Env *) { w->norms.y_norm2 = 4e30; }, 2},
        RestartCase{"HugeXHomogeneousOff",
                    [](BarrierWork *w, Env *env) {
                        w->norms.x_norm2 = 4e30;
                        env->pv.BarHomogeneous = 0;
                    },
                    0},
        RestartCase{"HugeXHomogeneousAlreadyOn",
                    [](BarrierWork *w, Env *) {
                        w->norms.x_norm2 = 4e30;
                        w->settings.homogeneous = 1;
                    },
                    0},
        RestartCase{"LargeXWithoutPrimalProgress",
                    [](BarrierWork *w, Env *) {
                        w->norms.x_norm2 = 1e18;
                        flat_residuals(w);
                    },
                    2},
        RestartCase{"LargeXWithPrimalProgress", [](BarrierWork *w, Env *) { w->norms.x_norm2 = 1e18; },
                    0},
        RestartCase{"LargeXPrimalFeasible",
                    [](BarrierWork *w, Env *) {
                        w->norms.x_norm2 = 1e18;
                        flat_residuals(w);
                        w->res.pinf_max = 1e-8;
                    },
                    0},
        RestartCase{"LargeXBeforeIterationTen",
                    [](BarrierWork *w, Env *) {
                        w->norms.x_norm2 = 1e18;
                        flat_residuals(w);
                        w->iter = 9;
                    },
                    0},
        RestartCase{"LargeYWithoutDualProgress",
                    [](BarrierWork *w, Env *) {
                        w->norms.y_norm2 = 1e18;
                        flat_residuals(w);
                    },
                    2},
        // The more shifted start is tried before the homogeneous form.
        RestartCase{"ZeroStepsBeforeTheHomogeneousForm",
                    [](BarrierWork *w, Env *) {
                        zero_steps(w);
                        w->norms.x_norm2 = 4e30;
                    },
                    1}),
    [](const ::testing::TestParamInfo<RestartCase> &info) { return std::string(info.param.name); });

// ---- what a restart changes -------------------------------------------------

struct SafeCase {
    const char *name;
    bool q_diag;
    int32_t careful;
    double bar_safe_cur;
    double expected;
};

class RestartShift : public ::testing::TestWithParam<SafeCase> {};

TEST_P(RestartShift, RaisesBarSafe) {
    const SafeCase &c = GetParam();
    HookedEnv h;
    HandWork w(h.model(), 4);
    double diag = 1.0;
    w->lp.q_diag = c.q_diag ? &diag : nullptr;
    w->settings.careful = c.careful;
    w->run.bar_safe_cur = c.bar_safe_cur;
    EXPECT_EQ(barrier_restart_prepare(w.get(), 1), 0);
    EXPECT_EQ(w->settings.bar_safe, c.expected);
    EXPECT_EQ(w->settings.homogeneous, 0);
    w->lp.q_diag = nullptr;  // not the record's to free
}

INSTANTIATE_TEST_SUITE_P(Cases, RestartShift,
                         ::testing::Values(SafeCase{"Plain", false, 0, 0.0, 1000.0},
                                           SafeCase{"Careful", false, 1, 0.0, 5000.0},
                                           SafeCase{"DiagonalQ", true, 0, 0.0, 5000.0},
                                           SafeCase{"TenTimesTheCurrentShift", false, 0, 500.0,
                                                    5000.0},
                                           SafeCase{"LargeCurrentShift", true, 1, 1e4, 1e5}),
                         [](const ::testing::TestParamInfo<SafeCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(RestartPrepare, HomogeneousSwitch) {
    HookedEnv h;
    HandWork w(h.model(), 4);
    w->settings.bar_safe = 7.0;
    EXPECT_EQ(barrier_restart_prepare(w.get(), 2), 0);
    EXPECT_EQ(w->settings.homogeneous, 1);
    EXPECT_EQ(w->settings.bar_safe, 7.0);
}

// The tau-kappa pair that the homogeneous start counted leaves the count
// with kappa, so that a restart followed by the homogeneous start again
// counts it once.
TEST(RestartPrepare, TauKappaPairCountedOnce) {
    HookedEnv h;
    HandWork w(h.model(), 4);
    const int64_t pairs = 12;
    for (int kind : {1, 2}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        w->lp.comp_pairs = pairs + 1;  // the homogeneous start has counted tau kappa
        w->kappa = 0.3;
        EXPECT_EQ(barrier_restart_prepare(w.get(), kind), 0);
        EXPECT_EQ(w->lp.comp_pairs, pairs);
        EXPECT_EQ(w->kappa, 0.0);
        // Not in the homogeneous form: nothing to take back.
        EXPECT_EQ(barrier_restart_prepare(w.get(), kind), 0);
        EXPECT_EQ(w->lp.comp_pairs, pairs);
    }
}

// A kind other than 1 or 2 is refused and changes nothing; a start that
// fails leaves the restart bookkeeping alone.
TEST(Restart, RefusesUnknownKindsAndKeepsTheBookkeepingOnFailure) {
    HookedEnv h;
    HandWork w(h.model(), 4);
    w->lp.comp_pairs = 5;
    w->kappa = 1.0;
    w->settings.bar_safe = 3.0;
    w->iter = 7;
    w->best.dobj = 2.0;
    w->run.restart_iter = 0;
    for (int kind : {0, 3, -1}) {
        EXPECT_EQ(barrier_restart(h.model(), w.get(), nullptr, kind, nullptr),
                  ERR_INVALID_ARGUMENT);
        EXPECT_EQ(barrier_restart_prepare(w.get(), kind), ERR_INVALID_ARGUMENT);
    }
    EXPECT_EQ(w->lp.comp_pairs, 5);
    EXPECT_EQ(w->kappa, 1.0);
    EXPECT_EQ(w->settings.bar_safe, 3.0);
    EXPECT_EQ(w->settings.homogeneous, 0);
    EXPECT_EQ(w->best.dobj, 2.0);
    EXPECT_EQ(w->run.restart_iter, 0);
}

}  // namespace
