// The primal simplex run by the same templates in the double and in the
// extended-precision build on hand-loaded workspaces: both builds reach the
// proven optima under every pricing rule (checked on the LP itself), take
// the same path with the same operation counts where the arithmetic cannot
// tell them apart, allocate nothing per iteration, and the extended build's
// point is far more accurate on an ill-conditioned basis.  The stall rule
// never asks an extended run to restart in the extended build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include "simplex/primal_fixture.h"
#include "simplex/primal_pricing.h"

namespace {

const double INF = LP_INF;

std::vector<LpCase> optimum_cases() {
    std::vector<LpCase> c;
    // max 3x + 2y: x + y <= 4, x + 3y <= 7, 0 <= x <= 3 (optimum 11 at (3, 1)).
    c.push_back({"small max", {{1, 1}, {1, 3}}, {-INF, -INF}, {4, 7}, {-3, -2}, {0, 0}, {3, INF},
                 KSM_OPTIMAL, -11});
    // Phase 1 through a >= row and an equality.
    c.push_back({"equality and ge", {{1, 1}, {1, -1}}, {2, 0}, {INF, 0}, {1, 1}, {0, 0},
                 {INF, INF}, KSM_OPTIMAL, 2});
    // Ranged row with a boxed column.
    c.push_back({"ranged row", {{1, 2}}, {1}, {4}, {-1, -1}, {0, 0}, {3, INF}, KSM_OPTIMAL, -3.5});
    // Free column.
    c.push_back({"free column", {{1, 1}, {1, -1}}, {1, -INF}, {INF, 3}, {1, 2}, {-INF, 0},
                 {INF, 10}, KSM_OPTIMAL, 1});
    // Degenerate vertex (Beale's example).
    c.push_back({"degenerate",
                 {{0.25, -8, -1, 9}, {0.5, -12, -0.5, 3}, {0, 0, 1, 0}},
                 {-INF, -INF, -INF},
                 {0, 0, 1},
                 {-0.75, 20, -0.5, 6},
                 {0, 0, 0, 0},
                 {INF, INF, INF, INF},
                 KSM_OPTIMAL,
                 -1.25});
    // Bound flips of boxed columns under a loose row.
    c.push_back({"bound flips", {{1, 1, 1}}, {-INF}, {10}, {-1, -1, -1}, {0, 0, 0}, {2, 2, 2},
                 KSM_OPTIMAL, -6});
    // Negative bounds and an equality with a negative right-hand side.
    c.push_back({"negative bounds", {{1, 1}, {1, -2}}, {-3, -INF}, {-3, 1}, {2, 1}, {-5, -5},
                 {5, 5}, KSM_OPTIMAL, -8.0});
    c.push_back({"infeasible", {{1, 1}, {1, 1}}, {-INF, 3}, {1, INF}, {1, 1}, {0, 0}, {INF, INF},
                 KSM_INFEASIBLE, 0});
    c.push_back({"unbounded", {{1, -1}}, {-INF}, {1}, {-1, -1}, {0, 0}, {INF, INF},
                 KSM_UNBOUNDED, 0});
    return c;
}

// H x = b with the scaled Hilbert matrix H_ij = 360360 / (i + j - 1) and
// b = H x* for x* = (1, ..., k), x >= 0: x* is the only feasible point, so
// the error of the returned point measures the accuracy of the solves.
LpCase hilbert_case(int k, std::vector<double> *x_star) {
    LpCase c;
    c.name = "hilbert";
    c.a.assign(size_t(k), std::vector<double>(size_t(k), 0.0));
    x_star->assign(size_t(k), 0.0);
    for (int j = 0; j < k; j++) (*x_star)[size_t(j)] = j + 1;
    for (int i = 0; i < k; i++) {
        double b = 0.0;
        for (int j = 0; j < k; j++) {
            c.a[size_t(i)][size_t(j)] = 360360.0 / double(i + j + 1);
            b += c.a[size_t(i)][size_t(j)] * (*x_star)[size_t(j)];
        }
        c.row_lo.push_back(b);
        c.row_hi.push_back(b);
    }
    c.obj.assign(size_t(k), 1.0);
    c.lb.assign(size_t(k), 0.0);
    c.ub.assign(size_t(k), INF);
    return c;
}

template <typename Real>
class PrimalExtendedRun : public ::testing::Test {
protected:
    static constexpr bool ext = std::is_same_v<Real, long double>;
    PrimalBench bench;
    void TearDown() override { bench.close(); }
};

using Builds = ::testing::Types<double, long double>;
TYPED_TEST_SUITE(PrimalExtendedRun, Builds);

TYPED_TEST(PrimalExtendedRun, KnownOptimaUnderEveryPricingRule) {
    for (const LpCase &c : optimum_cases()) {
        for (int rule : {-1, 0, 1, 2}) {
            SCOPED_TRACE(c.name + " rule " + std::to_string(rule));
            this->bench.load(c, rule, this->ext);
            ASSERT_EQ(this->bench.solve(), 0);
            ASSERT_EQ(this->bench.outcome, SIMPLEX_RUN_NONE);
            ASSERT_EQ(this->bench.sw->status, c.expect_status);
            if (c.expect_status != KSM_OPTIMAL) continue;
            EXPECT_NEAR(this->bench.objective(), c.expect_obj, 1e-7 * std::max(1.0, std::fabs(c.expect_obj)));
            EXPECT_NEAR(this->bench.sw->run.objective, c.expect_obj, 1e-7 * std::max(1.0, std::fabs(c.expect_obj)));
            this->bench.expect_kkt(c.name);
        }
    }
}

TYPED_TEST(PrimalExtendedRun, RandomLpsSatisfyOptimalityConditions) {
    for (uint32_t seed = 1; seed <= 8; seed++) {
        const LpCase c = random_case(seed, 6 + int(seed % 5) * 3, 10 + int(seed % 4) * 4);
        for (int rule : {0, 1, 2}) {
            SCOPED_TRACE(c.name + " rule " + std::to_string(rule));
            this->bench.load(c, rule, this->ext);
            ASSERT_EQ(this->bench.solve(), 0);
            ASSERT_EQ(this->bench.sw->status, KSM_OPTIMAL);
            this->bench.expect_kkt(c.name);
        }
    }
}

// Each build keeps its basic values in its own precision: the optimum of
// max x + y with 3x + 3y <= 1 has the basic value 1/3, rounded to the
// build's significand.
TYPED_TEST(PrimalExtendedRun, BasicValuesKeepTheBuildsPrecision) {
    LpCase c{"thirds", {{3, 3}}, {-INF}, {1}, {-1, -1}, {0, 0}, {INF, INF}, KSM_OPTIMAL,
             -1.0 / 3.0};
    this->bench.load(c, 0, this->ext);
    ASSERT_EQ(this->bench.solve(), 0);
    ASSERT_EQ(this->bench.sw->status, KSM_OPTIMAL);
    long double basic = 0.0L;
    for (int j = 0; j < 2; j++)
        if (this->bench.sw->basis.status[j] >= 0) basic = this->bench.value(j);
    const long double third = 1.0L / 3.0L;
    if (this->ext) {
        EXPECT_EQ(basic, third);
    } else {
        EXPECT_EQ(basic, (long double)(1.0 / 3.0));
    }
}

// The two builds on well-conditioned LPs: the same statuses, iterations
// and final bases, and on the hand-made LPs (no near ties that the two
// arithmetics may break apart) the same operation counts.
TEST(PrimalBuildsCompare, SamePathAndWorkOnWellConditionedLps) {
    std::vector<LpCase> cases = optimum_cases();
    const size_t hand_made = cases.size();
    for (uint32_t seed = 21; seed <= 26; seed++) cases.push_back(random_case(seed, 9, 14));
    for (size_t k = 0; k < cases.size(); k++) {
        const LpCase &c = cases[k];
        for (int rule : {0, 1, 2}) {
            SCOPED_TRACE(c.name + " rule " + std::to_string(rule));
            PrimalBench d, x;
            d.load(c, rule, false);
            x.load(c, rule, true);
            ASSERT_EQ(d.solve(), 0);
            ASSERT_EQ(x.solve(), 0);
            EXPECT_EQ(d.sw->status, x.sw->status);
            EXPECT_EQ(d.sw->stats.iterations, x.sw->stats.iterations);
            const int N = d.n() + d.m();
            EXPECT_TRUE(std::equal(d.sw->basis.status, d.sw->basis.status + N, x.sw->basis.status));
            // The factor layer may refactorize where the double build keeps
            // its factor; with the same factorizations the work is the same.
            if (k < hand_made && d.sw->stats.factorizations == x.sw->stats.factorizations) {
                EXPECT_EQ(d.wc.work, x.wc.work);
            }
            if (d.sw->status == KSM_OPTIMAL) {
                EXPECT_NEAR(d.objective(), x.objective(), 1e-9);
            }
            d.close();
            x.close();
        }
    }
}

// On the 8 x 8 Hilbert block the extended build's point is at least a
// hundred times closer to the exact solution.
TEST(PrimalBuildsCompare, IllConditionedRowsAreSolvedMoreAccurately) {
    std::vector<double> x_star;
    const LpCase c = hilbert_case(8, &x_star);
    double err[2] = {0.0, 0.0};
    for (int b = 0; b < 2; b++) {
        PrimalBench bench;
        bench.load(c, 0, b == 1);
        ASSERT_EQ(bench.solve(), 0);
        ASSERT_EQ(bench.sw->status, KSM_OPTIMAL) << (b == 1 ? "extended" : "double");
        for (int j = 0; j < 8; j++)
            err[b] = std::max(err[b], std::fabs(double(bench.value(j)) - x_star[size_t(j)]));
        bench.close();
    }
    EXPECT_GT(err[0], 0.0);
    EXPECT_LE(err[1], err[0] / 100.0) << "double " << err[0] << ", extended " << err[1];
}

// The iterations allocate nothing: runs of one LP stopped after
// different numbers of iterations allocate the same as long as they made
// the same factorizations (the factor may grow its storage when it
// refactorizes).
TYPED_TEST(PrimalExtendedRun, IterationsAllocateNothing) {
    const LpCase c = random_case(5, 24, 36);
    struct Run {
        long spent;
        double iterations;
        int64_t factorizations;
    };
    std::vector<Run> runs;
    for (double limit : {1.0, 2.0, 3.0, 4.0, 6.0, 8.0, 12.0, 16.0, 24.0, 32.0, 1e100}) {
        CountingHeap heap;
        PrimalBench bench;
        bench.open_env(&heap);
        bench.load(c, 1, this->ext);
        bench.sw->run.iteration_limit = limit;
        heap.budget = 1L << 40;
        ASSERT_EQ(bench.solve(), 0);
        runs.push_back({(1L << 40) - heap.budget, bench.sw->stats.iterations,
                        bench.sw->stats.factorizations});
        bench.close();
    }
    int compared = 0;
    for (size_t a = 0; a < runs.size(); a++)
        for (size_t b = a + 1; b < runs.size(); b++) {
            if (runs[a].factorizations != runs[b].factorizations) continue;
            if (runs[a].iterations == runs[b].iterations) continue;
            compared++;
            EXPECT_EQ(runs[a].spent, runs[b].spent)
                << runs[a].iterations << " and " << runs[b].iterations << " iterations";
        }
    EXPECT_GT(compared, 0);
}

// An extended run that stalls for good is handed to the other method; it
// never asks for a restart in the extended build (a verdict of the double
// build alone).
TYPED_TEST(PrimalExtendedRun, StallVerdictOfTheExtendedBuildIsTheMethodSwitch) {
    const LpCase c = optimum_cases()[0];
    this->bench.load(c, 0, this->ext);
    ASSERT_EQ(KSMsetintparam(this->bench.model->env, "Quad", -1), 0);
    SimplexRunOutcome outcome = SIMPLEX_RUN_NONE;
    int final_status = 0;
    ASSERT_EQ(primal_warm_start<TypeParam>(this->bench.model, nullptr, &this->bench.wc, &outcome,
                                           &final_status),
              0);
    ASSERT_EQ(primal_refactor<TypeParam>(this->bench.sw, &this->bench.wc, &outcome, &final_status),
              0);
    ASSERT_EQ(outcome, SIMPLEX_RUN_NONE);
    PrimalPricing *pp = this->bench.sw->pricing.primal_pricing;
    pp->composite_phase1 = 0;
    this->bench.sw->run.primdual_switch = 12;
    pp->stall_count = 60;
    pp->log_count = 100;
    pp->last_log_infeas = 0.0;
    pp->last_log_objective = -1e100;  // no objective progress possible
    primal_log_progress<TypeParam>(this->bench.sw, &this->bench.wc);
    // The double build may ask for the extended build here once that build
    // can take runs over; the extended build never does.
    if (this->ext) {
        EXPECT_EQ(this->bench.sw->status, SIMPLEX_STATUS_SWITCH_METHOD);
    } else {
        EXPECT_TRUE(this->bench.sw->status == SIMPLEX_STATUS_SWITCH_METHOD ||
                    this->bench.sw->status == SIMPLEX_STATUS_EXTENDED);
    }
}

// The ratio kernels in the build's arithmetic: the same choices on the
// basic cases, and in a tie within the Harris tolerance the larger pivot.
TYPED_TEST(PrimalExtendedRun, RatioKernelsChooseAlikeInBothBuilds) {
    using Real = TypeParam;
    LpCase c{"four", {{1, 1, 1, 1}}, {-INF}, {1}, {1, 1, 1, 1}, {0, 0, 0, 0},
             {INF, INF, INF, INF}, KSM_OPTIMAL, 0};
    this->bench.load(c, 0, this->ext);
    struct Case {
        const char *what;
        int kernel;  // 0 phase 2, 1 phase 1, 2 long step
        std::vector<Real> alpha, xb, ranges;
        std::string classes;
        double t;
        int row;
        double theta;
    };
    const std::vector<Case> cases = {
        {"phase2 nearest lower bound", 0, {1, 2, -1}, {4, 2, 1}, {INF, INF, INF}, "NNN", INF, 1, 1.0},
        {"phase2 bound flip first", 0, {1}, {5}, {INF}, "N", 2.0, -1, 2.0},
        {"phase2 no blocking row", 0, {-1, 1e-12}, {1, 1}, {INF, INF}, "NN", INF, -1, INF},
        {"phase2 free row never blocks", 0, {1}, {1}, {INF}, "F", INF, -1, INF},
        {"phase2 larger pivot among near ties", 0, {1, 4}, {1, 4 + 1e-7}, {INF, INF}, "NN", INF, 1,
         1.0 + 2.5e-8},
        {"phase1 below row becomes feasible", 1, {-2, 1}, {-4, 10}, {INF, INF}, "BN", INF, 0, 2.0},
        {"phase1 above row meets its upper bound", 1, {1}, {5}, {3}, "A", INF, 0, 2.0},
        {"long step stops where the slope turns", 2, {1, -1, 1}, {5, -1, 8}, {3, INF, INF}, "ABN",
         INF, 0, 2.0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const int m = int(k.alpha.size());
        std::vector<int32_t> idx(size_t(2 * m + 2), 0), head(size_t(m), 0), len(4, 1);
        for (int i = 0; i < m; i++) head[size_t(i)] = 1000 + i;
        std::vector<Real> val(size_t(2 * m + 2));
        std::vector<Real> alpha = k.alpha;
        SparseVectorT<Real> a{-1, nullptr, alpha.data()};
        const uint8_t *cls = reinterpret_cast<const uint8_t *>(k.classes.data());
        Real theta = -1, pivot = -1;
        int r;
        SimplexWork *sw = this->bench.sw;
        if (k.kernel == 0)
            r = primal_ratio_phase2<Real>(sw, m, 0, len.data(), head.data(), &a, k.xb.data(),
                                          k.ranges.data(), cls, 1e-6, 1e-9, INF, k.t, idx.data(),
                                          val.data(), &theta, &pivot, &this->bench.wc);
        else if (k.kernel == 1)
            r = primal_ratio_phase1<Real>(sw, m, &a, k.xb.data(), k.ranges.data(), cls, 1e-6, 1e-9,
                                          INF, k.t, idx.data(), val.data(), &theta, &pivot,
                                          &this->bench.wc);
        else
            r = primal_ratio_long_step<Real>(sw, m, &a, k.xb.data(), k.ranges.data(), cls, 1e-6,
                                             1e-9, INF, k.t, &theta, &pivot, idx.data(), val.data(),
                                             &this->bench.wc);
        EXPECT_EQ(r, k.row);
        EXPECT_NEAR(double(theta), k.theta, 1e-12 * std::max(1.0, std::fabs(k.theta)));
        if (r < 0) {
            EXPECT_EQ(pivot, Real(0));
        }
    }
}

}  // namespace
