// Generated smooth models solved by the nonlinear barrier: convex QPs
// against our QP barrier (Method 2), separable convex models against their
// optimum in closed form, non-convex models that must end locally optimal
// at a point the barrier's own point check accepts, and the determinism of
// repeated runs and of runs with one evaluator thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/nl_eval.h"
#include "nlbar_model_fixture.h"
#include "nonlinear/nlbar_point.h"
#include "nonlinear/nlbar_problem.h"
#include "nonlinear/nlbar_records.h"
#include "nonlinear/nlbar_residuals.h"
#include "sanitizer_build.h"
#include "test_env.h"

namespace {

constexpr double kInf = KSM_INFINITY;

double rel_diff(double a, double b) {
    return std::fabs(a - b) / std::max({1.0, std::fabs(a), std::fabs(b)});
}

// An expression tree y = f(x) in prefix order, as KSMaddgenconstrNL takes it.
struct Expr {
    std::vector<int> op, parent;
    std::vector<double> data;
    int node(int opcode, int up) { return push(opcode, -1.0, up); }
    void constant(double v, int up) { push(NL_OP_CONSTANT, v, up); }
    void var(int j, int up) { push(NL_OP_VARIABLE, double(j), up); }
    // coef * x_j under up.
    void term(double coef, int j, int up) {
        const int m = node(NL_OP_MULTIPLY, up);
        constant(coef, m);
        var(j, m);
    }
    int push(int opcode, double v, int up) {
        op.push_back(opcode);
        data.push_back(v);
        parent.push_back(up);
        return int(op.size()) - 1;
    }
};

// A generated model: the columns and the pieces of the original model, kept
// so that the returned point can be checked against them.
struct Generated {
    int n = 0;
    std::vector<double> lb, ub, obj, start;  // start empty: no PStart
    struct Row {
        std::vector<int> ind;
        std::vector<double> val;
        char sense;
        double rhs;
    };
    std::vector<Row> rows;
    struct Quad {
        int i, j;
        double v;
    };
    std::vector<Quad> quad;  // objective terms v x_i x_j
    struct Func {
        int res;
        Expr f;
    };
    std::vector<Func> funcs;  // res = f(x)
    Expr nlobj;               // a nonlinear objective term (none when empty)
    struct NLRow {
        Expr f;
        char sense;
        double rhs;
    };
    std::vector<NLRow> nlrows;  // f(x) sense rhs

    int add_col(double l, double u, double c) {
        lb.push_back(l);
        ub.push_back(u);
        obj.push_back(c);
        return n++;
    }

    // General constraints are solved locally on the path of discrete
    // models only: with them, KEST_PAR_CONTOPT is 0.
    void load(KSMenv *env, KSMmodel **model) const {
        ASSERT_EQ(KSMnewmodel(env, model, "random", n, obj.data(), lb.data(), ub.data(), nullptr,
                              nullptr),
                  0);
        for (const Row &r : rows) {
            ASSERT_EQ(KSMaddconstr(*model, int(r.ind.size()), r.ind.data(), r.val.data(), r.sense,
                                   r.rhs, nullptr),
                      0);
        }
        for (const Quad &q : quad) {
            ASSERT_EQ(KSMaddqpterms(*model, 1, &q.i, &q.j, &q.v), 0);
        }
        for (const Func &f : funcs) {
            ASSERT_EQ(KSMaddgenconstrNL(*model, nullptr, f.res, int(f.f.op.size()), f.f.op.data(),
                                        f.f.data.data(), f.f.parent.data()),
                      0);
        }
        for (const NLRow &r : nlrows) {
            ASSERT_EQ(KSMaddnlconstr(*model, int(r.f.op.size()), r.f.op.data(), r.f.data.data(),
                                     r.f.parent.data(), r.sense, r.rhs, nullptr),
                      0);
        }
        if (!nlobj.op.empty()) {
            ASSERT_EQ(KSMsetnlobj(*model, int(nlobj.op.size()), nlobj.op.data(),
                                  nlobj.data.data(), nlobj.parent.data()),
                      0);
        }
        if (!funcs.empty()) {
            ASSERT_EQ(KSMsetintparam(KSMgetenv(*model), "KEST_PAR_CONTOPT", 0), 0);
        }
        ASSERT_EQ(KSMupdatemodel(*model), 0);
        if (!start.empty()) {
            ASSERT_EQ(KSMsetdblattrarray(*model, "PStart", 0, n, start.data()), 0);
        }
    }

