// Expression items for the evaluator tests: a prefix text ("* x0 sin x1")
// turned into the arrays of a type-6 function constraint, random smooth
// expressions, and an environment and model that the tests share.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/genconstr_store.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "test_env.h"

namespace nlfix {

struct ExprArrays {
    std::vector<int> opcode;
    std::vector<double> data;
    std::vector<int> parent;
};

// Tokens: xJ a column, cV a constant, "+K" / "*K" a sum / product of K
// operands, "-", "/", "neg", "sq", "sqrt", "sin", "cos", "tan", "pow",
// "exp", "log", "log2", "log10", "logistic", "tanh", "signpow", "powb"
// (operand ^ constant), "powc" (constant ^ operand).
inline void parse_node(std::istringstream &in, int parent, ExprArrays *e) {
    std::string t;
    in >> t;
    const int self = static_cast<int>(e->opcode.size());
    int op = -1, arity = 0;
    double data = -1.0;
    const bool number = t.size() > 1 && (std::isdigit(static_cast<unsigned char>(t[1])) != 0 ||
                                          t[1] == '-');
    if (t[0] == 'x' && number) {
        op = NL_OP_VARIABLE;
        data = std::atof(t.c_str() + 1);
    } else if (t[0] == 'c' && number) {
        op = NL_OP_CONSTANT;
        data = std::atof(t.c_str() + 1);
    } else if (t[0] == '+' || t[0] == '*') {
        op = t[0] == '+' ? NL_OP_PLUS : NL_OP_MULTIPLY;
        arity = std::atoi(t.c_str() + 1);
    } else {
        static const struct {
            const char *name;
            int op, arity;
        } ops[] = {{"-", NL_OP_MINUS, 2},      {"/", NL_OP_DIVIDE, 2},
                   {"neg", NL_OP_UMINUS, 1},   {"sq", NL_OP_SQUARE, 1},
                   {"sqrt", NL_OP_SQRT, 1},    {"sin", NL_OP_SIN, 1},
                   {"cos", NL_OP_COS, 1},      {"tan", NL_OP_TAN, 1},
                   {"pow", NL_OP_POW, 2},      {"exp", NL_OP_EXP, 1},
                   {"log", NL_OP_LOG, 1},      {"log2", NL_OP_LOG2, 1},
                   {"log10", NL_OP_LOG10, 1},  {"logistic", NL_OP_LOGISTIC, 1},
                   {"tanh", NL_OP_TANH, 1},    {"signpow", NL_OP_SIGNPOW, 2},
                   {"powb", NL_OP_POW_B, 2},   {"powc", NL_OP_POW_C, 2}};
        for (const auto &o : ops)
            if (t == o.name) {
                op = o.op;
                arity = o.arity;
            }
    }
    ASSERT_GE(op, 0) << "unknown token " << t;
    e->opcode.push_back(op);
    e->data.push_back(data);
    e->parent.push_back(parent);
    for (int c = 0; c < arity; c++) ASSERT_NO_FATAL_FAILURE(parse_node(in, self, e));
}

inline ExprArrays parse(const std::string &text) {
    ExprArrays e;
    std::istringstream in(text);
    parse_node(in, -1, &e);
    std::string rest;
    EXPECT_FALSE(in >> rest) << "token left over in " << text;
    return e;
}

// Queues y = f(x) for the expression text (resultant res, sense '=') in
// the model's pending update.
inline void queue_expr(Model *model, int res, const std::string &text) {
    const ExprArrays e = parse(text);
    NLFuncArgs args{};
    args.n = static_cast<int32_t>(e.opcode.size());
    args.opcode = e.opcode.data();
    args.data = e.data.data();
    args.parent = e.parent.data();
    ASSERT_EQ(model_add_nlfunc(model, nullptr, GENCONSTR_NL, '=', res, -1, &args), 0) << text;
}

// A random smooth expression over ncols columns, defined everywhere on
// [-1, 1]^ncols: denominators and logarithms take 1 + a square, powers with
// a varying base take an exponential.
inline std::string random_expr(std::mt19937 *rng, int ncols, int depth) {
    auto pick = [&](int n) { return static_cast<int>((*rng)() % uint32_t(n)); };
    if (depth == 0 || pick(5) == 0) {
        if (pick(4) == 0) return "c" + std::to_string(0.5 + pick(5) * 0.25);
        return "x" + std::to_string(pick(ncols));
    }
    auto sub = [&]() { return random_expr(rng, ncols, depth - 1); };
    switch (pick(15)) {
    case 0: return "+3 " + sub() + " " + sub() + " " + sub();
    case 1: return "*3 " + sub() + " " + sub() + " " + sub();
    case 2: return "*2 " + sub() + " " + sub();
    case 3: return "- " + sub() + " " + sub();
    case 4: return "neg " + sub();
    case 5: return "sq " + sub();
    case 6: return "sin " + sub();
    case 7: return "cos " + sub();
    case 8: return "/ " + sub() + " +2 c1 sq " + sub();
    case 9: return "log +2 c1.5 sq " + sub();
    case 10: return "tanh " + sub();
    case 11: return "logistic " + sub();
    case 12: return "powb " + sub() + " c3";
    case 13: return "powc c1.5 " + sub();
    default: return "pow exp " + sub() + " " + sub();
    }
}

// An environment with output off and an empty model over it.
class EvalEnvTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        ASSERT_EQ(KSMnewmodel(env, &model, "m", 0, nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
    }
    void TearDown() override {
        for (NLFuncConstr *&f : items) nlfunc_free(env, &f);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    // Appends y = f(x) for the expression text with resultant column res.
    NLFuncConstr *add_expr(const std::string &text, int ncols, int res) {
        const ExprArrays e = parse(text);
        NLFuncArgs args{};
        args.n = static_cast<int32_t>(e.opcode.size());
        args.opcode = e.opcode.data();
        args.data = e.data.data();
        args.parent = e.parent.data();
        NLFuncConstr *f = nullptr;
        EXPECT_EQ(nlfunc_make(env, &f, ncols, nullptr, GENCONSTR_NL, '=', res, -1, &args), 0)
            << text;
        items.push_back(f);
        return f;
    }
    NLFuncConstr *add_sin(int ncols, int x, int y) {
        NLFuncArgs args{};
        NLFuncConstr *f = nullptr;
        EXPECT_EQ(nlfunc_make(env, &f, ncols, nullptr, GENCONSTR_SIN, '=', y, x, &args), 0);
        items.push_back(f);
        return f;
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    std::vector<NLFuncConstr *> items;
};

}  // namespace nlfix
