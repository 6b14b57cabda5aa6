// Rewrites of the first-group expression passes and of the equation
// manipulation that must hold on the whole domain of the rewritten node:
// a fractional power restricts its base to non-negative values, and a
// rewrite that drops that restriction widens the set of values; an
// inequality is turned into a bound on the argument only on the branch
// of the function that the argument's interval lies on.  Whole models are
// solved under KEST_PAR_PRENL 0 and 2, minimised and maximised, with the
// point recomputed in the model as built; hand-built graphs give a node
// the bounds that propagation finds; and random expressions are evaluated
// before and after the first group at random points of their box.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "mip/nonlinear_cases.h"
#include "model/genconstr_store.h"
#include "model/nl_eval.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "nl_expr_builder.h"
#include "nl_graph_fixture.h"
#include "nl_items_fixture.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/nlgraph/nl_graph.h"
#include "presolve/nlgraph/nl_passes_first.h"
#include "runtime/env.h"
#include "sanitizer_build.h"
#include "test_env.h"

namespace {

using namespace nonlinear_cases;
using nl_expr_builder::C;
using nl_expr_builder::node;
using nl_expr_builder::V;
using Tree = nl_expr_builder::Expr;
using nl_expr_builder::eval;


double answer_tol(double optimum) { return 1e-6 * std::max(1.0, std::fabs(optimum)) + 1e-6; }

// The violation of y = f(x): infinite where f is undefined.
double defined_gap(double y, double fx) { return std::isfinite(fx) ? std::fabs(y - fx) : INF; }

// y = f(x) over the columns x (y the column after them, free), minimised
// and maximised.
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
                 [f, y](const Point &x) { return defined_gap(x[size_t(y)], eval(f, x)); },
                 side > 0 ? lowest : -highest, answer_tol(side > 0 ? lowest : highest)};
        out->push_back(c);
    }
}

// f(x) <sense> rhs over one column x in [lo, hi], min and max of x.
void bound_of_x(std::vector<NlCase> *out, const std::string &name, double lo, double hi,
                const Tree &f, char sense, double rhs, double lowest, double highest) {
    for (int side : {1, -1}) {
        NlCase c{name + (side > 0 ? ", min x" : ", max x"), {lo}, {hi}, {double(side)}, {},
                 [f, sense, rhs](KSMmodel *m) {
                     return KSMaddnlconstr(m, int(f.op.size()), f.op.data(), f.data.data(),
                                           f.parent.data(), sense, rhs, "c");
                 },
                 [f, sense, rhs](const Point &x) {
                     const double v = eval(f, x);
                     if (!std::isfinite(v)) return INF;
                     return sense == '<' ? std::max(0.0, v - rhs) : std::max(0.0, rhs - v);
                 },
                 side > 0 ? lowest : -highest, answer_tol(side > 0 ? lowest : highest)};
        out->push_back(c);
    }
}

Tree pw(Tree a, double p) { return node(NL_OP_POW, {std::move(a), C(p)}); }
Tree prod(std::vector<Tree> k) { return node(NL_OP_MULTIPLY, std::move(k)); }

class NlPassesReviewTest : public QuietEnvTest {
protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        ASSERT_EQ(KSMsetintparam(env, "FuncNonlinear", 1), 0);
        ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 1e-6), 0);
    }
    void expect_levels(const std::vector<NlCase> &cases) {
        for (const NlCase &c : cases)
            for (int level : {0, 2}) {
                Outcome run;
                const std::string label = c.name + ", KEST_PAR_PRENL " + std::to_string(level);
                ASSERT_NO_FATAL_FAILURE(run_case(env, c, {{"KEST_PAR_PRENL", level}}, &run));
                expect_global_answer(c, run, label);
            }
    }
};

// A power of a fractional power is the base only where the base is not
// negative: (x^0.5)^2 takes no negative value, (x^0.5)^4 is not x^4 on
// negative x.
TEST_F(NlPassesReviewTest, PowersOfFractionalPowersKeepTheBaseNonNegative) {
    std::vector<NlCase> cs;
    min_and_max(&cs, "(x^0.5)^2 on [-1, 1]", {-1}, {1}, pw(pw(V(0), 0.5), 2), 0.0, 1.0);
    min_and_max(&cs, "(x^0.5)^4 on [-2, 1]", {-2}, {1}, pw(pw(V(0), 0.5), 4), 0.0, 1.0);
    expect_levels(cs);
}