    double objective(Env *env, const std::vector<double> &x) const {
        double v = 0.0, t = 0.0;
        for (int j = 0; j < n; j++) v += obj[size_t(j)] * x[size_t(j)];
        for (const Quad &q : quad) v += q.v * x[size_t(q.i)] * x[size_t(q.j)];
        if (!nlobj.op.empty()) {
            EXPECT_EQ(nl_expr_eval(env, int32_t(nlobj.op.size()), nlobj.op.data(),
                                   nlobj.data.data(), nlobj.parent.data(), x.data(), &t, nullptr),
                      0);
        }
        return v + t;
    }

    // The largest violation of the bounds, rows and function constraints at x.
    double violation(Env *env, const std::vector<double> &x) const {
        double viol = 0.0;
        for (int j = 0; j < n; j++)
            viol = std::max({viol, lb[size_t(j)] - x[size_t(j)], x[size_t(j)] - ub[size_t(j)]});
        for (const Row &r : rows) {
            double a = 0.0;
            for (size_t k = 0; k < r.ind.size(); k++) a += r.val[k] * x[size_t(r.ind[k])];
            if (r.sense != '>') viol = std::max(viol, a - r.rhs);
            if (r.sense != '<') viol = std::max(viol, r.rhs - a);
        }
        for (const Func &f : funcs) {
            double v = 0.0;
            EXPECT_EQ(nl_expr_eval(env, int32_t(f.f.op.size()), f.f.op.data(), f.f.data.data(),
                                   f.f.parent.data(), x.data(), &v, nullptr),
                      0);
            viol = std::max(viol, std::fabs(v - x[size_t(f.res)]));
        }
        for (const NLRow &r : nlrows) {
            double v = 0.0;
            EXPECT_EQ(nl_expr_eval(env, int32_t(r.f.op.size()), r.f.op.data(), r.f.data.data(),
                                   r.f.parent.data(), x.data(), &v, nullptr),
                      0);
            if (r.sense != '>') viol = std::max(viol, v - r.rhs);
            if (r.sense != '<') viol = std::max(viol, r.rhs - v);
        }
        return viol;
    }
};

struct Result {
    int rc = -1, status = -1, iters = -1, convex = -1;
    double obj = 0.0, work = 0.0;
    std::vector<double> x;
};

// Optimizes and reads the result; rc is KSMoptimize's code.
Result solve(KSMmodel *model, int n) {
    Result r;
    r.rc = KSMoptimize(model);
    if (r.rc != 0) return r;
    EXPECT_EQ(KSMgetintattr(model, "Status", &r.status), 0);
    EXPECT_EQ(KSMgetintattr(model, "NLBarIterCount", &r.iters), 0);
    EXPECT_EQ(KSMgetdblattr(model, "Work", &r.work), 0);
    KSMgetintattr(model, "IsConvex", &r.convex);
    r.x.assign(size_t(n), 0.0);
    if (KSMgetdblattr(model, "ObjVal", &r.obj) == 0) {
        EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, n, r.x.data()), 0);
    }
    return r;
}

#define SOLVE(result, model, n)                                               \
    do {                                                                      \
        result = solve(model, n);                                             \
        ASSERT_EQ(result.rc, 0) << KSMgeterrormsg(KSMgetenv(model));          \
    } while (0)

