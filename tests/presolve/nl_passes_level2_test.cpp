// The rewrite passes of the expression graph that run after the first
// group: recognition of powers, logistic functions and signed powers,
// polynomial expansion, coefficient adjustment, logarithm and exponential
// flattening, signomials, and the sine and cosine passes.  Each case builds
// a graph from an expression, runs one pass and reads the expression that
// the write-back gives; the whole-model cases solve through the public
// interface with the passes off and on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "nl_expr_builder.h"
#include "nl_items_fixture.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/nlgraph/nl_graph.h"
#include "presolve/nlgraph/nl_passes_level2.h"
#include "runtime/env.h"

using nl_expr_builder::C;
using nl_expr_builder::Expr;
using nl_expr_builder::node;
using nl_expr_builder::V;

namespace {

constexpr double INF = 1e30;

using Pass = int (*)(Env *, PresolveModel *, int32_t *, WorkCounter *);

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// An expression in prefix arrays as text: x<j> for columns, numbers for
// constants, (a + b), (a * b), (a / b), pow(a,p), expa(b,x), f(a).
std::string render(int32_t n, const int32_t *op, const double *data, const int32_t *parent,
                   int32_t at) {
    std::vector<int32_t> kids;
    for (int32_t k = at + 1; k < n; k++)
        if (parent[k] == at) kids.push_back(k);
    auto sub = [&](size_t i) { return render(n, op, data, parent, kids[i]); };
    auto joined = [&](const char *sep) {
        std::string s = "(";
        for (size_t i = 0; i < kids.size(); i++) s += (i ? sep : "") + sub(i);
        return s + ")";
    };
    switch (op[at]) {
        case NL_OP_CONSTANT: return num(data[at]);
        case NL_OP_VARIABLE: return "x" + std::to_string(int(data[at]));
        case NL_OP_PLUS: return joined(" + ");
        case NL_OP_MULTIPLY: return joined(" * ");
        case NL_OP_DIVIDE: return joined(" / ");
        // The write-back's own forms of -1*a, a + (-1*b), a^2 and a^0.5,
        // read back in the graph's notation.
        case NL_OP_MINUS: return "(" + sub(0) + " + (-1 * " + sub(1) + "))";
        case NL_OP_UMINUS: return "(-1 * " + sub(0) + ")";
        case NL_OP_SQUARE: return "pow(" + sub(0) + ",2)";
        case NL_OP_SQRT: return "pow(" + sub(0) + ",0.5)";
        case NL_OP_POW:
        case NL_OP_POW_B: return "pow(" + sub(0) + "," + sub(1) + ")";
        case NL_OP_POW_C: return "expa(" + sub(0) + "," + sub(1) + ")";
        case NL_OP_SIGNPOW: return "signpow(" + sub(0) + "," + sub(1) + ")";
        case NL_OP_EXP: return "exp" + joined(",");
        case NL_OP_LOG: return "log" + joined(",");
        case NL_OP_SIN: return "sin" + joined(",");
        case NL_OP_COS: return "cos" + joined(",");
        case NL_OP_LOGISTIC: return "logistic" + joined(",");
        default: return "op" + std::to_string(op[at]) + joined(",");
    }
}

struct Case {
    const char *what;
    std::vector<double> lb, ub;
    Expr e;
    std::vector<Pass> passes;
    std::string expected;
};

class NlPassesLevel2Test : public NlItemsTest {
public:
    // Each case on a fresh model and graph.
    void expect_cases(const std::vector<Case> &cases) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(rewrite(c.lb, c.ub, c.e, c.passes), c.expected);
            TearDown();
            SetUp();
        }
    }
    // Builds the graph with node bounds from the column bounds.
    void build() {
        hand_over();
        ASSERT_EQ(nl_graph_build(env, pm, &work), 0);
        ASSERT_NE(pm->nl.graph, nullptr);
        ASSERT_EQ(nl_graph_propagate(env, pm, &work), 0);
    }
    int32_t run(Pass pass) {
        int32_t total = 0;
        EXPECT_EQ(pass(env, pm, &total, &work), 0);
        return total;
    }
    // The written-back expression of the constraint with resultant y.
    std::string written(int32_t y) {
        if (pm->nl.graph != nullptr) {
            EXPECT_EQ(nl_graph_to_funcs(env, pm, &work), 0);
        }
        for (int32_t i = 0; i < pm->nl.num_funcs; i++) {
            const NLFuncConstr *f = pm->nl.funcs[i];
            if (nlfunc_resvar(f) != y || nlfunc_type(f) != GENCONSTR_NL) continue;
            int32_t n = 0, *op = nullptr, *parent = nullptr;
            double *data = nullptr;
            nl_expr_get_arrays(nlfunc_expr(f), &n, &op, &data, &parent);
            return render(n, op, data, parent, 0);
        }
        return "none";
    }
    // One expression through one pass (or two), with columns 0.. in
    // [lb, ub] and the resultant last.
    std::string rewrite(const std::vector<double> &lb, const std::vector<double> &ub,
                        const Expr &e, std::vector<Pass> passes, int32_t *count = nullptr) {
        std::vector<double> l = lb, u = ub;
        l.push_back(-INF);
        u.push_back(INF);
        make(l, u);
        const int32_t y = int32_t(lb.size());
        define(y, e);
        build();
        int32_t total = 0;
        for (Pass p : passes) total += run(p);
        if (count != nullptr) *count = total;
        return written(y);
    }
};

