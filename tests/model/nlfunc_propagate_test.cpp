// Bound propagation through function constraints by their sense, with
// integer rounding and the polynomial's range; implied and consistent
// bounds; clamping into argument domains; the combined violation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestrum_c.h"
#include "model/func_propagate.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/model_edit_fixture.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "model/nlfunc_checks.h"
#include "model/nlfunc_poly.h"
#include "model/row_matrix.h"
#include "model/nlfunc_items_fixture.h"
#include "test_env.h"

namespace {

using NlFuncPropagateTest = NlFuncItemsFixture;

// Each case hands one item a box for y and x and expects either a tightened box or a report of
// infeasibility. With '=' both sides of y tighten; with '<' the function limits y only from above,
// with '>' only from below.
TEST_F(NlFuncPropagateTest, BoundsFollowTheSense) {
    const double e = std::exp(1.0);
    // The trailing expected fields default to 0 so that infeasible cases can stop after the flag;
    // those zeros are never compared.
    struct Case {
        const char *what;
        NLFuncConstr *f;
        const char *types;  // of y and x; null: none given
        double ylb, yub, xlb, xub;
        int infeasible;
        double ylb2 = 0, yub2 = 0, xlb2 = 0, xub2 = 0;  // expected when feasible
        double tol = 1e-9;
    };
    // With y integer in [0.2, 3.7], y = x^2 rounds y to [1, 3], yet x is expected at sqrt(3.7),
    // not sqrt(3): it follows from the bound y came in with. In [0.2, 0.7] no integer remains,
    // hence infeasible. For x^6 + x over [-2, 2] the expected range is the sum of the term ranges,
    // [0, 64] + [-2, 2] = [-2, 66], which is valid but wider than the true one, whose minimum is
    // about -0.58.
    const Case cases[] = {
        {"y = exp(x) over [0, 1]", item(GENCONSTR_EXP, '='), nullptr, -5, 5, 0, 1, 0, 1, e, 0, 1},
        {"y = exp(x) with y below 0", item(GENCONSTR_EXP, '='), nullptr, -5, -1, 0, 1, 1},
        {"y = x^2 from y in [4, 9]", item(GENCONSTR_POW, '=', 2), nullptr, 4, 9, 1, 10, 0, 4, 9, 2,
         3},
        {"integer y = x^2 rounded inwards", item(GENCONSTR_POW, '=', 2), "IC", 0.2, 3.7, -10, 10,
         0, 1, 3, -std::sqrt(3.7), std::sqrt(3.7)},
        {"integer y = x^2 with no integer left", item(GENCONSTR_POW, '=', 2), "IC", 0.2, 0.7, -10,
         10, 1},
        {"y <= exp(x): y keeps its lower bound", item(GENCONSTR_EXP, '<'), nullptr, -10, 10, 0, 1,
         0, -10, e, 0, 1},
        {"y <= exp(x): x from y's lower bound", item(GENCONSTR_EXP, '<'), nullptr, 2, 10, 0, 5, 0,
         2, 10, std::log(2.0), 5},
        {"y >= exp(x): y keeps its upper bound", item(GENCONSTR_EXP, '>'), nullptr, -10, 2, -5, 5,
         0, std::exp(-5.0), 2, -5, std::log(2.0)},
        {"y <= exp(x) above its largest value", item(GENCONSTR_EXP, '<'), nullptr, 5, 10, 0, 1, 1},
        {"y >= exp(x) below its smallest value", item(GENCONSTR_EXP, '>'), nullptr, -5, 0.5, 0, 1,
         1},
        {"log of negative arguments", item(GENCONSTR_LOG, '='), nullptr, -1e30, 1e30, -3, -1, 1},
        {"x^6 + x over [-2, 2]: the polynomial's range", item(GENCONSTR_POLY, '=', 0,
         {1, 0, 0, 0, 0, 1, 0}), nullptr, -1e30, 1e30, -2, 2, 0, -2, 66, -2, 2, 1e-6},
        {"W shape above its range", item(GENCONSTR_POLY, '=', 0, {1, 0, -2, 0, 0}), nullptr, 0.5,
         1, -0.5, 0.5, 1},
        {"expression items are left alone", item(GENCONSTR_NL, '<'), nullptr, -1, 1, -2, 2, 0, -1,
         1, -2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Types are indexed by column: y is column 0 and x is column 1. The rest stay continuous.
        char types[4] = {'C', 'C', 'C', 'C'};
        if (c.types != nullptr) types[0] = c.types[0], types[1] = c.types[1];
        // The call tightens the bounds in place through pointers, so it works on copies of the
        // constant case.
        double ylb = c.ylb, yub = c.yub, xlb = c.xlb, xub = c.xub;
        // Starting from -1 shows that the call writes the flag in both outcomes.
        int infeasible = -1;
        nlfunc_propagate(env, c.f, c.types != nullptr ? types : nullptr, &ylb, &yub, &xlb, &xub,
                         &infeasible, nullptr);
        ASSERT_EQ(infeasible, c.infeasible);
        if (c.infeasible) continue;
        // The tolerance is absolute near 0 and relative for large values: an expected 66 with tol
        // 1e-6 allows 6.7e-5.
        EXPECT_NEAR(ylb, c.ylb2, c.tol * (1 + std::fabs(c.ylb2)));
        EXPECT_NEAR(yub, c.yub2, c.tol * (1 + std::fabs(c.yub2)));
        EXPECT_NEAR(xlb, c.xlb2, c.tol * (1 + std::fabs(c.xlb2)));
        EXPECT_NEAR(xub, c.xub2, c.tol * (1 + std::fabs(c.xub2)));
    }
}

// Implied means that every point of the box satisfies the item, consistent that the bounds do not
// rule it out. With x fixed at 0, y >= exp(x) needs y >= 1: a lower bound of 1.5 implies it, while
// 0.5 does not but remains consistent because y may reach 3.
TEST_F(NlFuncPropagateTest, ImpliedAndConsistentBounds) {
    struct Case {
        const char *what;
        NLFuncConstr *f;
        double ylb, yub, xlb, xub;
        int implied, consistent;
    };
    // An equality over an interval is consistent but not implied; it becomes implied once both
    // sides are fixed at matching values, here y = 1 and x = 0. The expression item gets the
    // undecided answer, 0 and 1.
    const Case cases[] = {
        {"y >= exp(x), x fixed at 0, y >= 1.5", item(GENCONSTR_EXP, '>'), 1.5, 3, 0, 0, 1, 1},
        {"y >= exp(x), x fixed at 0, y >= 0.5", item(GENCONSTR_EXP, '>'), 0.5, 3, 0, 0, 0, 1},
        {"y <= exp(x) below its smallest value", item(GENCONSTR_EXP, '<'), -5, 0.9, 0, 1, 1, 1},
        {"y <= exp(x) above its largest value", item(GENCONSTR_EXP, '<'), 3, 5, 0, 1, 0, 0},
        {"y <= exp(x) within its range", item(GENCONSTR_EXP, '<'), -5, 1.5, 0, 1, 0, 1},
        {"y >= exp(x) over an unbounded argument", item(GENCONSTR_EXP, '>'), 5, 10, 0, 1e30, 0,
         1},
        {"y = exp(x) fixed on both sides", item(GENCONSTR_EXP, '='), 1, 1, 0, 0, 1, 1},
        {"y = exp(x) over an interval", item(GENCONSTR_EXP, '='), 1, std::exp(1.0), 0, 1, 0, 1},
        {"y = exp(x) below 0", item(GENCONSTR_EXP, '='), -5, -1, 0, 1, 0, 0},
        {"y <= x^6 + x below the polynomial's range", item(GENCONSTR_POLY, '<', 0,
         {1, 0, 0, 0, 0, 1, 0}), -10, -2.5, -2, 2, 1, 1},
        {"expression", item(GENCONSTR_NL, '<'), -1, 1, -1, 1, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // These calls take whole column arrays, with y at index 0 and x at index 1, instead of
        // separate bounds.
        double lb[4] = {c.ylb, c.xlb, -1, -1}, ub[4] = {c.yub, c.xub, 1, 1};
        EXPECT_EQ(nlfunc_implied_by_bounds(env, c.f, lb, ub, nullptr), c.implied);
        EXPECT_EQ(nlfunc_bounds_consistent(env, c.f, lb, ub, nullptr), c.consistent);
    }
}

TEST_F(NlFuncPropagateTest, CombinedViolation) {
    NLFuncConstr *f = item(GENCONSTR_EXP, '=');
    // At y = 2, x = 0 the residual in y is 2 - exp(0) = 1, whereas moving x to log(2) would also
    // satisfy the item. The combined measure reports the first, nlfunc_violation the smaller
    // second.
    const double at_2[4] = {2, 0, 0, 0};
    EXPECT_DOUBLE_EQ(nlfunc_violation_combined(f, at_2), 1);
    EXPECT_DOUBLE_EQ(nlfunc_violation(f, at_2), std::log(2.0));
    // A y of 1e101 stands for an undefined value and comes back as the violation itself; an
    // expression item gives the same result at an ordinary point.
    const double unknown[4] = {1e101, 0, 0, 0};
    EXPECT_EQ(nlfunc_violation_combined(f, unknown), 1e101);
    EXPECT_EQ(nlfunc_violation_combined(item(GENCONSTR_NL, '='), at_2), 1e101);
}

class NlFuncClampTest : public ModelEditTest {};

TEST_F(NlFuncClampTest, ValuesMoveIntoArgumentDomainsAndBounds) {
    NLFuncArgs none{};
    // Column 1 becomes the argument of LOG with column 0 as its resultant; column 2 becomes the
    // argument of EXP.
    ASSERT_EQ(model_add_nlfunc(model, nullptr, GENCONSTR_LOG, '=', 0, 1, &none), 0);
    ASSERT_EQ(model_add_nlfunc(model, nullptr, GENCONSTR_EXP, '=', 3, 2, &none), 0);
    // The order matters: the update moves the queued items into the model data, and
    // build_row_matrix then derives the per-column indexes from that data.
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(build_row_matrix(model), 0);
    double v = -1;
    nlfunc_clamp_value(model, -5, 5, 1, &v, nullptr);
    EXPECT_GT(v, 0);  // into the domain of the logarithm
    EXPECT_LT(v, 1e-6);
    v = 7;
    nlfunc_clamp_value(model, -5, 5, 1, &v, nullptr);
    EXPECT_EQ(v, 5);
    v = -1;
    // The lower bound 0.5 already lies inside the logarithm's domain, so it decides the result.
    nlfunc_clamp_value(model, 0.5, 5, 1, &v, nullptr);
    EXPECT_EQ(v, 0.5);
    v = -3;  // the argument of EXP: only the bounds
    nlfunc_clamp_value(model, -5, 5, 2, &v, nullptr);
    EXPECT_EQ(v, -3);
    // Column 0 is only a resultant, so no argument domain applies and -30 stops at the lower
    // bound.
    v = -30;
    nlfunc_clamp_value(model, -5, 5, 0, &v, nullptr);
    EXPECT_EQ(v, -5);
}

}  // namespace
