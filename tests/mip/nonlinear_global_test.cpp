// Nonlinear models solved globally end to end: univariate function
// constraints kept nonlinear (FuncNonlinear 1), nonlinear constraints and
// objectives, each against its known optimum on one and eight threads and
// under several OBBT levels; generated function and expression models
// against a fine grid search over their few columns; the disaggregated
// form of a presolved model; and repeated runs that give the same figures.
// Every answer is checked for its bound and recomputed against the model
// as built: bounds, linear rows and every nonlinear relation within
// FeasibilityTol, each by the measure the model gives its kind of
// constraint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "mip_run_figures.h"
#include "nonlinear_cases.h"
#include "model/genconstr_store.h"
#include "model/nl_store.h"
#include "model/univariate.h"
#include "sanitizer_build.h"
#include "test_env.h"

namespace {

using namespace nonlinear_cases;

class NonlinearGlobalTest : public QuietEnvTest {
protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        ASSERT_EQ(KSMsetintparam(env, "FuncNonlinear", 1), 0);
    }
    void expect_case(const NlCase &c, const Params &params, const std::string &label) {
        Outcome run;
        ASSERT_NO_FATAL_FAILURE(run_case(env, c, params, &run));
        expect_global_answer(c, run, label);
        // The nonlinear objective's value is not a column: recompute it.
        if (c.name == "product objective" && run.rc == 0) {
            EXPECT_NEAR(run.x[0] * run.x[1], run.figures.obj_val, 1e-6) << label;
        }
    }
};

TEST_F(NonlinearGlobalTest, PieceChecksReachTheirOptima) {
    // Under the default parameters the search may stop within MIPGap
    // (1e-4, relative); with a tight gap it reaches the stated digits.
    for (NlCase c : piece_checks()) {
        const NlCase strict = c;
        c.tol = std::max(c.tol, 1e-4 * std::max(1.0, std::fabs(c.optimum)));
        expect_case(c, {}, c.name);
        ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 1e-9), 0);
        expect_case(strict, {}, c.name + ", MIPGap 1e-9");
        ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 1e-4), 0);
    }
}

TEST_F(NonlinearGlobalTest, BilinearObjectiveUnderEveryBoundTighteningLevel) {
    // min -x y with x + y <= 2 on [0, 2]^2: -1 at (1, 1).
    NlCase c{"minus product", {0, 0}, {2, 2}, {0, 0}, {{{0, 1}, {1, 1}, '<', 2.0}},
             [](KSMmodel *m) {
                 const Expr e = product_expr(0, 1, -1.0);
                 return KSMsetnlobj(m, int(e.op.size()), e.op.data(), e.data.data(),
                                    e.parent.data());
             },
             nullptr, -1.0, 1e-6};
    for (int obbt : {0, 1, 3})
        expect_case(c, {{"OBBT", obbt}, {"KEST_PAR_ADAPTCONS", 2}},
                    "OBBT " + std::to_string(obbt));
}

TEST_F(NonlinearGlobalTest, FirstModelsOnOneAndEightThreads) {
    for (const NlCase &c : first_models())
        for (int threads : {1, 8})
            expect_case(c, {{"Threads", threads}}, c.name + ", Threads " + std::to_string(threads));
}