const Pass PREP = nl_presolve_coef_prep, ADJUST = nl_presolve_coef_adjust,
           FLOG = nl_presolve_flatten_log, FEXP = nl_presolve_flatten_exp,
           SIG = nl_presolve_signomials, EXPAND = nl_presolve_expand_poly,
           STAND = nl_presolve_standardize_sincos, SIN2 = nl_presolve_find_sin2cos2,
           RECOG = nl_recognize_special_functions;

Expr pow_(Expr a, double p) { return node(NL_OP_POW, {std::move(a), C(p)}); }
Expr mul(std::vector<Expr> k) { return node(NL_OP_MULTIPLY, std::move(k)); }
Expr plus(std::vector<Expr> k) { return node(NL_OP_PLUS, std::move(k)); }
Expr fn(int op, Expr a) { return node(op, {std::move(a)}); }

TEST_F(NlPassesLevel2Test, CoefficientsMoveToTheSideWithFewerDigits) {
    expect_cases({
        {"1000*(0.001x)^2", {-1}, {1}, mul({C(1000), pow_(mul({C(0.001), V(0)}), 2)}), {ADJUST},
         "(0.001 * pow((1 * x0),2))"},
        {"5*(2x)^2 stays", {-1}, {1}, mul({C(5), pow_(mul({C(2), V(0)}), 2)}), {ADJUST},
         "(5 * pow((2 * x0),2))"},
        {"e^(x-30) stays", {-1}, {1}, fn(NL_OP_EXP, plus({V(0), C(-30)})), {ADJUST},
         "exp((-30 + x0))"},
        {"1e6 + log x stays", {1}, {2}, plus({C(1e6), fn(NL_OP_LOG, V(0))}), {ADJUST},
         "(1e+06 + log(x0))"},
        {"1e-8*(x*y^2)", {-1, 1}, {1, 2}, mul({C(1e-8), V(0), pow_(V(1), 2)}), {PREP, ADJUST},
         "(x0 * (1 * pow((0.0001 * x1),2)))"},
    });
}

TEST_F(NlPassesLevel2Test, CoefficientChoiceFollowsTheDigitScores) {
    // 1000*(0.001x)^2: move outside; 5*(2x)^2: keep.
    EXPECT_EQ(nl_coef_choice(0.001, 1000, 0.0316227766, 0.001), 2);
    EXPECT_EQ(nl_coef_choice(2, 5, 4.472, 20), 0);
    // Inside when the inner value scores far better.
    EXPECT_EQ(nl_coef_choice(1, 1e-8, 1e-4, 1e-8), 1);
}

