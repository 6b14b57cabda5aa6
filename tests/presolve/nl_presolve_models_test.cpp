// Whole models through the nonlinear presolve: every model of the global
// and local nonlinear test tables, and a model per rewrite the expression
// passes know, keeps its optimum under KEST_PAR_PRENL 0, 1 and 2, with the
// returned point recomputed against the model as built.  The expression
// models are minimised and maximised, so that a rewrite that narrows or
// widens the set of values shows on one side or the other.  The presolved
// model is the same on one and eight threads, and the same Seed gives the
// same figures.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/nonlinear_cases.h"
#include "model/nl_eval.h"
#include "model/nl_store.h"
#include "nl_expr_builder.h"
#include "sanitizer_build.h"
#include "test_env.h"

namespace {

using namespace nonlinear_cases;
using nl_expr_builder::C;
using nl_expr_builder::node;
using nl_expr_builder::V;
using Tree = nl_expr_builder::Expr;
using nl_expr_builder::eval;


// Models that the global search does not close to the gap without the
// rewrites (a constant written as 2 sin^2 + 2 cos^2, an equation whose
// argument only the restatement fixes): under KEST_PAR_PRENL 0 and 1 a run
// may end at the node limit, and then its bound and incumbent must still
// bracket the optimum.
const std::set<std::string> &needs_rewrites() {
    static const std::set<std::string> names = {"2 sin^2 x + 2 cos^2 x, max",
                                                "2 sin^2 x + 2 cos^2 x, min",
                                                "fixed square, min x", "fixed square, max x"};
    return names;
}

// The objective to a relative 1e-6, widened by the FeasibilityTol by which
// y may miss f(x).
double answer_tol(double optimum) { return 1e-6 * std::max(1.0, std::fabs(optimum)) + 1e-6; }

// y = f(x) over the columns x (y the column after them, free), minimised
// and maximised: two cases, the second with the negated objective.
void min_and_max(std::vector<NlCase> *out, const std::string &name, std::vector<double> lb,
                 std::vector<double> ub, const Tree &f, double lowest, double highest) {
    const int y = int(lb.size());
    lb.push_back(-INF);
    ub.push_back(INF);
    for (int side : {1, -1}) {
        std::vector<double> obj(lb.size(), 0.0);
        obj[size_t(y)] = side;
        NlCase c{name + (side > 0 ? ", min" : ", max"), lb, ub, obj, {},
                 [f, y](KSMmodel *m) {
                     return KSMaddgenconstrNL(m, "f", y, int(f.op.size()), f.op.data(),
                                              f.data.data(), f.parent.data());
                 },
                 [f, y](const Point &x) { return std::fabs(x[size_t(y)] - eval(f, x)); },
                 side > 0 ? lowest : -highest, answer_tol(side > 0 ? lowest : highest)};
        out->push_back(c);
    }
}

Tree sum(std::vector<Tree> k) { return node(NL_OP_PLUS, std::move(k)); }
Tree prod(std::vector<Tree> k) { return node(NL_OP_MULTIPLY, std::move(k)); }
Tree quot(Tree a, Tree b) { return node(NL_OP_DIVIDE, {std::move(a), std::move(b)}); }
Tree pw(Tree a, double p) { return node(NL_OP_POW, {std::move(a), C(p)}); }
Tree fn(int op, Tree a) { return node(op, {std::move(a)}); }

// One model per rewrite of the expression passes, with its range by hand.
std::vector<NlCase> expression_cases() {
    std::vector<NlCase> cs;
    const double e1 = std::exp(1.0);
    min_and_max(&cs, "sin(1 x + 0)", {0}, {4}, fn(NL_OP_SIN, sum({prod({C(1), V(0)}), C(0)})),
                std::sin(4.0), 1.0);
    // log exists only for x > 0: exp(log x) never reaches -1.
    min_and_max(&cs, "exp(log x) on [-1, 1]", {-1}, {1}, fn(NL_OP_EXP, fn(NL_OP_LOG, V(0))), 0.0,
                1.0);
    min_and_max(&cs, "(x^2)^0.5 on [-2, 1]", {-2}, {1}, pw(pw(V(0), 2), 0.5), 0.0, 2.0);
    min_and_max(&cs, "PLUS(2x, y, 3x)", {-1, 0}, {2, 1},
                sum({prod({C(2), V(0)}), V(1), prod({C(3), V(0)})}), -5.0, 11.0);
    min_and_max(&cs, "(2x + 3)/(4x)", {1}, {2}, quot(sum({prod({C(2), V(0)}), C(3)}), prod({C(4), V(0)})),
                0.875, 1.25);
    min_and_max(&cs, "x y^-2", {1, 1}, {2, 2}, prod({V(0), pw(V(1), -2)}), 0.25, 2.0);
    min_and_max(&cs, "(a/b)^0.5 on negative parts", {-2, -2}, {-1, -1}, pw(quot(V(0), V(1)), 0.5),
                std::sqrt(0.5), std::sqrt(2.0));
    min_and_max(&cs, "(x^3 y)/(x z)", {1, 1, 1}, {2, 2, 2},
                quot(prod({pw(V(0), 3), V(1)}), prod({V(0), V(2)})), 0.5, 8.0);
    min_and_max(&cs, "x/(y/z)", {1, 1, 1}, {2, 2, 2}, quot(V(0), quot(V(1), V(2))), 0.5, 4.0);
    min_and_max(&cs, "(x/y)(z/w)", {1, 1, 1, 1}, {2, 2, 2, 2},
                prod({quot(V(0), V(1)), quot(V(2), V(3))}), 0.25, 4.0);
    min_and_max(&cs, "(2(x + y))^2", {0, 0}, {1, 1}, pw(prod({C(2), sum({V(0), V(1)})}), 2), 0.0,
                16.0);
    min_and_max(&cs, "x + (-1 y)", {0, 0}, {1, 1}, sum({V(0), prod({C(-1), V(1)})}), -1.0, 1.0);
    // The rewrites of the later passes.
    min_and_max(&cs, "log(5 z^2)", {1}, {2}, fn(NL_OP_LOG, prod({C(5), pw(V(0), 2)})), std::log(5.0),
                std::log(20.0));
    min_and_max(&cs, "x^2 (3x^2 + x + 5)", {-1}, {1},
                prod({pw(V(0), 2), sum({prod({C(3), pw(V(0), 2)}), V(0), C(5)})}), 0.0, 9.0);
    min_and_max(&cs, "sin(-2x)", {0}, {1}, fn(NL_OP_SIN, prod({C(-2), V(0)})), -1.0, 0.0);
    min_and_max(&cs, "e^(2 log u)", {0.5}, {2}, fn(NL_OP_EXP, prod({C(2), fn(NL_OP_LOG, V(0))})),
                0.25, 4.0);
    min_and_max(&cs, "5/(2 + 6 e^w)", {-1}, {1},
                quot(C(5), sum({C(2), prod({C(6), fn(NL_OP_EXP, V(0))})})), 5.0 / (2.0 + 6.0 * e1),
                5.0 / (2.0 + 6.0 / e1));
    min_and_max(&cs, "1000 (0.001 x)^2", {-3}, {2}, prod({C(1000), pw(prod({C(0.001), V(0)}), 2)}),
                0.0, 0.009);
    min_and_max(&cs, "2 sin^2 x + 2 cos^2 x", {0}, {5},
                sum({prod({C(2), pw(fn(NL_OP_SIN, V(0)), 2)}), prod({C(2), pw(fn(NL_OP_COS, V(0)), 2)})}),
                2.0, 2.0);
    return cs;
}

// Restated equations: the optimum of the column the restatement bounds.
std::vector<NlCase> equation_cases() {
    std::vector<NlCase> cs;
    // y = x^2 with y fixed at 4 and x in [1, 3]: x is 2.
    for (int side : {1, -1}) {
        const Tree f = pw(V(0), 2);
        cs.push_back({side > 0 ? "fixed square, min x" : "fixed square, max x", {1, 4}, {3, 4},
                      {double(side), 0}, {},
                      [f](KSMmodel *m) {
                          return KSMaddgenconstrNL(m, "f", 1, int(f.op.size()), f.op.data(),
                                                   f.data.data(), f.parent.data());
                      },
                      [f](const Point &x) { return std::fabs(x[1] - eval(f, x)); }, side * 2.0,
                      answer_tol(2.0)});
    }
    // -exp(x) >= -e on [-5, 5]: exp(x) <= e, so x <= 1 (a decreasing map
    // under an inequality).
    for (int side : {1, -1}) {
        const Tree f = prod({C(-1), fn(NL_OP_EXP, V(0))});
        cs.push_back({side > 0 ? "negated exponential, min x" : "negated exponential, max x",
                      {-5}, {5}, {double(side)}, {},
                      [f](KSMmodel *m) {
                          return KSMaddnlconstr(m, int(f.op.size()), f.op.data(), f.data.data(),
                                                f.parent.data(), '>', -std::exp(1.0), "c");
                      },
                      [f](const Point &x) { return std::max(0.0, -std::exp(1.0) - eval(f, x)); },
                      side > 0 ? -5.0 : -1.0, answer_tol(5.0)});
    }
    // y = a/x + b/x^2 with y fixed at 1, min a + b over a, b in [-1, 1]
    // and x in [1, 2]: a x + b = x^2, so a + b >= ... at x = 1: a + b = 1.
    {
        const Tree f = sum({quot(V(0), V(2)), quot(V(1), pw(V(2), 2))});
        cs.push_back({"sum of quotients", {-1, -1, 1, 1}, {1, 1, 2, 1}, {1, 1, 0, 0}, {},
                      [f](KSMmodel *m) {
                          return KSMaddgenconstrNL(m, "f", 3, int(f.op.size()), f.op.data(),
                                                   f.data.data(), f.parent.data());
                      },
                      [f](const Point &x) { return std::fabs(x[3] - eval(f, x)); }, 1.0,
                      answer_tol(1.0)});
    }
    return cs;
}

class NlPresolveModelsTest : public QuietEnvTest {
protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        ASSERT_EQ(KSMsetintparam(env, "FuncNonlinear", 1), 0);
        ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 1e-6), 0);
    }
    // local: the solves are local (OptimalityTarget 1), which end locally
    // optimal and prove no bound; the optimum and the point are checked
    // alike.
    void expect_levels(const std::vector<NlCase> &cases, const Params &extra = {},
                       bool local = false) {
        for (const NlCase &c : cases)
            for (int level : {0, 1, 2}) {
                Params params = extra;
                params.push_back({"KEST_PAR_PRENL", level});
                Outcome run;
                const std::string label = c.name + ", KEST_PAR_PRENL " + std::to_string(level);
                const bool hard = level < 2 && needs_rewrites().count(c.name) != 0;
                ASSERT_NO_FATAL_FAILURE(run_case(env, c, params, &run, hard ? 5000 : 50000));
                if (hard && run.figures.status == KSM_NODE_LIMIT) {
                    EXPECT_LE(run.figures.obj_bound, c.optimum + c.tol) << label;
                    if (run.x.size() == c.lb.size() && run.figures.obj_val != 0.0) {
                        EXPECT_GE(run.figures.obj_val, c.optimum - c.tol) << label;
                    }
                    continue;
                }
                if (local && run.figures.status == KSM_LOCALLY_OPTIMAL) {
                    run.figures.status = KSM_OPTIMAL;
                    run.figures.obj_bound = run.figures.obj_val;
                }
                expect_global_answer(c, run, label);
            }
    }
};

