// The simplification passes over expressions under fixed columns: each
// case runs a sequence of passes and compares the arrays that remain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/nl_simplify.h"
#include "model/nl_store.h"
#include "test_env.h"

namespace {

// These aliases keep the node tables below readable. The data entry of a C node is its value and
// that of a V node its column, while operator nodes carry -1.
constexpr int C = NL_OP_CONSTANT, V = NL_OP_VARIABLE, PLUS = NL_OP_PLUS, MUL = NL_OP_MULTIPLY;

struct Tree {
    // The three arrays run in parallel with one entry per node, parents before their children and
    // the root's parent as -1. In "x + 0", op {PLUS, V, C} with data {-1, 0, 0} has two different
    // zeros: column 0 for V and the value 0 for C.
    std::vector<int> op;
    std::vector<double> data;
    std::vector<int> parent;
};

struct Bounds {
    // Columns 0, 1 and 2 stand for x, y and z; a column counts as fixed when its two bounds are
    // equal.
    double lb[3];
    double ub[3];
};

// With no column fixed, folding can work on the constants alone.
const Bounds FREE = {{-10, -10, -10}, {10, 10, 10}};

class NlSimplifyTest : public QuietEnvTest {
public:
    NLExpr *make(const Tree &t) {
        NLExpr *e = nullptr;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value; callers check for null themselves. They also own the record and release
        // it with nl_expr_free.
        EXPECT_EQ(nl_expr_new(env, &e, int32_t(t.op.size()), t.op.data(), t.data.data(),
                              t.parent.data()),
                  0);
        return e;
    }

    // Runs the passes named by the letters (S structure, F folding, L
    // flattening) and returns the folding error of the last folding.
    int run(NLExpr *e, const char *passes, double tol, const Bounds &b) {
        // The scratch arrays are sized once from the node count before the first pass, so they
        // suffice only while no pass makes the tree larger.
        std::vector<int32_t> stack(e->node_count), counts(e->node_count);
        std::vector<double> values(e->node_count);
        int error = 0;
        // An error ends the sequence, so in "FS" the structure pass does not run on a tree whose
        // folding failed.
        for (const char *p = passes; *p != '\0' && error == 0; p++) {
            if (*p == 'S') nl_expr_simplify_structure(e, stack.data(), counts.data(), nullptr);
            if (*p == 'F')
                nl_expr_fold_constants(e, stack.data(), counts.data(), values.data(), b.lb, b.ub,
                                       &error, tol, nullptr);
            if (*p == 'L') nl_expr_flatten(e, counts.data(), nullptr);
        }
        return error;
    }