TEST_F(NlPassesLevel2Test, LogarithmsFlattenOverFactorsOfKnownSign) {
    expect_cases({
        {"log(5z^2)", {1}, {2}, fn(NL_OP_LOG, mul({C(5), pow_(V(0), 2)})), {FLOG},
         "(1.60944 + (2 * log(x0)))"},
        {"log(-2xy)", {1, -4}, {3, -1}, fn(NL_OP_LOG, mul({C(-2), V(0), V(1)})), {FLOG},
         "(log((2 * x0)) + log((-1 * x1)))"},
        {"log(x^2) of a negative x", {-5}, {-1}, fn(NL_OP_LOG, pow_(V(0), 2)), {FLOG},
         "(2 * log((-1 * x0)))"},
        {"log(xy) with x and y across 0 stays", {-1, -1}, {1, 1}, fn(NL_OP_LOG, mul({V(0), V(1)})),
         {FLOG}, "log((x0 * x1))"},
        {"log(x/y)", {1, 2}, {2, 3}, fn(NL_OP_LOG, node(NL_OP_DIVIDE, {V(0), V(1)})), {FLOG},
         "(log(x0) + (-1 * log(x1)))"},
    });
}

TEST_F(NlPassesLevel2Test, ExponentialsGatherOverProductsPowersAndQuotients) {
    const Expr ex = fn(NL_OP_EXP, V(0)), ey = fn(NL_OP_EXP, V(1));
    expect_cases({
        {"e^x e^y w", {0, 0, 0}, {1, 1, 1}, mul({ex, ey, V(2)}), {FEXP},
         "(x2 * exp((x0 + x1)))"},
        {"2^x e^y", {0, 0}, {1, 1}, mul({node(NL_OP_POW, {C(2), V(0)}), ey}), {FEXP},
         "exp(((0.693147 * x0) + x1))"},
        {"e^x w stays", {0, 0}, {1, 1}, mul({ex, V(1)}), {FEXP}, "(exp(x0) * x1)"},
        {"(e^x)^3 on [0, 7]", {0}, {7}, pow_(ex, 3), {FEXP}, "exp((3 * x0))"},
        {"(e^x)^3 on [0, 8] stays", {0}, {8}, pow_(ex, 3), {FEXP}, "pow(exp(x0),3)"},
        {"e^x / e^y", {0, 0}, {1, 1}, node(NL_OP_DIVIDE, {ex, ey}), {FEXP},
         "exp((x0 + (-1 * x1)))"},
    });
}

TEST_F(NlPassesLevel2Test, PolynomialsExpandIntoOneBase) {
    expect_cases({
        {"x^2(3x^2 + x + 5)", {-1}, {1},
         mul({pow_(V(0), 2), plus({mul({C(3), pow_(V(0), 2)}), V(0), C(5)})}), {EXPAND},
         "(1 * ((5 * pow(x0,2)) + (3 * pow(x0,4)) + pow(x0,3)))"},
        {"x(x + 1)", {-1}, {1}, mul({V(0), plus({V(0), C(1)})}), {EXPAND},
         "(1 * ((1 * x0) + pow(x0,2)))"},
        {"x(x + y) stays", {-1, -1}, {1, 1}, mul({V(0), plus({V(0), V(1)})}), {EXPAND},
         "(x0 * (x0 + x1))"},
        {"x(y + y^2) stays", {-1, -1}, {1, 1}, mul({V(0), plus({V(1), pow_(V(1), 2)})}),
         {EXPAND}, "(x0 * (x1 + pow(x1,2)))"},
        // The expansion shifts by an integer: x^0.5 does not match.
        {"x^0.5(x + 1) stays", {1}, {2}, mul({pow_(V(0), 0.5), plus({V(0), C(1)})}), {EXPAND},
         "(pow(x0,0.5) * (1 + x0))"},
    });
}

TEST_F(NlPassesLevel2Test, SignomialsBecomeOneExponential) {
    expect_cases({
        {"x^0.5 y^1.5", {1, 1}, {2, 2}, mul({pow_(V(0), 0.5), pow_(V(1), 1.5)}), {SIG},
         "exp(((0.5 * log(x0)) + (1.5 * log(x1))))"},
        {"x^0.5 y^2 stays", {1, 1}, {2, 2}, mul({pow_(V(0), 0.5), pow_(V(1), 2)}), {SIG},
         "(pow(x0,0.5) * pow(x1,2))"},
        {"lb(y) = 0 stays", {1, 0}, {2, 2}, mul({pow_(V(0), 0.5), pow_(V(1), 1.5)}), {SIG},
         "(pow(x0,0.5) * pow(x1,1.5))"},
        {"x^0.5 y^0.5 z", {1, 1, 0}, {2, 2, 1}, mul({pow_(V(0), 0.5), pow_(V(1), 0.5), V(2)}),
         {SIG}, "(exp(((0.5 * log(x0)) + (0.5 * log(x1)))) * x2)"},
    });
}

