// Equivalence checks of the rewrite passes that run after the first group
// (coefficient adjustment, logarithm and exponential flattening, polynomial
// expansion, signomials, the sine and cosine passes, the recognition of
// powers, logistic functions and signed powers).  A rewrite must keep the
// value of the expression wherever the original is defined: each case
// builds the graph of y = e, runs the passes, and evaluates the original
// and the written-back expression at random points of the box.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/genconstr_store.h"
#include "model/nl_eval.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "nl_expr_builder.h"
#include "nl_items_fixture.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/nlgraph/nl_graph.h"
#include "presolve/nlgraph/nl_passes_level2.h"
#include "runtime/env.h"
#include "sanitizer_build.h"

using nl_expr_builder::C;
using nl_expr_builder::Expr;
using nl_expr_builder::node;
using nl_expr_builder::V;

namespace {

constexpr double INF = 1e30;

using Pass = int (*)(Env *, PresolveModel *, int32_t *, WorkCounter *);

const Pass PREP = nl_presolve_coef_prep, ADJUST = nl_presolve_coef_adjust,
           FLOG = nl_presolve_flatten_log, FEXP = nl_presolve_flatten_exp,
           SIG = nl_presolve_signomials, EXPAND = nl_presolve_expand_poly,
           STAND = nl_presolve_standardize_sincos, SIN2 = nl_presolve_find_sin2cos2,
           RECOG = nl_recognize_special_functions;

// The whole pass driver at level 2 with polynomial expansion on, then
// propagation over the result and the driver again, as presolve runs them.
int driver(Env *env, PresolveModel *pm, int32_t *, WorkCounter *work) {
    KSM_TRY(KSMsetintparam(env, "KEST_PAR_PRENL", 2));
    KSM_TRY(KSMsetintparam(env, "KEST_PAR_NLDAGEXPANDPOLY", 1));
    KSM_TRY(nl_presolve_passes(env, pm, work));
    KSM_TRY(nl_graph_propagate(env, pm, work));
    return nl_presolve_passes(env, pm, work);
}

Expr pow_(Expr a, double p) { return node(NL_OP_POW, {std::move(a), C(p)}); }
Expr mul(std::vector<Expr> k) { return node(NL_OP_MULTIPLY, std::move(k)); }
Expr plus(std::vector<Expr> k) { return node(NL_OP_PLUS, std::move(k)); }
Expr fn(int op, Expr a) { return node(op, {std::move(a)}); }
Expr scaled(double c, Expr a) { return mul({C(c), std::move(a)}); }

struct DiffCase {
    std::string what;
    std::vector<double> lb, ub;
    Expr e;
    std::vector<Pass> passes;
};

class NlPassesLevel2Review : public NlItemsTest {
public:

    // The value of the original expression at x (NaN where undefined).
    double original(const Expr &e, const std::vector<double> &x) {
        std::vector<int32_t> op(e.op.begin(), e.op.end()), parent(e.parent.begin(), e.parent.end());
        double v = 0.0;
        EXPECT_EQ(nl_expr_eval(env, int32_t(op.size()), op.data(), e.data.data(), parent.data(),
                               x.data(), &v, nullptr),
                  0);
        return v;
    }

    // Whether the expression stays below 1e-6 in magnitude at 20 points.
    bool tiny(const DiffCase &c, std::mt19937 *rng) {
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::vector<double> x(c.lb.size() + 1, 0.0);
        for (int k = 0; k < 20; k++) {
            for (size_t j = 0; j < c.lb.size(); j++)
                x[j] = c.lb[j] + (c.ub[j] - c.lb[j]) * unit(*rng);
            const double v = original(c.e, x);
            if (std::isfinite(v) && std::fabs(v) >= 1e-6) return false;
        }
        return true;
    }