TEST_F(NonlinearGlobalTest, PresolveDisaggregatesExpressions) {
    // x0 * x1 + sin(x0 * x1) <= 1: the shared product gets one column.
    NlCase c{"shared product", {0, 0}, {2, 2}, {-1, -1}, {}, nullptr, nullptr, 0, 0};
    KSMmodel *model = nullptr;
    ASSERT_EQ(build_case(env, c, &model), 0);
    Expr e;
    const int plus = e.add(NL_OP_PLUS, -1, -1);
    for (int k = 0; k < 2; k++) {
        const int under = k == 0 ? plus : e.add(NL_OP_SIN, -1, plus);
        const int m = e.add(NL_OP_MULTIPLY, -1, under);
        e.add(NL_OP_VARIABLE, 0, m);
        e.add(NL_OP_VARIABLE, 1, m);
    }
    ASSERT_EQ(KSMaddnlconstr(model, int(e.op.size()), e.op.data(), e.data.data(),
                             e.parent.data(), '<', 1.0, "c"),
              0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    std::string log;
    capture_model_log(model, &log);
    KSMmodel *pre = nullptr;
    ASSERT_EQ(KSMpresolvemodel(model, &pre), 0) << KSMgetmerrormsg(model);
    ASSERT_NE(pre, nullptr);
    EXPECT_NE(log.find("variables to disaggregate expressions"), std::string::npos) << log;
    int num_gen = 0;
    ASSERT_EQ(KSMgetintattr(pre, "NumGenConstrs", &num_gen), 0);
    for (int i = 0; i < num_gen; i++) {
        int type = -1;
        ASSERT_EQ(KSMgetintattrelement(pre, "GenConstrType", i, &type), 0);
        EXPECT_NE(type, 6) << "an expression is left in constraint " << i;
    }
    int nl_constrs = 0;
    ASSERT_EQ(KSMgetintattr(pre, "NumNLConstrs", &nl_constrs), 0);
    EXPECT_EQ(nl_constrs, 0);
    KSMfreemodel(pre);
    KSMfreemodel(model);
}

// ---- Generated models against a grid search ----

// One univariate term c * f(x_j) of a generated model.
struct Term {
    int kind;  // 0 sin, 1 exp, 2 quartic, 3 square, 4 cos
    int col;
    double c;
    std::vector<double> poly;
};

double term_value(const Term &t, double x) {
    switch (t.kind) {
    case 0: return std::sin(x);
    case 1: return std::exp(x);
    case 2: return poly_value(t.poly, x);
    case 3: return x * x;
    default: return std::cos(x);
    }
}

// The violation of the term's function constraint y = f(x).
double term_gap(const Term &t, double x, double y) {
    switch (t.kind) {
    case 0: return function_gap(GENCONSTR_SIN, x, y);
    case 1: return function_gap(GENCONSTR_EXP, x, y);
    case 2: return function_gap(GENCONSTR_POLY, x, y, 0.0, t.poly);
    case 3: return function_gap(GENCONSTR_POW, x, y, 2.0);
    default: return function_gap(GENCONSTR_COS, x, y);
    }
}

struct Generated {
    int cols;
    std::vector<double> lb, ub, d;  // bounds and linear costs of the x columns
    std::vector<Term> terms;
    double product = 0.0;  // coefficient of x0 * x1 (expression models)
};

double generated_value(const Generated &g, const Point &x) {
    double v = g.product * x[0] * (g.cols > 1 ? x[1] : 0.0);
    for (int j = 0; j < g.cols; j++) v += g.d[size_t(j)] * x[size_t(j)];
    for (const Term &t : g.terms) v += t.c * term_value(t, x[size_t(t.col)]);
    return v;
}

Generated generate(unsigned seed, bool expression) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Generated g;
    g.cols = expression ? 2 : 1 + int(rng() % 2);
    for (int j = 0; j < g.cols; j++) {
        const double lo = -3.0 + 2.0 * unit(rng);
        g.lb.push_back(lo);
        g.ub.push_back(lo + 1.5 + 2.5 * unit(rng));
        g.d.push_back(-1.0 + 2.0 * unit(rng));
    }
    const int count = 1 + int(rng() % 4);
    for (int k = 0; k < count; k++) {
        Term t;
        t.kind = int(rng() % 5);
        t.col = int(rng() % unsigned(g.cols));
        t.c = (unit(rng) < 0.5 ? -1.0 : 1.0) * (0.5 + 1.5 * unit(rng));
        if (t.kind == 2) t.poly = {0.25, 0.0, -1.0 - unit(rng), unit(rng) - 0.5, 0.0};
        // exp with a negative coefficient is concave: fine; keep every
        // kind.
        g.terms.push_back(t);
    }
    if (expression) g.product = unit(rng) < 0.5 ? -1.0 : 1.0;
    return g;
}