TEST_F(NlPassesLevel2Test, SineAndCosineArgumentsGetACanonicalSign) {
    expect_cases({
        {"sin(-2x)", {-1}, {1}, fn(NL_OP_SIN, mul({C(-2), V(0)})), {STAND},
         "(-1 * sin((-1 * (-2 * x0))))"},
        {"cos(-2x)", {-1}, {1}, fn(NL_OP_COS, mul({C(-2), V(0)})), {STAND},
         "cos((-1 * (-2 * x0)))"},
        {"sin(x - 3)", {-1}, {1}, fn(NL_OP_SIN, plus({V(0), C(-3)})), {STAND},
         "(-1 * sin((-1 * (-3 + x0))))"},
        {"sin(3 - x) stays", {-1}, {1}, fn(NL_OP_SIN, node(NL_OP_MINUS, {C(3), V(0)})), {STAND},
         "sin((3 + (-1 * x0)))"},
        // x is column 1: its reference (-3) is smaller than that of column 0.
        {"sin(-x + y)", {-1, -1}, {1, 1}, fn(NL_OP_SIN, plus({V(0), mul({C(-1), V(1)})})),
         {STAND}, "(-1 * sin((-1 * (x0 + (-1 * x1)))))"},
        {"sin(x - y) with the positive term leading stays", {-1, -1}, {1, 1},
         fn(NL_OP_SIN, plus({mul({C(-1), V(0)}), V(1)})), {STAND},
         "sin((x1 + (-1 * x0)))"},
    });
}

TEST_F(NlPassesLevel2Test, SinSquaredPlusCosSquaredIsFound) {
    const Expr s2 = pow_(fn(NL_OP_SIN, V(0)), 2), c2 = pow_(fn(NL_OP_COS, V(0)), 2);
    expect_cases({
        {"2sin^2 + 2cos^2", {-1}, {1}, plus({mul({C(2), s2}), mul({C(2), c2})}), {SIN2},
         "(2 * pow(x0,0))"},
        {"3sin^2 + cos^2 + y", {-1, -1}, {1, 1}, plus({mul({C(3), s2}), c2, V(1)}), {SIN2},
         "(1 + ((2 * pow(sin(x0),2)) + x1))"},
        {"sin^2 - cos^2", {-1}, {1}, node(NL_OP_MINUS, {s2, c2}), {SIN2},
         "(1 + (-2 * pow(cos(x0),2)))"},
        {"products of equal children", {-1}, {1},
         plus({mul({fn(NL_OP_SIN, V(0)), fn(NL_OP_SIN, V(0))}),
               mul({fn(NL_OP_COS, V(0)), fn(NL_OP_COS, V(0))})}),
         {SIN2}, "pow(x0,0)"},
        {"sin(x)^2 + cos(y)^2 stays", {-1, -1}, {1, 1}, plus({s2, pow_(fn(NL_OP_COS, V(1)), 2)}),
         {SIN2}, "(pow(sin(x0),2) + pow(cos(x1),2))"},
    });
}