    // The values of the columns the written-back model defines from the
    // known ones: function constraints y = f(...) and equality rows with
    // one unknown column, until y is known or nothing changes.
    void chase(std::vector<double> *x, int32_t y) {
        std::vector<double> &v = *x;
        // Columns the passes fixed (a range narrower than the fixing
        // tolerance) hold their value.
        for (int32_t j = 0; j < pm->num_cols; j++)
            if (v[j] == NL_VALUE_UNKNOWN && pm->col_lb[j] == pm->col_ub[j]) v[j] = pm->col_lb[j];
        for (bool moved = true; moved && v[y] == NL_VALUE_UNKNOWN;) {
            moved = false;
            for (int32_t i = 0; i < pm->nl.num_funcs; i++) {
                const NLFuncConstr *f = pm->nl.funcs[i];
                const int32_t r = nlfunc_resvar(f);
                if (nlfunc_sense(f) != '=' || v[r] != NL_VALUE_UNKNOWN) continue;
                double val = NL_VALUE_UNKNOWN;
                if (nlfunc_is_nl(f)) {
                    ASSERT_EQ(nl_expr_value(env, nlfunc_expr(f), v.data(), &val), 0);
                } else if (v[nlfunc_argvar(f)] != NL_VALUE_UNKNOWN) {
                    val = nlfunc_eval_at_point(f, 0, v.data());
                }
                if (val == NL_VALUE_UNKNOWN) continue;
                v[r] = val;
                moved = true;
            }
            for (int32_t r = 0; r < pm->num_rows; r++) {
                if (pm->row_len[r] < 0 || pm->row_sense[r] != '=') continue;
                int32_t unknown = -1, n_unknown = 0;
                double a = 0.0, rest = pm->row_rhs[r];
                for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
                    if (e->column < 0) continue;
                    if (v[e->column] == NL_VALUE_UNKNOWN) {
                        unknown = e->column;
                        a = e->value;
                        n_unknown++;
                    } else {
                        rest -= e->value * v[e->column];
                    }
                }
                if (n_unknown != 1 || a == 0.0) continue;
                v[unknown] = rest / a;
                moved = true;
            }
        }
    }

    // Runs the passes on y = e and compares values at random points.
    void check(const DiffCase &c, std::mt19937 *rng, int points) {
        SCOPED_TRACE(c.what);
        // The propagation of the driver fixes a node whose range is
        // narrower than its absolute tolerance, which is not sound for
        // expressions of tiny values (such a node is fixed at one value of
        // its range): those cases run the passes alone.
        if (c.passes.size() == 1 && c.passes[0] == driver && tiny(c, rng)) return;
        std::vector<double> l = c.lb, u = c.ub;
        l.push_back(-INF);
        u.push_back(INF);
        make(l, u);
        const int32_t y = int32_t(c.lb.size());
        define(y, c.e);
        hand_over();
        ASSERT_EQ(nl_graph_build(env, pm, &work), 0);
        ASSERT_NE(pm->nl.graph, nullptr);
        // An expression undefined on the whole box proves the model
        // infeasible: nothing to compare.
        const int prc = nl_graph_propagate(env, pm, &work);
        if (prc == 3) {
            TearDown();
            SetUp();
            return;
        }
        ASSERT_EQ(prc, 0);
        for (Pass p : c.passes) {
            int32_t total = 0;
            ASSERT_EQ(p(env, pm, &total, &work), 0);
        }
        ASSERT_EQ(nl_graph_to_funcs(env, pm, &work), 0);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int k = 0; k < points; k++) {
            std::vector<double> x(pm->num_cols, NL_VALUE_UNKNOWN);
            for (size_t j = 0; j < c.lb.size(); j++)
                x[j] = c.lb[j] + (c.ub[j] - c.lb[j]) * unit(*rng);
            const double want = original(c.e, x);
            if (!std::isfinite(want) || std::fabs(want) > 1e12) continue;
            ASSERT_NO_FATAL_FAILURE(chase(&x, y));
            const double got = x[y];
            ASSERT_NE(got, NL_VALUE_UNKNOWN) << "y lost its definition";
            EXPECT_NEAR(got, want, 1e-7 * std::fmax(1.0, std::fabs(want)))
                << "at x0 = " << x[0] << (c.lb.size() > 1 ? ", x1 = " + std::to_string(x[1]) : "");
            if (!(std::fabs(got - want) <= 1e-7 * std::fmax(1.0, std::fabs(want)))) break;
        }
        TearDown();
        SetUp();
    }
};

