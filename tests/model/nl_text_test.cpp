// The text form of nonlinear expressions: operators, functions, constants,
// variable names, parentheses, wrapping with a prefix, and the dump.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../model/model_edit_fixture.h"
#include "model/nl_store.h"
#include "model/nl_text.h"
#include "runtime/alloc.h"

namespace {

constexpr int32_t C = NL_OP_CONSTANT;
constexpr int32_t V = NL_OP_VARIABLE;

// An expression as three parallel arrays, one entry per node with parents ahead of their children.
// data holds a variable's index or a constant's value and is -1 for most operators here; parent is
// the index of the node above, -1 at the root.
struct TextCase {
    const char *label;
    std::vector<int32_t> op;
    std::vector<double> data;
    std::vector<int32_t> parent;
    const char *text;
};

// Returns the text as a std::string and hands the status back through rc if the caller wants it. A
// refused expression leaves nothing to copy, so it comes back as an empty string. The defaults, no
// prefix and width -1, give one unwrapped line in the tests below.
std::string to_text(Env *env, const Model *model, const TextCase &c, const char *prefix = nullptr,
                    int width = -1, int *rc = nullptr) {
    char *out = nullptr;
    int status = nl_expr_to_text(env, model, prefix, width, int32_t(c.op.size()), c.op.data(),
                                 c.data.data(), c.parent.data(), &out);
    if (rc != nullptr) *rc = status;
    std::string s = out != nullptr ? out : "";
    // The text is freed only after s has taken its own copy of the characters.
    env_free(env, out);
    return s;
}

class NlTextTest : public ModelEditTest {};

TEST_F(NlTextTest, InfixTextWithoutAModel) {
    // In the minus and divide case, nodes 2 and 3 hang under the divide at node 1, and node 4
    // under the minus at node 0. Operands print in array order, so x2 comes before x1 and the 5
    // comes last.
    const TextCase cases[] = {
        {"sum with a product", {NL_OP_PLUS, V, NL_OP_MULTIPLY, C, V}, {-1, 0, -1, 2, 1},
         {-1, 0, 0, 2, 2}, "x0 + (2 * x1)"},
        {"sum under a function", {NL_OP_SIN, NL_OP_PLUS, V, V}, {-1, -1, 0, 1}, {-1, 0, 1, 1},
         "sin(x0 + x1)"},
        {"minus one", {NL_OP_UMINUS, V}, {-1, 0}, {-1, 0}, "-(x0)"},
        {"square", {NL_OP_SQUARE, V}, {-1, 0}, {-1, 0}, "sqr(x0)"},
        {"signpow", {NL_OP_SIGNPOW, V, C}, {-1, 0, 2}, {-1, 0, 0}, "signpow(x0,2)"},
        {"constant", {C}, {3}, {-1}, "3"},
        {"fraction", {C}, {0.1}, {-1}, "0.1"},
        {"infinity", {C}, {INFINITY}, {-1}, "inf"},
        {"plus of one", {NL_OP_PLUS, V}, {-1, 0}, {-1, 0}, "+(x0)"},
        {"plus of none", {NL_OP_PLUS}, {-1}, {-1}, "+()"},
        {"powers", {NL_OP_POW, V, NL_OP_POW_B, V, C}, {-1, 0, -1, 1, 2}, {-1, 0, 0, 2, 2},
         "x0 ^ (x1^2)"},
        {"minus and divide keep their order",
         {NL_OP_MINUS, NL_OP_DIVIDE, V, V, C}, {-1, -1, 2, 1, 5}, {-1, 0, 1, 1, 0},
         "(x2 / x1) - 5"},
        {"a function of a function", {NL_OP_EXP, NL_OP_LOG, V}, {-1, -1, 3}, {-1, 0, 1},
         "exp(log(x3))"},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.label);
        // Starting at -1 shows that success really writes 0.
        int rc = -1;
        EXPECT_EQ(to_text(model->env, nullptr, c, nullptr, -1, &rc), c.text);
        EXPECT_EQ(rc, 0);
    }
}