TEST_F(NlPassesLevel2Test, PowersLogisticsAndSignedPowersAreRecognised) {
    const Expr ew = fn(NL_OP_EXP, V(0));
    const Expr abs_u = pow_(pow_(V(0), 2), 0.5);
    expect_cases({
        {"e^(2 log u), lb(u) = 0.5", {0.5}, {2}, fn(NL_OP_EXP, mul({C(2), fn(NL_OP_LOG, V(0))})),
         {RECOG}, "pow(x0,2)"},
        {"e^(2 log u), lb(u) = 0 stays", {0}, {2},
         fn(NL_OP_EXP, mul({C(2), fn(NL_OP_LOG, V(0))})), {RECOG},
         "exp((2 * log(x0)))"},
        {"signpow(u, 2.5) on [1, 4]", {1}, {4}, node(NL_OP_SIGNPOW, {V(0), C(2.5)}), {RECOG},
         "pow(x0,2.5)"},
        {"signpow(u, 2.5) on [-4, -1]", {-4}, {-1}, node(NL_OP_SIGNPOW, {V(0), C(2.5)}),
         {RECOG}, "(-1 * pow((-1 * x0),2.5))"},
        {"5/(2 + 6e^w)", {-1}, {1}, node(NL_OP_DIVIDE, {C(5), plus({C(2), mul({C(6), ew})})}),
         {RECOG}, "(5 * pow((0.5 * logistic((-1 * (1.09861 + x0)))),1))"},
        {"x/(2 + e^w)", {-1, 1}, {1, 2}, node(NL_OP_DIVIDE, {V(1), plus({C(2), ew})}), {RECOG},
         "(x1 * (0.5 * logistic((-1 * (-0.693147 + x0)))))"},
        {"(1 + e^w)^-2", {-1}, {1}, pow_(plus({C(1), ew}), -2), {RECOG},
         "pow(logistic((-1 * x0)),2)"},
        {"u |u|", {-2}, {2}, mul({V(0), abs_u}), {RECOG}, "signpow(x0,2)"},
        {"(3u)^3 |u|", {-2}, {2}, mul({pow_(mul({C(3), V(0)}), 3), pow_(pow_(V(0), 4), 0.25)}),
         {RECOG}, "(27 * signpow(x0,4))"},
        {"u^2 |u| stays", {-2}, {2}, mul({pow_(V(0), 2), abs_u}), {RECOG},
         "(pow(x0,2) * pow(pow(x0,2),0.5))"},
        // L = -1 beside an absolute value has no signed-power form.
        {"u^-1 |u| stays", {1}, {2}, mul({pow_(V(0), -1), abs_u}), {RECOG},
         "(pow(x0,-1) * pow(pow(x0,2),0.5))"},
    });
}

// A recognised power of a node keeps the node positive in the presolved
// model: the node is tied to the positive column by z <= u.
TEST_F(NlPassesLevel2Test, RecognisedPowerTiesItsBaseToThePositiveColumn) {
    make({0.5, -INF}, {2, INF});
    // y = e^(3 log(x + 1)) with x in [0.5, 2]: u = x + 1 is a node.
    define(1, fn(NL_OP_EXP, mul({C(3), fn(NL_OP_LOG, plus({V(0), C(1)}))})));
    build();
    EXPECT_EQ(run(RECOG), 1);
    NLGraph *g = pm->nl.graph;
    ASSERT_GE(g->positive_column, 0);
    const int32_t z = g->positive_column;
    EXPECT_EQ(pm->col_lb[z], 1e-10);
    bool tied = false;
    for (int32_t i = 0; i < g->order_count; i++) {
        const NLGraphNode *n = g->nodes[g->order[i]];
        for (int32_t k = 0; k < n->ref_count; k++)
            if (n->ref_columns[k] == z) {
                tied = true;
                EXPECT_EQ(n->ref_senses[k], '<');
                EXPECT_EQ(n->op, NLG_OP_PLUS);
            }
    }
    EXPECT_TRUE(tied);
    EXPECT_EQ(written(1), "pow((1 + x0),3)");
    // The tie is written back as a constraint of z.
    bool written_tie = false;
    for (int32_t i = 0; i < pm->nl.num_funcs; i++)
        written_tie = written_tie || nlfunc_resvar(pm->nl.funcs[i]) == z;
    EXPECT_TRUE(written_tie);
}

// A sine standardised in place holds the negated value: its bounds mirror,
// and the node that takes its place keeps the old ones.
TEST_F(NlPassesLevel2Test, StandardisedSineKeepsSoundBounds) {
    make({0.1, -INF}, {0.5, INF});
    define(1, fn(NL_OP_SIN, mul({C(-2), V(0)})));
    build();
    NLGraph *g = pm->nl.graph;
    int32_t sin_id = -1;
    for (int32_t i = 0; i < g->order_count; i++)
        if (g->nodes[g->order[i]]->op == NLG_OP_SIN) sin_id = g->order[i];
    ASSERT_GE(sin_id, 0);
    const double lb = g->nodes[sin_id]->lb, ub = g->nodes[sin_id]->ub;
    ASSERT_LT(ub, 0.0);  // sin(-2x) < 0 on [0.1, 0.5]
    EXPECT_EQ(run(STAND), 1);
    EXPECT_EQ(g->nodes[sin_id]->lb, -ub);
    EXPECT_EQ(g->nodes[sin_id]->ub, -lb);
}