// The minimum of the generated objective over its box: a grid of 2001 (one
// column) or 401 x 401 points, then a pattern search from the best ten.
double grid_minimum(const Generated &g) {
    const int steps = g.cols == 1 ? 2000 : 400;
    std::vector<std::pair<double, Point>> best;
    Point x(size_t(g.cols), 0.0);
    const int total = g.cols == 1 ? steps + 1 : (steps + 1) * (steps + 1);
    for (int k = 0; k < total; k++) {
        int rest = k;
        for (int j = 0; j < g.cols; j++) {
            const int i = rest % (steps + 1);
            rest /= steps + 1;
            x[size_t(j)] = g.lb[size_t(j)] + (g.ub[size_t(j)] - g.lb[size_t(j)]) * i / steps;
        }
        best.emplace_back(generated_value(g, x), x);
    }
    std::partial_sort(best.begin(), best.begin() + 10, best.end(),
                      [](const auto &a, const auto &b) { return a.first < b.first; });
    double result = best[0].first;
    for (int s = 0; s < 10; s++) {
        Point p = best[size_t(s)].second;
        double v = best[size_t(s)].first;
        double h = (g.ub[0] - g.lb[0]) / steps;
        while (h > 1e-10) {
            bool moved = false;
            for (int j = 0; j < g.cols; j++)
                for (double dir : {-1.0, 1.0}) {
                    Point q = p;
                    q[size_t(j)] = std::clamp(q[size_t(j)] + dir * h, g.lb[size_t(j)], g.ub[size_t(j)]);
                    const double w = generated_value(g, q);
                    if (w < v) {
                        v = w;
                        p = q;
                        moved = true;
                    }
                }
            if (!moved) h *= 0.5;
        }
        result = std::min(result, v);
    }
    return result;
}

// The generated model as an NlCase: function models get one resultant
// column per term with y = f(x) (FuncNonlinear 1) and cost c; expression
// models one nonlinear objective over the x columns.
NlCase generated_case(const Generated &g, bool expression, unsigned seed) {
    NlCase c;
    c.name = std::string(expression ? "expression" : "function") + " model " + std::to_string(seed);
    c.lb = g.lb;
    c.ub = g.ub;
    c.obj = g.d;
    c.optimum = grid_minimum(g);
    c.tol = 1e-4 * std::max(1.0, std::fabs(c.optimum));
    if (!expression) {
        for (const Term &t : g.terms) {
            c.lb.push_back(-INF);
            c.ub.push_back(INF);
            c.obj.push_back(t.c);
        }
        c.extra = [g](KSMmodel *m) {
            int rc = 0;
            for (size_t k = 0; k < g.terms.size() && rc == 0; k++) {
                const Term &t = g.terms[k];
                const int y = g.cols + int(k);
                switch (t.kind) {
                case 0: rc = KSMaddgenconstrSin(m, nullptr, t.col, y, ""); break;
                case 1: rc = KSMaddgenconstrExp(m, nullptr, t.col, y, ""); break;
                case 2:
                    rc = KSMaddgenconstrPoly(m, nullptr, t.col, y, int(t.poly.size()),
                                             t.poly.data(), "");
                    break;
                case 3: rc = KSMaddgenconstrPow(m, nullptr, t.col, y, 2.0, ""); break;
                default: rc = KSMaddgenconstrCos(m, nullptr, t.col, y, ""); break;
                }
            }
            return rc;
        };
        c.violation = [g](const Point &x) {
            double worst = 0.0;
            for (size_t k = 0; k < g.terms.size(); k++)
                worst = std::max(worst, term_gap(g.terms[k], x[size_t(g.terms[k].col)],
                                                 x[size_t(g.cols) + k]));
            return worst;
        };
        return c;
    }
    c.extra = [g](KSMmodel *m) {
        Expr e;
        const int plus = e.add(NL_OP_PLUS, -1, -1);
        const int times = e.add(NL_OP_MULTIPLY, -1, plus);
        e.add(NL_OP_CONSTANT, g.product, times);
        e.add(NL_OP_VARIABLE, 0, times);
        e.add(NL_OP_VARIABLE, 1, times);
        for (const Term &t : g.terms) {
            const int scaled = e.add(NL_OP_MULTIPLY, -1, plus);
            e.add(NL_OP_CONSTANT, t.c, scaled);
            switch (t.kind) {
            case 0: e.add(NL_OP_VARIABLE, t.col, e.add(NL_OP_SIN, -1, scaled)); break;
            case 1: e.add(NL_OP_VARIABLE, t.col, e.add(NL_OP_EXP, -1, scaled)); break;
            case 3: e.add(NL_OP_VARIABLE, t.col, e.add(NL_OP_SQUARE, -1, scaled)); break;
            case 4: e.add(NL_OP_VARIABLE, t.col, e.add(NL_OP_COS, -1, scaled)); break;
            default: {
                // The quartic as 0.25 x^4 + p2 x^2 + p3 x through POW nodes.
                const int sum = e.add(NL_OP_PLUS, -1, scaled);
                for (int deg : {4, 2, 1}) {
                    const double coef = t.poly[size_t(4 - deg)];
                    const int mono = e.add(NL_OP_MULTIPLY, -1, sum);
                    e.add(NL_OP_CONSTANT, coef, mono);
                    const int pw = e.add(NL_OP_POW, -1, mono);
                    e.add(NL_OP_VARIABLE, t.col, pw);
                    e.add(NL_OP_CONSTANT, double(deg), pw);
                }
                break;
            }
            }
        }
        return KSMsetnlobj(m, int(e.op.size()), e.op.data(), e.data.data(), e.parent.data());
    };
    return c;
}