// Factors of one base with fractional exponents add their exponents only
// where the base is not negative: x^0.5 x^0.5 is not x on [-1, 1], and
// x^0.5 x^1.5 is not x^2 on [-2, 1].
TEST_F(NlPassesReviewTest, FractionalFactorsOfOneBaseKeepTheBaseNonNegative) {
    std::vector<NlCase> cs;
    min_and_max(&cs, "x^0.5 x^0.5 on [-1, 1]", {-1, 0}, {1, 1},
                prod({pw(V(0), 0.5), pw(V(0), 0.5), V(1)}), 0.0, 1.0);
    min_and_max(&cs, "x^0.5 x^1.5 y on [-2, 1]", {-2, 0}, {1, 1},
                prod({pw(V(0), 0.5), pw(V(0), 1.5), V(1)}), 0.0, 1.0);
    expect_levels(cs);
}

// An inequality on an odd negative power bounds its argument only when the
// value lies on the power's branch of the argument's interval: x^-1 >= -1
// holds on all of [1, 3], and x^-1 <= 1 on all of [-3, -1].
TEST_F(NlPassesReviewTest, InequalityOnAReciprocalKeepsItsBranch) {
    std::vector<NlCase> cs;
    bound_of_x(&cs, "x^-1 >= -1 on [1, 3]", 1, 3, pw(V(0), -1), '>', -1.0, 1.0, 3.0);
    bound_of_x(&cs, "x^-1 <= 1 on [-3, -1]", -3, -1, pw(V(0), -1), '<', 1.0, -3.0, -1.0);
    bound_of_x(&cs, "x^-3 >= -1 on [1, 3]", 1, 3, pw(V(0), -3), '>', -1.0, 1.0, 3.0);
    // Where the value lies on the branch the bound is still found:
    // x^-1 >= 0.5 on [1, 4] is x <= 2.
    bound_of_x(&cs, "x^-1 >= 0.5 on [1, 4]", 1, 4, pw(V(0), -1), '>', 0.5, 1.0, 2.0);
    expect_levels(cs);
}

// ---- Hand-built graphs ----

int32_t col(int32_t j) { return nlg_column_ref(j); }

class NlPassesReviewGraphTest : public NlGraphTest {
public:
    // The written-back expression of the constraint on y, or null when y
    // is no longer defined by a general expression.
    const NLExpr *written(int32_t y) {
        if (pm->nl.graph != nullptr) {
            EXPECT_EQ(nl_graph_to_funcs(env, pm, &work), 0);
        }
        for (int32_t i = 0; i < pm->nl.num_funcs; i++) {
            const NLFuncConstr *f = pm->nl.funcs[i];
            if (nlfunc_resvar(f) == y && nlfunc_type(f) == GENCONSTR_NL) return nlfunc_expr(f);
        }
        return nullptr;
    }
};

// An expression in prefix order as text, opcodes by number: 3(x1,0.5).
std::string render(int32_t n, const int32_t *op, const double *data, const int32_t *parent,
                   int32_t at) {
    if (op[at] == NL_OP_CONSTANT) return std::to_string(data[at]);
    if (op[at] == NL_OP_VARIABLE) return "x" + std::to_string(int(data[at]));
    std::string s = std::to_string(op[at]) + "(";
    bool first = true;
    for (int32_t k = at + 1; k < n; k++) {
        if (parent[k] != at) continue;
        if (!first) s += ",";
        first = false;
        s += render(n, op, data, parent, k);
    }
    return s + ")";
}

std::string render(const NLExpr *e) {
    int32_t n = 0, *op = nullptr, *parent = nullptr;
    double *data = nullptr;
    nl_expr_get_arrays(e, &n, &op, &data, &parent);
    return render(n, op, data, parent, 0);
}

double eval_expr(const NLExpr *e, const std::vector<double> &x) {
    int32_t n = 0, *op = nullptr, *parent = nullptr;
    double *data = nullptr;
    nl_expr_get_arrays(e, &n, &op, &data, &parent);
    std::vector<double> stack(size_t(n) + 1);
    std::vector<int32_t> counts(size_t(n) + 1, 0);
    double v = 0.0;
    nl_expr_eval_scratch(n, op, data, parent, x.data(), int64_t(x.size()), &v, stack.data(),
                         counts.data());
    return v;
}

