// Ratio tests, the corrector weight search and the complementarity after a
// trial step, on iterates and directions laid out by hand.
#include "barrier/barrier_step_length.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "barrier/barrier_work.h"
#include "barrier_test_models_step.h"
#include "runtime/work.h"

using step_test::StepIterate;

namespace {

// The step at which s + a d reaches the floor, as the ratio test sets it.
double hit(double s, double d) { return (1e-30 - s) / d - 1e-13; }

WorkCounter counter_with_rate(double rate) {
    WorkCounter c{};
    c.rate = rate;
    c.kind_factor = rate;
    c.scale = 1.0;
    return c;
}

// One bounded quantity with a negative direction, and the side it limits.
struct RatioCase {
    const char *name;
    void (*setup)(StepIterate &);
    double primal;  // expected steps
    double dual;
};

// Iterate: 3 columns (column 0 a cone of one member, columns 1 and 2
// bounded, column 2 with an upper bound), 1 row.  The cone direction is
// zero, so the cone never limits a step.
constexpr double S = 0.75;
const RatioCase kRatioCases[] = {
    {"x of a bounded column", [](StepIterate &it) { it.x[1] = S; it.dir[0][1] = -2; }, hit(S, -2), 1.001},
    {"x of a free column does not count",
     [](StepIterate &it) { it.kind[1] = 0; it.x[1] = S; it.dir[0][1] = -2; }, 1.001, 1.001},
    {"x of a row slack", [](StepIterate &it) { it.x[3] = S; it.dir[0][3] = -3; }, hit(S, -3), 1.001},
    {"upper-bound slack", [](StepIterate &it) { it.w[2] = S; it.dir[6][2] = -1.5; }, hit(S, -1.5), 1.001},
    {"lower-bound slack of a cone column",
     [](StepIterate &it) { it.g[0] = S; it.dir[10][0] = -4; }, hit(S, -4), 1.001},
    {"z", [](StepIterate &it) { it.z[2] = S; it.dir[4][2] = -2; }, 1.001, hit(S, -2)},
    {"z of a row slack", [](StepIterate &it) { it.z[3] = S; it.dir[4][3] = -1; }, 1.001, hit(S, -1)},
    {"upper-bound dual", [](StepIterate &it) { it.v[2] = S; it.dir[8][2] = -5; }, 1.001, hit(S, -5)},
    {"lower-bound dual", [](StepIterate &it) { it.h[0] = S; it.dir[12][0] = -2; }, 1.001, hit(S, -2)},
    {"tau, primal side", [](StepIterate &it) { it.bw.step_vals[0] = -2; }, hit(1, -2), 1.001},
    {"tau, dual side", [](StepIterate &it) { it.bw.step_vals[2] = -4; }, 1.001, hit(1, -4)},
    {"kappa, primal side",
     [](StepIterate &it) { it.bw.kappa = S; it.bw.step_vals[4] = -1; }, hit(S, -1), 1.001},
    {"kappa, dual side",
     [](StepIterate &it) { it.bw.kappa = S; it.bw.step_vals[6] = -1.25; }, 1.001, hit(S, -1.25)},
    {"the nearer of two bounds", [](StepIterate &it) {
         it.x[1] = 0.5; it.dir[0][1] = -1;   // step 0.5
         it.x[2] = 0.25; it.dir[0][2] = -1;  // step 0.25
     }, hit(0.25, -1), 1.001},
    {"at the boundary: clamped to 0", [](StepIterate &it) { it.x[1] = 0; it.dir[0][1] = -1; }, 0.0, 1.001},
    {"positive directions only", [](StepIterate &it) { it.dir[0][1] = 3; it.dir[4][1] = 1; }, 1.001, 1.001},
};

TEST(BarrierStepLengths, EachBoundedQuantityLimitsItsSide) {
    for (const RatioCase &c : kRatioCases) {
        SCOPED_TRACE(c.name);
        StepIterate it(3, 1, {1});
        it.upper(2);
        it.lower(0);
        c.setup(it);
        double ap = -1, ad = -1;
        barrier_step_lengths(nullptr, &it.bw, 0.0, &ap, &ad, nullptr);
        EXPECT_EQ(ap, c.primal);
        EXPECT_EQ(ad, c.dual);
    }
}

TEST(BarrierStepLengths, StepStopsJustInsideTheFloor) {
    StepIterate it(2, 0);
    it.x[0] = 3.0;
    it.dir[0][0] = -7.0;
    double ap, ad;
    barrier_step_lengths(nullptr, &it.bw, 0.0, &ap, &ad, nullptr);
    const double after = it.x[0] + ap * it.dir[0][0];
    EXPECT_GT(after, 0.0);
    EXPECT_NEAR(after, 7e-13, 1e-15);
}

TEST(BarrierStepLengths, WeightCombinesTheTwoSets) {
    StepIterate it(2, 1);
    // x0 along 0 + t (-2): t = 0.5 gives the direction -1.
    it.dir[1][0] = -2.0;
    // z1 along -2 + t (1): t = 0.5 gives -1.5.
    it.dir[4][1] = -2.0;
    it.dir[5][1] = 1.0;
    // tau: primal side 0 + t (-4) = -2 at t = 0.5.
    it.bw.step_vals[1] = -4.0;
    double ap, ad;
    barrier_step_lengths(nullptr, &it.bw, 0.5, &ap, &ad, nullptr);
    EXPECT_EQ(ap, hit(1.0, -2.0));
    EXPECT_EQ(ad, hit(1.0, -1.5));
}

TEST(BarrierStepLengths, WeightZeroLeavesSetOneUnread) {
    // Before the first corrector set 1 holds scratch of the solves.
    StepIterate it(2, 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    it.dir[0][0] = -2.0;
    it.dir[1][0] = inf;
    it.dir[5][1] = nan;
    it.bw.step_vals[1] = -inf;
    it.bw.step_vals[3] = nan;
    double ap, ad;
    barrier_step_lengths(nullptr, &it.bw, 0.0, &ap, &ad, nullptr);
    EXPECT_EQ(ap, hit(1.0, -2.0));
    EXPECT_EQ(ad, 1.001);
}

TEST(BarrierStepLengths, EqualStepsTakeTheSmaller) {
    StepIterate it(2, 1);
    it.dir[0][0] = -4.0;  // primal 0.25
    it.dir[4][1] = -2.0;  // dual 0.5
    it.bw.step.equal = 1;
    double ap, ad;
    barrier_step_lengths(nullptr, &it.bw, 0.0, &ap, &ad, nullptr);
    EXPECT_EQ(ap, hit(1.0, -4.0));
    EXPECT_EQ(ad, ap);
}

TEST(BarrierStepLengths, ChargesSevenPerEntryAndSixPerUpperColumn) {
    StepIterate it(5, 3, {2});  // n + m = 8, upper range 2 .. 4
    WorkCounter c = counter_with_rate(2.0);
    double ap, ad;
    barrier_step_lengths(nullptr, &it.bw, 0.0, &ap, &ad, &c);
    EXPECT_DOUBLE_EQ(c.work, 2.0 * (7.0 * 8 + 6.0 * 3));
}

TEST(BarrierStepLengths, ConeLimitsBothStepsAndEqualStepsHoldAfterIt) {
    if (!step_test::cone_step_ready()) GTEST_SKIP() << "needs cone_step_limits";
    // Cone of two members at lambda = (1, 0); the primal scaled direction
    // (0, -2) leaves the cone at 1 - 4 a^2 = 0, that is at a = 0.5.
    StepIterate it(3, 0, {2});
    it.cdx[0][1] = -2.0;
    it.cdz[0][0] = -0.5;  // the head stays positive up to a = 2: no limit
    double ap, ad;
    barrier_step_lengths(nullptr, &it.bw, 0.0, &ap, &ad, nullptr);
    EXPECT_DOUBLE_EQ(ap, 0.5);
    EXPECT_EQ(ad, 1.001);

    it.bw.step.equal = 1;
    double ep, ed;
    barrier_step_lengths(nullptr, &it.bw, 0.0, &ep, &ed, nullptr);
    EXPECT_EQ(ep, ap);
    EXPECT_EQ(ed, ap);
}

// ---- weight search ----------------------------------------------------

// The merge result: set 0 + omega_p set 1 on the primal side and omega_d
// set 1 on the dual side, checked component by component.
void expect_merged(const StepIterate &it, const StepIterate &before, double wp, double wd) {
    auto check = [&](int j, double wgt, int64_t b, int64_t e, const char *what) {
        for (int64_t i = b; i < e; i++)
            EXPECT_EQ(it.dir[j][size_t(i)], before.dir[j][size_t(i)] + wgt * before.dir[j + 1][size_t(i)])
                << what << " entry " << i;
    };
    const int64_t nm = it.n + it.m;
    check(0, wp, 0, nm, "dx");
    check(6, wp, it.bw.lp.ub_begin, it.bw.lp.ub_end, "dw");
    check(10, wp, it.bw.lp.lbslack_begin, it.bw.lp.lbslack_end, "dg");
    check(4, wd, 0, nm, "dz");
    check(2, wd, 0, it.m, "dy");
    check(8, wd, it.bw.lp.ub_begin, it.bw.lp.ub_end, "dv");
    check(12, wd, it.bw.lp.lbslack_begin, it.bw.lp.lbslack_end, "dh");
    for (int64_t i = 0; i < it.k; i++) {
        EXPECT_EQ(it.cdx[0][size_t(i)], before.cdx[0][size_t(i)] + wp * before.cdx[1][size_t(i)]);
        EXPECT_EQ(it.cdz[0][size_t(i)], before.cdz[0][size_t(i)] + wd * before.cdz[1][size_t(i)]);
    }
    const double *s = it.bw.step_vals, *s0 = before.bw.step_vals;
    EXPECT_EQ(s[0], s0[0] + wp * s0[1]);
    EXPECT_EQ(s[4], s0[4] + wp * s0[5]);
    EXPECT_EQ(s[2], s0[2] + wd * s0[3]);
    EXPECT_EQ(s[6], s0[6] + wd * s0[7]);
    // Set 1 itself is left as it was.
    for (int j = 1; j < 14; j += 2) EXPECT_EQ(it.dir[j], before.dir[j]);
}

// Copies the iterate and both sets of src into dst (same dimensions).
void copy_sets(const StepIterate &src, StepIterate &dst) {
    for (int j = 0; j < 14; j++) dst.dir[j] = src.dir[j];
    for (int s = 0; s < 2; s++) {
        dst.cdx[s] = src.cdx[s];
        dst.cdz[s] = src.cdz[s];
    }
    for (int j = 0; j < 8; j++) dst.bw.step_vals[j] = src.bw.step_vals[j];
}

// Fills both sets of every component with distinct values that never
// limit a step (all positive).
void fill_harmless(StepIterate &it) {
    double v = 0.125;
    for (int j = 0; j < 14; j++)
        for (double &e : it.dir[j]) e = (v += 0.0625);
    for (int s = 0; s < 2; s++) {
        for (double &e : it.cdx[s]) e = (v += 0.0625);
        for (double &e : it.cdz[s]) e = (v += 0.0625);
    }
    for (int j = 0; j < 8; j++) it.bw.step_vals[j] = (v += 0.0625);
}

TEST(BarrierCorrectorWeight, EqualStepsForEveryWeightKeepTheFirstWeightOne) {
    StepIterate it(4, 2, {2});
    it.upper(3);
    it.lower(0);
    it.lower(1);
    fill_harmless(it);
    // Cone directions along the head only move away from the boundary.
    it.cdx[0] = {0.5, 0.0};
    it.cdx[1] = {1.5, 0.0};
    it.cdz[0] = {0.25, 0.0};
    it.cdz[1] = {1.25, 0.0};
    it.bw.step.alpha_p = it.bw.step.alpha_d = 1.001;
    it.bw.dir_res_rows[0] = 1.0;
    it.bw.dir_res_rows[1] = 4.0;
    it.bw.dir_res_cols[0] = 8.0;
    it.bw.dir_res_cols[1] = 2.0;
    StepIterate before(4, 2, {2});
    copy_sets(it, before);

    EXPECT_EQ(barrier_corrector_weight(nullptr, &it.bw, 2, 5, nullptr), 0);
    EXPECT_EQ(it.bw.step.best_primal, 1.001);
    EXPECT_EQ(it.bw.step.best_dual, 1.001);
    expect_merged(it, before, 1.0, 1.0);
    EXPECT_EQ(it.bw.dir_res_rows[0], 4.0);  // raised to set 1's times 1
    EXPECT_EQ(it.bw.dir_res_cols[0], 8.0);  // kept
}

TEST(BarrierCorrectorWeight, PrimalAndDualWeightsAreChosenApart) {
    // Three weights 1, 0.5, 0 (a later corrector).  Primal: x0 along
    // -2 + 2t, full step at t = 1.  Dual: z1 along -4t; steps 0.25, 0.5 and,
    // at t = 0, the set-0 step alpha_d = 1.001.
    StepIterate it(2, 0);
    it.dir[0][0] = -2.0;
    it.dir[1][0] = 2.0;
    it.dir[5][1] = -4.0;
    it.bw.step.alpha_p = 0.5;
    it.bw.step.alpha_d = 1.001;
    it.bw.dir_res_rows[1] = 3.0;
    it.bw.dir_res_cols[1] = 3.0;
    StepIterate before(2, 0);
    copy_sets(it, before);

    EXPECT_EQ(barrier_corrector_weight(nullptr, &it.bw, 2, 3, nullptr), 0);
    EXPECT_EQ(it.bw.step.best_primal, 1.001);
    EXPECT_EQ(it.bw.step.best_dual, 1.001);
    expect_merged(it, before, 1.0, 0.0);
    EXPECT_EQ(it.dir[0][0], 0.0);
    EXPECT_EQ(it.bw.dir_res_rows[0], 3.0);
    EXPECT_EQ(it.bw.dir_res_cols[0], 0.0);
}

TEST(BarrierCorrectorWeight, LowerEndOfTheWeights) {
    // x0 = 0.1 along 0 + t (-1): the step 0.1 / t (at most 1.001) grows as t
    // falls, so the smallest weight searched wins, unless weight 0 reuses a
    // shorter set-0 step.
    struct Case {
        const char *name;
        int pass;
        double alpha_p, alpha_d;  // set-0 steps
        int trials;
        double weight;            // chosen primal weight
    };
    const Case cases[] = {
        {"first corrector, predictor product 0.005: down to 0.01", 1, 0.05, 0.1, 3, 0.01},
        {"first corrector, product 0.2: down to 0.2", 1, 0.4, 0.5, 3, 0.2},
        {"first corrector, product at least 1: only weight 1", 1, 1.001, 1.001, 4, 1.0},
        {"later corrector: weight 0 reuses the shorter set-0 step", 2, 0.05, 0.1, 3, 0.5},
        {"later corrector: weight 0 wins with a longer set-0 step", 2, 1.001, 1.001, 3, 0.0},
        {"a single trial weight is weight 1", 1, 0.05, 0.1, 1, 1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StepIterate it(1, 0);
        it.x[0] = 0.1;
        it.dir[1][0] = -1.0;
        it.bw.step.alpha_p = c.alpha_p;
        it.bw.step.alpha_d = c.alpha_d;
        barrier_corrector_weight(nullptr, &it.bw, c.pass, c.trials, nullptr);
        EXPECT_NEAR(it.dir[0][0], -c.weight, 1e-15);
        const double step = c.weight == 0 ? c.alpha_p : std::fmin(hit(0.1, -c.weight), 1.001);
        EXPECT_EQ(it.bw.step.best_primal, step);
    }
}

TEST(BarrierCorrectorWeight, SmallerWeightMustGainMoreThanAHundredthOfAPercent) {
    // z0 = 1 along d0 + t d1 with d0 + d1 = -1 (step about 1 at t = 1); at
    // t = 0.5 the step is longer by the given gain.  Weights 1, 0.5, 0 of a
    // later corrector, the set-0 steps 0 (weight 0 never gains).
    struct Case {
        double gain;
        double weight;
    };
    const Case cases[] = {{0.5e-4, 1.0}, {2e-4, 0.5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.gain);
        StepIterate it(1, 0);
        const double d_half = -1.0 / (1.0 + c.gain);
        const double d1 = 2.0 * (-1.0 - d_half);
        it.dir[4][0] = -1.0 - d1;
        it.dir[5][0] = d1;
        it.bw.step.alpha_p = it.bw.step.alpha_d = 0.0;
        const double d_chosen = it.dir[4][0] + c.weight * d1;
        EXPECT_EQ(barrier_corrector_weight(nullptr, &it.bw, 2, 3, nullptr), 0);
        EXPECT_EQ(it.dir[4][0], d_chosen);
        EXPECT_EQ(it.bw.step.best_dual, hit(1.0, d_chosen));
        EXPECT_EQ(it.bw.step.best_primal, 1.001);  // primal side: weight 1, no limit
    }
}

TEST(BarrierCorrectorWeight, NoGainAtAnyPositiveWeightReturnsOne) {
    StepIterate it(2, 1);
    it.x[0] = 0.1;
    it.dir[1][0] = -1.0;
    it.z[1] = 0.1;
    it.dir[5][1] = -1.0;
    it.bw.step.alpha_p = it.bw.step.alpha_d = 1.001;
    it.bw.dir_res_rows[0] = 2.0;
    it.bw.dir_res_rows[1] = 5.0;
    StepIterate before(2, 1);
    copy_sets(it, before);
    EXPECT_EQ(barrier_corrector_weight(nullptr, &it.bw, 3, 4, nullptr), 1);
    expect_merged(it, before, 0.0, 0.0);
    EXPECT_EQ(it.bw.step.best_primal, 1.001);
    EXPECT_EQ(it.bw.step.best_dual, 1.001);
    EXPECT_EQ(it.bw.dir_res_rows[0], 2.0);
}

TEST(BarrierCorrectorWeight, WeightZeroKeepsSetZeroFreeOfSetOnesNonFiniteEntries) {
    StepIterate it(2, 1);
    it.x[0] = 0.1;
    it.dir[1][0] = -1.0;
    it.dir[1][1] = std::numeric_limits<double>::infinity();
    it.z[1] = 0.1;
    it.dir[5][1] = -1.0;
    it.dir[5][0] = std::numeric_limits<double>::infinity();
    it.bw.step.alpha_p = it.bw.step.alpha_d = 1.001;
    EXPECT_EQ(barrier_corrector_weight(nullptr, &it.bw, 2, 3, nullptr), 1);
    for (double e : it.dir[0]) EXPECT_EQ(e, 0.0);
    for (double e : it.dir[4]) EXPECT_EQ(e, 0.0);
}

// ---- trial complementarity -----------------------------------------------

TEST(BarrierTrialMu, EqualsTheComplementarityOfTheTrialPoint) {
    // 3 columns (column 0 free, column 2 with an upper bound), 2 rows (the
    // second an equality: slack zero), one cone of two members before them.
    StepIterate it(5, 2, {2});
    it.kind[2] = 0;  // free: left out
    it.upper(4);
    it.lower(0);
    it.kind[6] = 0;
    it.x[6] = it.z[6] = 0;
    it.bw.lp.comp_pairs = 2 + 2 + 1 + 1 + 1;  // cone, bounded columns, rows, upper, lower
    it.lambda[0] = 2.0L;
    it.lambda[1] = 1.0L;
    const double ap = 0.5, ad = 0.25;
    const double dx[] = {0, 0, 7, -1, 0.5, 2, 0}, dz[] = {0, 0, 9, 1, -2, -1, 0};
    const double dw[] = {0, 0, 0, 0, -1}, dv[] = {0, 0, 0, 0, 2};
    const double dg[] = {1, 0}, dh[] = {-2, 0};
    const double dxc[] = {1, 0}, dzc[] = {-2, 2};
    it.x[3] = 2;
    it.z[3] = 3;
    it.bw.kappa = 0.5;
    const double dtau = 2, dkappa = -1;

    // Directly: every pair after the trial step.
    const double cone = (2 + ap * 1) * (2 + ad * -2) + (1 + ap * 0) * (1 + ad * 2);
    const double pairs = (2 + ap * -1) * (3 + ad * 1)          // column 3
                         + (1 + ap * 0.5) * (1 + ad * -2)      // column 4
                         + (1 + ap * 2) * (1 + ad * -1)        // row 0 slack
                         + (1 + ap * -1) * (1 + ad * 2)        // upper pair of column 4
                         + (1 + ap * 1) * (1 + ad * -2);       // lower pair of column 0
    const double tk = (1 + ap * dtau) * (0.5 + ad * dkappa);
    const double expect = (cone + pairs + tk) / 7.0;
    const double got = barrier_trial_mu(&it.bw, dx, dz, dw, dv, dg, dh, dxc, dzc, dtau, dkappa, ap, ad);
    EXPECT_NEAR(got, expect, 1e-15 * expect);
}

TEST(BarrierTrialMu, FloorsAndEmptyCounts) {
    struct Case {
        const char *name;
        int32_t cones;       // cones of one member at lambda 0
        int64_t comp_pairs;
        double expect;
    };
    const Case cases[] = {
        {"no pairs: 0", 0, 0, 0.0},
        {"zero products: floor 1e-30", 0, 3, 1e-30},
        {"cones only, zero products: cones 1e-60 rises to 1e-30", 2, 2, 1e-30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> sizes(size_t(c.cones), 1);
        StepIterate it(c.cones + 1, 1, sizes);
        for (int64_t j = 0; j < it.k; j++) it.lambda[size_t(j)] = 0.0L;
        for (double &e : it.z) e = 0;
        it.bw.lp.comp_pairs = c.comp_pairs;
        const std::vector<double> zero(8, 0.0);
        const double got = barrier_trial_mu(&it.bw, zero.data(), zero.data(), zero.data(), zero.data(),
                                            zero.data(), zero.data(), zero.data(), zero.data(), 0, 0, 1, 1);
        EXPECT_EQ(got, c.expect);
    }
}

TEST(BarrierTrialMu, ConeFloorCountsWithinTheSum) {
    // Two one-member cones with zero scaled products and one pair of
    // product 1, two pairs counted: the cone floor vanishes in the sum.
    StepIterate it(3, 0, {1, 1});
    it.lambda[0] = it.lambda[1] = 0.0L;
    it.bw.lp.comp_pairs = 2;
    const std::vector<double> zero(3, 0.0);
    const double *o = zero.data();
    EXPECT_EQ(barrier_trial_mu(&it.bw, o, o, o, o, o, o, o, o, 0, 0, 1, 1), 0.5);

    StepIterate lp(1, 0);
    lp.bw.lp.comp_pairs = 1;
    // With kappa 0 and a zero kappa direction the tau kappa pair adds 0.
    EXPECT_EQ(barrier_trial_mu(&lp.bw, o, o, o, o, o, o, nullptr, nullptr, 5.0, 0, 1, 1), 1.0);
}

}  // namespace