TEST_F(NlTextTest, VariableNamesComeFromTheModel) {
    // The blank in this name has to come out as an underscore, while column 0 keeps its default
    // name x0.
    ASSERT_EQ(KSMsetstrattrelement(model, "VarName", 1, "my var"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // The text field stays empty because the expected string stands in the check itself.
    const TextCase c{"", {NL_OP_MULTIPLY, V, V}, {-1, 0, 1}, {-1, 0, 0}, ""};
    EXPECT_EQ(to_text(nullptr, model, c), "x0 * my_var");
}

TEST_F(NlTextTest, WrapsBetweenTokensUnderThePrefix) {
    const TextCase sum{"", {NL_OP_PLUS, V, V, V, V}, {-1, 0, 1, 2, 3}, {-1, 0, 0, 0, 0}, ""};
    // An operator and its two blanks form one token, and the prefix counts towards the width. The
    // first line has 1 + 2 + 3 + 2 = 8 characters, and another " + " would make 11, over the limit
    // of 10.
    EXPECT_EQ(to_text(model->env, nullptr, sum, " ", 10), " x0 + x1\n  + x2 + \n x3");
    // A token longer than the width stands on a line of its own.
    const TextCase big{"", {NL_OP_PLUS, C, V}, {-1, 123456789, 0}, {-1, 0, 0}, ""};
    EXPECT_EQ(to_text(model->env, nullptr, big, "", 2), "123456789\n + \nx0");
}

TEST_F(NlTextTest, RefusesWhatIsNoExpression) {
    const TextCase cases[] = {
        {"opcode 22", {22}, {0}, {-1}, ""},
        {"unary without operand", {NL_OP_SIN}, {-1}, {-1}, ""},
        {"two roots", {C, C}, {1, 2}, {-1, -1}, ""},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.label);
        // Here rc starts at 0, so a refusal that forgot to report its error would fail the test.
        int rc = 0;
        EXPECT_EQ(to_text(model->env, nullptr, c, nullptr, -1, &rc), "");
        EXPECT_EQ(rc, KSM_ERROR_INVALID_ARGUMENT);
    }
}

TEST_F(NlTextTest, DumpBreaksLongTextAtBlanks) {
    // x0 + x1 + ... + x29: the first piece ends at the first blank at or
    // after 85 characters, the blanks after it are skipped.
    std::vector<int32_t> op = {NL_OP_PLUS}, parent = {-1};
    std::vector<double> data = {-1};
    for (int j = 0; j < 30; j++) {
        op.push_back(V);
        data.push_back(j);
        parent.push_back(0);
    }
    NLExpr *e = nullptr;
    ASSERT_EQ(nl_expr_new(model->env, &e, int32_t(op.size()), op.data(), data.data(),
                          parent.data()),
              0);
    log.clear();
    ASSERT_EQ(nl_expr_dump(model->env, e, 1, 1), 0);
    std::string first = "   x0", second = "   x16";
    for (int j = 1; j <= 15; j++) first += " + x" + std::to_string(j);
    for (int j = 17; j < 30; j++) second += " + x" + std::to_string(j);
    // The count leaves out the indent of three blanks: "x0" to "x9" take 47 characters, " + x10"
    // to " + x15" 36 more, and the last " +" makes 85. The blank right after it is the break, so
    // x16 opens the next piece.
    EXPECT_EQ(log.find(first + " +\n" + second + "\n\n"), 0u) << log;
    EXPECT_NE(log.find("      node     opcode       data     parent\n"), std::string::npos);
    // Node 1 is x0: opcode 1 for a variable, data 0 for its column, and parent 0 for the sum.
    EXPECT_NE(log.find("         1,          1          0          0\n"), std::string::npos)
        << log;
    nl_expr_free(model->env, &e);
}

}  // namespace
