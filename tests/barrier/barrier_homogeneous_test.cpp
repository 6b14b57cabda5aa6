// Switching a barrier solve to the homogeneous form: when the switch
// happens, the starting kappa from the duality gap and the complementarity,
// tau, the pair count, the second system's vectors, a record already in the
// form, an empty model, bad input and allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "barrier/barrier_homogeneous.h"
#include "barrier/barrier_work.h"
#include "barrier_test_models_dir.h"
#include "factor_test_env.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"

namespace {

using dir_test::Iterate;
using dir_test::Shape;
using factor_test::HookedEnv;

// An iterate in the plain form whose running minima equal its current
// values, at iteration 1, with mu = 50: no reason to switch.  The second
// system's vectors are not there yet.
void plain_iterate(HookedEnv *h, Iterate *it, bool bounds = false) {
    Shape s;
    s.upper = s.lower = bounds;
    s.seed = 91;
    ASSERT_NO_FATAL_FAILURE(dir_test::make_iterate(h, s, 0, it));
    BarrierWork &bw = it->bw();
    bw.homog.dx = nullptr;
    bw.homog.dy = nullptr;
    bw.iter = 1;
    bw.res.pres = bw.best.min_pres = 1e-3;
    bw.res.dres = bw.best.min_dres = 2e-3;
    bw.res.mu_tau = 5.0;
    bw.best.min_mu_tau = 1.0;
    bw.res.mu = 50.0;
    bw.lp.comp_pairs = 17;
    bw.tau = 1.0;
    bw.kappa = 0.0;
}

void free_homog(HookedEnv *h, BarrierWork *bw) {
    env_free_clear(h->env(), bw->homog.dx);
    env_free_clear(h->env(), bw->homog.dy);
}

struct Decision {
    std::string name;
    int32_t iter;
    double pres, dres, mu_tau, mu;
    bool switches;
};
void PrintTo(const Decision &d, std::ostream *os) { *os << d.name; }

class HomogeneousDecision : public ::testing::TestWithParam<Decision> {};

// Minima: pres 1e-3, dres 2e-3, mu_tau 1.
TEST_P(HomogeneousDecision, SwitchesWhenTheRunNeedsHelp) {
    const Decision &d = GetParam();
    HookedEnv h;
    Iterate it;
    ASSERT_NO_FATAL_FAILURE(plain_iterate(&h, &it));
    BarrierWork &bw = it.bw();
    bw.iter = d.iter;
    bw.res.pres = d.pres;
    bw.res.dres = d.dres;
    bw.res.mu_tau = d.mu_tau;
    bw.res.mu = d.mu;
    bw.tau = 1.25;
    const long live = h.live();
    ASSERT_EQ(barrier_homogeneous_start(h.model(), &bw, nullptr), 0);
    if (d.switches) {
        EXPECT_GT(bw.kappa, 0.0);
        EXPECT_EQ(bw.tau, 1.0);
        EXPECT_EQ(bw.lp.comp_pairs, 18);
        EXPECT_NE(bw.homog.dx, nullptr);
        EXPECT_NE(bw.homog.dy, nullptr);
    } else {
        EXPECT_EQ(bw.kappa, 0.0);
        EXPECT_EQ(bw.tau, 1.25);
        EXPECT_EQ(bw.lp.comp_pairs, 17);
        EXPECT_EQ(bw.homog.dx, nullptr);
        EXPECT_EQ(h.live(), live);
    }
    free_homog(&h, &bw);
    dir_test::release(&h, &it);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HomogeneousDecision,
    ::testing::Values(Decision{"at_the_minima_iteration_2", 2, 1e-3, 2e-3, 10.0, 10.0, false},
                      Decision{"at_the_minima_iteration_0", 0, 1e-3, 2e-3, 1.0, 1e6, false},
                      Decision{"iteration_3", 3, 1e-3, 2e-3, 1.0, 50.0, true},
                      Decision{"primal_residual_up", 1, 1.1e-3, 2e-3, 1.0, 50.0, true},
                      Decision{"dual_residual_up", 1, 1e-3, 2.1e-3, 1.0, 50.0, true},
                      Decision{"scaled_complementarity_up", 1, 1e-3, 2e-3, 10.5, 50.0, true},
                      Decision{"small_mu", 2, 1e-3, 2e-3, 1.0, 9.99, true}),
    [](const auto &info) { return info.param.name; });

struct KappaCase {
    std::string name;
    double obj0, rhs0, mu, kappa;
};
void PrintTo(const KappaCase &c, std::ostream *os) { *os << c.name; }

class HomogeneousKappa : public ::testing::TestWithParam<KappaCase> {};

// Gap obj0 x0 - rhs0 y0 with x0 = y0 = 1 and everything else 0.
TEST_P(HomogeneousKappa, FromTheGapAndTheComplementarity) {
    if (!dir_test::vector_dot_ready()) GTEST_SKIP() << "needs vector_dot";
    const KappaCase &c = GetParam();
    HookedEnv h;
    Iterate it;
    ASSERT_NO_FATAL_FAILURE(plain_iterate(&h, &it));
    BarrierWork &bw = it.bw();
    std::fill(it.obj.begin(), it.obj.end(), 0.0);
    std::fill(it.rhs.begin(), it.rhs.end(), 0.0);
    it.obj[0] = c.obj0;
    it.x[0] = 1.0;
    it.rhs[0] = c.rhs0;
    it.y[0] = 1.0;
    bw.iter = 3;
    bw.res.mu = c.mu;
    ASSERT_EQ(barrier_homogeneous_start(h.model(), &bw, nullptr), 0);
    EXPECT_DOUBLE_EQ(bw.kappa, c.kappa);
    free_homog(&h, &bw);
    dir_test::release(&h, &it);
}

INSTANTIATE_TEST_SUITE_P(Cases, HomogeneousKappa,
                         ::testing::Values(KappaCase{"negative_gap", 1.0, 6.0, 4.0, 2.0},
                                           KappaCase{"tiny_gap", 1e-9, 0.0, 4.0, 2.0},
                                           KappaCase{"gap_times_mu", 9.0, 0.0, 4.0, 6.0},
                                           KappaCase{"no_pairs_large_gap", 7.5, 0.0, 0.0, 7.5},
                                           KappaCase{"no_pairs_negative_gap", 0.0, 3.0, 0.0, 1.0}),
                         [](const auto &info) { return info.param.name; });

// The gap of a full iterate: c x - b y + u v over the upper range - l h
// over the lower range (the duals are 0 where no bound is finite).
TEST(HomogeneousStart, GapOverAllTerms) {
    if (!dir_test::vector_dot_ready()) GTEST_SKIP() << "needs vector_dot";
    HookedEnv h;
    Iterate it;
    ASSERT_NO_FATAL_FAILURE(plain_iterate(&h, &it, true));
    BarrierWork &bw = it.bw();
    const int32_t n = it.n(), m = it.m();
    double gap = 0.0;
    for (int32_t j = 0; j < n; j++) gap += it.obj[size_t(j)] * it.x[size_t(j)];
    for (int32_t i = 0; i < m; i++) gap -= it.rhs[size_t(i)] * it.y[size_t(i)];
    for (int32_t j = bw.lp.ub_begin; j < bw.lp.ub_end; j++) {
        if (!it.has_upper(j)) it.v[size_t(j)] = 0.0;
        gap += it.ub[size_t(j)] * it.v[size_t(j)];
    }
    for (int32_t j = bw.lp.lbslack_begin; j < bw.lp.lbslack_end; j++) {
        if (!it.has_lower(j)) it.h[size_t(j)] = 0.0;
        gap -= it.lb[size_t(j)] * it.h[size_t(j)];
    }
    // Make the gap large enough to count, and kappa its root with mu.
    it.obj[0] += (20.0 - gap) / it.x[0];
    gap = 20.0;
    bw.iter = 5;
    bw.res.mu = 0.45;
    ASSERT_EQ(barrier_homogeneous_start(h.model(), &bw, nullptr), 0);
    EXPECT_NEAR(bw.kappa, std::sqrt(gap * 0.45), 1e-12);
    free_homog(&h, &bw);
    dir_test::release(&h, &it);
}

// The second system's vectors: allocated once, with room for a direction's
// dy; kept on a later switch (after a restart).  Once kappa is positive the
// record is left alone.
TEST(HomogeneousStart, VectorsAndAnIterateAlreadySwitched) {
    HookedEnv h;
    Iterate it;
    ASSERT_NO_FATAL_FAILURE(plain_iterate(&h, &it));
    BarrierWork &bw = it.bw();
    bw.iter = 3;
    const long live = h.live();
    ASSERT_EQ(barrier_homogeneous_start(h.model(), &bw, nullptr), 0);
    EXPECT_EQ(h.live(), live + 2);
    double *dx = bw.homog.dx, *dy = bw.homog.dy;
    ASSERT_NE(dx, nullptr);
    ASSERT_NE(dy, nullptr);
    const double kappa = bw.kappa;

    // Already switched: nothing changes.
    bw.tau = 1.5;
    ASSERT_EQ(barrier_homogeneous_start(h.model(), &bw, nullptr), 0);
    EXPECT_EQ(bw.kappa, kappa);
    EXPECT_EQ(bw.tau, 1.5);
    EXPECT_EQ(bw.lp.comp_pairs, 18);

    // A restart sets kappa back to 0 and resets the pair count: the next
    // switch reuses the vectors.
    bw.kappa = 0.0;
    bw.lp.comp_pairs = 17;
    ASSERT_EQ(barrier_homogeneous_start(h.model(), &bw, nullptr), 0);
    EXPECT_EQ(bw.homog.dx, dx);
    EXPECT_EQ(bw.homog.dy, dy);
    EXPECT_EQ(bw.lp.comp_pairs, 18);
    EXPECT_EQ(h.live(), live + 2);
    free_homog(&h, &bw);
    EXPECT_EQ(h.live(), live);
    dir_test::release(&h, &it);
}

// Without rows and columns both vectors stay null.
TEST(HomogeneousStart, EmptyModel) {
    HookedEnv h;
    ModelData md{};
    h.model()->data = &md;
    BarrierWork bw{};
    bw.iter = 3;
    bw.res.mu = 0.0;
    bw.lp.comp_pairs = 0;
    bw.best.min_pres = bw.best.min_dres = bw.best.min_mu_tau = 1e100;
    ASSERT_EQ(barrier_homogeneous_start(h.model(), &bw, nullptr), 0);
    EXPECT_EQ(bw.homog.dx, nullptr);
    EXPECT_EQ(bw.homog.dy, nullptr);
    EXPECT_EQ(bw.kappa, 1.0);
    EXPECT_EQ(bw.tau, 1.0);
    EXPECT_EQ(bw.lp.comp_pairs, 1);
    h.model()->data = nullptr;
}

TEST(HomogeneousStart, BadInput) {
    HookedEnv h;
    BarrierWork bw{};
    EXPECT_EQ(barrier_homogeneous_start(nullptr, &bw, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(barrier_homogeneous_start(h.model(), nullptr, nullptr), ERR_NULL_ARGUMENT);
}

// Either allocation failing: 10001, nothing allocated, the iterate still in
// the plain form with its pair count.
TEST(HomogeneousStart, AllocationFailureSweep) {
    HookedEnv h;
    Iterate it;
    ASSERT_NO_FATAL_FAILURE(plain_iterate(&h, &it));
    BarrierWork &bw = it.bw();
    bw.iter = 3;
    bw.tau = 1.25;
    const long live = h.live();
    int rc = ERR_OUT_OF_MEMORY;
    long budget = 0;
    for (; rc == ERR_OUT_OF_MEMORY; budget++) {
        SCOPED_TRACE("allocations allowed: " + std::to_string(budget));
        h.fail_after(budget);
        rc = barrier_homogeneous_start(h.model(), &bw, nullptr);
        h.never_fail();
        if (rc != ERR_OUT_OF_MEMORY) break;
        EXPECT_EQ(h.live(), live);
        EXPECT_EQ(bw.homog.dx, nullptr);
        EXPECT_EQ(bw.homog.dy, nullptr);
        EXPECT_EQ(bw.kappa, 0.0);
        EXPECT_EQ(bw.tau, 1.25);
        EXPECT_EQ(bw.lp.comp_pairs, 17);
    }
    EXPECT_EQ(rc, 0);
    EXPECT_GE(budget, 2);  // the failure after the first vector was allocated was covered
    EXPECT_GT(bw.kappa, 0.0);
    free_homog(&h, &bw);
    EXPECT_EQ(h.live(), live);
    dir_test::release(&h, &it);
}

}  // namespace