TEST_F(NonlinearGlobalTest, GeneratedModelsMatchTheGridSearch) {
    const unsigned seeds = SANITIZER_BUILD ? 2 : 5;
    for (bool expression : {false, true})
        for (unsigned seed = 1; seed <= seeds; seed++) {
            const Generated g = generate(seed, expression);
            const NlCase c = generated_case(g, expression, seed);
            for (int obbt : {0, -1})
                for (int threads : {1, 8}) {
                    const std::string label = c.name + ", OBBT " + std::to_string(obbt) +
                                              ", Threads " + std::to_string(threads);
                    Outcome run;
                    ASSERT_NO_FATAL_FAILURE(
                        run_case(env, c, {{"OBBT", obbt}, {"Threads", threads}}, &run));
                    expect_global_answer(c, run, label);
                    if (expression && run.rc == 0) {
                        EXPECT_NEAR(generated_value(g, run.x), run.figures.obj_val, 1e-5) << label;
                    }
                }
        }
}

// ---- A convex sum of exponential, logarithmic and power terms ----

// One column's terms a e^(b x) - d log x + e x^1.5 + g / x.
struct SumTerms {
    double a, b, d, e, g;
    double value(double x) const {
        return a * std::exp(b * x) - d * std::log(x) + e * std::pow(x, 1.5) + g / x;
    }
};

// min sum_j f_j(x_j) with x_j in [1, 10], the even columns integer, and
// sum_j x_j >= 3 n.  Every term is a function constraint y = f(argument) (the
// exponential's argument a column b x_j of its own) with cost on y.
NlCase convex_sums_case(const std::vector<SumTerms> &terms) {
    NlCase c;
    c.name = "convex sums";
    const int n = int(terms.size());
    c.lb.assign(size_t(n), 1.0);
    c.ub.assign(size_t(n), 10.0);
    c.obj.assign(size_t(n), 0.0);
    NlCase::Row cover{{}, {}, '>', 3.0 * n};
    for (int j = 0; j < n; j++) {
        cover.ind.push_back(j);
        cover.val.push_back(1.0);
    }
    c.rows.push_back(cover);
    // Per column: the exponential's argument, then y of exp, log, x^1.5
    // and 1/x.
    for (int j = 0; j < n; j++) {
        const SumTerms &t = terms[size_t(j)];
        const int arg = int(c.lb.size());
        c.lb.push_back(t.b);
        c.ub.push_back(10.0 * t.b);
        c.obj.push_back(0.0);
        c.rows.push_back({{arg, j}, {1.0, -t.b}, '=', 0.0});
        for (double cost : {t.a, -t.d, t.e, t.g}) {
            c.lb.push_back(-INF);
            c.ub.push_back(INF);
            c.obj.push_back(cost);
        }
    }
    c.extra = [n, terms](KSMmodel *m) {
        int rc = 0;
        for (int j = 0; j < n && rc == 0; j += 2) rc = KSMsetcharattrelement(m, "VType", j, 'I');
        for (int j = 0; j < n && rc == 0; j++) {
            const int arg = n + 5 * j, y = arg + 1;
            rc = KSMaddgenconstrExp(m, nullptr, arg, y, "");
            if (rc == 0) rc = KSMaddgenconstrLog(m, nullptr, j, y + 1, "");
            if (rc == 0) rc = KSMaddgenconstrPow(m, nullptr, j, y + 2, 1.5, "");
            if (rc == 0) rc = KSMaddgenconstrPow(m, nullptr, j, y + 3, -1.0, "");
        }
        return rc;
    };
    c.violation = [n, terms](const Point &x) {
        double worst = 0.0;
        for (int j = 0; j < n; j++) {
            const double xj = x[size_t(j)];
            const int arg = n + 5 * j;
            const double *y = &x[size_t(arg) + 1];
            const double b = terms[size_t(j)].b;
            worst = std::max(worst, std::fabs(x[size_t(arg)] - b * xj));
            worst = std::max(worst, function_gap(GENCONSTR_EXP, x[size_t(arg)], y[0]));
            worst = std::max(worst, function_gap(GENCONSTR_LOG, xj, y[1]));
            worst = std::max(worst, function_gap(GENCONSTR_POW, xj, y[2], 1.5));
            worst = std::max(worst, function_gap(GENCONSTR_POW, xj, y[3], -1.0));
        }
        return worst;
    };
    c.tol = 0.0;
    return c;
}