// The barrier's point check (primal vector only) at the model point x:
// the reduced problem of the solved model, x in its signs, the inequality
// slacks from the row values there.  Returns the number of invalid entries.
int32_t barrier_point_check(nlbar_fix::BarModel &t, const std::vector<double> &x) {
    t.plan = false;
    t.finish();
    Env *e = t.model->env;
    NLBarInput *in = t.input();
    EXPECT_NE(in, nullptr);
    if (in == nullptr) return -1;
    NLBarProblem *p = nullptr;
    NLBarEval *ev = nullptr;
    int32_t bad = -1;
    if (nlbar_problem_create(e, in->num_vars, in->num_rows, in->num_defined, in->num_levels,
                             in->jac_nnz, in->hess_nnz, &p) == 0 &&
        nlbar_eval_create(e, in->num_vars, in->num_rows, in->jac_nnz, in->hess_nnz, &ev) == 0 &&
        nlbar_problem_build(t.model, t.sd, in, p, ev, nullptr) == 0) {
        NLBarLayout l{};
        nlbar_layout_init(p, &l);
        std::vector<double> primal(size_t(l.primal_len), 0.0);
        double *xb = primal.data() + l.x_off;
        for (int32_t k = 0; k < p->n; k++) {
            const int32_t col = p->var_col[k];
            xb[k] = x[size_t(col)] * p->col_sign[col];
        }
        nlbar_eval_point(t.model, t.sd, p, xb, ev, nullptr);
        for (int32_t i = p->m_eq; i < p->m; i++)
            primal[size_t(l.s_off + i)] = p->rhs[i] - ev->c[i];
        bad = nlbar_check_point(p, &l, 0, 0.0, primal.data(), nullptr, nullptr, nullptr);
    }
    nlbar_eval_free(e, &ev);
    nlbar_problem_free(e, &p);
    return bad;
}

// ---- Convex QPs against the QP barrier ----

// min 0.5 x'(B'B + 0.05 I)x + c'x over box, lower-bounded and free columns
// with '=', '<' and '>' rows through a point inside the bounds.
Generated random_qp(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Generated g;
    const int n = 6 + 4 * int(seed);
    std::vector<double> xhat;
    for (int j = 0; j < n; j++) {
        switch (j % 3) {
        case 0: g.add_col(-1.0, 1.0, u(rng)); xhat.push_back(0.8 * u(rng)); break;
        case 1: g.add_col(0.0, kInf, u(rng)); xhat.push_back(0.55 + 0.45 * u(rng)); break;
        default: g.add_col(-kInf, kInf, u(rng)); xhat.push_back(u(rng)); break;
        }
    }
    std::vector<double> Q(size_t(n * n), 0.0);
    for (int k = 0; k < n; k++) {
        int cols[3];
        double vals[3];
        for (int q = 0; q < 3; q++) {
            cols[q] = int(rng() % unsigned(n));
            vals[q] = u(rng);
        }
        for (int a = 0; a < 3; a++)
            for (int b = 0; b < 3; b++) Q[size_t(cols[a] * n + cols[b])] += vals[a] * vals[b];
    }
    for (int j = 0; j < n; j++) Q[size_t(j * n + j)] += 0.05;
    for (int i = 0; i < n; i++)
        for (int j = i; j < n; j++) {
            const double v = Q[size_t(i * n + j)];
            if (v != 0.0) g.quad.push_back({i, j, i == j ? 0.5 * v : v});
        }
    const int m = std::max(2, n / 3);
    for (int r = 0; r < m; r++) {
        Generated::Row row;
        double a = 0.0;
        for (int q = 0; q < 3; q++) {
            int c;
            do c = int(rng() % unsigned(n));
            while (std::find(row.ind.begin(), row.ind.end(), c) != row.ind.end());
            row.ind.push_back(c);
            row.val.push_back(u(rng));
            a += row.val.back() * xhat[size_t(c)];
        }
        row.sense = "=<>"[r % 3];
        row.rhs = a + (row.sense == '<' ? 0.25 : row.sense == '>' ? -0.25 : 0.0) * (1.0 + u(rng));
        g.rows.push_back(row);
    }
    return g;
}

