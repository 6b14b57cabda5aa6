// Curvature of single function constraints over bounds, and the point
// queries the primal heuristics ask of them: value, argument step, linear
// column and column sign.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestrum_c.h"
#include "model/genconstr_store.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "model/nlfunc_curvature.h"
#include "model/nlfunc_points.h"
#include "model/nlfunc_poly.h"
#include "test_env.h"

namespace {

// Column count given to nlfunc_make and length of the bound arrays; the expressions below use
// columns up to 5.
constexpr int32_t NUM_COLS = 6;

class NlFuncPointsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env)); }
    // The items and the work arrays are released through env, so they must go before it.
    void TearDown() override {
        for (NLFuncConstr *&f : items) nlfunc_free(env, &f);
        nl_node_work_free(env, &w);
        KSMfreeenv(env);
    }
    // y = column 0 <sense> f(column 1).
    NLFuncConstr *univariate(int32_t type, char sense, double a = 0,
                             std::vector<double> coefs = {}) {
        NLFuncArgs args{};
        args.a = a;
        args.n = int32_t(coefs.size());
        args.coefs = coefs.empty() ? nullptr : coefs.data();
        NLFuncConstr *f = nullptr;
        // The ASSERT macros need a function returning void, so a failure here is only recorded and
        // f may still be null afterwards; hence the check before the preparation.
        EXPECT_EQ(nlfunc_make(env, &f, NUM_COLS, nullptr, type, sense, 0, 1, &args), 0);
        // Without poly_prepare the record has no analysis, and poly_curvature_over_interval then
        // answers CURV_NONCONVEX whatever the polynomial is.
        if (f != nullptr && type == GENCONSTR_POLY) {
            EXPECT_EQ(poly_prepare(env, nlfunc_poly(f), nullptr), 0);
        }
        items.push_back(f);
        return f;
    }
    // y = column 0 <sense> the expression.
    NLFuncConstr *expression(char sense, std::vector<int> op, std::vector<double> data,
                             std::vector<int> parent) {
        // The argument pointers lead into the by-value vectors, so they are good only until this
        // function returns.
        NLFuncArgs args{};
        args.n = int32_t(op.size());
        args.opcode = op.data();
        args.data = data.data();
        args.parent = parent.data();
        NLFuncConstr *f = nullptr;
        EXPECT_EQ(nlfunc_make(env, &f, NUM_COLS, nullptr, GENCONSTR_NL, sense, 0, -1, &args), 0);
        items.push_back(f);
        return f;
    }
    // Reads the fixture's current lb and ub, so a test sets the bounds first. An expression needs
    // one work entry per node, which is reserved here; a univariate item has no expression and
    // skips that step.
    int32_t curvature(const NLFuncConstr *f) {
        if (const NLExpr *e = nlfunc_expr(f)) {
            EXPECT_EQ(nl_node_work_reserve(env, &w, e->node_count), 0);
        }
        int32_t code = -7;
        EXPECT_EQ(nlfunc_curvature(env, f, lb.data(), ub.data(), &w, &code, nullptr), 0);
        return code;
    }
    KSMenv *env = nullptr;
    std::vector<NLFuncConstr *> items;
    NLNodeWork w{};
    // Bounds of 1e30 in size stand for no bound; a test narrows just the columns its items use.
    std::vector<double> lb = std::vector<double>(NUM_COLS, -1e30);
    std::vector<double> ub = std::vector<double>(NUM_COLS, 1e30);
};

