// The curvature of an expression over the bounds of its columns, by
// composition from its leaves: the code of the root for sums, products,
// quotients, powers and functions of columns.
#include <gtest/gtest.h>

#include <vector>

#include "model/nl_analysis.h"
#include "model/nl_store.h"
#include "nl_expr_builder.h"
#include "runtime/work.h"
#include "test_env.h"

using nl_expr_builder::C;
using nl_expr_builder::Expr;
using nl_expr_builder::node;
using nl_expr_builder::V;

namespace {

using NlCurvatureTest = QuietEnvTest;

// These numbers are compared directly with what nl_expr_curvature writes, so they must stay equal
// to its codes. CONSTANT and LINEAR are told apart from CONVEX and CONCAVE, although such
// functions are both.
enum : int32_t { CONVEX = 0, CONCAVE = 1, NEITHER = 2, POLE = 4, LINEAR = 10, CONSTANT = 11,
                 // UNKNOWN is distinct from NEITHER: it is the result where the composition has no
                 // rule, as for x^y with two varying columns, and it spreads to a sum that
                 // contains such a term.
                 UNKNOWN = -1 };

// Columns x = 0, y = 1 (bounds per case), z = 2 fixed at 3.
TEST_F(NlCurvatureTest, RootCodeByComposition) {
    struct Case {
        const char *name;
        Expr e;
        // The bounds matter as much as the expression, since the sign and the range of an argument
        // decide the result: 1 / x is convex on [1, 2] and concave on [-2, -1].
        double xlb, xub, ylb, yub;
        int32_t code;
    };
    const Expr x = V(0), y = V(1), z = V(2);
    // The codes are what the composition rules yield, not the sharpest truth. log(exp(x)) equals
    // x, yet a concave function of a convex one gives NEITHER. 2^exp(x) is an increasing convex
    // function of a convex one and stays convex, while 0.5^exp(x) is decreasing and does not. Over
    // a plain column both bases are convex, because the exponent is linear.
    const Case cases[] = {
        {"a column", x, -1, 1, -1, 1, LINEAR},
        {"a fixed column", z, -1, 1, -1, 1, CONSTANT},
        {"x + 5", node(NL_OP_PLUS, {x, C(5)}), -1, 1, -1, 1, LINEAR},
        {"3 x z", node(NL_OP_MULTIPLY, {C(3), x, z}), -1, 1, -1, 1, LINEAR},
        {"0 x", node(NL_OP_MULTIPLY, {C(0), x}), -1, 1, -1, 1, CONSTANT},
        {"exp(x + y)", node(NL_OP_EXP, {node(NL_OP_PLUS, {x, y})}), -1, 1, -1, 1, CONVEX},
        {"exp(-x y)", node(NL_OP_EXP, {node(NL_OP_UMINUS, {node(NL_OP_MULTIPLY, {x, y})})}),
         -1, 1, -1, 1, NEITHER},
        {"exp(x) + y", node(NL_OP_PLUS, {node(NL_OP_EXP, {x}), y}), -1, 1, -1, 1, CONVEX},
        {"y - exp(x)", node(NL_OP_MINUS, {y, node(NL_OP_EXP, {x})}), -1, 1, -1, 1, CONCAVE},
        {"exp(x) - log(y)", node(NL_OP_MINUS, {node(NL_OP_EXP, {x}), node(NL_OP_LOG, {y})}),
         -1, 1, 1, 2, CONVEX},
        {"exp(x) + log(y)", node(NL_OP_PLUS, {node(NL_OP_EXP, {x}), node(NL_OP_LOG, {y})}),
         -1, 1, 1, 2, NEITHER},
        {"log(x)", node(NL_OP_LOG, {x}), 1, 2, -1, 1, CONCAVE},
        {"-log(x)", node(NL_OP_UMINUS, {node(NL_OP_LOG, {x})}), 1, 2, -1, 1, CONVEX},
        {"-2 sqrt(x)", node(NL_OP_MULTIPLY, {C(-2), node(NL_OP_SQRT, {x})}), 1, 2, -1, 1, CONVEX},
        {"exp(x) / -2", node(NL_OP_DIVIDE, {node(NL_OP_EXP, {x}), C(-2)}), -1, 1, -1, 1, CONCAVE},
        {"exp(x) / y", node(NL_OP_DIVIDE, {node(NL_OP_EXP, {x}), y}), -1, 1, 1, 2, NEITHER},
        {"1 / x on [1, 2]", node(NL_OP_DIVIDE, {C(1), x}), 1, 2, -1, 1, CONVEX},
        {"1 / x on [-2, -1]", node(NL_OP_DIVIDE, {C(1), x}), -2, -1, -1, 1, CONCAVE},
        {"-1 / x on [1, 2]", node(NL_OP_DIVIDE, {C(-1), x}), 1, 2, -1, 1, CONCAVE},
        {"1 / x on [-1, 2]", node(NL_OP_DIVIDE, {C(1), x}), -1, 2, -1, 1, NEITHER},
        {"exp(exp(x))", node(NL_OP_EXP, {node(NL_OP_EXP, {x})}), -1, 1, -1, 1, CONVEX},
        {"log(exp(x))", node(NL_OP_LOG, {node(NL_OP_EXP, {x})}), -1, 1, -1, 1, NEITHER},
        {"x^2 on [-1, 1]", node(NL_OP_POW, {x, C(2)}), -1, 1, -1, 1, CONVEX},
        {"(x + y)^2", node(NL_OP_POW, {node(NL_OP_PLUS, {x, y}), C(2)}), -1, 1, -1, 1, CONVEX},
        {"x^-1 on [-1, 1]", node(NL_OP_POW, {x, C(-1)}), -1, 1, -1, 1, POLE},
        {"x^1", node(NL_OP_POW, {x, C(1)}), -1, 1, -1, 1, LINEAR},
        {"2^x", node(NL_OP_POW, {C(2), x}), -1, 1, -1, 1, CONVEX},
        {"0.5^x", node(NL_OP_POW, {C(0.5), x}), -1, 1, -1, 1, CONVEX},
        {"2^exp(x)", node(NL_OP_POW, {C(2), node(NL_OP_EXP, {x})}), -1, 1, -1, 1, CONVEX},
        {"0.5^exp(x)", node(NL_OP_POW, {C(0.5), node(NL_OP_EXP, {x})}), -1, 1, -1, 1, NEITHER},
        {"1^x", node(NL_OP_POW, {C(1), x}), -1, 1, -1, 1, CONSTANT},
        {"(-2)^x", node(NL_OP_POW, {C(-2), x}), -1, 1, -1, 1, UNKNOWN},
        {"x^y", node(NL_OP_POW, {x, y}), 1, 2, 1, 2, UNKNOWN},
        {"z^x", node(NL_OP_POW, {z, x}), -1, 1, -1, 1, CONVEX},
        {"sin(x) on [0.5, 2.5]", node(NL_OP_SIN, {x}), 0.5, 2.5, -1, 1, CONCAVE},
        {"sin(x) on [-2.5, -0.5]", node(NL_OP_SIN, {x}), -2.5, -0.5, -1, 1, CONVEX},
        {"exp of a fixed sum", node(NL_OP_EXP, {node(NL_OP_PLUS, {z, C(1)})}), -1, 1, -1, 1,
         CONSTANT},
        {"exp(x) with x fixed", node(NL_OP_EXP, {x}), 2, 2, -1, 1, CONSTANT},
        {"exp(x) y", node(NL_OP_MULTIPLY, {node(NL_OP_EXP, {x}), y}), -1, 1, 1, 2, NEITHER},
        {"an unknown operand", node(NL_OP_PLUS, {x, node(NL_OP_POW, {x, y})}), 1, 2, 1, 2,
         UNKNOWN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The third column is z with both bounds at 3, so it acts as a constant: 3 x z is 9x, and
        // z^x is 3^x.
        const std::vector<double> lb{c.xlb, c.ylb, 3.0}, ub{c.xub, c.yub, 3.0};
        // The expression is copied into local vectors because NLExpr holds only pointers. The
        // vectors must live, and must not be resized, as long as e is in use.
        std::vector<int32_t> op(c.e.op.begin(), c.e.op.end()), par(c.e.parent.begin(),
                                                                   c.e.parent.end());
        std::vector<double> data = c.e.data;
        const NLExpr e{int32_t(op.size()), op.data(), par.data(), data.data(), 0, 0};
        // Each node starts with an interval wide enough to say nothing, so a node the bound walk
        // does not narrow is read as unrestricted.
        std::vector<double> node_lb(op.size(), -1e30), node_ub(op.size(), 1e30);
        double root_lb = -1e30, root_ub = 1e30;
        int infeasible = 0;
        WorkCounter work{};
        // x^y has no interval and (-2)^x no point; their nodes keep what
        // the walk reached.
        (void)nl_expr_bounds(env, &e, lb.data(), ub.data(), node_lb.data(), node_ub.data(),
                             &root_lb, &root_ub, &infeasible, &work);
        // The fill value is none of the codes in the enum, so a root that was never written cannot
        // pass for a result.
        std::vector<int32_t> codes(op.size(), -7);
        int32_t root = -7;
        // This call has to come after the one for the bounds, since it reads the node intervals,
        // for instance to see whether a denominator keeps its sign. It returns 0 even when the
        // answer is UNKNOWN; the code, not the return value, carries that.
        ASSERT_EQ(nl_expr_curvature(env, &e, lb.data(), ub.data(), node_lb.data(),
                                    node_ub.data(), codes.data(), &root, &work),
                  0);
        EXPECT_EQ(root, c.code);
        // The root is node 0 of the flat expression, so its entry in the per-node array must agree
        // with the separate output.
        EXPECT_EQ(codes[0], root);
    }
}

}  // namespace
