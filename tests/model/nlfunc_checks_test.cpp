// Checks over function constraints: domain rule, residuals, violations of
// univariate and expression items, and breakpoints for branching.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestrum_c.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/model_edit_fixture.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "model/nlfunc_checks.h"
#include "model/nlfunc_poly.h"
#include "model/polynomial.h"
#include "model/row_matrix.h"
#include "runtime/work.h"
#include "model/nlfunc_items_fixture.h"
#include "test_env.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// x0 * x1 in prefix order.
const int PRODUCT_OP[3] = {NL_OP_MULTIPLY, NL_OP_VARIABLE, NL_OP_VARIABLE};
// The operator has no data of its own and takes -1; the two variables name columns 0 and 1.
const double PRODUCT_DATA[3] = {-1, 0, 1};
const int PRODUCT_PARENT[3] = {-1, 0, 0};

using NlFuncChecksTest = NlFuncItemsFixture;

TEST_F(NlFuncChecksTest, ResidualsAndViolationsOfUnivariateItems) {
    NLFuncConstr *signpow = item(GENCONSTR_SIGNPOW, '=', 2);
    // The exponent is changed after the item is built, so that the domain rule for exponents below
    // 1 can be reached.
    signpow->payload.a = 0.5;  // as no adder would make it
    struct Case {
        const char *what;
        NLFuncConstr *f;
        double y, x;
        // NAN stands for a value that is not pinned down: such a residual is not compared, and
        // such a violation need only be positive and below 1e100.
        double residual, violation;
    };
    // The residual is f(x) - y whatever the sense; the sense only decides which sign counts as a
    // violation. For y = 0.5 and x = 0, exp(x) - y is 0.5, which violates '>' but not '<'. A point
    // outside the domain gives residual 1e100 and violation 1e101, and 1e101 as an input marks an
    // unknown value.
    const Case cases[] = {
        {"y >= exp(x) held", item(GENCONSTR_EXP, '>'), 2, 0, -1, 0},
        {"y >= exp(x) missed", item(GENCONSTR_EXP, '>'), 0.5, 0, 0.5, 0.5},
        {"y <= exp(x) held", item(GENCONSTR_EXP, '<'), 0.5, 0, 0.5, 0},
        {"log at -1", item(GENCONSTR_LOG, '='), 0, -1, 1e100, 1e101},
        {"log base 2 just above -1e-10", item(GENCONSTR_LOGA, '=', 2), -100, -5e-11, NAN, NAN},
        {"y unknown", item(GENCONSTR_LOG, '='), 1e101, 1, -1e101, 1e101},
        {"x unknown", item(GENCONSTR_EXP, '='), 1, 1e101, NAN, 1e101},
        {"root within -1e-6: the distance to the domain", item(GENCONSTR_POW, '=', 0.5), 0,
         -5e-7, 0, 5e-7},
        {"root beyond -1e-6", item(GENCONSTR_POW, '=', 0.5), 0, -2e-6, 1e100, 1e101},
        {"negative fractional power beyond -1e-10", item(GENCONSTR_POW, '=', -0.5), 0, -2e-10,
         1e100, 1e101},
        {"integral power has no rule", item(GENCONSTR_POW, '=', 2), 4, -2, 0, 0},
        {"signpow below exponent 1", signpow, 0, 1, 1e100, 1e101},
        {"poly", item(GENCONSTR_POLY, '=', 0, {1, 0, -2, 0, 0}), 0, 1, -1, NAN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // These items take their result from column 0 and their argument from column 1.
        double point[4] = {c.y, c.x, 0, 0};
        const double r = nlfunc_residual(c.f, c.y, c.x);
        EXPECT_TRUE(std::isnan(c.residual) || r == c.residual) << r;
        const double v = nlfunc_violation(c.f, point);
        if (!std::isnan(c.violation)) {
            // The root at -5e-7 shows the two measures apart: its residual is 0, yet its violation
            // is the distance 5e-7 to the domain.
            EXPECT_DOUBLE_EQ(v, c.violation);
        } else {
            EXPECT_GT(v, 0);
            EXPECT_LT(v, 1e100);
        }
    }
}

TEST_F(NlFuncChecksTest, ViolationsOfExpressionItems) {
    struct Case {
        char sense;
        double y, x0, x1;
        double violation;
    };
    // With x0 = 2 and x1 = 3 the product is 6. So y = 7 misses '<' by 1 and y = 5 misses '>' by 1,
    // while '=' counts a gap on either side. An unknown result or operand gives 1e101.
    const Case cases[] = {
        {'<', 5, 2, 3, 0}, {'<', 7, 2, 3, 1}, {'>', 7, 2, 3, 0}, {'>', 5, 2, 3, 1},
        {'=', 5, 2, 3, 1}, {'=', 1e101, 2, 3, 1e101}, {'=', 6, 1e101, 3, 1e101},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sense << " " << c.y);
        NLFuncConstr *f = item(GENCONSTR_NL, c.sense);
        // The result of an expression item sits in column 2 here, after its two operands.
        const double point[4] = {c.x0, c.x1, c.y, 0};
        double v = -1;
        ASSERT_EQ(nlfunc_nl_violation(env, f, point, &v), 0);
        EXPECT_DOUBLE_EQ(v, c.violation);
        // The univariate entry point does not evaluate expressions: it answers 1e101 for them even
        // where the constraint holds.
        EXPECT_EQ(nlfunc_violation(f, point), 1e101);
    }
    // A quotient 0/0 is NaN: violation 1e100.
    const int op[3] = {NL_OP_DIVIDE, NL_OP_VARIABLE, NL_OP_VARIABLE};
    NLFuncArgs args{};
    args.n = 3;
    args.opcode = op;
    args.data = PRODUCT_DATA;
    args.parent = PRODUCT_PARENT;
    NLFuncConstr *q = nullptr;
    // The result is column 2, and the argument column is -1 because an expression names its
    // variables in its own nodes.
    ASSERT_EQ(nlfunc_make(env, &q, 4, nullptr, GENCONSTR_NL, '=', 2, -1, &args), 0);
    items.push_back(q);
    const double zeros[4] = {0, 0, 1, 0};
    double v = -1;
    ASSERT_EQ(nlfunc_nl_violation(env, q, zeros, &v), 0);
    EXPECT_EQ(v, 1e100);
    // The reverse mix is refused outright: a univariate item is an invalid argument for the
    // expression entry point.
    EXPECT_EQ(nlfunc_nl_violation(env, item(GENCONSTR_EXP, '='), zeros, &v),
              KSM_ERROR_INVALID_ARGUMENT);
}