TEST_F(NlFuncPointsTest, CurvatureOfUnivariateItemsOverTheirBounds) {
    struct Case {
        const char *what;
        int32_t type;
        double a;
        double xlb, xub;
        int32_t code;
    } cases[] = {
        {"exp", GENCONSTR_EXP, 0, -5, 5, CURV_CONVEX},
        {"log", GENCONSTR_LOG, 0, 0.1, 5, CURV_CONCAVE},
        {"log base 0.5 is convex", GENCONSTR_LOGA, 0.5, 0.1, 5, CURV_CONVEX},
        {"log base 2 is concave", GENCONSTR_LOGA, 2, 0.1, 5, CURV_CONCAVE},
        {"x^2", GENCONSTR_POW, 2, -3, 3, CURV_CONVEX},
        {"x^-2 across its pole", GENCONSTR_POW, -2, -1, 2, CURV_POLE},
        {"sin over [0, pi]", GENCONSTR_SIN, 0, 0.1, 3.0, CURV_CONCAVE},
        {"sin over [0, 10]", GENCONSTR_SIN, 0, 0, 10, CURV_NONCONVEX},
        {"logistic left of 0", GENCONSTR_LOGISTIC, 0, -4, -1, CURV_CONVEX},
    };
    // The base of a logarithm decides its bend: log base 0.5 is ln x / ln 0.5, and the negative
    // divisor turns the concave ln x convex. x^-2 is convex on either side of 0, but [-1, 2]
    // contains the pole and gets its own code. The sine changes its bend at pi, inside [0, 10].
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        lb[1] = c.xlb;
        ub[1] = c.xub;
        EXPECT_EQ(curvature(univariate(c.type, '=', c.a)), c.code);
    }
    // x^4 - 2x^2 is convex away from its inflection points +-1/sqrt(3),
    // neither across them.
    const NLFuncConstr *poly = univariate(GENCONSTR_POLY, '=', 0, {1, 0, -2, 0, 0});
    // The second derivative is 12x^2 - 4. It is 8 at x = 1 and grows from there, while [-2, 2]
    // contains both of its roots, near -0.577 and 0.577.
    lb[1] = 1.0, ub[1] = 2.0;
    EXPECT_EQ(curvature(poly), CURV_CONVEX);
    lb[1] = -2.0, ub[1] = 2.0;
    EXPECT_EQ(curvature(poly), CURV_NONCONVEX);
}

TEST_F(NlFuncPointsTest, CurvatureOfExpressionItemsFollowsTheirComposition) {
    // Column 3 stays positive, so log(x3) is defined over the whole interval, and column 4 takes
    // both signs.
    lb[3] = 0.5, ub[3] = 4.0;
    lb[4] = -1.0, ub[4] = 1.0;
    // exp(x3) + x4: convex; log(x3): concave; x3 * x4: neither; x3 - x4:
    // linear.
    EXPECT_EQ(curvature(expression('<', {NL_OP_PLUS, NL_OP_EXP, NL_OP_VARIABLE, NL_OP_VARIABLE},
                                   {-1, -1, 3, 4}, {-1, 0, 1, 0})),
              CURV_CONVEX);
    EXPECT_EQ(curvature(expression('<', {NL_OP_LOG, NL_OP_VARIABLE}, {-1, 3}, {-1, 0})),
              CURV_CONCAVE);
    EXPECT_EQ(curvature(expression('<', {NL_OP_MULTIPLY, NL_OP_VARIABLE, NL_OP_VARIABLE},
                                   {-1, 3, 4}, {-1, 0, 0})),
              CURV_NONCONVEX);
    EXPECT_EQ(curvature(expression('=', {NL_OP_MINUS, NL_OP_VARIABLE, NL_OP_VARIABLE},
                                   {-1, 3, 4}, {-1, 0, 0})),
              CURV_LINEAR);
    // Work arrays shorter than the expression are refused.
    const NLFuncConstr *sum = expression('<', {NL_OP_PLUS, NL_OP_VARIABLE, NL_OP_VARIABLE},
                                         {-1, 3, 4}, {-1, 0, 0});
    // Room for one node against an expression of three. The struct is local, so TearDown does not
    // release it and the test has to.
    NLNodeWork small{};
    ASSERT_EQ(nl_node_work_reserve(env, &small, 1), 0);
    int32_t code = 0;
    EXPECT_NE(nlfunc_curvature(env, sum, lb.data(), ub.data(), &small, &code, nullptr), 0);
    nl_node_work_free(env, &small);
}