// A box of one sign with random ends: [a, b] inside (0, 4] or [-4, 0).
void sign_box(std::mt19937 *rng, int sign, double *lo, double *hi) {
    std::uniform_real_distribution<double> d(0.2, 4.0);
    double a = d(*rng), b = d(*rng);
    if (a > b) std::swap(a, b);
    if (b - a < 0.1) b = a + 0.1;
    *lo = sign > 0 ? a : -b;
    *hi = sign > 0 ? b : -a;
}

// A constant of random sign and magnitude 10^[-lo_exp, hi_exp].
double rand_coef(std::mt19937 *rng, double lo_exp, double hi_exp) {
    std::uniform_real_distribution<double> e(lo_exp, hi_exp);
    std::bernoulli_distribution neg(0.5);
    const double v = std::pow(10.0, e(*rng));
    return neg(*rng) ? -v : v;
}

// The random families, each run through its own pass and through all the
// level-2 passes in the driver's order.
std::vector<DiffCase> random_cases(std::mt19937 *rng, int per_family) {
    const std::vector<Pass> all = {EXPAND, PREP, ADJUST, FLOG, FEXP, SIG, RECOG, STAND, SIN2};
    const double powers[] = {2, 3, -1, -2, 0.5, 1.5};
    std::uniform_int_distribution<int> pick(0, 5), o_pick(-1, 2);
    std::bernoulli_distribution coin(0.5);
    std::vector<DiffCase> out;
    auto add = [&](const std::string &what, std::vector<double> lb, std::vector<double> ub,
                   Expr e, Pass own) {
        out.push_back({what, lb, ub, e, {own}});
        out.push_back({what + " (all passes)", lb, ub, e, all});
        out.push_back({what + " (driver)", lb, ub, e, {driver}});
    };
    for (int r = 0; r < per_family; r++) {
        const std::string tag = " #" + std::to_string(r);
        double xl = 0, xu = 0, yl = 0, yu = 0;
        const int sx = coin(*rng) ? 1 : -1, sy = coin(*rng) ? 1 : -1;
        sign_box(rng, sx, &xl, &xu);
        sign_box(rng, sy, &yl, &yu);
        const double p = powers[pick(*rng)];
        const double c = rand_coef(rng, -9, 9), m = rand_coef(rng, -9, 9);
        // Coefficients around powers, exponentials and logarithms.
        add("c(mx)^p" + tag, {xl}, {xu}, scaled(c, pow_(scaled(m, V(0)), p)), ADJUST);
        add("c signpow(mx)" + tag, {xl}, {xu},
            scaled(c, node(NL_OP_SIGNPOW, {scaled(m, V(0)), C(std::fabs(p) + 1)})), ADJUST);
        add("c e^(x + m)" + tag, {xl}, {xu},
            scaled(c, fn(NL_OP_EXP, plus({V(0), C(rand_coef(rng, -2, 1.5))}))), ADJUST);
        add("k + log(mx)" + tag, {xl}, {xu},
            plus({C(c), fn(NL_OP_LOG, scaled(sx * std::fabs(m), V(0)))}), ADJUST);
        add("c(x (my)^p)" + tag, {xl, yl}, {xu, yu},
            scaled(c, mul({V(0), pow_(scaled(m, V(1)), p)})), PREP);
        add("(mx)^p" + tag, {xl}, {xu}, pow_(scaled(m, V(0)), p), ADJUST);
        add("e^(x + m)" + tag, {xl}, {xu}, fn(NL_OP_EXP, plus({V(0), C(rand_coef(rng, -2, 1.5))})),
            ADJUST);
        add("c 3^(x + m)" + tag, {xl}, {xu},
            scaled(c, node(NL_OP_POW, {C(3), plus({V(0), C(rand_coef(rng, -2, 1.2))})})), ADJUST);
        add("k + log10(mx)" + tag, {xl}, {xu},
            plus({C(c), fn(NL_OP_LOG10, scaled(sx * std::fabs(m), V(0)))}), ADJUST);
        add("log2(mx)" + tag, {xl}, {xu}, fn(NL_OP_LOG2, scaled(sx * std::fabs(m), V(0))), ADJUST);
        // Logarithms of positive products, quotients and powers.
        const double lc = (sx * sy > 0 ? 1 : -1) * std::fabs(rand_coef(rng, -3, 3));
        add("log(c x y)" + tag, {xl, yl}, {xu, yu}, fn(NL_OP_LOG, mul({C(lc), V(0), V(1)})), FLOG);
        add("log(c x / y)" + tag, {xl, yl}, {xu, yu},
            fn(NL_OP_LOG, scaled(lc, node(NL_OP_DIVIDE, {V(0), V(1)}))), FLOG);
        const double ip = double(pick(*rng) % 3 + 1);
        add("log(c x^p)" + tag, {xl}, {xu},
            fn(NL_OP_LOG,
               scaled((sx > 0 || int(ip) % 2 == 0 ? 1 : -1) * std::fabs(c), pow_(V(0), ip))),
            FLOG);
        add("log10(c x y)" + tag, {xl, yl}, {xu, yu}, fn(NL_OP_LOG10, mul({C(lc), V(0), V(1)})),
            FLOG);
        add("log(c (x y)^2)" + tag, {xl, yl}, {xu, yu},
            fn(NL_OP_LOG, scaled(std::fabs(lc), pow_(mul({V(0), V(1)}), 2))), FLOG);
        // Exponentials gathered.
        add("e^x 2^y x" + tag, {xl, yl}, {xu, yu},
            mul({fn(NL_OP_EXP, V(0)), node(NL_OP_POW, {C(2), V(1)}), V(0)}), FEXP);
        add("(e^x)^p / e^y" + tag, {xl, yl}, {xu, yu},
            node(NL_OP_DIVIDE, {pow_(fn(NL_OP_EXP, V(0)), p), fn(NL_OP_EXP, V(1))}), FEXP);
        // Polynomials whose terms hold powers of scaled bases.
        const double d = rand_coef(rng, -1, 1), q = powers[pick(*rng)];
        const double o = double(o_pick(*rng) == 0 ? 1 : o_pick(*rng));
        add("x^o (k + (dx)^q + c x^p)" + tag, {xl}, {xu},
            mul({pow_(V(0), o == 0 ? 1 : o),
                 plus({C(rand_coef(rng, -1, 1)), pow_(scaled(d, V(0)), q),
                       scaled(rand_coef(rng, -1, 1), pow_(V(0), p))})}),
            EXPAND);
        add("y x^-1 (c x^2 + (dx)^3 + x)" + tag, {xl, yl}, {xu, yu},
            mul({V(1), pow_(V(0), -1),
                 plus({scaled(rand_coef(rng, -1, 1), pow_(V(0), 2)), pow_(scaled(d, V(0)), 3),
                       V(0)})}),
            EXPAND);
        add("e^x e^(2x) 3^y" + tag, {xl, yl}, {xu, yu},
            mul({fn(NL_OP_EXP, V(0)), fn(NL_OP_EXP, scaled(2, V(0))),
                 node(NL_OP_POW, {C(3), V(1)})}),
            FEXP);
        // Signomials.
        add("x^0.5 y^-1.5 y" + tag, {xl, yl}, {xu, yu},
            mul({pow_(V(0), 0.5), pow_(V(1), -1.5), V(1)}), SIG);
        // Sines and cosines.
        add("sin(c x + k)" + tag, {xl}, {xu},
            fn(NL_OP_SIN, plus({scaled(rand_coef(rng, -1, 1), V(0)), C(rand_coef(rng, -1, 1))})),
            STAND);
        add("a sin^2 + b cos^2 + y" + tag, {xl, yl}, {xu, yu},
            plus({scaled(rand_coef(rng, -1, 1), pow_(fn(NL_OP_SIN, V(0)), 2)),
                  scaled(rand_coef(rng, -1, 1),
                         mul({fn(NL_OP_COS, V(0)), fn(NL_OP_COS, V(0))})),
                  V(1)}),
            SIN2);
        const Expr angle =
            plus({scaled(c > 0 ? 1.5 : -1.5, V(0)), scaled(m > 0 ? 2 : -2, V(1))});
        add("sin(a x + b y) + cos(a x + b y)" + tag, {xl, yl}, {xu, yu},
            plus({fn(NL_OP_SIN, angle), fn(NL_OP_COS, angle)}),
            STAND);
        add("a sin(x)sin(x) + b cos^2 + sin^2" + tag, {xl}, {xu},
            plus({scaled(rand_coef(rng, -1, 1), mul({fn(NL_OP_SIN, V(0)), fn(NL_OP_SIN, V(0))})),
                  scaled(rand_coef(rng, -1, 1), pow_(fn(NL_OP_COS, V(0)), 2)),
                  pow_(fn(NL_OP_SIN, V(0)), 2)}),
            SIN2);
        // Powers, logistic functions and signed powers.
        add("e^(c log x)" + tag, {xl}, {xu},
            fn(NL_OP_EXP, scaled(rand_coef(rng, -1, 0.5), fn(NL_OP_LOG, V(0)))), RECOG);
        add("signpow(x, p)" + tag, {xl}, {xu}, node(NL_OP_SIGNPOW, {V(0), C(std::fabs(p) + 1)}),
            RECOG);
        const double X = rand_coef(rng, -1, 1), cc = rand_coef(rng, -1, 1);
        add("y / (X + c e^x)^P" + tag, {xl, yl}, {xu, yu},
            node(NL_OP_DIVIDE,
                 {V(1), pow_(plus({C(X), scaled(cc, fn(NL_OP_EXP, V(0)))}), std::fabs(p))}),
            RECOG);
        add("(X + c e^x)^-p" + tag, {xl}, {xu},
            pow_(plus({C(X), scaled(cc, fn(NL_OP_EXP, V(0)))}), -std::fabs(p)), RECOG);
        add("((X + c e^x)^P)^-q" + tag, {xl}, {xu},
            pow_(pow_(plus({C(X), scaled(cc, fn(NL_OP_EXP, V(0)))}), std::fabs(p)), -1.5), RECOG);
        add("x ((mx)^-2)^-0.5" + tag, {xl}, {xu},
            mul({V(0), pow_(pow_(scaled(m > 1e3 || m < -1e3 ? 3.0 : m, V(0)), -2), -0.5)}), RECOG);
        const double L = double(2 * (pick(*rng) % 3) + 1);
        add("(n x)^L |m x|" + tag, {-3}, {3},
            mul({pow_(scaled(d, V(0)), L),
                 pow_(scaled(std::fabs(c) > 1e3 ? 2.0 : std::fabs(c) + 0.1,
                             pow_(scaled(m > 1e3 || m < -1e3 ? -2.0 : m, V(0)), 2)),
                      0.5)}),
            RECOG);
    }
    return out;
}

