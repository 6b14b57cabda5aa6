// Step length and merit line search of the nonlinear barrier on one- and
// two-variable problems whose trial evaluation the test supplies: the
// fraction to the boundary at mu 0.5 and 1e-4, a full step far from the
// bounds, backtracking on the merit, a small rise of the merit accepted,
// acceptance by a lower violation and refusal above the violation ceiling,
// the line search switched off or skipped by its watchdog, non-finite
// trial points halved, restoration requested (or not, when every row is a
// defining row) when no step is acceptable, and the restoration merit.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "nlbar_test_problem.h"
#include "nonlinear/nlbar_records.h"
#include "nonlinear/nlbar_step.h"
#include "runtime/errors.h"

namespace {

using nlbar_test::Problem;
using nlbar_test::Spec;

// Objective and row values of a point, given by the test.
struct Functions {
    std::function<double(const double *x)> f;
    std::function<void(const double *x, double *c)> c;
};

int trial_eval(void *data, Model *, const NLBarProblem *pr, NLBarEval *ev, const NLBarLayout *l,
               double *trial, WorkCounter *) {
    const Functions *fn = static_cast<const Functions *>(data);
    ev->trial_f = fn->f(trial + l->x_off);
    if (pr->m > 0) fn->c(trial + l->x_off, ev->trial_c.data());
    return 0;
}

struct Result {
    double alpha_p = 0.0, alpha_d = 0.0;
};

// Sets the current objective and rows from fn and takes the step.
Result step(Problem &t, Functions &fn, int32_t line_search = -1) {
    t.ev->f = fn.f(t.x());
    if (t.pr->m > 0) fn.c(t.x(), t.ev->c.data());
    const NLBarTrialEval trial{&trial_eval, &fn};
    Result r;
    EXPECT_EQ(nlbar_step(t.model(), t.pr, t.ev, &t.l, t.it, line_search, t.it->primal.data(),
                         t.it->dual.data(), t.it->primal_step.data(), t.it->dual_step.data(),
                         t.it->trial_primal.data(), &r.alpha_p, &r.alpha_d, &trial, nullptr),
              0);
    return r;
}

// One variable with the lower bound lb, no rows.
Spec one_lower(double lb) {
    Spec s;
    s.nL = 1;
    s.lb = {lb};
    s.ub = {1e30};
    return s;
}

// One free variable and one row x = 0 (not a defining row).
Spec one_free_row() {
    Spec s;
    s.nF = 1;
    s.mE = 1;
    s.lb = {-1e30};
    s.ub = {1e30};
    s.rhs = {0.0};
    s.jac = {{0, 0, 1.0}};
    return s;
}

Functions square() {
    return Functions{[](const double *x) { return x[0] * x[0]; }, nullptr};
}

TEST(NlbarStep, FractionToTheBoundary) {
    struct Case {
        double mu, tau;
    };
    for (const Case c : {Case{0.5, 0.99}, Case{1e-4, 0.9999}}) {
        Problem t(one_lower(0.0));
        t.x()[0] = 1.0;
        t.it->primal_step[0] = -2.0;
        t.zl()[0] = 1.0;
        t.it->dual_step[t.l.zl_off] = -4.0;
        t.it->mu = c.mu;
        Functions fn{[](const double *) { return 0.0; }, nullptr};
        const Result r = step(t, fn, 0);
        EXPECT_DOUBLE_EQ(r.alpha_p, c.tau * 0.5) << c.mu;
        EXPECT_DOUBLE_EQ(r.alpha_d, c.tau * 0.25) << c.mu;
        EXPECT_GT(t.it->trial_primal[0], 0.0);
    }
}

TEST(NlbarStep, FullStepFarFromTheBounds) {
    Problem t(one_lower(0.0));
    t.x()[0] = 1.0;
    t.it->primal_step[0] = 0.5;
    t.zl()[0] = 1.0;
    t.it->dual_step[t.l.zl_off] = -0.5;
    t.it->mu = 0.1;
    Functions fn{[](const double *x) { return -x[0]; }, nullptr};
    const Result r = step(t, fn);
    EXPECT_EQ(r.alpha_p, 1.0);
    EXPECT_EQ(r.alpha_d, 1.0);
    EXPECT_EQ(t.it->trial_primal[0], 1.5);
    EXPECT_EQ(t.it->restore_request, 0);
}

TEST(NlbarStep, MeritBacktrackingAndItsSwitch) {
    // x^2 from 1 with the step -5: trial points -4, -1.5 rise, -0.25 falls.
    Problem t(one_lower(-10.0));
    t.x()[0] = 1.0;
    t.it->primal_step[0] = -5.0;
    t.it->mu = 1e-4;
    Functions fn = square();
    EXPECT_DOUBLE_EQ(step(t, fn).alpha_p, 0.25);
    EXPECT_DOUBLE_EQ(t.it->trial_primal[0], -0.25);
    EXPECT_DOUBLE_EQ(t.ev->trial_f, 0.0625);
    // Without line search the first finite point is taken, rising or not.
    EXPECT_EQ(step(t, fn, 0).alpha_p, 1.0);
    // A non-finite trial point is halved also then.
    Functions nan_far{[](const double *x) {
                          return x[0] < -2.0 ? std::numeric_limits<double>::quiet_NaN()
                                             : x[0] * x[0];
                      },
                      nullptr};
    EXPECT_EQ(step(t, nan_far, 0).alpha_p, 0.5);
}

TEST(NlbarStep, SmallMeritRiseIsAcceptedLargerIsNot) {
    // The trial point is the current one; only its objective (and, with a
    // row, its row value) differ from the current ones.
    struct Case {
        int32_t m;         // 0: no rows; 1: a row x = 0.5, violated by 1 at the trial
        double rise;       // added to the objective 2 at the trial point
        double alpha;      // reported step length (-1: below 1e-10)
        int32_t restore;   // restoration requested
    };
    const Case cases[] = {
        {0, 1.5e-4, 1.0, 0},   // below 1e-4 |phi| (phi about 2)
        {0, 3e-4, 1.0, 0},     // refused down to 1e-10; every row (none) defining
        {1, 3e-4, -1.0, 1},    // refused down to 1e-10 with a free row: restoration
    };
    for (const Case &c : cases) {
        Spec s = c.m == 0 ? one_lower(-1.0) : one_free_row();
        if (c.m == 1) s.rhs = {0.5};
        Problem t(s);
        t.x()[0] = 0.5;
        t.it->mu = 1e-4;
        t.ev->f = 2.0;
        if (c.m == 1) t.ev->c[0] = 0.5;
        Functions at_trial{[&](const double *) { return 2.0 + c.rise; },
                           [](const double *x, double *cv) { cv[0] = x[0] + 1.0; }};
        const NLBarTrialEval trial{&trial_eval, &at_trial};
        Result r;
        ASSERT_EQ(nlbar_step(t.model(), t.pr, t.ev, &t.l, t.it, -1, t.it->primal.data(),
                             t.it->dual.data(), t.it->primal_step.data(), t.it->dual_step.data(),
                             t.it->trial_primal.data(), &r.alpha_p, &r.alpha_d, &trial, nullptr),
                  0);
        if (c.alpha > 0)
            EXPECT_EQ(r.alpha_p, c.alpha) << c.rise;
        else
            EXPECT_LT(r.alpha_p, 1e-10) << c.rise;
        EXPECT_EQ(t.it->restore_request, c.restore) << c.m << " " << c.rise;
    }
}

TEST(NlbarStep, ViolationAcceptanceAndCeiling) {
    // Row x = 0; objective -x rises as x falls.
    Functions fn{[](const double *x) { return -x[0]; },
                 [](const double *x, double *cv) { cv[0] = x[0]; }};
    {
        Problem t(one_free_row());
        t.x()[0] = 1.0;
        t.it->primal_step[0] = -1.0;
        EXPECT_EQ(step(t, fn).alpha_p, 1.0);  // merit up, violation 1 -> 0
    }
    {
        // From violation 0.5 the step +200 gives 200.5 and 100.5, above the
        // ceiling 100 although the merit falls; 50.5 is accepted.
        Problem t(one_free_row());
        t.x()[0] = 0.5;
        t.it->primal_step[0] = 200.0;
        EXPECT_DOUBLE_EQ(step(t, fn).alpha_p, 0.25);
    }
}

TEST(NlbarStep, WatchdogAfterFourTroubledIterations) {
    // x^2 from 1 with the step -100 needs six halvings.
    Problem t(one_lower(-1000.0));
    t.x()[0] = 1.0;
    t.it->primal_step[0] = -100.0;
    t.it->mu = 1e-4;
    Functions fn = square();
    t.it->iter_count = 5;
    EXPECT_DOUBLE_EQ(step(t, fn).alpha_p, 1.0 / 64.0);
    EXPECT_EQ(t.it->steps.ls_trouble_iter, 5);  // marked
    t.it->iter_count = 6;
    step(t, fn);
    EXPECT_EQ(t.it->steps.ls_trouble_iter, 5);  // kept
    // Four iterations after the mark the step goes without line search.
    t.it->iter_count = 9;
    EXPECT_EQ(step(t, fn).alpha_p, 1.0);
    EXPECT_EQ(t.it->steps.ls_trouble_iter, NLBAR_NO_ITER);
    // A search with fewer halvings clears a mark.
    t.it->steps.ls_trouble_iter = 9;
    t.it->iter_count = 10;
    t.it->primal_step[0] = -1.0;
    EXPECT_EQ(step(t, fn).alpha_p, 1.0);
    EXPECT_EQ(t.it->steps.ls_trouble_iter, NLBAR_NO_ITER);
}

TEST(NlbarStep, RestorationMeritTakesBarrierTermsOfTheRelaxations) {
    // v0 >= 1; row 0 equality, row 1 inequality.
    Spec s;
    s.nL = 1;
    s.mE = 1;
    s.mI = 1;
    s.lb = {1.0};
    s.ub = {1e30};
    s.rhs = {0.0, 0.0};
    Problem t(s);
    t.x()[0] = 3.0;
    t.s()[1] = 0.5;
    t.p()[0] = 2.0;
    t.p()[1] = 4.0;
    t.nn()[0] = 8.0;
    const double mu = 0.1;
    const double logs = std::log(2.0) + std::log(0.5);
    EXPECT_DOUBLE_EQ(nlbar_merit(t.pr, &t.l, 0, 7.0, 5.0, mu, t.it->primal.data(), nullptr),
                     7.0 - mu * logs);
    const double resto_logs = logs + std::log(2.0) + std::log(4.0) + std::log(8.0);
    EXPECT_DOUBLE_EQ(nlbar_merit(t.pr, &t.l, 1, 7.0, 5.0, mu, t.it->primal.data(), nullptr),
                     5.0 - mu * resto_logs);
    // A step in restoration measures the trial point's proximity term.
    t.it->mode = 1;
    t.it->mu = mu;
    t.it->resto.zeta = 0.5;
    t.it->resto.ref_point[0] = 3.0;
    t.it->resto.ref_weight[0] = 1.0;
    t.it->primal_step[0] = 1.0;
    Functions fn{[](const double *) { return 0.0; }, [](const double *, double *cv) {
                     cv[0] = 0.0;
                     cv[1] = -0.5;
                 }};
    EXPECT_EQ(step(t, fn).alpha_p, 1.0);
    EXPECT_DOUBLE_EQ(t.it->resto.trial_prox_value, 0.5 * 0.5 * 1.0);

    // A point on its bound has no finite merit.
    t.x()[0] = 1.0;
    EXPECT_FALSE(std::isfinite(nlbar_merit(t.pr, &t.l, 0, 7.0, 5.0, mu, t.it->primal.data(),
                                           nullptr)));
}

TEST(NlbarStep, MissingTrialEvaluationIsRefused) {
    Problem t(one_lower(0.0));
    double a = 0.0, b = 0.0;
    EXPECT_EQ(nlbar_step(t.model(), t.pr, t.ev, &t.l, t.it, -1, t.it->primal.data(),
                         t.it->dual.data(), t.it->primal_step.data(), t.it->dual_step.data(),
                         t.it->trial_primal.data(), &a, &b, nullptr, nullptr),
              ERR_NULL_ARGUMENT);
}

}  // namespace