TEST_F(NlFuncPointsTest, HeuristicStepSolvesForTheArgument) {
    const NLFuncConstr *exp_item = univariate(GENCONSTR_EXP, '=');
    struct Case {
        const char *what;
        int direction;
        double y;
        char vtype;
        int found;
        double step;
    } cases[] = {
        {"upward step accepted", 1, std::exp(2.0), 'C', 1, 2.0},
        {"either direction", 0, std::exp(2.0), 'C', 1, 2.0},
        {"downward refuses a rise", -1, std::exp(2.0), 'C', 0, 0.0},
        {"downward step", -1, std::exp(-1.0), 'C', 1, -1.0},
        {"integer argument at 1.5", 1, std::exp(1.5), 'I', 0, 0.0},
        {"integer argument at 2", 1, std::exp(2.0), 'I', 1, 2.0},
        {"no preimage", 0, -1.0, 'C', 0, 0.0},
    };
    // The expected step is ln y, so y = exp(2) gives 2. Direction 1 takes rises, -1 takes falls
    // and 0 takes both. An integer argument accepts 2 but not 1.5, and since exp has no negative
    // values, y = -1 finds nothing. Whenever found is 0 the step is 0 too.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int found = -1;
        const double d = nlfunc_heuristic_step(exp_item, c.direction, c.y, 0.0, &found, c.vtype);
        EXPECT_EQ(found, c.found);
        EXPECT_NEAR(d, c.step, 1e-9);
    }
    // A polynomial and an expression have no inverse here.
    int found = -1;
    // Even p(x) = x, which would be trivial to invert, is turned down, so callers must look at
    // found and not at the step alone.
    EXPECT_EQ(nlfunc_heuristic_step(univariate(GENCONSTR_POLY, '=', 0, {1, 0}), 0, 3.0, 0.0,
                                    &found, 'C'),
              0.0);
    EXPECT_EQ(found, 0);
    found = -1;
    EXPECT_EQ(nlfunc_heuristic_step(expression('=', {NL_OP_VARIABLE}, {3}, {-1}), 0, 3.0, 0.0,
                                    &found, 'C'),
              0.0);
    EXPECT_EQ(found, 0);
}

TEST_F(NlFuncPointsTest, ColumnSignAndLinearColumn) {
    // x3 - x4, sin(x5), -x2 + ... as UMINUS(x2).
    const NLFuncConstr *diff = expression('=', {NL_OP_MINUS, NL_OP_VARIABLE, NL_OP_VARIABLE},
                                          {-1, 3, 4}, {-1, 0, 0});
    const NLFuncConstr *sine = expression('=', {NL_OP_SIN, NL_OP_VARIABLE}, {-1, 5}, {-1, 0});
    const NLFuncConstr *neg = expression('=', {NL_OP_UMINUS, NL_OP_VARIABLE}, {-1, 2}, {-1, 0});
    // The sign is that of the column once the expression is moved to the side of y: y - x3 + x4
    // gives -1 for column 3 and 1 for column 4. A sine has no fixed direction and gives 0. An
    // absent column also answers 1, so 1 does not show that the column occurs.
    EXPECT_EQ(nlfunc_column_sign(diff, 3, nullptr), -1);
    EXPECT_EQ(nlfunc_column_sign(diff, 4, nullptr), 1);
    EXPECT_EQ(nlfunc_column_sign(sine, 5, nullptr), 0);
    EXPECT_EQ(nlfunc_column_sign(neg, 2, nullptr), 1);
    EXPECT_EQ(nlfunc_column_sign(diff, 1, nullptr), 1);  // absent
    EXPECT_EQ(nlfunc_column_sign(univariate(GENCONSTR_EXP, '='), 1, nullptr), 1);

    std::vector<uint8_t> flags(8, 0);
    std::vector<int32_t> counts(NUM_COLS, 0);
    // Columns 3 and 4 are both linear in the difference, and the answer is 3. In the sine item
    // column 5 occurs only inside the function, which gives -1.
    EXPECT_EQ(nlfunc_linear_column(diff, flags.data(), counts.data(), nullptr, nullptr), 3);
    EXPECT_EQ(nlfunc_linear_column(sine, flags.data(), counts.data(), nullptr, nullptr), -1);
    // The counts are scratch space that must be all zero again after each call, so that one array
    // can serve many items without being cleared.
    EXPECT_EQ(counts, std::vector<int32_t>(NUM_COLS, 0));
    EXPECT_EQ(nlfunc_linear_column(univariate(GENCONSTR_LOG, '<'), flags.data(), counts.data(),
                                   nullptr, nullptr),
              0);
}

TEST_F(NlFuncPointsTest, ValueAtAPoint) {
    const std::vector<double> point = {0, 2, 0.5, 3, 4, 0};
    double v = 0;
    // The point is indexed by column: the power reads column 1 and gives 2^3 = 8, the product
    // reads columns 3 and 4 and gives 3 * 4 = 12.
    ASSERT_EQ(nlfunc_value(env, univariate(GENCONSTR_POW, '=', 3), point.data(), &v), 0);
    EXPECT_DOUBLE_EQ(v, 8.0);
    ASSERT_EQ(nlfunc_value(env,
                           expression('=', {NL_OP_MULTIPLY, NL_OP_VARIABLE, NL_OP_VARIABLE},
                                      {-1, 3, 4}, {-1, 0, 0}),
                           point.data(), &v),
              0);
    EXPECT_DOUBLE_EQ(v, 12.0);
}

}  // namespace