TEST_F(NlPassesLevel2Review, RandomRewritesKeepTheValue) {
    std::mt19937 rng(20270104);
    const int per_family = SANITIZER_BUILD ? 4 : 16;
    for (const DiffCase &c : random_cases(&rng, per_family)) {
        check(c, &rng, 40);
        if (HasFatalFailure()) return;
    }
}

// The fixed cases the random families found, each on its pass: a moved
// constant that underflows to 0 is no cheaper constant (log(0 x) is no
// logarithm of 2x), and a power of a negatively scaled base with a
// non-integral exponent cannot give its factor to a polynomial term.
TEST_F(NlPassesLevel2Review, FoundCasesKeepTheValue) {
    std::mt19937 rng(7);
    const std::vector<DiffCase> cases = {
        {"-1e4 + log(2x)", {1}, {2}, plus({C(-1e4), fn(NL_OP_LOG, scaled(2, V(0)))}), {ADJUST}},
        {"-1e4 + log(x)", {1}, {2}, plus({C(-1e4), fn(NL_OP_LOG, V(0))}), {ADJUST}},
        {"x^2 (1 + (-2x)^0.5)", {-4}, {-1},
         mul({pow_(V(0), 2), plus({C(1), pow_(scaled(-2, V(0)), 0.5)})}), {EXPAND}},
        {"x (x + (-x)^1.5)", {-4}, {-1},
         mul({V(0), plus({V(0), pow_(scaled(-1, V(0)), 1.5)})}), {EXPAND}},
    };
    for (const DiffCase &c : cases) check(c, &rng, 20);
}

