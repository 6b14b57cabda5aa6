// The barrier step update on iterates and directions laid out by hand: the
// back-off of the step lengths, the floors, the cone points, the
// homogeneous rescaling and the norms written after the step.
#include "barrier/barrier_take_step.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "barrier/barrier_step_length.h"
#include "barrier/barrier_work.h"
#include "barrier_test_models_step.h"

using step_test::StepIterate;

namespace {

// Takes the step along set 0 of it.
void take(StepIterate &it, double alpha_p, double alpha_d) {
    const double *sv = it.bw.step_vals;
    barrier_take_step(&it.bw, it.d(0), it.d(2), it.d(4), it.d(6), it.d(8), it.d(10), it.d(12),
                      it.bw.cone.dir_x[0], it.bw.cone.dir_z[0], sv[0], sv[2], sv[4], alpha_p, alpha_d);
}

long double det(const double *b, int32_t len) {
    long double s = (long double)b[0] * b[0];
    for (int32_t i = 1; i < len; i++) s -= (long double)b[i] * b[i];
    return s;
}

TEST(BarrierTakeStep, FullStepOnAnLpIsCappedAtOne) {
    StepIterate it(2, 1);
    it.bw.iter = 4;
    const double dx[] = {0.5, -0.25, 0.125}, dz[] = {-0.5, 0.25, 1};
    for (int j = 0; j < 3; j++) {
        it.dir[0][size_t(j)] = dx[j];
        it.dir[4][size_t(j)] = dz[j];
    }
    it.dir[2][0] = 2.0;
    take(it, 1.001, 1.001);  // (1 - 1e-6) 1.001 > 1
    EXPECT_EQ(it.x, (std::vector<double>{1.5, 0.75, 1.125}));
    EXPECT_EQ(it.z, (std::vector<double>{0.5, 1.25, 2.0}));
    EXPECT_EQ(it.y[0], 2.0);
    EXPECT_EQ(it.bw.run.good_step_iter, 5);
    EXPECT_EQ(it.bw.norms.x_norm2, 2.25 + 0.5625 + 1.265625);
    EXPECT_EQ(it.bw.norms.z_norm2, 0.25 + 1.5625 + 4.0);
    EXPECT_EQ(it.bw.norms.y_norm2, 4.0);
    EXPECT_EQ(it.bw.norms.x_max, 1.5);
    EXPECT_EQ(it.bw.norms.z_max, 2.0);
    EXPECT_EQ(it.bw.tau, 1.0);
    EXPECT_EQ(it.bw.kappa, 0.0);
}

TEST(BarrierTakeStep, BackOffByMode) {
    struct Case {
        const char *name;
        int careful, iterative;
        bool q_diag;
        double alpha_p, alpha_d;
        double beta;
        bool good;  // the damped step product exceeds 5e-5
    };
    const Case cases[] = {
        {"plain LP", 0, 0, false, 0.5, 0.25, 1e-6, true},
        {"diagonal Q", 0, 0, true, 0.5, 0.25, 1e-3, true},
        {"iterative solve", 0, 1, false, 0.5, 0.25, 0.1, true},
        {"careful mode", 1, 0, false, 0.5, 0.25, 0.1, true},
        {"careful mode outranks the others", 1, 1, true, 0.5, 0.25, 0.1, true},
        {"poor step: the mark stays", 0, 0, false, 1e-3, 1e-2, 1e-6, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StepIterate it(2, 1);
        std::vector<double> q(2, 1.0);
        it.bw.settings.careful = c.careful;
        it.bw.iter_solve.use = c.iterative;
        it.bw.lp.q_diag = c.q_diag ? q.data() : nullptr;
        it.bw.iter = 7;
        it.bw.run.good_step_iter = 2;
        // Small moves: every product stays near 1, no further back-off.
        it.dir[0] = {0.1, -0.1, 0.05};
        it.dir[4] = {-0.05, 0.1, 0.1};
        it.dir[2] = {0.5};
        take(it, c.alpha_p, c.alpha_d);
        const double ap = (1 - c.beta) * c.alpha_p, ad = (1 - c.beta) * c.alpha_d;
        EXPECT_DOUBLE_EQ(it.x[0], 1 + ap * 0.1);
        EXPECT_DOUBLE_EQ(it.x[1], 1 - ap * 0.1);
        EXPECT_DOUBLE_EQ(it.z[0], 1 - ad * 0.05);
        EXPECT_DOUBLE_EQ(it.y[0], ad * 0.5);
        EXPECT_EQ(it.bw.run.good_step_iter, c.good ? 8 : 2);
    }
}

TEST(BarrierTakeStep, SmallProductsBackOffFurther) {
    // Column 0 comes close to zero, column 1 stays at product 1.  Step
    // lengths 0.5; gamma 0.01, first back-off 1e-6.
    struct Case {
        const char *name;
        double z0, target;  // z0, and x0 at the first damped step
        int64_t pairs;
    };
    const Case cases[] = {
        {"near-zero product: beta = gamma beta mu / Kmin", 1.0, 5e-7, 2},
        {"no pairs counted: the average divides by 1", 1.0, 5e-7, 0},
        {"product zero: half the step", 0.0, 0.5, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StepIterate it(2, 0);
        it.z[0] = c.z0;
        it.bw.lp.comp_pairs = c.pairs;
        const double a0 = (1 - 1e-6) * 0.5;
        const double dx0 = (c.target - 1.0) / a0;
        it.dir[0][0] = dx0;
        take(it, 0.5, 0.5);

        const double kmin = (1 + a0 * dx0) * c.z0;
        const double mu = (kmin + 1.0) / double(c.pairs > 0 ? c.pairs : 1);
        double beta = kmin > 0 ? 0.01 * 1e-6 * mu / kmin : 0.5;
        if (beta > 0.5) beta = 0.5;
        ASSERT_GT(beta, 1e-6);
        const double a = (1 - beta) * 0.5;
        EXPECT_NEAR(it.x[0], 1 + a * dx0, 1e-12);
        EXPECT_GE(it.x[0], 1e-30);
        EXPECT_GE(it.z[0], 1e-30);
        if (c.z0 == 0) {
            EXPECT_EQ(it.x[0], 1 + 0.25 * dx0);
            EXPECT_EQ(it.z[0], 1e-30);
        }
    }
}

TEST(BarrierTakeStep, ZeroStepKeepsTheIterateApartFromTheFloors) {
    // Cone column 0 (one member, with an explicit lower bound), column 1
    // bounded, column 2 bounded with an upper bound, column 3 free; one row.
    StepIterate it(4, 1, {1});
    it.lower(0);
    it.upper(2);
    it.kind[3] = 0;
    it.bw.lp.n_free = 1;
    it.x[1] = 0.0;
    it.z[1] = -0.0;
    it.x[3] = -2.0;  // free: no floor
    it.z[3] = 0.0;
    it.x[4] = 1e-35;  // row slack
    it.w[2] = 0.0;
    it.v[2] = 1e-40;
    it.g[0] = 0.0;
    it.h[0] = -1.0;
    it.y[0] = 3.0;
    for (auto &d : it.dir) for (double &e : d) e = 1.0;
    take(it, 0.0, 0.0);
    EXPECT_EQ(it.x[1], 1e-30);
    EXPECT_EQ(it.z[1], 1e-30);
    EXPECT_EQ(it.x[3], -2.0);
    EXPECT_EQ(it.z[3], 0.0);
    EXPECT_EQ(it.x[4], 1e-30);
    EXPECT_EQ(it.w[2], 1e-30);
    EXPECT_EQ(it.v[2], 1e-30);
    EXPECT_EQ(it.g[0], 1e-30);
    EXPECT_EQ(it.h[0], 1e-30);
    EXPECT_EQ(it.y[0], 3.0);
    EXPECT_EQ(it.x[2], 1.0);
    // Cone columns carry no bound bits: the free norm counts column 0 too.
    EXPECT_EQ(it.bw.norms.free_x_norm, std::sqrt(5.0));
    // The cone column is its scaled point (unit scaling), unchanged.
    EXPECT_EQ(it.x[0], 1.0);
    EXPECT_EQ(it.z[0], 1.0);
}

TEST(BarrierTakeStep, ExtremesAreZeroWhenNoEntryIsPositive) {
    StepIterate it(2, 0);
    it.kind = {0, 0};
    it.bw.lp.n_free = 2;
    it.x = {-1.0, -2.0};
    it.z = {0.0, 0.0};
    it.dir[0] = {-1.0, 0.0};
    take(it, 0.5, 0.5);
    const double x0 = -1.0 - (1 - 1e-6) * 0.5;
    EXPECT_DOUBLE_EQ(it.x[0], x0);
    EXPECT_EQ(it.bw.norms.x_max, 0.0);
    EXPECT_EQ(it.bw.norms.z_max, 0.0);
    EXPECT_DOUBLE_EQ(it.bw.norms.x_norm2, x0 * x0 + 4.0);
    EXPECT_DOUBLE_EQ(it.bw.norms.free_x_norm, std::sqrt(x0 * x0 + 4.0));
}

TEST(BarrierTakeStep, HomogeneousDualsMoveToThePrimalTau) {
    // One cone column (explicit lower bound), two bounded columns (the second
    // with an upper bound), one row; kappa > 0.  Cones: back-off 1e-3 and
    // the 10% shrink of a short step.
    struct Case {
        const char *name;
        double dtau_d;
    };
    const Case cases[] = {{"different dual tau: rescaled", 0.25}, {"same tau: nothing rescaled", 0.5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StepIterate it(3, 1, {1});
        it.lower(0);
        it.upper(2);
        it.bw.kappa = 1.0;
        it.bw.step_vals[0] = 0.5;
        it.bw.step_vals[2] = c.dtau_d;
        it.bw.step_vals[4] = 0.5;
        it.y[0] = 2.0;
        it.x[0] = 3.0;  // stale cone entry: replaced, but counted in the norm
        it.dir[4][1] = 1.0;
        take(it, 0.5, 0.5);

        const double damped = (1 - 1e-3) * 0.5;
        const double a = std::fmax(0.9 * damped, 1.1 * damped - (1.1 - 1.0));
        const double tau_p = 1 + a * 0.5, tau_d = 1 + a * c.dtau_d;
        const double f = tau_p / tau_d;
        EXPECT_DOUBLE_EQ(it.bw.tau, tau_p);
        EXPECT_DOUBLE_EQ(it.bw.kappa, 1 + a * 0.5);
        EXPECT_DOUBLE_EQ(it.y[0], 2.0 * f);
        EXPECT_DOUBLE_EQ(it.z[1], (1 + a) * f);
        EXPECT_DOUBLE_EQ(it.z[2], f);
        EXPECT_DOUBLE_EQ(it.z[3], f);
        EXPECT_DOUBLE_EQ(it.v[2], f);
        EXPECT_DOUBLE_EQ(it.h[0], f);
        EXPECT_DOUBLE_EQ(it.new_z[0], f);
        EXPECT_DOUBLE_EQ(it.z[0], f);
        EXPECT_EQ(it.new_x[0], 1.0);
        EXPECT_EQ(it.x[0], 1.0);
        EXPECT_EQ(it.x[1], 1.0);
        // Primal side untouched by the rescaling.
        EXPECT_EQ(it.w[2], 1.0);
        EXPECT_EQ(it.g[0], 1.0);
        // Norms of the linear update: before the cone entries are replaced
        // and before the rescaling.
        EXPECT_DOUBLE_EQ(it.bw.norms.x_norm2, 9.0 + 1 + 1 + 1);
        EXPECT_DOUBLE_EQ(it.bw.norms.z_norm2, 1.0 + (1 + a) * (1 + a) + 1 + 1);
        EXPECT_DOUBLE_EQ(it.bw.norms.y_norm2, 4.0);
        EXPECT_DOUBLE_EQ(it.bw.norms.z_max, 1 + a);
    }
}

TEST(BarrierTakeStep, ConesKeepAFullStepAndShortenAShortOne) {
    struct Case {
        double alpha;
        double step;
    };
    const Case cases[] = {{1.002, 1.0}, {0.5 / 0.999, 0.45}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.alpha);
        StepIterate it(2, 0, {1});
        it.dir[0][1] = 1.0;
        it.dir[4][1] = 1.0;
        take(it, c.alpha, c.alpha);
        EXPECT_NEAR(it.x[1], 1 + c.step, 1e-14);
        EXPECT_NEAR(it.z[1], 1 + c.step, 1e-14);
    }
}

TEST(BarrierTakeStep, ConeNeighbourhoodBacksOff) {
    // Cone of two members at lambda = (1, 0) and a bounded column 2 moving
    // by +1 on both sides.  Along (0, -1) in both scaled directions the cone
    // determinants 1 - a^2 are below 1% of the new average until the back-off
    // reaches 0.1; along (0, -1.9) on the primal side alone the primal point
    // leaves the cone until the back-off reaches its cap 0.5.
    struct Case {
        const char *name;
        double dxc, dzc;
        double step;  // after the 10% shrink of a short step with cones
    };
    const Case cases[] = {
        {"back-off 0.1", -1.0, -1.0, 1.1 * 0.9 - (1.1 - 1.0)},
        {"back-off capped at 0.5", -1.9, 0.0, 0.45},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StepIterate it(3, 0, {2});
        it.cdx[0][1] = c.dxc;
        it.cdz[0][1] = c.dzc;
        it.dir[0][2] = it.dir[4][2] = 1.0;
        take(it, 1.0, 1.0);
        EXPECT_NEAR(it.x[2], 1 + c.step, 1e-15);
        EXPECT_NEAR(it.z[2], 1 + c.step, 1e-15);
        EXPECT_NEAR(it.new_x[1], c.step * c.dxc, 1e-15);
        EXPECT_NEAR(it.new_z[1], c.step * c.dzc, 1e-15);
        EXPECT_GT(det(it.new_x.data(), 2), 0.0L);
        EXPECT_GT(det(it.new_z.data(), 2), 0.0L);
    }
}

TEST(BarrierTakeStep, TauKappaPairBacksOff) {
    // kappa 1 along -1 (primal-side component, taken with the dual step):
    // the pair (1)(1 - a) is 1e-6 at the first damped step, below 1% of the
    // average (3 + 1e-6) / 6; the back-off grows tenfold until 0.01.
    StepIterate it(2, 0);
    it.bw.kappa = 1.0;
    it.bw.lp.comp_pairs = 6;
    it.bw.step_vals[4] = -1.0;
    it.dir[0][0] = 1.0;
    take(it, 1.0, 1.0);
    EXPECT_NEAR(it.x[0], 1.99, 1e-14);
    EXPECT_NEAR(it.bw.kappa, 0.01, 1e-14);
    EXPECT_EQ(it.bw.tau, 1.0);
}

TEST(BarrierTakeStep, EmptyConesHaveNoProduct) {
    // Cones of 0, 1 and 0 members: the empty ones neither stop the step at
    // half its length nor are read past the cone columns.
    StepIterate it(3, 0, {0, 1, 0});
    it.dir[0][1] = 1.0;
    it.dir[4][2] = 1.0;
    take(it, 1.002, 1.002);
    EXPECT_EQ(it.x[1], 2.0);
    EXPECT_EQ(it.z[2], 2.0);
    EXPECT_EQ(it.x[0], 1.0);
}

TEST(BarrierTakeStep, ConeBlocksEndStrictlyInside) {
    if (!step_test::cone_push_ready()) GTEST_SKIP() << "needs cone_push_inside";
    // Both scaled points leave the cone along (0, 2); their determinants are
    // both negative, so their product passes the neighbourhood test, and the
    // push raises the heads.
    StepIterate it(2, 0, {2});
    it.cdx[0][1] = 2.0;
    it.cdz[0][1] = 2.0;
    take(it, 1.0, 1.0);
    const double a = 1.1 * 0.999 - (1.1 - 1.0);
    EXPECT_NEAR(it.new_x[1], 2 * a, 1e-15);
    EXPECT_GT(det(it.new_x.data(), 2), 0.0L);
    EXPECT_GT(det(it.new_z.data(), 2), 0.0L);
    EXPECT_NEAR(it.new_x[0], 1 + (2 * a - 1) * 1.00101001, 1e-12);
    EXPECT_EQ(it.x[0], it.new_x[0]);
    EXPECT_EQ(it.z[1], it.new_z[1]);
}

TEST(BarrierTakeStep, ConeColumnsComeBackThroughTheScaling) {
    if (!step_test::cone_scale_ready()) GTEST_SKIP() << "needs cone_scale_apply";
    // eta 2, w = e: x = W^-1 new_x halves, z = W new_z doubles.
    StepIterate it(3, 0, {2});
    it.scale[0] = 2.0L;
    it.lambda[0] = 1.5L;
    it.lambda[1] = 0.5L;
    take(it, 1.0, 1.0);
    EXPECT_EQ(it.new_x, (std::vector<double>{1.5, 0.5}));
    EXPECT_DOUBLE_EQ(it.x[0], 0.75);
    EXPECT_DOUBLE_EQ(it.x[1], 0.25);
    EXPECT_DOUBLE_EQ(it.z[0], 3.0);
    EXPECT_DOUBLE_EQ(it.z[1], 1.0);
}

TEST(BarrierTakeStep, RatioTestThenStepStaysInterior) {
    // Random directions over every part of the iterate; the steps of the
    // ratio test, damped by the update, keep every bounded quantity at least
    // the floor and tau and kappa positive.
    std::mt19937 rng(20261220);
    std::uniform_real_distribution<double> dir(-3.0, 3.0), val(1e-3, 2.0);
    for (int round = 0; round < 50; round++) {
        SCOPED_TRACE(round);
        StepIterate it(7, 3, {3});
        it.upper(4);
        it.upper(6);
        it.lower(0);
        it.lower(2);
        it.kind[3] = 0;  // free
        it.bw.kappa = val(rng);
        it.bw.tau = val(rng);
        for (double *v : {it.x.data(), it.z.data()})
            for (int j = 3; j < 10; j++) v[j] = val(rng);
        it.x[3] = dir(rng);
        it.z[3] = 0;
        for (int j : {4, 6}) {
            it.w[size_t(j)] = val(rng);
            it.v[size_t(j)] = val(rng);
        }
        for (int j : {0, 2}) {
            it.g[size_t(j)] = val(rng);
            it.h[size_t(j)] = val(rng);
        }
        for (int j : {0, 2, 4, 6, 8, 10, 12})
            for (double &e : it.dir[j]) e = dir(rng);
        // Entries without the bound in question have zero directions.
        it.dir[4][3] = 0;
        for (int j : {3, 5}) it.dir[6][size_t(j)] = it.dir[8][size_t(j)] = 0;
        it.dir[10][1] = it.dir[12][1] = 0;
        if (step_test::cone_step_ready()) {
            for (double &e : it.cdx[0]) e = dir(rng);
            for (double &e : it.cdz[0]) e = dir(rng);
        }
        for (int j = 0; j < 8; j += 2) it.bw.step_vals[j] = dir(rng);
        it.bw.step.equal = round % 2;

        double ap, ad;
        barrier_step_lengths(nullptr, &it.bw, 0.0, &ap, &ad, nullptr);
        const double mu = barrier_trial_mu(&it.bw, it.d(0), it.d(4), it.d(6), it.d(8), it.d(10),
                                           it.d(12), it.bw.cone.dir_x[0], it.bw.cone.dir_z[0],
                                           it.bw.step_vals[0], it.bw.step_vals[4], ap, ad);
        EXPECT_GT(mu, 0.0);
        take(it, ap, ad);
        for (int j = 3; j < 10; j++) {
            if (!(it.kind[size_t(j)] & 1)) continue;
            EXPECT_GE(it.x[size_t(j)], 1e-30) << j;
            EXPECT_GE(it.z[size_t(j)], 1e-30) << j;
        }
        for (int j : {4, 6}) {
            EXPECT_GE(it.w[size_t(j)], 1e-30);
            EXPECT_GE(it.v[size_t(j)], 1e-30);
        }
        for (int j : {0, 2}) {
            EXPECT_GE(it.g[size_t(j)], 1e-30);
            EXPECT_GE(it.h[size_t(j)], 1e-30);
        }
        EXPECT_GT(it.bw.tau, 0.0);
        EXPECT_GT(it.bw.kappa, 0.0);
        EXPECT_GT(det(it.new_x.data(), 3), 0.0L);
        EXPECT_GT(det(it.new_z.data(), 3), 0.0L);
    }
}

}  // namespace
