// The expression evaluator: gradients and Hessians of every opcode against
// finite differences and hand-computed values, the Jacobian and Hessian
// patterns, the colouring (against one product per column on random
// expressions), and the multipliers by list position.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>

#include "model/nl_eval.h"
#include "nl_expr_fixture.h"
#include "nonlinear/nl_evaluator.h"

namespace {

using nlfix::EvalEnvTest;

class NlEvaluator : public EvalEnvTest {
protected:
    void TearDown() override {
        nl_eval_free(env, &ev);
        EvalEnvTest::TearDown();
    }

    void build(int ncols) {
        nl_eval_free(env, &ev);
        ASSERT_EQ(nl_eval_build(env, ncols, int32_t(items.size()), items.data(), 1, &ev), 0);
    }

    double value(const NLFuncConstr *f, const std::vector<double> &x) {
        int32_t n = 0, *op = nullptr, *par = nullptr;
        double *data = nullptr, v = 0.0;
        nl_expr_get_arrays(nlfunc_expr(f), &n, &op, &data, &par);
        EXPECT_EQ(nl_expr_eval(env, n, op, data, par, x.data(), &v, nullptr), 0);
        return v;
    }

    // The gradient of f (without the resultant's -1) by column.
    std::map<int, double> gradient(const NLFuncConstr *f, const std::vector<double> &x) {
        std::vector<int32_t> rows(x.size() + 1), cols(x.size() + 1);
        std::vector<double> vals(x.size() + 1);
        const int32_t m = nl_eval_jac_pattern(ev, f, 0, rows.data(), cols.data());
        EXPECT_EQ(nl_eval_gradient(ev, f, x.data(), vals.data(), nullptr), m);
        EXPECT_EQ(vals[m - 1], -1.0);
        EXPECT_EQ(cols[m - 1], nlfunc_resvar(f));
        std::map<int, double> g;
        for (int32_t q = 0; q + 1 < m; q++) g[cols[q]] = vals[q];
        return g;
    }

    // The Hessian of the list's Lagrangian as (row >= column) -> value.
    std::map<std::pair<int, int>, double> hessian(const std::vector<double> &x,
                                                  const std::vector<double> &lambda) {
        std::vector<double> vals(size_t(nl_eval_hess_nnz(ev)) + 1);
        EXPECT_EQ(nl_eval_hessian(model, ev, items.data(), x.data(), lambda.data(), vals.data(),
                                  nullptr),
                  nl_eval_hess_nnz(ev));
        std::map<std::pair<int, int>, double> h;
        int64_t at = 0;
        for (int32_t p = 0; p < int32_t(items.size()); p++) {
            int64_t count = 0;
            nl_eval_hess_pattern(ev, p, &count, nullptr, nullptr, nullptr);
            std::vector<int32_t> r(size_t(count) + 1), c(size_t(count) + 1);
            nl_eval_hess_pattern(ev, p, &count, r.data(), c.data(), nullptr);
            for (int64_t q = 0; q < count; q++) {
                EXPECT_GE(r[q], c[q]);
                h[{r[q], c[q]}] += vals[size_t(at + q)];
            }
            at += count;
        }
        return h;
    }