// Method 7 against Method 2 on the same QP: Status 2 and IsConvex 1, the
// same objective, and a point feasible in the original model whose
// objective is the reported one.
TEST(NlbarRandomQp, MatchesQpBarrier) {
    for (unsigned seed = 1; seed <= 4; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Generated g = random_qp(seed);
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        KSMmodel *ref = nullptr, *model = nullptr;
        ASSERT_NO_FATAL_FAILURE(g.load(env, &ref));
        ASSERT_NO_FATAL_FAILURE(g.load(env, &model));
        ASSERT_EQ(KSMsetintparam(KSMgetenv(ref), "Method", 2), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", 7), 0);
        const Result qp = solve(ref, g.n);
        ASSERT_EQ(qp.rc, 0);
        ASSERT_EQ(qp.status, KSM_OPTIMAL);
        Result r;
        SOLVE(r, model, g.n);
        EXPECT_EQ(r.status, KSM_OPTIMAL);
        EXPECT_EQ(r.convex, 1);
        EXPECT_GE(r.iters, 1);
        EXPECT_LE(rel_diff(r.obj, qp.obj), 1e-6) << r.obj << " against " << qp.obj;
        Env *e = KSMgetenv(model);
        EXPECT_LE(g.violation(e, r.x), 1e-6);
        EXPECT_LE(rel_diff(g.objective(e, r.x), r.obj), 1e-6);
        KSMfreemodel(ref);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}

// ---- Separable convex models in closed form ----

struct Separable {
    Generated g;
    double optimum = 0.0;
    std::vector<double> x;  // the optimal x_j (columns 0 .. k-1)
};

// min sum w_j exp(a_j x_j) subject to sum x_j = r, x free: at the optimum
// w_j a_j exp(a_j x_j) = e^L for all j, so x_j = (L - log(w_j a_j)) / a_j,
// L = (r + sum log(w_j a_j) / a_j) / sum 1 / a_j, and the objective is
// e^L sum 1 / a_j.  With box = true instead: min sum w_j exp(a_j x_j) -
// b_j x_j over [-1, 1], x_j = clip(log(b_j / (w_j a_j)) / a_j).  The
// exponentials are resultants t_j = w_j exp(a_j x_j) with cost 1, or with
// store = true one nonlinear objective term.
Separable random_separable(unsigned seed, bool box, bool store) {
    std::mt19937 rng(seed + 100);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Separable s;
    Generated &g = s.g;
    const int k = 4 + int(seed);
    std::vector<double> w(static_cast<size_t>(k)), a(w), b(w);
    for (int j = 0; j < k; j++) {
        w[size_t(j)] = 0.5 + u(rng);
        a[size_t(j)] = 0.5 + u(rng);
        // b_j puts the free minimiser at z in [-1.6, 1.6]: some clipped.
        b[size_t(j)] = w[size_t(j)] * a[size_t(j)] * std::exp(a[size_t(j)] * (3.2 * u(rng) - 1.6));
        if (box) g.add_col(-1.0, 1.0, -b[size_t(j)]);
        else g.add_col(-kInf, kInf, 0.0);
    }
    const int root = store ? g.nlobj.node(NL_OP_PLUS, -1) : -1;
    for (int j = 0; j < k; j++) {
        Generated::Func f;
        Expr &e = store ? g.nlobj : f.f;
        const int m = e.node(NL_OP_MULTIPLY, root);
        e.constant(w[size_t(j)], m);
        e.term(a[size_t(j)], j, e.node(NL_OP_EXP, m));
        if (store) continue;
        f.res = g.add_col(-kInf, kInf, 1.0);
        g.funcs.push_back(f);
    }
    s.x.resize(size_t(k));
    if (box) {
        for (int j = 0; j < k; j++) {
            const double z = std::log(b[size_t(j)] / (w[size_t(j)] * a[size_t(j)])) / a[size_t(j)];
            const double xj = std::clamp(z, -1.0, 1.0);
            s.x[size_t(j)] = xj;
            s.optimum += w[size_t(j)] * std::exp(a[size_t(j)] * xj) - b[size_t(j)] * xj;
        }
    } else {
        const double r = 2.0 * u(rng) - 1.0;
        double num = r, inv = 0.0;
        Generated::Row row;
        for (int j = 0; j < k; j++) {
            num += std::log(w[size_t(j)] * a[size_t(j)]) / a[size_t(j)];
            inv += 1.0 / a[size_t(j)];
            row.ind.push_back(j);
            row.val.push_back(1.0);
        }
        row.sense = '=';
        row.rhs = r;
        g.rows.push_back(row);
        const double L = num / inv;
        for (int j = 0; j < k; j++)
            s.x[size_t(j)] = (L - std::log(w[size_t(j)] * a[size_t(j)])) / a[size_t(j)];
        s.optimum = std::exp(L) * inv;
    }
    return s;
}

// The local solve of a smooth convex model reaches the optimum in closed
// form.  Convexity of a nonlinear model is not proven, so the status is 18
// with IsConvex 0, or 2 with IsConvex 1 once it is.
TEST(NlbarRandomSeparable, ClosedFormOptimum) {
    for (const bool store : {false, true})
        for (const bool box : {false, true})
            for (unsigned seed = 1; seed <= 3; seed++) {
            SCOPED_TRACE(std::string(store ? "objective term" : "resultants") +
                         (box ? ", box" : ", equality row") + ", seed " + std::to_string(seed));
            const Separable s = random_separable(seed, box, store);
            KSMenv *env = nullptr;
            ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
            KSMmodel *model = nullptr;
            ASSERT_NO_FATAL_FAILURE(s.g.load(env, &model));
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "OptimalityTarget", 1), 0);
            Result r;
            SOLVE(r, model, s.g.n);
            EXPECT_TRUE(r.status == KSM_LOCALLY_OPTIMAL || r.status == KSM_OPTIMAL) << r.status;
            EXPECT_EQ(r.convex, r.status == KSM_OPTIMAL ? 1 : 0);
            EXPECT_GE(r.iters, 1);
            EXPECT_LE(rel_diff(r.obj, s.optimum), 1e-6) << r.obj << " against " << s.optimum;
            for (size_t j = 0; j < s.x.size(); j++) EXPECT_NEAR(r.x[j], s.x[j], 1e-5) << j;
            Env *e = KSMgetenv(model);
            EXPECT_LE(s.g.violation(e, r.x), 1e-6);
            EXPECT_LE(rel_diff(s.g.objective(e, r.x), r.obj), 1e-6);
            KSMfreemodel(model);
            KSMfreeenv(env);
        }
}