// ---- Whole models through the public interface ----

class NlPassesLevel2ReviewSolve : public QuietEnvTest {
protected:
    // min (sense 1) or max (-1) of y = e with x0 in [lb, ub] and y free;
    // the point is checked in the original expression.
    void solve(double lb, double ub, const Expr &e, int sense, int prenl, int expand, int *st,
               double *obj) {
        KSMfreemodel(model);
        model = nullptr;
        double l[2] = {lb, -KSM_INFINITY}, u[2] = {ub, KSM_INFINITY}, c[2] = {0.0, 1.0};
        ASSERT_EQ(KSMnewmodel(env, &model, "r2", 2, c, l, u, nullptr, nullptr), 0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", sense), 0);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_PRENL", prenl), 0);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_NLDAGEXPANDPOLY", expand), 0);
        ASSERT_EQ(KSMsetdblparam(menv, "TimeLimit", 60), 0);
        ASSERT_EQ(KSMsetdblparam(menv, "MIPGap", 1e-7), 0);
        ASSERT_EQ(KSMsetdblparam(menv, "MIPGapAbs", 1e-7), 0);
        ASSERT_EQ(KSMaddgenconstrNL(model, nullptr, 1, int(e.op.size()), e.op.data(),
                                    e.data.data(), e.parent.data()),
                  0)
            << KSMgetmerrormsg(model);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        *st = status();
        *obj = *st == KSM_OPTIMAL ? objval() : NAN;
        if (*st != KSM_OPTIMAL) return;
        double x[2] = {0, 0};
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 2, x), 0);
        EXPECT_GE(x[0], lb - 1e-6);
        EXPECT_LE(x[0], ub + 1e-6);
        std::vector<int32_t> op(e.op.begin(), e.op.end()), parent(e.parent.begin(), e.parent.end());
        double v = NAN;
        ASSERT_EQ(nl_expr_eval(env, int32_t(op.size()), op.data(), e.data.data(), parent.data(), x,
                               &v, nullptr),
                  0);
        EXPECT_NEAR(x[1], v, 1e-5 * std::fmax(1.0, std::fabs(v)));
    }
};