TEST_F(NlPresolveModelsTest, GlobalTablesKeepTheirOptima) {
    std::vector<NlCase> cases = piece_checks();
    for (const NlCase &c : first_models()) cases.push_back(c);
    expect_levels(cases);
}

TEST_F(NlPresolveModelsTest, LocalModelsKeepTheirOptima) {
    // The models of the local solves: y = sin x on [0, 10] and the
    // product row, each solved locally (OptimalityTarget 1).
    std::vector<NlCase> cases = {piece_checks()[0], first_models()[0]};
    expect_levels(cases, {{"OptimalityTarget", 1}, {"KEST_PAR_CONTOPT", 0}}, true);
}

TEST_F(NlPresolveModelsTest, ExpressionRewritesKeepMinAndMax) {
    expect_levels(expression_cases());
}

TEST_F(NlPresolveModelsTest, RestatedEquationsKeepTheirOptima) { expect_levels(equation_cases()); }

// 2 sin^2 x + 2 cos^2 x is the constant 2: nothing nonlinear is left.
TEST_F(NlPresolveModelsTest, SineSquaredPlusCosineSquaredLeavesNoFunction) {
    std::vector<NlCase> cs;
    min_and_max(&cs, "2 sin^2 x + 2 cos^2 x", {0}, {5},
                sum({prod({C(2), pw(fn(NL_OP_SIN, V(0)), 2)}), prod({C(2), pw(fn(NL_OP_COS, V(0)), 2)})}),
                2.0, 2.0);
    KSMmodel *model = nullptr;
    ASSERT_EQ(build_case(env, cs[0], &model), 0);
    KSMmodel *pre = nullptr;
    ASSERT_EQ(KSMpresolvemodel(model, &pre), 0) << KSMgetmerrormsg(model);
    ASSERT_NE(pre, nullptr);
    int gen = -1, nl = -1;
    EXPECT_EQ(KSMgetintattr(pre, "NumGenConstrs", &gen), 0);
    EXPECT_EQ(KSMgetintattr(pre, "NumNLConstrs", &nl), 0);
    EXPECT_EQ(gen, 0);
    EXPECT_EQ(nl, 0);
    KSMfreemodel(pre);
    KSMfreemodel(model);
}