    NLEvaluator *ev = nullptr;
};

// One expression of each opcode (and the special powers), at a point of its
// domain: the gradient against central differences of the value and the
// Hessian against central differences of the gradient, each entry outside
// the pattern zero.
TEST_F(NlEvaluator, DerivativesOfEveryOpcodeMatchFiniteDifferences) {
    const struct {
        const char *text;
    } cases[] = {
        {"+3 x0 x1 c2"}, {"- x0 x1"}, {"*3 x0 x1 x2"}, {"/ x0 x1"}, {"neg sq x0"},
        {"sq x0"}, {"sqrt x0"}, {"sin *2 x0 x1"}, {"cos x0"}, {"tan x1"},
        {"pow x0 x1"}, {"exp +2 x0 x1"}, {"log x0"}, {"log2 x1"}, {"log10 *2 x0 x1"},
        {"logistic x1"}, {"tanh - x0 x2"}, {"signpow x2 c2.5"}, {"powb x0 c3"},
        {"powb x1 c0.5"}, {"powc c2 x1"}, {"/ sin x0 +2 c1 sq x1"},
        {"*2 x0 x0"}, {"*3 x0 exp x1 x0"},
    };
    const std::vector<double> x = {0.7, 1.3, -0.4};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        for (NLFuncConstr *&f : items) nlfunc_free(env, &f);
        items.clear();
        NLFuncConstr *f = add_expr(c.text, 4, 3);
        ASSERT_NO_FATAL_FAILURE(build(4));
        std::vector<double> pt = {x[0], x[1], x[2], 0.0};
        const std::map<int, double> g = gradient(f, pt);
        const double h1 = 1e-6;
        for (int j = 0; j < 3; j++) {
            std::vector<double> up = pt, down = pt;
            up[j] += h1;
            down[j] -= h1;
            const double fd = (value(f, up) - value(f, down)) / (2 * h1);
            const double ad = g.count(j) ? g.at(j) : 0.0;
            EXPECT_NEAR(ad, fd, 1e-6 * (1 + std::fabs(fd))) << "column " << j;
        }
        const std::map<std::pair<int, int>, double> h = hessian(pt, {2.0});
        const double h2 = 1e-5;
        for (int j = 0; j < 3; j++) {
            std::vector<double> up = pt, down = pt;
            up[j] += h2;
            down[j] -= h2;
            const std::map<int, double> gu = gradient(f, up), gd = gradient(f, down);
            for (int i = j; i < 3; i++) {
                const double fd = 2.0 * ((gu.count(i) ? gu.at(i) : 0.0) -
                                         (gd.count(i) ? gd.at(i) : 0.0)) / (2 * h2);
                const auto it = h.find({i, j});
                if (it == h.end()) {
                    EXPECT_NEAR(fd, 0.0, 1e-7) << "missing entry (" << i << ", " << j << ")";
                } else {
                    EXPECT_NEAR(it->second, fd, 1e-5 * (1 + std::fabs(fd)))
                        << "entry (" << i << ", " << j << ")";
                }
            }
        }
    }
}