// ---- Non-convex models ----

// min sum_j sin(w_j x_j) + 0.1 (x_j - c_j)^2 over [-4, 4], with the terms as
// resultants of cost 1 (columns k .. 2k-1), and rows x_j + x_{j+1} <= 3 on
// every other pair when coupled.
Generated random_sines(unsigned seed, int k, bool coupled, std::vector<double> *w,
                       std::vector<double> *c) {
    std::mt19937 rng(seed + 200);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Generated g;
    w->resize(size_t(k));
    c->resize(size_t(k));
    for (int j = 0; j < k; j++) {
        g.add_col(-4.0, 4.0, 0.0);
        (*w)[size_t(j)] = 1.5 + 1.5 * u(rng);
        (*c)[size_t(j)] = 4.0 * u(rng) - 2.0;
    }
    for (int j = 0; j < k; j++) {
        Generated::Func f;
        f.res = g.add_col(-kInf, kInf, 1.0);
        const int plus = f.f.node(NL_OP_PLUS, -1);
        f.f.term((*w)[size_t(j)], j, f.f.node(NL_OP_SIN, plus));
        const int m = f.f.node(NL_OP_MULTIPLY, plus);
        f.f.constant(0.1, m);
        const int diff = f.f.node(NL_OP_MINUS, f.f.node(NL_OP_SQUARE, m));
        f.f.var(j, diff);
        f.f.constant((*c)[size_t(j)], diff);
        g.funcs.push_back(f);
    }
    if (coupled)
        for (int j = 0; j + 1 < k; j += 2) g.rows.push_back({{j, j + 1}, {1.0, 1.0}, '<', 3.0});
    return g;
}

