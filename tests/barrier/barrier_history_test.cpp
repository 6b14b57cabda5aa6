// The barrier's iteration history: growth of the arrays without loss (and
// its allocation failures), the running minima, the best-iterate rules on
// hand-set residual sequences, and the saved best iterate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "barrier/barrier_history.h"
#include "barrier/barrier_work.h"
#include "barrier_test_models_term.h"
#include "factor_test_env.h"
#include "runtime/errors.h"

namespace {

using factor_test::HookedEnv;
using term_test::HandWork;

// Records iteration k with values that identify it.
int record_numbered(Env *env, HandWork &w, int32_t k) {
    w->iter = k;
    w->objective.pobj = 1000.0 + k;
    w->res.pres = 1.0 + k;
    w->res.pres_raw = 2.0 + k;
    w->objective.dobj = 3000.0 + k;
    w->res.dres = 4.0 + k;
    w->res.dres_raw = 5.0 + k;
    w->res.mu_tau = 6.0 + k;
    w->res.mu = 7.0 + k;
    return barrier_record_iteration(env, w.get(), 0);
}

void expect_numbered(const BarrierWork *w, int32_t k) {
    SCOPED_TRACE("entry " + std::to_string(k));
    EXPECT_EQ(w->hist.pobj[k], 1000.0 + k);
    EXPECT_EQ(w->hist.pres[k], 1.0 + k);
    EXPECT_EQ(w->hist.pres_raw[k], 2.0 + k);
    EXPECT_EQ(w->hist.dobj[k], 3000.0 + k);
    EXPECT_EQ(w->hist.dres[k], 4.0 + k);
    EXPECT_EQ(w->hist.dres_raw[k], 5.0 + k);
    EXPECT_EQ(w->hist.mu[k], 6.0 + k);
    EXPECT_EQ(w->hist.complementarity[k], 7.0 + k);
}

// Past 100 and 200 iterations the eight arrays grow and keep every entry.
TEST(BarrierHistory, GrowsPastItsCapacityWithoutLoss) {
    HookedEnv h;
    HandWork w(h.model(), BARRIER_HISTORY_STEP);
    for (int32_t k = 0; k < 250; k++) ASSERT_EQ(record_numbered(h.env(), w, k), 0);
    EXPECT_GT(w->hist.cap, 249);
    for (int32_t k = 0; k < 250; k++) expect_numbered(w.get(), k);
}

// Every allocation of the growth failing in turn: 10001, nothing recorded
// (capacity, entries, minima and best as they were), nothing leaked; the
// same recording succeeds once memory is there.
TEST(BarrierHistory, GrowthFailureLeavesTheHistoryAsItWas) {
    bool grown = false;
    for (long budget = 0; !grown && budget < 1000; budget++) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        HookedEnv h;
        const long live_before = h.live();
        {
            HandWork w(h.model(), BARRIER_HISTORY_STEP);
            for (int32_t k = 0; k < BARRIER_HISTORY_STEP; k++)
                ASSERT_EQ(record_numbered(h.env(), w, k), 0);
            const double min_pres = w->best.min_pres;
            const int32_t best = w->best.iter;
            h.fail_after(budget);
            const int rc = record_numbered(h.env(), w, BARRIER_HISTORY_STEP);
            h.never_fail();
            if (rc == 0) {
                grown = true;
            } else {
                EXPECT_EQ(rc, ERR_OUT_OF_MEMORY);
                EXPECT_EQ(w->hist.cap, BARRIER_HISTORY_STEP);
                EXPECT_EQ(w->best.min_pres, min_pres);
                EXPECT_EQ(w->best.iter, best);
                ASSERT_EQ(record_numbered(h.env(), w, BARRIER_HISTORY_STEP), 0);
            }
            for (int32_t k = 0; k <= BARRIER_HISTORY_STEP; k++) expect_numbered(w.get(), k);
        }
        EXPECT_EQ(h.live(), live_before);
    }
    EXPECT_TRUE(grown);
}