// A power of a fractional power, with the node of the inner power known
// to be non-negative (as bound propagation finds it) while x may be
// negative: the outer power is not folded into x.
TEST_F(NlPassesReviewGraphTest, PowerOfAFractionalPowerNeedsANonNegativeBase) {
    struct Case {
        const char *name;
        double outer;
        int32_t (*pass)(Env *, PresolveModel *, int32_t *, WorkCounter *);
    };
    const Case cases[] = {{"(x^0.5)^2, neutral operations", 2.0, nl_presolve_remove_neutral},
                          {"(x^0.5)^4, chains", 4.0, nl_presolve_remove_chains}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start({-INF, -1}, {INF, 1}));
        const int32_t inner = pw(col(1), 0.5);
        g()->nodes[inner]->lb = 0.0;
        g()->nodes[inner]->ub = 1.0;
        // A second power keeps the chains step running.
        const int32_t outer = pw(inner, c.outer);
        bind(0, '=', nary(NLG_OP_PLUS, {outer, pw(col(1), 3)}));
        int32_t total = 0;
        ASSERT_EQ(c.pass(env, pm, &total, &work), 0);
        const NLExpr *e = written(0);
        ASSERT_NE(e, nullptr);
        // At x = -0.5 the original is undefined.
        EXPECT_FALSE(std::isfinite(eval_expr(e, {0.0, -0.5})));
        EXPECT_NEAR(eval_expr(e, {0.0, 0.25}), std::pow(0.25, c.outer / 2) + std::pow(0.25, 3),
                    1e-12);
    }
}

// y >= u^-1 with y fixed at 1 on u in [-3, -1] always holds (u^-1 is
// negative there); the inverse 1 of the value lies on the other branch and
// gives no bound on u.
TEST_F(NlPassesReviewGraphTest, InvertedReciprocalStaysOnItsBranch) {
    ASSERT_NO_FATAL_FAILURE(start({1, -3}, {1, -1}));
    bind(0, '>', pw(col(1), -1));
    const int rc = nl_manipulation_passes(env, pm, &work);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(pm->col_lb[1], -3.0);
    EXPECT_EQ(pm->col_ub[1], -1.0);
}

// ---- Random expressions ----

// An expression built at once as a tree (for the evaluator) and as graph
// nodes over the columns 1 and 2.
struct Both {
    Tree tree;
    int32_t ref;
};

Both random_expr(NlPassesReviewGraphTest &t, std::mt19937 &rng, int depth) {
    // The leaves are columns and powers of columns, so that products of
    // powers of one base are frequent.
    const int kind = depth < 0 ? 0 : depth == 0 ? (rng() % 2 == 0 ? 0 : 4)
                                                : std::uniform_int_distribution<int>(0, 11)(rng);
    auto sub = [&]() { return random_expr(t, rng, depth - 1); };
    const double scales[] = {-1.0, 2.0, 0.5, -3.0, 1.0};
    const double shifts[] = {1.0, -2.0, 0.5};
    const double powers[] = {2.0, 3.0, -1.0, -2.0, 0.5, 1.5, 4.0, 0.25};
    auto any = [&](const auto &a) {
        return a[std::uniform_int_distribution<size_t>(0, std::size(a) - 1)(rng)];
    };
    switch (kind) {
        case 0:
        case 1: {
            const int j = 1 + (kind + int(rng() % 2)) % 2;
            return {V(j), col(j)};
        }
        case 2: {
            const double c = any(scales);
            Both a = sub();
            return {prod({C(c), a.tree}), t.one(NLG_OP_MULTIPLY, a.ref, c)};
        }
        case 3: {
            const double k = any(shifts);
            Both a = sub();
            return {node(NL_OP_PLUS, {a.tree, C(k)}), t.one(NLG_OP_PLUS, a.ref, k)};
        }
        case 4:
        case 5: {
            const double p = any(powers);
            Both a = sub();
            return {pw(a.tree, p), t.pw(a.ref, p)};
        }
        case 6:
        case 7: {
            Both a = sub(), b = sub();
            return {node(NL_OP_PLUS, {a.tree, b.tree}), t.nary(NLG_OP_PLUS, {a.ref, b.ref})};
        }
        case 8:
        case 9: {
            Both a = sub(), b = sub();
            return {prod({a.tree, b.tree}), t.nary(NLG_OP_MULTIPLY, {a.ref, b.ref})};
        }
        case 10: {
            // A quotient of one subexpression by itself is left out: the
            // fixings make it 1 whether or not the subexpression is
            // defined there.
            Both a = sub(), b = sub();
            for (int tries = 0; b.ref == a.ref && tries < 8; tries++) b = sub();
            if (b.ref == a.ref) return a;
            return {node(NL_OP_DIVIDE, {a.tree, b.tree}), t.quot(a.ref, b.ref)};
        }
        default: {
            const bool ex = rng() % 2 == 0;
            Both a = sub();
            return {node(ex ? NL_OP_EXP : NL_OP_LOG, {a.tree}),
                    t.one(ex ? NLG_OP_EXP : NLG_OP_LOG, a.ref)};
        }
    }
}