// Locally optimal sines: status 18 with IsConvex 0, each coordinate
// stationary or held at a bound by its derivative's sign, and the point
// valid for the barrier's point check.
TEST(NlbarRandomNonconvex, SinesEndLocallyOptimal) {
    for (unsigned seed = 1; seed <= 3; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::vector<double> w, c;
        const int k = 5 + int(seed);
        const Generated g = random_sines(seed, k, false, &w, &c);
        nlbar_fix::BarModel t;
        ASSERT_NE(t.env, nullptr);
        ASSERT_NO_FATAL_FAILURE(g.load(t.env, &t.model));
        ASSERT_EQ(KSMsetintparam(KSMgetenv(t.model), "OptimalityTarget", 1), 0);
        Result r;
        SOLVE(r, t.model, g.n);
        EXPECT_EQ(r.status, KSM_LOCALLY_OPTIMAL);
        EXPECT_EQ(r.convex, 0);
        EXPECT_LE(g.violation(t.model->env, r.x), 1e-6);
        EXPECT_LE(rel_diff(g.objective(t.model->env, r.x), r.obj), 1e-6);
        for (int j = 0; j < k; j++) {
            const double x = r.x[size_t(j)], wj = w[size_t(j)];
            const double d = wj * std::cos(wj * x) + 0.2 * (x - c[size_t(j)]);
            if (x > -4.0 + 1e-4 && x < 4.0 - 1e-4) EXPECT_NEAR(d, 0.0, 1e-5) << "x" << j << " " << x;
            else if (x <= -4.0 + 1e-4) EXPECT_GE(d, -1e-5) << "x" << j << " at its lower bound";
            else EXPECT_LE(d, 1e-5) << "x" << j << " at its upper bound";
        }
        EXPECT_EQ(barrier_point_check(t, r.x), 0);
    }
}

// min sum -x_i - b_i y_i with x_i y_i <= 1 on [-10, 10]^2, started at
// (5, 0.1), the products as resultants bounded above by 1 or as nonlinear
// rows.  Presolve makes both bilinear rows of a non-convex QCP.
Generated random_products(unsigned seed, bool store, std::vector<double> *b) {
    std::mt19937 rng(seed + 300);
    std::uniform_real_distribution<double> u(0.5, 2.0);
    const int k = 2 + int(seed);
    Generated g;
    b->assign(size_t(k), 0.0);
    for (int i = 0; i < k; i++) {
        (*b)[size_t(i)] = u(rng);
        g.add_col(-10.0, 10.0, -1.0);
        g.add_col(-10.0, 10.0, -(*b)[size_t(i)]);
        g.start.push_back(5.0);
        g.start.push_back(0.1);
    }
    for (int i = 0; i < k; i++) {
        Expr e;
        const int m = e.node(NL_OP_MULTIPLY, -1);
        e.var(2 * i, m);
        e.var(2 * i + 1, m);
        if (store) {
            g.nlrows.push_back({e, '<', 1.0});
            continue;
        }
        g.funcs.push_back({g.add_col(-kInf, 1.0, 0.0), e});
        g.start.push_back(0.5);
    }
    return g;
}