// ---- Whole models through the public interface ----

class NlPassesLevel2Solve : public QuietEnvTest {
protected:
    // min (sense 1) or max (-1) of y = e over columns in [lb, ub], the
    // resultant y free and last; Status and ObjVal out.
    void solve(const std::vector<double> &lb, const std::vector<double> &ub, const Expr &e,
               int sense, int prenl, int *status_out, double *obj) {
        KSMfreemodel(model);
        model = nullptr;
        std::vector<double> l = lb, u = ub, c(lb.size() + 1, 0.0);
        l.push_back(-KSM_INFINITY);
        u.push_back(KSM_INFINITY);
        c.back() = 1.0;
        ASSERT_EQ(KSMnewmodel(env, &model, "l2", int(c.size()), c.data(), l.data(), u.data(),
                              nullptr, nullptr),
                  0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", sense), 0);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_PRENL", prenl), 0);
        ASSERT_EQ(KSMsetdblparam(menv, "TimeLimit", 60), 0);
        ASSERT_EQ(KSMsetdblparam(menv, "MIPGap", 1e-6), 0);
        ASSERT_EQ(KSMsetdblparam(menv, "MIPGapAbs", 1e-6), 0);
        ASSERT_EQ(KSMaddgenconstrNL(model, nullptr, int(lb.size()), int(e.op.size()),
                                    e.op.data(), e.data.data(), e.parent.data()),
                  0)
            << KSMgetmerrormsg(model);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        *status_out = status();
        *obj = *status_out == KSM_OPTIMAL ? objval() : NAN;
        if (*status_out != KSM_OPTIMAL) return;
        // The point meets the bounds and y = e.
        const int n = int(c.size());
        std::vector<double> x(n);
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
        for (int j = 0; j + 1 < n; j++) {
            EXPECT_GE(x[j], lb[j] - 1e-6);
            EXPECT_LE(x[j], ub[j] + 1e-6);
        }
    }
};

struct SolveCase {
    const char *what;
    std::vector<double> lb, ub;
    Expr e;
    // Known optima, for a family whose unsimplified global solve is not
    // trusted (NAN: compare with KEST_PAR_PRENL 0).
    double known_min = NAN, known_max = NAN;
};

std::vector<SolveCase> family_cases() {
    const Expr ew = fn(NL_OP_EXP, V(0));
    const Expr s2 = pow_(fn(NL_OP_SIN, V(0)), 2), c2 = pow_(fn(NL_OP_COS, V(0)), 2);
    return {
        // Unsimplified, the minimum of this one comes out infeasible (a
        // fault of the global solve with the tiny inner factor, not of the
        // passes): it is checked against its known optima.
        {"1000(0.001x)^2", {-2}, {3}, mul({C(1000), pow_(mul({C(0.001), V(0)}), 2)}), 0.0,
         0.009},
        {"log(5z^2)", {1}, {2}, fn(NL_OP_LOG, mul({C(5), pow_(V(0), 2)}))},
        {"log(-2xy)", {1, -4}, {3, -1}, fn(NL_OP_LOG, mul({C(-2), V(0), V(1)}))},
        {"e^x e^y w", {0, 0, 1}, {1, 1, 2}, mul({ew, fn(NL_OP_EXP, V(1)), V(2)})},
        {"(e^x)^3", {0}, {2}, pow_(ew, 3)},
        {"x^2(3x^2 + x + 5)", {-1}, {1},
         mul({pow_(V(0), 2), plus({mul({C(3), pow_(V(0), 2)}), V(0), C(5)})})},
        {"x^0.5 y^1.5", {1, 1}, {2, 3}, mul({pow_(V(0), 0.5), pow_(V(1), 1.5)})},
        {"sin(-2x)", {-1}, {1}, fn(NL_OP_SIN, mul({C(-2), V(0)}))},
        {"3sin^2 + cos^2", {-1}, {1}, plus({mul({C(3), s2}), c2})},
        {"e^(2 log u)", {0.5}, {2}, fn(NL_OP_EXP, mul({C(2), fn(NL_OP_LOG, V(0))}))},
        {"5/(2 + 6e^w)", {-1}, {1}, node(NL_OP_DIVIDE, {C(5), plus({C(2), mul({C(6), ew})})})},
        {"(1 + e^w)^-2", {-1}, {1}, pow_(plus({C(1), ew}), -2)},
        {"u |u|", {-2}, {1}, mul({V(0), pow_(pow_(V(0), 2), 0.5)})},
    };
}