TEST_F(NlFuncChecksTest, Breakpoints) {
    const double w[5] = {1, 0, -2, 0, 0};
    // The polynomial x^4 - 2x^2 has second derivative 12x^2 - 4, which is zero at x = +-1/sqrt(3),
    // about 0.577.
    const double s3 = 1 / std::sqrt(3.0);
    struct Case {
        const char *what;
        NLFuncConstr *f;
        double x;
        int direction;
        double point;
    };
    NLFuncConstr *poly = item(GENCONSTR_POLY, '=', 0, {w, w + 5});
    NLFuncConstr *logistic = item(GENCONSTR_LOGISTIC, '=');
    NLFuncConstr *sin = item(GENCONSTR_SIN, '=');
    NLFuncConstr *cos = item(GENCONSTR_COS, '=');
    NLFuncConstr *tan = item(GENCONSTR_TAN, '=');
    // Breakpoints are inflection points, poles, or points where the slope reaches 1e6 or falls to
    // 1e-6 in size. For exp the slope is exp(x), giving log(1e6), about 13.8, going up and the
    // negative of it going down. For x^2 going up, 2x = 1e6 gives 5e5. A result of 1e100 or -1e100
    // means that there is none in that direction. A start already past the slope limit is returned
    // unchanged, as with exp from 20.
    const Case cases[] = {
        {"poly up from 0", poly, 0, 1, s3},
        {"poly down from 0", poly, 0, -1, -s3},
        {"poly up from an inflection point", poly, s3, 1, 1e100},
        {"poly down beyond the points", poly, -1, -1, -1e100},
        {"exp up", item(GENCONSTR_EXP, '='), -100, 1, std::log(1e6)},
        {"exp down", item(GENCONSTR_EXP, '='), 0, -1, std::log(1e-6)},
        {"exp up from beyond: never behind", item(GENCONSTR_EXP, '='), 20, 1, 20},
        {"2^x up", item(GENCONSTR_EXPA, '=', 2), 0, 1, std::log(1e6 / std::log(2.0)) / std::log(2.0)},
        {"0.5^x up", item(GENCONSTR_EXPA, '=', 0.5), -100, 1,
         std::log(-1e-6 / std::log(0.5)) / std::log(0.5)},
        {"1^x", item(GENCONSTR_EXPA, '=', 1), 0, -1, -1e100},
        {"log up", item(GENCONSTR_LOG, '='), 1, 1, 1e6},
        {"log down", item(GENCONSTR_LOG, '='), 1, -1, 1e-6},
        {"log10 up", item(GENCONSTR_LOGA, '=', 10), 1, 1, 1e6 / std::log(10.0)},
        {"log0.5 up", item(GENCONSTR_LOGA, '=', 0.5), 1, 1, -1e6 / std::log(0.5)},
        {"x^1", item(GENCONSTR_POW, '=', 1), 3, 1, 3},
        {"x^2 up from 1", item(GENCONSTR_POW, '=', 2), 1, 1, 5e5},
        {"x^2 up from -1", item(GENCONSTR_POW, '=', 2), -1, 1, 0},
        {"x^3 down from -1", item(GENCONSTR_POW, '=', 3), -1, -1, -std::sqrt(1e6 / 3)},
        {"x^3 down from 1", item(GENCONSTR_POW, '=', 3), 1, -1, 0},
        {"x^2.5 up", item(GENCONSTR_POW, '=', 2.5), 0, 1, std::pow(1e6 / 2.5, 1 / 1.5)},
        {"x^0.5 up", item(GENCONSTR_POW, '=', 0.5), 0, 1, std::pow(1e-6 / 0.5, -2.0)},
        {"x^0.5 down", item(GENCONSTR_POW, '=', 0.5), 1, -1, std::pow(1e6 / 0.5, -2.0)},
        {"x^-1 up from 1", item(GENCONSTR_POW, '=', -1), 1, 1, std::pow(1e-6, -0.5)},
        {"x^-1 up from -1", item(GENCONSTR_POW, '=', -1), -1, 1, -std::pow(1e6, -0.5)},
        {"x^-1 down from 1", item(GENCONSTR_POW, '=', -1), 1, -1, std::pow(1e6, -0.5)},
        {"x^-1 down from -1", item(GENCONSTR_POW, '=', -1), -1, -1, -std::pow(1e-6, -0.5)},
        {"sin down from 0.3", sin, 0.3, -1, 0},
        {"sin up from 0.3", sin, 0.3, 1, PI},
        {"sin at a multiple of pi", sin, PI, 1, PI},
        {"sin down from -4", sin, -4, -1, -2 * PI},
        {"cos up from 0", cos, 0, 1, PI / 2},
        {"cos down from 0", cos, 0, -1, -PI / 2},
        {"tan up from 0.3", tan, 0.3, 1, PI / 2},
        {"tan up from 2", tan, 2, 1, PI},
        {"tan down from 2", tan, 2, -1, PI / 2},
        {"tan down from 1", tan, 1, -1, 0},
        {"logistic down from 5", logistic, 5, -1, 0},
        {"logistic down from -5", logistic, -5, -1, -13.815508557961275},
        {"logistic down from -20: never behind", logistic, -20, -1, -20},
        {"logistic up from -5", logistic, -5, 1, 0},
        {"tanh up from 1", item(GENCONSTR_TANH, '='), 1, 1, 7.600902209572072},
        {"signpow 1", item(GENCONSTR_SIGNPOW, '=', 1), 2, -1, 2},
        {"signpow 2 down from -1", item(GENCONSTR_SIGNPOW, '=', 2), -1, -1, -5e5},
        {"signpow 2 up from -1", item(GENCONSTR_SIGNPOW, '=', 2), -1, 1, 0},
        {"expression", item(GENCONSTR_NL, '='), 0, 1, 1e100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The tolerance grows with the expected value, since the points range from 0 to 1e100 and
        // an absolute bound would suit only the small ones.
        EXPECT_NEAR(nlfunc_breakpoint(c.f, c.x, c.direction, nullptr), c.point,
                    1e-12 * (1 + std::fabs(c.point)));
    }
}

// Through the model: the argument index finds the functions of a column.
class NlFuncChecksModelTest : public ModelEditTest {
public:
    // A failed ASSERT in a helper returns from the helper only. The test goes on, but is still
    // marked as failed.
    void add(int32_t type, char sense, int32_t resvar, int32_t argvar, double a = 0) {
        NLFuncArgs args{};
        args.a = a;
        ASSERT_EQ(model_add_nlfunc(model, nullptr, type, sense, resvar, argvar, &args), 0);
    }
    // The argument column is -1, as the operands x0 and x1 come from the expression arrays.
    void add_product(char sense, int32_t resvar) {
        NLFuncArgs args{};
        args.n = 3;
        args.opcode = PRODUCT_OP;
        args.data = PRODUCT_DATA;
        args.parent = PRODUCT_PARENT;
        ASSERT_EQ(model_add_nlfunc(model, nullptr, GENCONSTR_NL, sense, resvar, -1, &args), 0);
    }
};

TEST_F(NlFuncChecksModelTest, BranchPoints) {
    add(GENCONSTR_SIN, '=', 0, 1);
    // Functions are added to the model first and take effect with the update, so the update comes
    // before the queries.
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(build_row_matrix(model), 0);
    struct Case {
        const char *what;
        int32_t column;
        double lower, upper, value;
        double moved, room;
    };
    // The room is the distance from the breakpoint to the nearer bound, less 5% of the interval's
    // width. On [-10, 10] the point 0 has 10 - 1 = 9. On [-0.2, 10] it has 0.2 - 0.51, which is
    // negative, so the value stays at 0.3. Narrowing the interval to [-0.2, 3.5] cuts the margin
    // to 0.185, and the move is made. Without a function the distance is 0, leaving -0.5 on [0,
    // 10].
    const Case cases[] = {
        {"sin: 0.3 moves to 0", 1, -10, 10, 0.3, 0, 9},
        {"sin: pi - 0.3 moves to pi", 1, -10, 10, PI - 0.3, PI, 10 - PI - 1},
        {"sin: too close to the lower bound", 1, -0.2, 10, 0.3, 0.3, 0.2 - 0.51},
        {"sin: 5% of a narrower interval leaves room", 1, -0.2, 3.5, 0.3, 0, 0.2 - 0.185},
        {"tie chooses the upper breakpoint", 1, -10, 10, PI / 2, PI, 10 - PI - 1},
        {"large values are kept", 1, -1e30, 1e30, 2e6, 2e6, 2e6},
        {"no function: the bounds", 2, 0, 10, 3, 3, -0.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The value is passed in and out: the call replaces it when it moves the branching point,
        // so each case works on its own copy.
        double v = c.value;
        WorkCounter work{};
        work.rate = 1;
        const double r = nlfunc_branch_point(model, c.lower, c.upper, c.column, &v, &work);
        EXPECT_NEAR(v, c.moved, 1e-12);
        EXPECT_NEAR(r, c.room, 1e-12);
    }
}

// The same product is added twice so that two constraints are violated by equal amounts, which
// puts the tie rule to the test.
TEST_F(NlFuncChecksModelTest, ResidualsAndLargestViolation) {
    add(GENCONSTR_EXP, '>', 0, 1);  // x0 >= exp(x1)
    add_product('<', 2);            // x2 <= x0 x1
    add(GENCONSTR_LOG, '=', 3, 1);  // x3 = log(x1)
    add_product('<', 2);            // the same product again
    ASSERT_EQ(KSMupdatemodel(model), 0);
    const double e = std::exp(1.0);
    struct Case {
        const char *what;
        std::vector<double> point;
        std::vector<double> residuals;
        double max;
        int32_t index;
    };
    // At {2, 1, 4, 0} the products give 2 - 4 = -2, a violation of 2 at indices 1 and 3, so index
    // 1 wins over the 0.718 of the exponential. With x0 unknown, the three constraints that use it
    // are left out of the maximum. What remains is log(1) = 0, which holds, so the result is 0
    // with index -1.
    const Case cases[] = {
        {"all held", {3, 1, 2, 0}, {e - 3, 1, 0, 1}, 0, -1},
        {"a tie keeps the lower index", {2, 1, 4, 0}, {e - 2, -2, 0, -2}, 2, 1},
        {"unknown values are skipped", {1e101, 1, 4, 0}, {e - 1e101, 1e101, 0, 1e101}, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The -7 is no expected residual, so an entry that was not written would show up.
        std::vector<double> r(4, -7);
        WorkCounter work{};
        work.rate = 1;
        ASSERT_EQ(nlfuncs_residuals(model, c.point.data(), r.data(), &work), 0);
        for (int i = 0; i < 4; i++) EXPECT_DOUBLE_EQ(r[i], c.residuals[i]) << i;
        // The work charged is the same at all three points, unknown values included.
        EXPECT_EQ(work.work, 16);
        double max = -1;
        int32_t index = -7;
        ASSERT_EQ(nlfuncs_max_violation(model, c.point.data(), &max, &index), 0);
        EXPECT_DOUBLE_EQ(max, c.max);
        EXPECT_EQ(index, c.index);
        // The index is optional: a caller who wants only the size may pass null.
        ASSERT_EQ(nlfuncs_max_violation(model, c.point.data(), &max, nullptr), 0);
    }
}

}  // namespace
