// Whole models on which the nonlinear presolve once gave wrong answers,
// solved through the public interface under KEST_PAR_PRENL 0, 1 and 2,
// minimised and maximised, with the returned point recomputed against the
// model as built (a function value that does not exist there counts as a
// violation):
// - a quotient of a subexpression by itself is 1 only where the
//   subexpression exists, so x^0.25 / x^0.25 keeps x > 0;
// - a fixing that drops a subexpression (x^0, a zero factor, a zero
//   coefficient, a zero numerator, a power of base 1 or 0) keeps the
//   condition under which that subexpression exists;
// - the square of a root of a product is the product only where the
//   product's own factors make it >= 0, not where a bound propagated from
//   the root says so.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/nonlinear_cases.h"
#include "model/nl_eval.h"
#include "model/nl_store.h"
#include "nl_expr_builder.h"
#include "test_env.h"

namespace {

using namespace nonlinear_cases;
using nl_expr_builder::C;
using nl_expr_builder::node;
using nl_expr_builder::V;
using Tree = nl_expr_builder::Expr;
using nl_expr_builder::eval;


Tree pw(Tree a, double p) { return node(NL_OP_POW, {std::move(a), C(p)}); }
Tree prod(std::vector<Tree> k) { return node(NL_OP_MULTIPLY, std::move(k)); }
Tree quot(Tree a, Tree b) { return node(NL_OP_DIVIDE, {std::move(a), std::move(b)}); }

// y = f(x) with y the column after x (free), minimising and maximising
// column `target` (y when -1): lowest and highest are its infimum and
// supremum over the points where f and every one of parts exist (a part
// the evaluator would swallow, as in 1^p or p^0, is named there).
void min_and_max(std::vector<NlCase> *out, const std::string &name, std::vector<double> lb,
                 std::vector<double> ub, const Tree &f, int target, double lowest,
                 double highest, const std::vector<Tree> &parts = {}) {
    const int y = int(lb.size());
    if (target < 0) target = y;
    lb.push_back(-INF);
    ub.push_back(INF);
    for (int side : {1, -1}) {
        std::vector<double> obj(lb.size(), 0.0);
        obj[size_t(target)] = side;
        const double optimum = side > 0 ? lowest : -highest;
        NlCase c{name + (side > 0 ? ", min" : ", max"), lb, ub, obj, {},
                 [f, y](KSMmodel *m) {
                     return KSMaddgenconstrNL(m, "f", y, int(f.op.size()), f.op.data(),
                                              f.data.data(), f.parent.data());
                 },
                 [f, y, parts](const Point &x) {
                     for (const Tree &p : parts)
                         if (!std::isfinite(eval(p, x))) return INF;
                     const double v = eval(f, x);
                     return std::isfinite(v) ? std::fabs(x[size_t(y)] - v) : INF;
                 },
                 optimum, 1e-6 * std::max(1.0, std::fabs(optimum)) + 1e-6};
        out->push_back(c);
    }
}

// Makes column j integral in the cases from `first` on, the point checked
// for it as well.
void make_integer(std::vector<NlCase> *cs, size_t first, int j) {
    for (size_t i = first; i < cs->size(); i++) {
        NlCase &c = (*cs)[i];
        c.extra = [build = c.extra, j](KSMmodel *m) {
            const int rc = KSMsetcharattrelement(m, "VType", j, 'I');
            return rc != 0 ? rc : build(m);
        };
        c.violation = [check = c.violation, j](const Point &x) {
            const double v = x[size_t(j)];
            return std::max(check(x), std::fabs(v - std::round(v)));
        };
    }
}

class NlPresolveFaultsTest : public QuietEnvTest {
protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        ASSERT_EQ(KSMsetintparam(env, "FuncNonlinear", 1), 0);
        ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 1e-6), 0);
    }
    void expect_levels(const std::vector<NlCase> &cases, const Params &extra = {}) {
        for (const NlCase &c : cases)
            for (int level : {0, 1, 2}) {
                Params params = extra;
                params.push_back({"Threads", 1});
                params.push_back({"KEST_PAR_PRENL", level});
                Outcome run;
                ASSERT_NO_FATAL_FAILURE(run_case(env, c, params, &run));
                expect_global_answer(c, run, c.name + ", KEST_PAR_PRENL " + std::to_string(level));
            }
    }
};

// x^0.25 exists only for x >= 0: the least x of y = (x^0.25 + 1) /
// (x^0.25 + 1) is 0, and y is 1 wherever the model is defined.  (The
// quotient x^0.25 / x^0.25 also needs x > 0, but its infimum x = 0 is not
// attained.)  A column divided by itself, and a power of a positive column
// divided by itself, still become 1.
TEST_F(NlPresolveFaultsTest, QuotientBySelfKeepsTheDomainOfItsPart) {
    std::vector<NlCase> cs;
    const Tree root = pw(V(0), 0.25);
    const Tree shifted = node(NL_OP_PLUS, {pw(V(0), 0.25), C(1)});
    min_and_max(&cs, "(x^0.25 + 1) / (x^0.25 + 1) on [-2, 2], x", {-2}, {2},
                quot(shifted, shifted), 0, 0.0, 2.0);
    min_and_max(&cs, "x / x on [1, 3]", {1}, {3}, quot(V(0), V(0)), -1, 1.0, 1.0);
    min_and_max(&cs, "x^0.25 / x^0.25 on [1, 3]", {1}, {3}, quot(root, root), -1, 1.0, 1.0);
    expect_levels(cs);
}