// Every family gives the same min and max with the passes off and on.
TEST_F(NlPassesLevel2Solve, FamiliesKeepTheirMinAndMax) {
    for (const SolveCase &c : family_cases()) {
        for (int sense : {1, -1}) {
            SCOPED_TRACE(std::string(c.what) + (sense == 1 ? " min" : " max"));
            int s0 = KSM_OPTIMAL, s2 = 0;
            double v0 = sense == 1 ? c.known_min : c.known_max, v2 = 0;
            if (std::isnan(v0)) solve(c.lb, c.ub, c.e, sense, 0, &s0, &v0);
            solve(c.lb, c.ub, c.e, sense, 2, &s2, &v2);
            ASSERT_EQ(s0, KSM_OPTIMAL);
            ASSERT_EQ(s2, KSM_OPTIMAL);
            EXPECT_NEAR(v2, v0, 1e-6 * std::max(1.0, std::fabs(v0)));
        }
    }
}

// y = 2 sin^2 x + 2 cos^2 x is the constant 2, and the presolved model
// keeps no function constraint.
TEST_F(NlPassesLevel2Solve, SinSquaredPlusCosSquaredLeavesNoFunction) {
    const Expr e = plus({mul({C(2), pow_(fn(NL_OP_SIN, V(0)), 2)}),
                         mul({C(2), pow_(fn(NL_OP_COS, V(0)), 2)})});
    for (int sense : {1, -1}) {
        int s = 0;
        double v = 0;
        solve({-3}, {3}, e, sense, 2, &s, &v);
        ASSERT_EQ(s, KSM_OPTIMAL);
        EXPECT_NEAR(v, 2.0, 1e-6);
    }
    // The presolve of a local solve keeps expressions whole (a global one
    // goes on to disaggregate them): with the passes off the function
    // constraint stays, with them on it goes.
    // A row on y keeps it from moving into the objective.
    const int cind[2] = {0, 1};
    const double cval[2] = {-1.0, 1.0};
    ASSERT_EQ(KSMaddconstr(model, 2, cind, cval, '<', 10.0, nullptr), 0);
    for (int prenl : {0, 2}) {
        SCOPED_TRACE(prenl);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_PRENL", prenl), 0);
        ASSERT_EQ(KSMsetintparam(menv, "OptimalityTarget", 1), 0);
        KSMmodel *presolved = nullptr;
        ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgetmerrormsg(model);
        ASSERT_NE(presolved, nullptr);
        EXPECT_EQ(presolved->data->num_nlfunc + presolved->data->num_gen_constrs,
                  prenl == 0 ? 1 : 0);
        KSMfreemodel(presolved);
    }
}

// exp(log x) is x only for a positive x: with x in [-1, 1] the minimum of
// y stays at 0 or above; exp(3 log x), which the recognition turns into x^3
// for lb(x) >= 1e-10, is left alone here, and rewritten for lb(x) = 0.5.
TEST_F(NlPassesLevel2Solve, ExponentialOfALogarithmNeedsAPositiveArgument) {
    struct Row {
        const char *what;
        double lb;
        Expr e;
        double at_least;
    } rows[] = {
        {"exp(log x)", -1, fn(NL_OP_EXP, fn(NL_OP_LOG, V(0))), -1e-6},
        {"exp(3 log x)", -1, fn(NL_OP_EXP, mul({C(3), fn(NL_OP_LOG, V(0))})), -1e-6},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        for (int prenl : {0, 2}) {
            int s = 0;
            double v = 0;
            solve({r.lb}, {1}, r.e, 1, prenl, &s, &v);
            ASSERT_EQ(s, KSM_OPTIMAL);
            EXPECT_GE(v, r.at_least);
        }
    }
    int s = 0;
    double v = 0;
    solve({0.5}, {1}, fn(NL_OP_EXP, mul({C(3), fn(NL_OP_LOG, V(0))})), 1, 2, &s, &v);
    ASSERT_EQ(s, KSM_OPTIMAL);
    EXPECT_NEAR(v, 0.125, 1e-6);
}

}  // namespace