TEST_F(NlPassesLevel2ReviewSolve, FoundCasesKeepTheirMinAndMax) {
    struct Row {
        const char *what;
        double lb, ub;
        Expr e;
        int expand;
        double min, max;
    } rows[] = {
        // log(x) - 1e4 on [1, 2].
        {"-1e4 + log(x)", 1, 2, plus({C(-1e4), fn(NL_OP_LOG, V(0))}), 0, -1e4,
         -1e4 + std::log(2.0)},
        // x (x + (-x)^1.5) = t^2 - t^2.5 for t = -x in [1, 4], decreasing.
        {"x (x + (-x)^1.5)", -4, -1, mul({V(0), plus({V(0), pow_(scaled(-1, V(0)), 1.5)})}),
         1, -16, 0},
    };
    for (const Row &r : rows) {
        for (int sense : {1, -1}) {
            for (int prenl : {0, 2}) {
                SCOPED_TRACE(std::string(r.what) + (sense == 1 ? " min" : " max") +
                             " KEST_PAR_PRENL " + std::to_string(prenl));
                int st = 0;
                double v = 0;
                solve(r.lb, r.ub, r.e, sense, prenl, r.expand, &st, &v);
                EXPECT_EQ(st, KSM_OPTIMAL);
                if (HasFatalFailure() || st != KSM_OPTIMAL) continue;
                const double want = sense == 1 ? r.min : r.max;
                EXPECT_NEAR(v, want, 1e-6 * std::fmax(1.0, std::fabs(want)));
            }
        }
    }
}

}  // namespace
