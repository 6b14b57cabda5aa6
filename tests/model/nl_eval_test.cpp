// Evaluation of nonlinear expressions in prefix-array form with the
// caller's scratch: the operators, the guards of roots and powers near
// zero, unknown values, and expressions that are not well-formed trees.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/nl_eval.h"
#include "model/nl_store.h"

namespace {

// The three arrays run in parallel, one entry per node, and a parent of -1 marks the root. The
// data entry is the value of a constant or the index of a variable; operators carry a 0 there.
struct EvalCase {
    const char *name;
    std::vector<int32_t> opcode;
    std::vector<double> data;
    std::vector<int32_t> parent;
    double expected;  // NaN: the value is NaN
};

// The point the cases are evaluated at: x0 = 2, x1 = -3, x2 unknown.
const std::vector<double> kPoint = {2.0, -3.0, NL_VALUE_UNKNOWN};

// Evaluates one case at kPoint. The scratch has at least one element even for the case without
// nodes, so its pointers are valid. A caller that wants to see what the evaluation leaves in the
// counts passes its own vector.
double eval(const EvalCase &c, std::vector<int32_t> *counts = nullptr) {
    const int32_t n = int32_t(c.opcode.size());
    std::vector<double> stack(size_t(n > 0 ? n : 1));
    std::vector<int32_t> own(size_t(n > 0 ? n : 1), 5);  // any content on entry
    std::vector<int32_t> &cnt = counts != nullptr ? *counts : own;
    double v = 0.0;
    nl_expr_eval_scratch(n, c.opcode.data(), c.data.data(), c.parent.data(), kPoint.data(),
                         int64_t(kPoint.size()), &v, stack.data(), cnt.data());
    return v;
}

class NlEvalTest : public ::testing::TestWithParam<EvalCase> {};

TEST_P(NlEvalTest, ValueAtThePoint) {
    const EvalCase &c = GetParam();
    // Filled with a nonzero value to show that the evaluation does not rely on cleared counts. It
    // must leave a zero for each node, in malformed trees too; the spare last entry is not
    // checked.
    std::vector<int32_t> counts(c.opcode.size() + 1, 3);
    const double v = eval(c, &counts);
    // NaN is unequal even to itself, so an equality check could not accept it.
    if (std::isnan(c.expected))
        EXPECT_TRUE(std::isnan(v)) << v;
    else
        EXPECT_DOUBLE_EQ(v, c.expected);
    for (size_t i = 0; i < c.opcode.size(); i++) EXPECT_EQ(counts[i], 0) << "counts left zero";
}

constexpr int32_t C = NL_OP_CONSTANT;
constexpr int32_t V = NL_OP_VARIABLE;

// The order cases would change sign or value if children were swapped: 2 - (-3) is 5, not -5. The
// guard cases bracket the tolerance: the root of -1e-14 counts as 0, that of -1e-12 is NaN, and an
// integral power is not clamped, so -1e-14 squared stays 1e-28. An index of 3 lies just past the
// three values of the point. Malformed trees give the unknown value rather than an error.
INSTANTIATE_TEST_SUITE_P(
    Expressions, NlEvalTest,
    ::testing::Values(
        EvalCase{"Constant", {C}, {4.5}, {-1}, 4.5},
        EvalCase{"OnePlusX0", {NL_OP_PLUS, C, V}, {0, 1, 0}, {-1, 0, 0}, 3.0},
        EvalCase{"MinusKeepsChildOrder", {NL_OP_MINUS, V, V}, {0, 0, 1}, {-1, 0, 0}, 5.0},
        EvalCase{"DivideKeepsChildOrder", {NL_OP_DIVIDE, V, C}, {0, 1, 2}, {-1, 0, 0}, -1.5},
        EvalCase{"ProductOfThree", {NL_OP_MULTIPLY, V, V, C}, {0, 0, 1, 4}, {-1, 0, 0, 0}, -24},
        EvalCase{"ProductPlusSine",
                 {NL_OP_PLUS, NL_OP_MULTIPLY, V, V, NL_OP_SIN, V},
                 {0, 0, 0, 1, 0, 0},
                 {-1, 0, 1, 1, 0, 4},
                 -6.0 + std::sin(2.0)},
        EvalCase{"NestedUnary", {NL_OP_UMINUS, NL_OP_SQUARE, V}, {0, 0, 1}, {-1, 0, 1}, -9.0},
        EvalCase{"Exp", {NL_OP_EXP, V}, {0, 0}, {-1, 0}, std::exp(2.0)},
        EvalCase{"Log10", {NL_OP_LOG10, C}, {0, 1000}, {-1, 0}, 3.0},
        EvalCase{"Log2", {NL_OP_LOG2, V}, {0, 0}, {-1, 0}, 1.0},
        EvalCase{"Logistic", {NL_OP_LOGISTIC, C}, {0, 0}, {-1, 0}, 0.5},
        EvalCase{"SignpowOfNegative", {NL_OP_SIGNPOW, V, C}, {0, 1, 2}, {-1, 0, 0}, -9.0},
        EvalCase{"PowOfNegativeIntegral", {NL_OP_POW, V, C}, {0, 1, 3}, {-1, 0, 0}, -27.0},
        EvalCase{"SqrtJustBelowZeroIsZero", {NL_OP_SQRT, C}, {0, -1e-14}, {-1, 0}, 0.0},
        EvalCase{"SqrtOfNegativeIsNaN", {NL_OP_SQRT, C}, {0, -1e-12}, {-1, 0}, NAN},
        EvalCase{"FractionalPowJustBelowZero", {NL_OP_POW, C, C}, {0, -1e-14, 0.5}, {-1, 0, 0},
                 0.0},
        EvalCase{"IntegralPowJustBelowZero", {NL_OP_POW, C, C}, {0, -1e-14, 2}, {-1, 0, 0},
                 1e-28},
        EvalCase{"UnknownValueIsUnknown", {NL_OP_PLUS, C, V}, {0, 1, 2}, {-1, 0, 0},
                 NL_VALUE_UNKNOWN},
        EvalCase{"VariableOutsideThePoint", {NL_OP_PLUS, C, V}, {0, 1, 3}, {-1, 0, 0},
                 NL_VALUE_UNKNOWN},
        EvalCase{"NegativeVariableIndex", {V}, {-1}, {-1}, NL_VALUE_UNKNOWN},
        EvalCase{"ParentAfterItsChild", {NL_OP_PLUS, C, C}, {0, 1, 2}, {-1, 2, 0},
                 NL_VALUE_UNKNOWN},
        EvalCase{"TwoRoots", {C, C}, {1, 2}, {-1, -1}, NL_VALUE_UNKNOWN},
        EvalCase{"NoNodes", {}, {}, {}, NL_VALUE_UNKNOWN}),
    [](const ::testing::TestParamInfo<EvalCase> &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The allocating evaluation stores each node's value, NaN as unknown.
TEST(NlExprEval, NodeValuesAndNaN) {
    // x0 + log(x1) at x = (2, -3): log of a negative number is NaN.
    const int32_t op[4] = {NL_OP_PLUS, NL_OP_VARIABLE, NL_OP_LOG, NL_OP_VARIABLE};
    // Nodes 1 and 3 are the variables x0 and x1; the -1 entries belong to operators.
    const double data[4] = {-1, 0, -1, 1};
    const int32_t parent[4] = {-1, 0, 0, 2};
    double nodes[4] = {}, v = 0;
    // A NaN result is not a failure: the call still returns 0.
    ASSERT_EQ(nl_expr_eval(nullptr, 4, op, data, parent, kPoint.data(), &v, nodes), 0);
    EXPECT_TRUE(std::isnan(v));
    EXPECT_EQ(nodes[1], 2.0);
    // The logarithm's own node is stored as unknown, although the value returned for the root
    // stays NaN.
    EXPECT_EQ(nodes[2], NL_VALUE_UNKNOWN);
    EXPECT_EQ(nodes[3], -3.0);
}

// A product counts one term fewer than its variable factors, so x*y*z gives 2 and 2*x gives 0. A
// function counts one if its argument has a variable: sin(x) gives 1, sin(3) none. The quotient
// and the exponential of the last case add up to 2.
TEST(NlExprEval, NonlinearTermCounts) {
    struct Case {
        const char *label;
        std::vector<int32_t> op, parent;
        int32_t terms;
    } cases[] = {
        {"x*y*z", {NL_OP_MULTIPLY, V, V, V}, {-1, 0, 0, 0}, 2},
        {"2*x", {NL_OP_MULTIPLY, C, V}, {-1, 0, 0}, 0},
        {"sin(3)", {NL_OP_SIN, C}, {-1, 0}, 0},
        {"sin(x)", {NL_OP_SIN, V}, {-1, 0}, 1},
        {"x/y + exp(x)", {NL_OP_PLUS, NL_OP_DIVIDE, V, V, NL_OP_EXP, V}, {-1, 0, 1, 1, 0, 4}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Starts at a count that no case expects, so a result left unwritten fails.
        int32_t terms = -1;
        ASSERT_EQ(nl_count_nonlinear_terms(nullptr, int32_t(c.op.size()), c.op.data(),
                                           c.parent.data(), &terms),
                  0);
        EXPECT_EQ(terms, c.terms);
    }
}

}  // namespace