    static void expect_tree(const NLExpr *e, const Tree &want) {
        // The fatal check on the count keeps the loop from reading past the end of the expected
        // arrays. It returns from this helper alone, so the caller still reaches its nl_expr_free.
        ASSERT_EQ(e->node_count, int32_t(want.op.size()));
        for (int32_t i = 0; i < e->node_count; i++) {
            SCOPED_TRACE("node " + std::to_string(i));
            EXPECT_EQ(e->opcode[i], want.op[i]);
            EXPECT_EQ(e->parent[i], want.parent[i]);
            // Data is compared for leaves alone, so what a pass leaves in an operator's data entry
            // does not matter here.
            if (want.op[i] == C || want.op[i] == V) {
                EXPECT_DOUBLE_EQ(e->data[i], want.data[i]);
            }
        }
    }
};

TEST_F(NlSimplifyTest, PassesLeaveTheExpectedTree) {
    const Tree x{{V}, {0}, {-1}};
    const Bounds y_zero = {{-10, 0, -10}, {10, 0, 10}};
    // The value is within 1e-13 of zero, yet the square root must still report an error: the
    // tolerance does not turn a slightly negative argument into 0.
    const Bounds y_tiny_negative = {{-10, -1e-14, -10}, {10, -1e-14, 10}};
    struct Case {
        const char *what;
        Tree in;
        const char *passes;
        // Decides when a constant counts as neutral: 1.00000000005 is 5e-11 away from 1, so the
        // factor stays under 1e-13 and goes under 1e-10.
        double tol;
        Bounds bounds;
        int error;
        Tree out;  // unused when error is 1
    };
    // Folding gathers the constants of a product into the first one: 2 * x * 3 becomes 6 * x, and
    // 2 * x * 0.5 becomes 1 * x, which the structure pass then reduces to x. SIGNPOW turns into
    // POW for the exponent 3, where both agree, but not for 2 or -3. Flattening merges a sum into
    // the sum above it and rewrites the parents to 0, while a sum under a product stays.
    const std::vector<Case> cases = {
        {"x + 0", {{PLUS, V, C}, {-1, 0, 0}, {-1, 0, 0}}, "FS", 1e-13, FREE, 0, x},
        {"x * (1 + 5e-11) under 1e-13",
         {{MUL, V, C}, {-1, 0, 1.00000000005}, {-1, 0, 0}},
         "FS",
         1e-13,
         FREE,
         0,
         {{MUL, V, C}, {-1, 0, 1.00000000005}, {-1, 0, 0}}},
        {"x * (1 + 5e-11) under 1e-10", {{MUL, V, C}, {-1, 0, 1.00000000005}, {-1, 0, 0}}, "FS",
         1e-10, FREE, 0, x},
        {"2 * x * 3",
         {{MUL, C, V, C}, {-1, 2, 0, 3}, {-1, 0, 0, 0}},
         "F",
         1e-13,
         FREE,
         0,
         {{MUL, C, V}, {-1, 6, 0}, {-1, 0, 0}}},
        {"2 * x * 0.5", {{MUL, C, V, C}, {-1, 2, 0, 0.5}, {-1, 0, 0, 0}}, "FS", 1e-13, FREE, 0, x},
        {"signpow(x, 3)",
         {{NL_OP_SIGNPOW, V, C}, {-1, 0, 3}, {-1, 0, 0}},
         "S",
         1e-13,
         FREE,
         0,
         {{NL_OP_POW, V, C}, {-1, 0, 3}, {-1, 0, 0}}},
        {"signpow(x, 2)",
         {{NL_OP_SIGNPOW, V, C}, {-1, 0, 2}, {-1, 0, 0}},
         "S",
         1e-13,
         FREE,
         0,
         {{NL_OP_SIGNPOW, V, C}, {-1, 0, 2}, {-1, 0, 0}}},
        {"signpow(x, -3)",
         {{NL_OP_SIGNPOW, V, C}, {-1, 0, -3}, {-1, 0, 0}},
         "S",
         1e-13,
         FREE,
         0,
         {{NL_OP_SIGNPOW, V, C}, {-1, 0, -3}, {-1, 0, 0}}},
        {"x ^ 1 inside a sum",
         {{PLUS, NL_OP_POW, V, C, V}, {-1, -1, 0, 1, 1}, {-1, 0, 1, 1, 0}},
         "S",
         1e-13,
         FREE,
         0,
         {{PLUS, V, V}, {-1, 0, 1}, {-1, 0, 0}}},
        {"x ^ 1.0000001",
         {{NL_OP_POW, V, C}, {-1, 0, 1.0000001}, {-1, 0, 0}},
         "S",
         1e-13,
         FREE,
         0,
         {{NL_OP_POW, V, C}, {-1, 0, 1.0000001}, {-1, 0, 0}}},
        {"log(y), y fixed at 0", {{NL_OP_LOG, V}, {-1, 1}, {-1, 0}}, "F", 1e-13, y_zero, 1, {}},
        {"sqrt(y), y fixed at -1e-14", {{NL_OP_SQRT, V}, {-1, 1}, {-1, 0}}, "F", 1e-13,
         y_tiny_negative, 1, {}},
        {"x / y, y fixed at 0", {{NL_OP_DIVIDE, V, V}, {-1, 0, 1}, {-1, 0, 0}}, "F", 1e-13, y_zero,
         1, {}},
        {"x + (y + z)",
         {{PLUS, V, PLUS, V, V}, {-1, 0, -1, 1, 2}, {-1, 0, 0, 2, 2}},
         "L",
         1e-13,
         FREE,
         0,
         {{PLUS, V, V, V}, {-1, 0, 1, 2}, {-1, 0, 0, 0}}},
        {"x * (y + z)",
         {{MUL, V, PLUS, V, V}, {-1, 0, -1, 1, 2}, {-1, 0, 0, 2, 2}},
         "L",
         1e-13,
         FREE,
         0,
         {{MUL, V, PLUS, V, V}, {-1, 0, -1, 1, 2}, {-1, 0, 0, 2, 2}}},
        {"((x + y) + z) + x",
         {{PLUS, PLUS, PLUS, V, V, V, V}, {-1, -1, -1, 0, 1, 2, 0}, {-1, 0, 1, 2, 2, 1, 0}},
         "L",
         1e-13,
         FREE,
         0,
         {{PLUS, V, V, V, V}, {-1, 0, 1, 2, 0}, {-1, 0, 0, 0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The passes rewrite the record in place, so each case builds its own.
        NLExpr *e = make(c.in);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(run(e, c.passes, c.tol, c.bounds), c.error);
        if (c.error == 0) expect_tree(e, c.out);
        nl_expr_free(env, &e);
    }
}

// The whole sequence under fixings: y fixed at 2 in x * y * 3 leaves 6 x;
// without a fixed column nothing changes; a domain error is infeasible.
TEST_F(NlSimplifyTest, FixedColumnsAreFoldedOrReportedInfeasible) {
    const Bounds y_two = {{-10, 2, -10}, {10, 2, 10}};
    const Bounds y_zero = {{-10, 0, -10}, {10, 0, 10}};
    const Tree product{{MUL, V, V, C}, {-1, 0, 1, 3}, {-1, 0, 0, 0}};
    struct Case {
        const char *what;
        Tree in;
        Bounds bounds;
        // In the table 2 goes with a column that is fixed, 0 with free columns, even beside a
        // constant, and 1 with an expression that has no variable.
        int status;  // of nl_expr_fixed_status
        int infeasible;
        Tree out;
    };
    const std::vector<Case> cases = {
        {"y fixed", product, y_two, 2, 0, {{MUL, V, C}, {-1, 0, 6}, {-1, 0, 0}}},
        {"nothing fixed", product, FREE, 0, 0, product},
        {"x / y, y fixed at 0", {{NL_OP_DIVIDE, V, V}, {-1, 0, 1}, {-1, 0, 0}}, y_zero, 2, 1, {}},
        {"constant only", {{C}, {4}, {-1}}, FREE, 1, 0, {{C}, {4}, {-1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NLExpr *e = make(c.in);
        ASSERT_NE(e, nullptr);
        int status = -1;
        // The status is taken first, since the simplification below changes the expression it
        // describes.
        nl_expr_fixed_status(c.bounds.lb, c.bounds.ub, e, &status, nullptr);
        EXPECT_EQ(status, c.status);
        // Starting from -1 makes the comparison fail if the call never writes the flag.
        int infeasible = -1;
        // Infeasibility is reported through the flag and not the return code: x / y with y fixed
        // at 0 still returns 0.
        EXPECT_EQ(nl_expr_simplify_fixed(env, c.bounds.lb, c.bounds.ub, e, &infeasible, nullptr), 0);
        EXPECT_EQ(infeasible, c.infeasible);
        if (c.infeasible == 0) expect_tree(e, c.out);
        nl_expr_free(env, &e);
    }
}

}  // namespace