// The least of f over [lo, 10] by golden-section search (f convex).
double golden_minimum(const std::function<double(double)> &f, double lo) {
    double a = lo, b = 10.0;
    const double r = (std::sqrt(5.0) - 1.0) / 2.0;
    for (int it = 0; it < 100; it++) {
        const double m1 = b - r * (b - a), m2 = a + r * (b - a);
        if (f(m1) < f(m2)) b = m2;
        else a = m1;
    }
    return f(0.5 * (a + b));
}

// The optimum of four columns (0 and 2 integer) by enumeration of the
// integer ones and, for each, nested golden-section searches of the two
// continuous ones: the least of the fourth column's sum given the third is
// convex in the third.
double convex_sums_optimum(const std::vector<SumTerms> &t) {
    const double cover = 3.0 * double(t.size());
    double best = 1e100;
    for (int x0 = 1; x0 <= 10; x0++)
        for (int x2 = 1; x2 <= 10; x2++) {
            const double rest = cover - x0 - x2;
            const double v = golden_minimum(
                [&](double x1) {
                    return t[1].value(x1) +
                           golden_minimum([&](double x3) { return t[3].value(x3); },
                                          std::max(1.0, rest - x1));
                },
                1.0);
            best = std::min(best, t[0].value(x0) + t[2].value(x2) + v);
        }
    return best;
}

TEST_F(NonlinearGlobalTest, ConvexSumsCloseTheirGapWithinFewNodes) {
    // Tangents and cuts plus splits of the arguments close the gap of a
    // convex model after a few dozen nodes; a relaxation that does not
    // tighten as the columns are split runs into the node limit instead.
    const std::vector<SumTerms> terms = {{0.0960431, 0.4843482, 1.1131027, 0.0627308, 1.7532483},
                                         {0.0762373, 0.4009191, 1.6162729, 0.1408916, 1.4102026},
                                         {0.0623084, 0.2475149, 1.8613393, 0.1090298, 1.5845181},
                                         {0.0995338, 0.4848186, 2.0883541, 0.1167281, 0.9023611}};
    NlCase c = convex_sums_case(terms);
    c.optimum = convex_sums_optimum(terms);
    c.tol = 1e-6 * std::fabs(c.optimum);
    ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 1e-7), 0);
    // OBBT 3 runs bound tightening by LP at the root, on an LP copy that
    // holds the function constraints.
    for (int obbt : {0, -1, 3}) {
        const std::string label = "OBBT " + std::to_string(obbt);
        Outcome run;
        ASSERT_NO_FATAL_FAILURE(run_case(env, c, {{"OBBT", obbt}, {"Threads", 1}}, &run, 2000));
        expect_global_answer(c, run, label);
        for (int j : {0, 2}) {
            EXPECT_NEAR(run.x[size_t(j)], std::round(run.x[size_t(j)]), 1e-5) << label;
        }
    }
}

TEST_F(NonlinearGlobalTest, RepeatedRunsGiveTheSameFigures) {
    std::vector<NlCase> cases = piece_checks();
    const Generated g = generate(3, true);
    cases.push_back(generated_case(g, true, 3));
    for (const NlCase &c : {cases[0], cases[6], cases.back()})
        for (int threads : {1, 8}) {
            const Params params = {{"Threads", threads}, {"Seed", 7}};
            Outcome a, b;
            ASSERT_NO_FATAL_FAILURE(run_case(env, c, params, &a));
            ASSERT_NO_FATAL_FAILURE(run_case(env, c, params, &b));
            ASSERT_EQ(a.rc, 0) << c.name << ": " << a.error;
            ASSERT_EQ(b.rc, 0) << c.name << ": " << b.error;
            SCOPED_TRACE(c.name + ", Threads " + std::to_string(threads));
            expect_same_run(a.figures, b.figures);
        }
}

}  // namespace