// Small expressions with their exact patterns and values (multiplier 1.5).
TEST_F(NlEvaluator, HandComputedPatternsAndValues) {
    const double e2 = std::exp(2.0);  // exp(x + y) at (0.5, 1.5)
    const struct {
        const char *text;
        std::map<std::pair<int, int>, double> entries;
    } cases[] = {
        {"*2 x0 x0", {{{0, 0}, 3.0}}},
        {"*2 x0 x1", {{{1, 0}, 1.5}}},
        {"exp +2 x0 x1", {{{0, 0}, 1.5 * e2}, {{1, 0}, 1.5 * e2}, {{1, 1}, 1.5 * e2}}},
        // x / y: 1/y^2 across, 2x/y^3 for y, nothing for x.
        {"/ x0 x1", {{{1, 0}, -1.5 / 2.25}, {{1, 1}, 1.5 * 2 * 0.5 / 3.375}}},
        {"+2 x0 sq x1", {{{1, 1}, 3.0}}},
        {"- x0 c1", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        for (NLFuncConstr *&f : items) nlfunc_free(env, &f);
        items.clear();
        add_expr(c.text, 3, 2);
        ASSERT_NO_FATAL_FAILURE(build(3));
        const std::map<std::pair<int, int>, double> h = hessian({0.5, 1.5, 0.0}, {1.5});
        ASSERT_EQ(h.size(), c.entries.size());
        for (const auto &[key, v] : c.entries) {
            ASSERT_TRUE(h.count(key)) << key.first << ", " << key.second;
            EXPECT_NEAR(h.at(key), v, 1e-12 * (1 + std::fabs(v)));
        }
    }
}

// The Jacobian row lists the distinct variables in order of first
// appearance, then the resultant; the counts cover every expression.
TEST_F(NlEvaluator, JacobianPatternAndCounts) {
    NLFuncConstr *f = add_expr("+3 *2 x3 x1 x3 sin x0", 5, 4);
    add_sin(5, 0, 2);
    add_expr("sq x1", 5, 0);
    ASSERT_NO_FATAL_FAILURE(build(5));
    EXPECT_EQ(nl_eval_num_exprs(ev), 2);
    EXPECT_EQ(nl_eval_jac_nnz(ev), 4 + 2);
    int32_t rows[6], cols[6];
    ASSERT_EQ(nl_eval_jac_pattern(ev, f, 7, rows, cols), 4);
    const int32_t want[4] = {3, 1, 0, 4};
    for (int q = 0; q < 4; q++) {
        EXPECT_EQ(cols[q], want[q]);
        EXPECT_EQ(rows[q], 7);
    }
    double g[6];
    const double x[5] = {0.3, 2.0, 0.0, -1.0, 0.0};
    ASSERT_EQ(nl_eval_gradient(ev, f, x, g, nullptr), 4);
    EXPECT_DOUBLE_EQ(g[0], 2.0 + 1.0);          // d/dx3 of x3 x1 + x3
    EXPECT_DOUBLE_EQ(g[1], -1.0);               // d/dx1
    EXPECT_DOUBLE_EQ(g[2], std::cos(0.3));      // d/dx0
    EXPECT_EQ(g[3], -1.0);
    // The univariate item has no Hessian entries here.
    int64_t count = -1;
    EXPECT_EQ(nl_eval_hess_pattern(ev, 1, &count, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(count, 0);
}

// A list without expressions: nothing to evaluate, one slot.
TEST_F(NlEvaluator, ListWithoutExpressions) {
    add_sin(2, 0, 1);
    ASSERT_NO_FATAL_FAILURE(build(2));
    EXPECT_EQ(nl_eval_num_exprs(ev), 0);
    EXPECT_EQ(nl_eval_jac_nnz(ev), 0);
    EXPECT_EQ(nl_eval_hess_nnz(ev), 0);
    EXPECT_EQ(ev->num_slots, 1);
    const double x[2] = {0, 0}, lambda[1] = {1};
    double v[1];
    EXPECT_EQ(nl_eval_hessian(model, ev, items.data(), x, lambda, v, nullptr), 0);
    EXPECT_EQ(model->status, KSM_LOADED);
    // Without the Hessian stage the count stays undefined.
    nl_eval_free(env, &ev);
    ASSERT_EQ(nl_eval_build(env, 2, 1, items.data(), 0, &ev), 0);
    EXPECT_EQ(nl_eval_hess_nnz(ev), -1);
    nl_eval_free(env, &ev);
    nl_eval_free(env, &ev);  // a null pointer is accepted
    nl_eval_free(env, nullptr);
}

// Two expressions around a univariate item take the multipliers of their
// own list positions.
TEST_F(NlEvaluator, MultipliersByListPosition) {
    add_expr("sq x0", 4, 3);
    add_sin(4, 1, 2);
    add_expr("*2 x0 x1", 4, 2);
    ASSERT_NO_FATAL_FAILURE(build(4));
    const auto h = hessian({1.0, 2.0, 0.0, 0.0}, {3.0, 100.0, 5.0});
    ASSERT_EQ(h.size(), 2u);
    EXPECT_DOUBLE_EQ(h.at({0, 0}), 6.0);
    EXPECT_DOUBLE_EQ(h.at({1, 0}), 5.0);
}

// A root of a value a rounding error below 0 has value and derivatives 0.
TEST_F(NlEvaluator, SquareRootJustBelowZero) {
    const nlfix::ExprArrays e = nlfix::parse("sqrt x0");
    const double x[1] = {-1e-14}, seed[1] = {1.0};
    double product[1] = {7.0}, pairs[8];
    int32_t counts[2] = {0, 0};
    nl_expr_hessvec(2, e.opcode.data(), e.data.data(), e.parent.data(), x, seed, 1.0, product,
                    counts, pairs);
    EXPECT_EQ(product[0], 0.0);
    int32_t mark[1] = {0}, list[1], entries = 0;
    double grad[1];
    const double v = nl_expr_gradient(2, e.opcode.data(), e.data.data(), e.parent.data(), x, mark,
                                      list, grad, &entries, counts, pairs, nullptr);
    EXPECT_EQ(v, 0.0);
    ASSERT_EQ(entries, 1);
    EXPECT_EQ(grad[0], 0.0);
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(mark[0], 0);
}

// Random expressions: the coloured Hessian equals the one from a product
// per column, and its pattern holds every nonzero of that one.  A dense
// Hessian takes one product per column, a diagonal one a single product.
TEST_F(NlEvaluator, ColouredHessianMatchesProductPerColumn) {
    std::mt19937 rng(17);
    const int ncols = 8;
    for (int round = 0; round < (SANITIZER_BUILD ? 10 : 60); round++) {
        SCOPED_TRACE(round);
        for (NLFuncConstr *&f : items) nlfunc_free(env, &f);
        items.clear();
        const int count = 1 + int(rng() % 3);
        std::string texts;
        for (int q = 0; q < count; q++) {
            const std::string text = nlfix::random_expr(&rng, ncols, 4);
            texts += text + "; ";
            add_expr(text, ncols + 1, ncols);
        }
        SCOPED_TRACE(texts);
        ASSERT_NO_FATAL_FAILURE(build(ncols + 1));
        std::vector<double> x(ncols + 1, 0.0), lambda(items.size());
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (int j = 0; j < ncols; j++) x[j] = u(rng);
        for (double &l : lambda) l = u(rng);
        const auto h = hessian(x, lambda);
        // The reference: one product per unit vector and expression.
        std::map<std::pair<int, int>, double> ref;
        std::vector<double> seed(ncols + 1, 0.0), product(ncols + 1, 0.0), pairs;
        std::vector<int32_t> counts;
        for (size_t p = 0; p < items.size(); p++) {
            int32_t n = 0, *op = nullptr, *par = nullptr;
            double *data = nullptr;
            nl_expr_get_arrays(nlfunc_expr(items[p]), &n, &op, &data, &par);
            pairs.assign(4 * size_t(n), 0.0);
            counts.assign(size_t(n), 0);
            for (int j = 0; j < ncols; j++) {
                seed[j] = 1.0;
                std::fill(product.begin(), product.end(), 0.0);
                nl_expr_hessvec(n, op, data, par, x.data(), seed.data(), lambda[p],
                                product.data(), counts.data(), pairs.data());
                seed[j] = 0.0;
                for (int i = j; i < ncols; i++)
                    if (product[i] != 0.0) ref[{i, j}] += product[i];
            }
        }
        for (const auto &[key, v] : ref) {
            const auto it = h.find(key);
            ASSERT_TRUE(it != h.end()) << "entry (" << key.first << ", " << key.second << ")";
            EXPECT_NEAR(it->second, v, 1e-12 * (1 + std::fabs(v)));
        }
        for (const auto &[key, v] : h) {
            if (!ref.count(key)) {
                EXPECT_NEAR(v, 0.0, 1e-12);
            }
        }
    }
    for (NLFuncConstr *&f : items) nlfunc_free(env, &f);
    items.clear();
    add_expr("exp +3 x0 x1 x2", 5, 4);
    add_expr("+4 sq x0 sq x1 sq x2 sq x3", 5, 4);
    ASSERT_NO_FATAL_FAILURE(build(5));
    EXPECT_EQ(ev->expr_colors[0], 3);
    EXPECT_EQ(ev->expr_colors[1], 1);
}

}  // namespace