// The local optima of the products are the corners (10, 0.1) and
// (0.1, 10) of each pair, never a point with a product above 1; which
// corner is better depends on b_i (seed 1 has b_3 > 1), and the start
// leads to the first.  Such a point is not proven global: status 18 with
// IsConvex 0, also after presolve has made the products bilinear rows.
TEST(NlbarRandomNonconvex, ProductsEndAtLocalCorners) {
    for (const bool store : {false, true})
        for (unsigned seed = 1; seed <= 3; seed++) {
            SCOPED_TRACE(std::string(store ? "nonlinear rows" : "resultants") + ", seed " +
                         std::to_string(seed));
            std::vector<double> b;
            const Generated g = random_products(seed, store, &b);
            KSMenv *env = nullptr;
            ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
            KSMmodel *model = nullptr;
            ASSERT_NO_FATAL_FAILURE(g.load(env, &model));
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "OptimalityTarget", 1), 0);
            Result r;
            SOLVE(r, model, g.n);
            EXPECT_EQ(r.status, KSM_LOCALLY_OPTIMAL);
            EXPECT_EQ(r.convex, 0);
            EXPECT_LE(g.violation(model->env, r.x), 1e-6);
            double expected = 0.0;
            for (size_t i = 0; i < b.size(); i++) {
                const double x = r.x[2 * i], y = r.x[2 * i + 1];
                const bool first = std::fabs(x - 10.0) < 1e-5 && std::fabs(y - 0.1) < 1e-5;
                const bool second = std::fabs(x - 0.1) < 1e-5 && std::fabs(y - 10.0) < 1e-5;
                EXPECT_TRUE(first || second) << "pair " << i << " at (" << x << ", " << y << ")";
                expected += first ? -10.0 - 0.1 * b[i] : -0.1 - 10.0 * b[i];
            }
            EXPECT_LE(rel_diff(r.obj, expected), 1e-6) << r.obj << " against " << expected;
            KSMfreemodel(model);
            KSMfreeenv(env);
        }
}

// ---- Determinism ----

// A coupled sines model large enough for the evaluator to split its
// Hessian over several threads: two runs at the default settings and one
// with KEST_PAR_NLBARMAXADTHREADS 1 give the same point bit for bit, the
// same iterations and the same work.
TEST(NlbarRandomDeterminism, RepeatsAndOneEvaluatorThread) {
    const int k = SANITIZER_BUILD ? 300 : 1500;
    std::vector<double> w, c;
    const Generated g = random_sines(7, k, true, &w, &c);
    std::vector<Result> runs;
    for (int run = 0; run < 3; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        KSMmodel *model = nullptr;
        ASSERT_NO_FATAL_FAILURE(g.load(env, &model));
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "OptimalityTarget", 1), 0);
        if (run == 2) {
            ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_NLBARMAXADTHREADS", 1), 0);
        }
        Result r;
        SOLVE(r, model, g.n);
        EXPECT_EQ(r.status, KSM_LOCALLY_OPTIMAL);
        EXPECT_LE(g.violation(model->env, r.x), 1e-6);
        runs.push_back(r);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    for (size_t run = 1; run < runs.size(); run++) {
        SCOPED_TRACE("run " + std::to_string(run) + " against run 0");
        EXPECT_EQ(runs[run].status, runs[0].status);
        EXPECT_EQ(runs[run].iters, runs[0].iters);
        EXPECT_EQ(runs[run].work, runs[0].work);
        EXPECT_EQ(runs[run].obj, runs[0].obj);
        ASSERT_EQ(runs[run].x.size(), runs[0].x.size());
        EXPECT_EQ(std::memcmp(runs[run].x.data(), runs[0].x.data(),
                              sizeof(double) * runs[0].x.size()),
                  0);
    }
}

}  // namespace