TEST(BarrierHistory, RefusesAnIterateBeforeTheFirst) {
    HookedEnv h;
    HandWork w(h.model(), 4);
    w->iter = -1;
    EXPECT_EQ(barrier_record_iteration(h.env(), w.get(), 0), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(w->best.iter, -1);
    EXPECT_EQ(w->best.min_pres, 1e100);
    EXPECT_EQ(barrier_record_iteration(h.env(), nullptr, 0), ERR_NULL_ARGUMENT);
}

// The minima follow the smallest values seen, each on its own, and a value
// that is not a number leaves them alone.
TEST(BarrierHistory, RunningMinima) {
    HookedEnv h;
    HandWork w(h.model(), 8);
    struct Step {
        double pres, dres, pres_raw, dres_raw, mu_tau, mu;
    };
    const Step steps[] = {{5, 6, 7, 8, 9, 10}, {1, 9, 9, 2, 9, 3}, {NAN, 4, 3, NAN, 1, 9}};
    for (int32_t k = 0; k < 3; k++) {
        w->iter = k;
        w->res.pres = steps[k].pres;
        w->res.dres = steps[k].dres;
        w->res.pres_raw = steps[k].pres_raw;
        w->res.dres_raw = steps[k].dres_raw;
        w->res.mu_tau = steps[k].mu_tau;
        w->res.mu = steps[k].mu;
        ASSERT_EQ(barrier_record_iteration(h.env(), w.get(), 0), 0);
    }
    EXPECT_EQ(w->best.min_pres, 1.0);
    EXPECT_EQ(w->best.min_dres, 4.0);
    EXPECT_EQ(w->best.min_pres_raw, 3.0);
    EXPECT_EQ(w->best.min_dres_raw, 2.0);
    EXPECT_EQ(w->best.min_mu_tau, 1.0);
    EXPECT_EQ(w->best.min_mu, 3.0);
}

// ---- the best-iterate comparison ----------------------------------------

// The best at entry 0 and the current iterate at entry 1, both residuals
// alike; b_norm2 and c_norm2 are 0, so the relative residuals are the
// residuals themselves.  x and z norms 0 make the complementarity scale 1,
// and 10 pairs multiply the histories' complementarity.
struct BetterCase {
    const char *name;
    double best_pres, best_mu;     // best iterate: residual (both kinds), complementarity
    double cur_pres, cur_mu;       // current iterate
    double min_pres;               // smallest residual seen (both kinds)
    int expected;
};

class BetterIterate : public ::testing::TestWithParam<BetterCase> {};

TEST_P(BetterIterate, BothKinds) {
    const BetterCase &c = GetParam();
    HookedEnv h;
    HandWork w(h.model(), 4);
    w->lp.comp_pairs = 10;
    w.entry(0, c.best_pres, c.best_pres, c.best_mu, c.best_mu);
    w.entry(1, c.cur_pres, c.cur_pres, c.cur_mu, c.cur_mu);
    w->iter = 1;
    w->best.iter = w->best.iter2 = 0;
    w->best.min_pres = w->best.min_dres = w->best.min_pres_raw = w->best.min_dres_raw = c.min_pres;
    EXPECT_EQ(barrier_is_better_iterate(w.get(), 0), c.expected);
    EXPECT_EQ(barrier_is_better_iterate(w.get(), 1), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BetterIterate,
    ::testing::Values(
        // The larger of residual and complementarity decides.
        BetterCase{"SmallerResidual", 1e-3, 1e-5, 1e-4, 1e-5, 1e-4, 1},
        BetterCase{"SmallerComplementarity", 1e-6, 1e-3, 1e-6, 1e-4, 1e-6, 1},
        BetterCase{"Equal", 1e-3, 1e-4, 1e-3, 1e-4, 1e-3, 0},
        BetterCase{"WithinTheMargin", 1e-3, 1e-5, 1e-3 - 5e-11, 1e-5, 1e-3, 0},
        BetterCase{"LargerResidual", 1e-3, 1e-5, 2e-3, 1e-5, 1e-3, 0},
        // Residual slightly worse, complementarity below a tenth of the
        // best's with the residual within ten times the best seen.
        BetterCase{"MuchSmallerComplementarity", 1e-3, 1e-5, 2e-3, 9e-7, 1e-3, 1},
        BetterCase{"ComplementarityNotATenth", 1e-3, 1e-5, 2e-3, 2e-6, 1e-3, 0},
        BetterCase{"ResidualTenTimesTheLeast", 1e-3, 1e-5, 2e-3, 9e-7, 2e-4, 0},
        // A hundredth of the complementarity allows a hundred times.
        BetterCase{"HundredthComplementarity", 1e-3, 1e-5, 2e-3, 9e-8, 2e-4, 1},
        BetterCase{"HundredTimesTheLeast", 1e-3, 1e-5, 2e-3, 9e-8, 1e-5, 0},
        // An iterate whose residual or complementarity is not a number
        // never becomes the best.
        BetterCase{"ResidualNotANumber", 1e-3, 1e-5, NAN, 1e-9, 1e-3, 0},
        BetterCase{"ComplementarityNotANumber", 1e-3, 1e-2, 1e-9, NAN, 1e-9, 0}),
    [](const ::testing::TestParamInfo<BetterCase> &info) { return std::string(info.param.name); });

// Kind 0 reads the scaled residuals with mu_tau, kind 1 the raw residuals
// with mu; each has its own best.
TEST(BarrierHistory, KindsReadTheirOwnHistories) {
    HookedEnv h;
    HandWork w(h.model(), 4);
    w->lp.comp_pairs = 1;
    w.entry(0, 1e-3, 1e-3, 1e-5, 1e-5);
    w.entry(1, 1e-3, 1e-3, 1e-5, 1e-5);
    w->iter = 1;
    w->best.min_pres = w->best.min_dres = w->best.min_pres_raw = w->best.min_dres_raw = 1e-3;
    // The scaled residuals improve at entry 1, the raw ones do not.
    w->hist.pres[1] = w->hist.dres[1] = 1e-4;
    w->best.iter = w->best.iter2 = 0;
    EXPECT_EQ(barrier_is_better_iterate(w.get(), 0), 1);
    EXPECT_EQ(barrier_is_better_iterate(w.get(), 1), 0);
    // mu improves, mu_tau does not.
    w->hist.pres[1] = w->hist.dres[1] = 1e-3;
    w->hist.complementarity[0] = 1e-2;
    w->hist.complementarity[1] = 1e-6;
    EXPECT_EQ(barrier_is_better_iterate(w.get(), 0), 0);
    EXPECT_EQ(barrier_is_better_iterate(w.get(), 1), 1);
    // No best of a kind yet: yes.
    w->best.iter = -1;
    w->best.iter2 = -1;
    w->hist.complementarity[1] = 1.0;
    EXPECT_EQ(barrier_is_better_iterate(w.get(), 0), 1);
    EXPECT_EQ(barrier_is_better_iterate(w.get(), 1), 1);
}

// The norms of x and z shrink the complementarity's weight against the
// residual: with a large iterate a complementarity gain no longer counts
// over a residual loss.
TEST(BarrierHistory, IterateNormsScaleTheComplementarity) {
    HookedEnv h;
    HandWork w(h.model(), 4);
    w->lp.comp_pairs = 1;
    w.entry(0, 1e-6, 1e-6, 1e-3, 1e-3);
    w.entry(1, 2e-6, 2e-6, 5e-4, 5e-4);
    w->iter = 1;
    w->best.iter = w->best.iter2 = 0;
    w->best.min_pres = w->best.min_dres = w->best.min_pres_raw = w->best.min_dres_raw = 1e-6;
    EXPECT_EQ(barrier_is_better_iterate(w.get(), 0), 1);
    w->norms.x_norm2 = w->norms.z_norm2 = 1e8;  // scale 1 / (1e8 + 1)
    EXPECT_EQ(barrier_is_better_iterate(w.get(), 0), 0);
}

// ---- the saved best iterate ---------------------------------------------

// Sets an iterate of 3 columns (the first a cone member) and 2 rows whose
// entries identify their place.
void fill_iterate(HandWork &w, double tau) {
    w.iterate(3, 2, 1);
    w->tau = tau;
    for (int32_t j = 0; j < 5; j++) {
        w->x[j] = 1.0 + j;
        w->z[j] = 10.0 + j;
    }
    for (int32_t i = 0; i < 2; i++) w->y[i] = 20.0 + i;
    for (int32_t j = 0; j < 3; j++) w->ubdual[j] = 30.0 + j;
}

// The first iteration is the best (there is none yet), saved divided by
// tau; a lower bound comes back on the shifted columns (from cone_vars on,
// finite bounds only), not on the cone member.
TEST(BarrierHistory, FirstIterationIsSavedDividedByTau) {
    HookedEnv h;
    HandWork w(h.model(), 4);
    fill_iterate(w, 0.5);
    w->lp.lb[0] = 7.0;    // cone member: runs unshifted
    w->lp.lb[1] = -2.0;   // shifted column
    w->lp.lb[2] = -1e30;  // no lower bound
    w.current(0, 1.0, 1.0, 1.0);
    ASSERT_EQ(barrier_record_iteration(h.env(), w.get(), 0), 0);
    EXPECT_EQ(w->best.iter, 0);
    EXPECT_EQ(w->best.iter2, 0);
    const double xs[] = {2.0, 4.0 - 2.0, 6.0, 8.0, 10.0};
    for (int32_t j = 0; j < 5; j++) {
        EXPECT_EQ(w->best.xs[j], xs[j]) << j;
        EXPECT_EQ(w->best.z[j], 2.0 * (10.0 + j)) << j;
    }
    for (int32_t i = 0; i < 2; i++) EXPECT_EQ(w->best.y[i], 2.0 * (20.0 + i));
    for (int32_t j = 0; j < 3; j++) EXPECT_EQ(w->best.w[j], 2.0 * (30.0 + j));
}

// A worse iterate is not saved unless forced; the raw test moves best_iter2
// on its own without saving.  The saved iterate keeps its own residual in
// the model's units, which the final status reads.
TEST(BarrierHistory, WorseIterateSavedOnlyWhenForced) {
    HookedEnv h;
    HandWork w(h.model(), 4);
    fill_iterate(w, 1.0);
    w->lp.comp_pairs = 5;
    w.current(0, 1e-3, 1e-3, 1e-5);
    w->res.pinf_model = 1e-7;
    ASSERT_EQ(barrier_record_iteration(h.env(), w.get(), 0), 0);

    w->x[0] = 99.0;
    w.current(1, 1e-2, 1e-2, 1e-5);  // worse residuals, scaled and raw
    w->res.pinf_model = 1e-2;
    ASSERT_EQ(barrier_record_iteration(h.env(), w.get(), 0), 0);
    EXPECT_EQ(w->best.iter, 0);
    EXPECT_EQ(w->best.iter2, 0);
    EXPECT_EQ(w->best.xs[0], 1.0);
    EXPECT_EQ(w->best.pinf_model, 1e-7);

    w.current(2, 1e-2, 1e-2, 1e-5);
    w->res.pres_raw = w->res.dres_raw = 1e-4;  // the raw residuals improve
    ASSERT_EQ(barrier_record_iteration(h.env(), w.get(), 0), 0);
    EXPECT_EQ(w->best.iter, 0);
    EXPECT_EQ(w->best.iter2, 2);
    EXPECT_EQ(w->best.xs[0], 1.0);

    EXPECT_EQ(w->best.pinf_model, 1e-7);

    w.current(3, 1e-1, 1e-1, 1e-1);
    w->res.pinf_model = 1e-1;
    ASSERT_EQ(barrier_record_iteration(h.env(), w.get(), 1), 0);
    EXPECT_EQ(w->best.iter, 3);
    EXPECT_EQ(w->best.iter2, 2);
    EXPECT_EQ(w->best.xs[0], 99.0);
    EXPECT_EQ(w->best.pinf_model, 1e-1);
}

}  // namespace