// The first group and the pre-write step, run on random expressions over
// boxes that reach below zero: at random points of the box the written
// expression has the original's value wherever the original is defined,
// and on the graph as built (no node bounds yet) it is undefined wherever
// the original is.  Half the rounds run after bound propagation, which
// gives the nodes their bounds.
TEST_F(NlPassesReviewGraphTest, RandomExpressionsKeepTheirValuesAndDomain) {
    const std::vector<std::pair<double, double>> boxes = {{-2, 2}, {0.5, 3}, {-3, -0.5}, {0, 2}};
    std::mt19937 rng(20270104);
    const int rounds = SANITIZER_BUILD ? 600 : 6000;
    int compared = 0;
    for (int round = 0; round < rounds; round++) {
        const auto b1 = boxes[rng() % boxes.size()], b2 = boxes[rng() % boxes.size()];
        ASSERT_NO_FATAL_FAILURE(start({-INF, b1.first, b2.first}, {INF, b1.second, b2.second}));
        const Both e = random_expr(*this, rng, 1 + round % 3);
        if (nlg_is_column_ref(e.ref)) continue;
        ASSERT_NO_FATAL_FAILURE(bind(0, '=', e.ref));
        const bool propagate = (round / 3) % 2 == 1;
        if (propagate && nl_graph_propagate(env, pm, &work) != 0) continue;
        int32_t total = 0;
        const int rc = nl_presolve_basic_group(env, pm, &total, 1, &work);
        if (rc == 3) {
            // Proven infeasible: the original has no defined value in the box.
            std::uniform_real_distribution<double> u1(b1.first, b1.second), u2(b2.first, b2.second);
            for (int s = 0; s < 200; s++) {
                const double a = eval(e.tree, {0.0, u1(rng), u2(rng)});
                ASSERT_FALSE(std::isfinite(a)) << "round " << round << ": infeasible, yet " << a;
            }
            continue;
        }
        ASSERT_EQ(rc, 0);
        const double lo1 = pm->col_lb[1], hi1 = pm->col_ub[1], lo2 = pm->col_lb[2],
                     hi2 = pm->col_ub[2];
        const NLExpr *w = written(0);
        if (w == nullptr) continue;
        compared++;
        std::uniform_real_distribution<double> u1(lo1, hi1), u2(lo2, hi2);
        for (int s = 0; s < 20; s++) {
            std::vector<double> x(size_t(pm->num_cols), 0.0);
            x[1] = u1(rng);
            x[2] = u2(rng);
            const double a = eval(e.tree, {0.0, x[1], x[2]});
            const double v = eval_expr(w, x);
            const std::string where =
                "round " + std::to_string(round) + " " +
                render(int32_t(e.tree.op.size()), e.tree.op.data(), e.tree.data.data(),
                       e.tree.parent.data(), 0) +
                " written " + render(w) + " at (" + std::to_string(x[1]) + ", " +
                std::to_string(x[2]) + ")";
            if (std::isnan(a)) {
                // After propagation a node may carry a bound that its
                // argument's domain gave it (x y >= 0 under (x y)^0.5);
                // the bound stays with the model, the written expression
                // alone does not show it.
                if (!propagate) {
                    EXPECT_FALSE(std::isfinite(v))
                        << where << ": original undefined, written " << v;
                }
                continue;
            }
            if (!std::isfinite(a)) continue;
            if (std::fabs(a) > 1e8) continue;
            EXPECT_NEAR(v, a, 1e-7 * (1.0 + std::fabs(a))) << where;
        }
        if (HasFailure()) break;
    }
    EXPECT_GT(compared, 0);
}

}  // namespace