// The presolved model's counts, and the kinds of its general constraints.
std::vector<int> presolved_shape(KSMenv *env, const NlCase &c, int threads) {
    KSMmodel *model = nullptr;
    std::vector<int> shape;
    EXPECT_EQ(build_case(env, c, &model), 0);
    if (model == nullptr) return shape;
    EXPECT_EQ(KSMsetintparam(KSMgetenv(model), "Threads", threads), 0);
    KSMmodel *pre = nullptr;
    EXPECT_EQ(KSMpresolvemodel(model, &pre), 0) << KSMgetmerrormsg(model);
    if (pre != nullptr) {
        for (const char *attr : {"NumVars", "NumConstrs", "NumQConstrs", "NumGenConstrs", "NumNZs"}) {
            int v = -1;
            EXPECT_EQ(KSMgetintattr(pre, attr, &v), 0) << attr;
            shape.push_back(v);
        }
        for (int i = 0; i < shape[3]; i++) {
            int type = -1;
            EXPECT_EQ(KSMgetintattrelement(pre, "GenConstrType", i, &type), 0);
            shape.push_back(type);
        }
        KSMfreemodel(pre);
    }
    KSMfreemodel(model);
    return shape;
}

TEST_F(NlPresolveModelsTest, OneAndEightThreadsGiveTheSamePresolvedModel) {
    std::vector<NlCase> cases = expression_cases();
    for (const NlCase &c : equation_cases()) cases.push_back(c);
    for (size_t i = 0; i < cases.size(); i += SANITIZER_BUILD ? 6 : 2) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(presolved_shape(env, cases[i], 1), presolved_shape(env, cases[i], 8));
    }
}

TEST_F(NlPresolveModelsTest, SameSeedGivesTheSameFigures) {
    const std::vector<NlCase> cases = expression_cases();
    for (size_t i : {size_t(4), size_t(14), cases.size() - 2}) {
        SCOPED_TRACE(cases[i].name);
        Outcome a, b;
        const Params params = {{"Threads", 8}, {"Seed", 7}};
        ASSERT_NO_FATAL_FAILURE(run_case(env, cases[i], params, &a));
        ASSERT_NO_FATAL_FAILURE(run_case(env, cases[i], params, &b));
        expect_global_answer(cases[i], a, cases[i].name);
        expect_same_run(a.figures, b.figures);
    }
}

}  // namespace