// u = (x + 1)^0.5 exists for x >= -1 only, so every model below has the
// least x -1 and the largest 2 on x in [-2, 2], although each f is constant
// wherever it exists; z is a column fixed at 0.  A fixing may drop u only
// where u exists on its whole box: with x + 3 in place of x + 1 the same
// shapes reach x = -2.
TEST_F(NlPresolveFaultsTest, FixingsKeepTheDomainOfWhatTheyDrop) {
    std::vector<NlCase> cs;
    const auto shifted = [](double k) { return node(NL_OP_PLUS, {V(0), C(k)}); };
    const Tree u = pw(shifted(1), 0.5);
    const Tree u1 = node(NL_OP_PLUS, {u, C(1)});
    const std::vector<Tree> parts = {u};
    min_and_max(&cs, "0 u", {-2}, {2}, prod({C(0), u}), 0, -1.0, 2.0, parts);
    min_and_max(&cs, "u^0", {-2}, {2}, pw(u, 0), 0, -1.0, 2.0, parts);
    min_and_max(&cs, "0 / (u + 1)", {-2}, {2}, quot(C(0), u1), 0, -1.0, 2.0, parts);
    min_and_max(&cs, "1^u", {-2}, {2}, node(NL_OP_POW, {C(1), u}), 0, -1.0, 2.0, parts);
    min_and_max(&cs, "0^(u + 1)", {-2}, {2}, node(NL_OP_POW, {C(0), u1}), 0, -1.0, 2.0, parts);
    min_and_max(&cs, "z u, z in [0, 0]", {-2, 0}, {2, 0}, prod({V(1), u}), 0, -1.0, 2.0, parts);
    min_and_max(&cs, "z / (u + 1), z in [0, 0]", {-2, 0}, {2, 0}, quot(V(1), u1), 0, -1.0, 2.0,
                parts);
    min_and_max(&cs, "0 log(x + 3)", {-2}, {2}, prod({C(0), node(NL_OP_LOG, {shifted(3)})}), 0,
                -2.0, 2.0);
    min_and_max(&cs, "(x + 3)^0.5 ^ 0", {-2}, {2}, pw(pw(shifted(3), 0.5), 0), 0, -2.0, 2.0);
    expect_levels(cs);
}

// A quotient by a column exists only where the column is not zero: with an
// integer x in [0, 2], x / x and 0 / x leave x at least 1.  On [1, 3] both
// quotients are constants.
TEST_F(NlPresolveFaultsTest, QuotientsByAColumnKeepItAwayFromZero) {
    std::vector<NlCase> cs;
    min_and_max(&cs, "x / x, x integer in [0, 2]", {0}, {2}, quot(V(0), V(0)), 0, 1.0, 2.0);
    min_and_max(&cs, "0 / x, x integer in [0, 2]", {0}, {2}, quot(C(0), V(0)), 0, 1.0, 2.0);
    min_and_max(&cs, "z / x, z in [0, 0], x integer in [0, 2]", {0, 0}, {2, 0},
                quot(V(1), V(0)), 0, 1.0, 2.0);
    make_integer(&cs, 0, 0);
    min_and_max(&cs, "z / x, z in [0, 0], x in [1, 3]", {1, 0}, {3, 0}, quot(V(1), V(0)), -1, 0.0,
                0.0);
    expect_levels(cs);
}

// (x1 x2)^0.5 exists where x1 x2 >= 0, and its square is the product
// there: y ranges over [0, 1].  The same answers without the propagation
// over the graph.  Propagation gives the product the bound >= 0 from the
// square root; the square of the root stays as it is, since the product's
// factors alone don't keep it >= 0, and the presolved model must not state
// y = x1 x2 without that condition.  The same at an inner node, under a sum.
TEST_F(NlPresolveFaultsTest, SquaredRootOfProductStaysFeasible) {
    std::vector<NlCase> cs;
    const Tree sq = pw(pw(prod({V(0), V(1)}), 0.5), 2);
    min_and_max(&cs, "((x1 x2)^0.5)^2 on [-1, 1]^2", {-1, -1}, {1, 1}, sq, -1, 0.0, 1.0);
    min_and_max(&cs, "((x1 x2)^0.5)^2 + x3 on [-1, 1]^2 x [0, 1]", {-1, -1, 0}, {1, 1, 1},
                node(NL_OP_PLUS, {sq, V(2)}), -1, 0.0, 2.0);
    expect_levels(cs);
    expect_levels(cs, {{"KEST_PAR_NLDAGPROP", 0}});
}

// The other rules that drop a domain condition on a sign: x^0.5 x^0.5 is x
// and exp(log x) is x only where x is >= 0 (> 0) by its own factors.  With
// x = x1 x2 over [-1, 1]^2 propagation derives the sign from the roots and
// the logarithm themselves; y still ranges over [0, 1].
TEST_F(NlPresolveFaultsTest, RulesOnAPropagatedSignKeepTheDomain) {
    std::vector<NlCase> cs;
    const Tree x = prod({V(0), V(1)});
    min_and_max(&cs, "(x1 x2)^0.5 (x1 x2)^0.5 on [-1, 1]^2", {-1, -1}, {1, 1},
                prod({pw(x, 0.5), pw(x, 0.5)}), -1, 0.0, 1.0);
    min_and_max(&cs, "exp(log(x1 x2)) on [-1, 1]^2", {-1, -1}, {1, 1},
                node(NL_OP_EXP, {node(NL_OP_LOG, {x})}), -1, 0.0, 1.0);
    expect_levels(cs);
}

}  // namespace
