// Continuous convex models with quadratic constraints solved through
// presolve against the same models solved without it.  Small fixtures:
// products with a fixed factor, which presolve turns into linear terms,
// and a rotated cone over columns that an earlier convex row's cone takes
// as members.  Generated models: convex quadratic rows in both senses,
// second-order and rotated cones written as quadratic rows, linear rows,
// a linear or convex objective in both senses, columns fixed by equal
// bounds, at bounds 0, free and with negative lower bounds, each built
// around a point that satisfies every row, so that it has an optimum.
// Every solve through presolve (Presolve -1, 1 and 2, Method default and
// barrier) must reach the optimum of the solve without presolve to the
// barrier's accuracy, and every X must satisfy the rows, quadratic rows
// and bounds of the model as given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "test_env.h"

namespace {

constexpr double INF = KSM_INFINITY;

struct LinRow {
    std::vector<int> ind;
    std::vector<double> val;
    char sense;
    double rhs;
};

// sum lv x[li] + sum qv x[qi] x[qj] (sense) rhs.
struct QuadRow {
    std::vector<int> li;
    std::vector<double> lv;
    std::vector<int> qi, qj;
    std::vector<double> qv;
    char sense;
    double rhs;
};

struct Qcp {
    std::string label;
    int sense = 1;  // ModelSense
    std::vector<double> obj, lb, ub;
    std::vector<int> oqi, oqj;  // objective terms as given to KSMaddqpterms
    std::vector<double> oqv;
    std::vector<LinRow> rows;
    std::vector<QuadRow> qrows;
};

double quad_row_activity(const QuadRow &q, const std::vector<double> &x) {
    double a = 0.0;
    for (size_t k = 0; k < q.li.size(); k++) a += q.lv[k] * x[size_t(q.li[k])];
    for (size_t k = 0; k < q.qv.size(); k++) a += q.qv[k] * x[size_t(q.qi[k])] * x[size_t(q.qj[k])];
    return a;
}

double objective_at(const Qcp &m, const std::vector<double> &x) {
    double v = 0.0;
    for (size_t j = 0; j < x.size(); j++) v += m.obj[j] * x[j];
    for (size_t k = 0; k < m.oqv.size(); k++)
        v += m.oqv[k] * x[size_t(m.oqi[k])] * x[size_t(m.oqj[k])];
    return v;
}

// The largest violation at x of a bound or a row, that of a row relative
// to max(1, |rhs|).
double violation(const Qcp &m, const std::vector<double> &x) {
    double worst = 0.0;
    for (size_t j = 0; j < x.size(); j++) {
        worst = std::max({worst, m.lb[j] - x[j], x[j] - m.ub[j]});
    }
    auto side = [&](double a, char sense, double rhs) {
        const double scale = std::max(1.0, std::fabs(rhs));
        if (sense != '>') worst = std::max(worst, (a - rhs) / scale);
        if (sense != '<') worst = std::max(worst, (rhs - a) / scale);
    };
    for (const LinRow &r : m.rows) {
        double a = 0.0;
        for (size_t k = 0; k < r.ind.size(); k++) a += r.val[k] * x[size_t(r.ind[k])];
        side(a, r.sense, r.rhs);
    }
    for (const QuadRow &q : m.qrows) side(quad_row_activity(q, x), q.sense, q.rhs);
    return worst;
}

int load(KSMenv *env, const Qcp &m, KSMmodel **out) {
    const int n = int(m.obj.size());
    int rc = KSMnewmodel(env, out, "qcp", n, m.obj.data(), m.lb.data(), m.ub.data(), nullptr,
                         nullptr);
    if (rc == 0) rc = KSMsetintattr(*out, "ModelSense", m.sense);
    for (const LinRow &r : m.rows) {
        if (rc != 0) break;
        rc = KSMaddconstr(*out, int(r.ind.size()), r.ind.data(), r.val.data(), r.sense, r.rhs,
                          nullptr);
    }
    for (const QuadRow &q : m.qrows) {
        if (rc != 0) break;
        rc = KSMaddqconstr(*out, int(q.li.size()), q.li.data(), q.lv.data(), int(q.qv.size()),
                           q.qi.data(), q.qj.data(), q.qv.data(), q.sense, q.rhs, nullptr);
    }
    if (rc == 0 && !m.oqv.empty())
        rc = KSMaddqpterms(*out, int(m.oqv.size()), m.oqi.data(), m.oqj.data(), m.oqv.data());
    if (rc == 0) rc = KSMupdatemodel(*out);
    return rc;
}

struct Answer {
    int status = 0;
    double obj = 0.0;
    std::vector<double> x;
};

// KSMoptimize of m with the given Presolve and Method on one thread, the
// barrier to a tight convergence tolerance.
void solve(KSMenv *env, const Qcp &m, int presolve, int method, Answer *out) {
    KSMmodel *model = nullptr;
    ASSERT_EQ(load(env, m, &model), 0) << KSMgeterrormsg(env);
    KSMenv *menv = KSMgetenv(model);
    EXPECT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
    EXPECT_EQ(KSMsetintparam(menv, "Method", method), 0);
    EXPECT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
    EXPECT_EQ(KSMsetdblparam(menv, "BarQCPConvTol", 1e-8), 0);
    EXPECT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(menv);
    EXPECT_EQ(KSMgetintattr(model, "Status", &out->status), 0);
    out->x.assign(m.obj.size(), 0.0);
    if (out->status == KSM_OPTIMAL) {
        EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &out->obj), 0);
        EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, int(m.obj.size()), out->x.data()), 0);
    }
    KSMfreemodel(model);
}

// The barrier's accuracy on these models, relative to max(1, |optimum|).
constexpr double OBJ_TOL = 1e-6;
constexpr double FEAS_TOL = 1e-6;

// An optimal answer with the objective value opt whose X is feasible in m
// and gives ObjVal.
void expect_optimum(const Qcp &m, const Answer &a, double opt, const std::string &label) {
    ASSERT_EQ(a.status, KSM_OPTIMAL) << label;
    const double tol = OBJ_TOL * std::max(1.0, std::fabs(opt));
    EXPECT_NEAR(a.obj, opt, tol) << label;
    EXPECT_NEAR(objective_at(m, a.x), a.obj, tol) << label;
    EXPECT_LE(violation(m, a.x), FEAS_TOL) << label;
}

// The settings that go through presolve.
struct Setting {
    int presolve, method;
};
constexpr Setting THROUGH_PRESOLVE[] = {{-1, -1}, {1, -1}, {2, -1}, {-1, 2}, {1, 2}, {2, 2}};

std::string setting_label(const std::string &model, const Setting &s) {
    return model + " Presolve " + std::to_string(s.presolve) + " Method " +
           std::to_string(s.method);
}

// A generated model: n columns of mixed kinds, each with a value at the
// point x0 the rows are built around.
struct Generator {
    explicit Generator(uint32_t seed) : rng(seed) {}

    std::mt19937 rng;
    std::uniform_real_distribution<double> unit{-1.0, 1.0};
    Qcp m;
    std::vector<double> x0;

    int pick(int k) { return int(rng() % unsigned(k)); }
    // A value of [-scale, scale] on a grid of quarters.
    double quarter(double scale) { return std::round(4.0 * scale * unit(rng)) / 4.0; }
    int cols() const { return int(m.obj.size()); }
    // Some of the columns other than those of skip (at least one when there
    // is one to take).
    std::vector<int> some_cols(const std::vector<int> &skip) {
        std::vector<int> chosen, others;
        for (int j = 0; j < cols(); j++) {
            if (std::find(skip.begin(), skip.end(), j) != skip.end()) continue;
            others.push_back(j);
            if (pick(2) != 0) chosen.push_back(j);
        }
        if (chosen.empty() && !others.empty())
            chosen.push_back(others[size_t(pick(int(others.size())))]);
        return chosen;
    }
};

// Column j: a box around 0, [0, u], fixed at a quarter in [-2, 2], fixed at
// 0, [0, infinity), free, or a box [l, 0] or [l, 3] with l < 0.
void add_column(Generator *g) {
    double lb = 0.0, ub = 0.0, x = 0.0;
    switch (g->pick(7)) {
    case 0:
        lb = -1.0 - g->pick(4);
        ub = 1.0 + g->pick(4);
        x = 0.15 * (lb + ub);
        break;
    case 1:
        ub = 1.0 + g->pick(4);
        x = ub / 3.0;
        break;
    case 2:
        lb = ub = x = g->quarter(2.0);
        break;
    case 3:
        break;
    case 4:
        ub = INF;
        x = 0.5;
        break;
    case 5:
        lb = -INF;
        ub = INF;
        x = g->quarter(1.0);
        break;
    default:
        lb = -2.0 - g->pick(3);
        ub = g->pick(2) != 0 ? 0.0 : 3.0;
        x = lb / 3.0;
        break;
    }
    g->m.lb.push_back(lb);
    g->m.ub.push_back(ub);
    g->m.obj.push_back(g->quarter(2.0));
    g->x0.push_back(x);
}

// sum_a sum_b (B'B)_ab x_a x_b over cols, B two rows of quarters, plus
// 1/2 x_a^2 on some: positive semidefinite; sign -1 the negated form.
void add_psd_terms(Generator *g, const std::vector<int> &cols, double sign, std::vector<int> *qi,
                   std::vector<int> *qj, std::vector<double> *qv) {
    const size_t k = cols.size();
    std::vector<double> B(2 * k);
    for (double &b : B) b = g->quarter(1.0);
    for (size_t a = 0; a < k; a++) {
        for (size_t b = a; b < k; b++) {
            double v = B[a] * B[b] + B[k + a] * B[k + b];
            if (a == b && g->pick(2) != 0) v += 0.5;
            if (v == 0.0) continue;
            qi->push_back(cols[a]);
            qj->push_back(cols[b]);
            qv->push_back(sign * (a == b ? v : 2.0 * v));
        }
    }
}

// A convex quadratic row over some columns with some linear terms, slack
// at x0; one in four written as the negated greater-or-equal row.
void add_convex_row(Generator *g) {
    QuadRow q{{}, {}, {}, {}, {}, '<', 0.0};
    add_psd_terms(g, g->some_cols({}), 1.0, &q.qi, &q.qj, &q.qv);
    if (q.qv.empty()) return;
    for (int j = 0; j < g->cols(); j++) {
        if (g->pick(3) != 0) continue;
        q.li.push_back(j);
        q.lv.push_back(g->quarter(2.0));
    }
    q.rhs = quad_row_activity(q, g->x0) + 1.5 + g->unit(g->rng);
    if (g->pick(4) == 0) {
        for (double &v : q.lv) v = -v;
        for (double &v : q.qv) v = -v;
        q.rhs = -q.rhs;
        q.sense = '>';
    }
    g->m.qrows.push_back(q);
}

// Columns y and z of a rotated cone made nonnegative, with y z above need
// at x0: a column fixed at 0 is fixed at 1 instead, a free one moves.
void settle_rotated_pair(Generator *g, int y, int z, double need) {
    for (int c : {y, z}) {
        g->m.lb[c] = std::max(g->m.lb[c], 0.0);
        g->m.ub[c] = std::max(g->m.ub[c], g->m.lb[c]);
        if (g->m.ub[c] == 0.0) g->m.lb[c] = g->m.ub[c] = 1.0;
        g->x0[c] = std::clamp(g->x0[c], g->m.lb[c], g->m.ub[c]);
    }
    for (int c : {z, y}) {
        const int other = c == y ? z : y;
        if (g->m.lb[c] == g->m.ub[c]) continue;
        if (g->x0[other] <= 0.0) {
            // The other one moves off 0 first (it is not fixed: a fixed
            // one is at least 1).
            g->x0[other] = 1.0;
            g->m.ub[other] = std::max(g->m.ub[other], 2.0);
        }
        g->x0[c] = std::max(g->m.lb[c], need / g->x0[other] + 0.5);
        g->m.ub[c] = std::max(g->m.ub[c], g->x0[c] + 1.0);
        return;
    }
    // Both fixed.
    if (g->x0[y] * g->x0[z] < need) {
        g->m.lb[y] = g->m.ub[y] = g->x0[y] = std::ceil(need / g->x0[z]) + 1.0;
    }
}

// sum x_i^2 <= y z over some columns other than y, z and t.
void add_rotated_cone(Generator *g, int y, int z, int t) {
    QuadRow q{{}, {}, {}, {}, {}, '<', 0.0};
    double s = 0.0;
    for (int j : g->some_cols({y, z, t})) {
        q.qi.push_back(j);
        q.qj.push_back(j);
        q.qv.push_back(1.0);
        s += g->x0[j] * g->x0[j];
    }
    if (q.qv.empty()) return;
    settle_rotated_pair(g, y, z, s + 0.25);
    q.qi.push_back(y);
    q.qj.push_back(z);
    q.qv.push_back(-1.0);
    g->m.qrows.push_back(q);
}

// sum x_i^2 <= t^2 with t >= 0 over some columns other than t, t above
// the norm at x0 (a fixed t fixed higher when needed).
void add_cone(Generator *g, int t) {
    QuadRow q{{}, {}, {}, {}, {}, '<', 0.0};
    double s = 0.0;
    for (int j : g->some_cols({t})) {
        q.qi.push_back(j);
        q.qj.push_back(j);
        q.qv.push_back(1.0);
        s += g->x0[j] * g->x0[j];
    }
    if (q.qv.empty()) return;
    const double norm = std::sqrt(s);
    double &lb = g->m.lb[t], &ub = g->m.ub[t];
    if (lb == ub) {
        if (lb < norm + 0.25) lb = ub = std::ceil(norm + 0.25);
        g->x0[t] = lb;
    } else {
        lb = std::max(lb, 0.0);
        ub = std::max({ub, lb + 1.0, norm + 1.5});
        g->x0[t] = std::max(lb, norm + 0.5);
    }
    q.qi.push_back(t);
    q.qj.push_back(t);
    q.qv.push_back(-1.0);
    g->m.qrows.push_back(q);
}

// A linear row over some columns: an equality through x0 or an
// inequality slack there.
void add_linear_row(Generator *g) {
    LinRow r{{}, {}, '<', 0.0};
    double a = 0.0;
    for (int j : g->some_cols({})) {
        double v = g->quarter(2.0);
        if (v == 0.0) v = 1.0;
        r.ind.push_back(j);
        r.val.push_back(v);
        a += v * g->x0[j];
    }
    const int kind = g->pick(3);
    const double slack = 0.5 * (g->unit(g->rng) + 1.5);
    r.sense = kind == 0 ? '=' : kind == 1 ? '<' : '>';
    r.rhs = kind == 0 ? a : kind == 1 ? a + slack : a - slack;
    g->m.rows.push_back(r);
}

// A model of 3 to 8 columns: a row bounding every column's square, up to
// two more convex rows, perhaps a rotated cone and a second-order cone, up
// to three linear rows, and a linear objective with perhaps a convex
// (minimizing) or concave (maximizing) quadratic part.
Qcp generated_model(uint32_t seed) {
    Generator g(seed);
    g.m.label = "seed " + std::to_string(seed);
    const int n = 3 + g.pick(6);
    g.m.sense = g.pick(2) != 0 ? 1 : -1;
    for (int j = 0; j < n; j++) add_column(&g);
    const int convex_rows = g.pick(3);
    for (int r = 0; r < convex_rows; r++) add_convex_row(&g);
    const size_t convex_count = g.m.qrows.size();
    // Distinct cone columns: the rotated cone's pair first, whose values
    // the second-order cone may then take in.
    const int t = g.pick(n), y = (t + 1 + g.pick(n - 1)) % n;
    int z = (t + 1 + g.pick(n - 1)) % n;
    if (z == y) z = (y + 1) % n == t ? (y + 2) % n : (y + 1) % n;
    if (g.pick(2) != 0) add_rotated_cone(&g, y, z, t);
    if (g.pick(2) != 0) add_cone(&g, t);
    // The bound row last, at the final x0; the convex rows' right-hand
    // sides follow the columns the cones moved.
    QuadRow bound{{}, {}, {}, {}, {}, '<', 0.0};
    for (int j = 0; j < n; j++) {
        bound.qi.push_back(j);
        bound.qj.push_back(j);
        bound.qv.push_back(1.5 + 0.5 * g.unit(g.rng));
    }
    bound.rhs = quad_row_activity(bound, g.x0) + 2.5 + 1.5 * g.unit(g.rng);
    for (size_t r = 0; r < convex_count; r++) {
        QuadRow &q = g.m.qrows[r];
        const double a = quad_row_activity(q, g.x0);
        if (q.sense == '<') q.rhs = std::max(q.rhs, a + 0.5);
        if (q.sense == '>') q.rhs = std::min(q.rhs, a - 0.5);
    }
    g.m.qrows.push_back(bound);
    const int linear_rows = g.pick(4);
    for (int r = 0; r < linear_rows; r++) add_linear_row(&g);
    if (g.pick(2) != 0) add_psd_terms(&g, g.some_cols({}), g.m.sense, &g.m.oqi, &g.m.oqj, &g.m.oqv);
    EXPECT_LE(violation(g.m, g.x0), 1e-12) << g.m.label << " around an infeasible point";
    return g.m;
}

class QcpThroughPresolve : public QuietEnvTest {};

// Products with a fixed factor become linear terms of the other factor;
// the optimum is known in closed form.  Where the quadratic form is
// positive semidefinite over all columns, fixed ones included, the solve
// without presolve must reach it as well (otherwise it refuses the model
// as nonconvex).
TEST_F(QcpThroughPresolve, ProductsWithAFixedFactorKeepTheOptimum) {
    struct Case {
        Qcp model;
        bool psd;
        double optimum;
    };
    const Case cases[] = {
        // max x: x^2 + x y + y^2 <= 5 with y = 2, x in [-3, 3], that is
        // (x + 1)^2 <= 2: x = sqrt 2 - 1.
        {{"x^2 + x y + y^2, y = 2", -1, {1.0, 0.0}, {-3.0, 2.0}, {3.0, 2.0}, {}, {}, {}, {},
          {{{}, {}, {0, 0, 1}, {0, 1, 1}, {1.0, 1.0, 1.0}, '<', 5.0}}},
         true,
         std::sqrt(2.0) - 1.0},
        // max x: x^2 + x y <= 5 with y = 2: (x + 1)^2 <= 6.
        {{"x^2 + x y, y = 2", -1, {1.0, 0.0}, {-3.0, 2.0}, {3.0, 2.0}, {}, {}, {}, {},
          {{{}, {}, {0, 0}, {0, 1}, {1.0, 1.0}, '<', 5.0}}},
         false,
         std::sqrt(6.0) - 1.0},
        // The same with the product's sign and the fixed value turned.
        {{"x^2 - x y, y = -2", -1, {1.0, 0.0}, {-3.0, -2.0}, {3.0, -2.0}, {}, {}, {}, {},
          {{{}, {}, {0, 0}, {0, 1}, {1.0, -1.0}, '<', 5.0}}},
         false,
         std::sqrt(6.0) - 1.0},
        // The greater-or-equal form, the fixed column first in the product.
        {{">= form, y first", -1, {1.0, 0.0}, {-3.0, 2.0}, {3.0, 2.0}, {}, {}, {}, {},
          {{{}, {}, {0, 1}, {0, 0}, {-1.0, -1.0}, '>', -5.0}}},
         false,
         std::sqrt(6.0) - 1.0},
        // min -x - z: x^2 + 2 x y + z^2 <= 4 with y = 1, x, z in [-3, 3],
        // that is (x + 1)^2 + z^2 <= 5: x + 1 = z = sqrt(5/2).
        {{"two columns and a fixed factor", 1, {-1.0, 0.0, -1.0}, {-3.0, 1.0, -3.0},
          {3.0, 1.0, 3.0}, {}, {}, {}, {},
          {{{}, {}, {0, 0, 2}, {0, 1, 2}, {1.0, 2.0, 1.0}, '<', 4.0}}},
         false,
         1.0 - std::sqrt(10.0)},
    };
    for (const Case &c : cases) {
        if (c.psd) {
            Answer without;
            ASSERT_NO_FATAL_FAILURE(solve(env, c.model, 0, 2, &without));
            expect_optimum(c.model, without, c.optimum, c.model.label + " Presolve 0");
        }
        for (const Setting &s : THROUGH_PRESOLVE) {
            Answer a;
            ASSERT_NO_FATAL_FAILURE(solve(env, c.model, s.presolve, s.method, &a));
            expect_optimum(c.model, a, c.optimum, setting_label(c.model.label, s));
        }
    }
}

// max -x/4 - u + v/2 with -3u/4 + v <= -0.45, u^2/2 + 13 v^2/8 <= 9/8 and
// the rotated cone x^2 <= u v, u in [0, 3], v in [0, 1], x >= 0: the convex
// row's cone takes u and v as its members and drops or moves their lower
// bounds (the row implies u's, v's becomes a row), yet the rotated cone's
// head must still be (u + v) / 2 and not its negative.  The optimum is
// u = 0.6, v = x = 0.
TEST_F(QcpThroughPresolve, RotatedConeOverMembersOfAnEarlierCone) {
    const Qcp m{"rotated cone after a convex row", -1, {-0.25, -1.0, 0.5}, {0.0, 0.0, 0.0},
                {INF, 3.0, 1.0}, {}, {}, {}, {{{1, 2}, {-0.75, 1.0}, '<', -0.45}},
                {{{}, {}, {1, 2}, {1, 2}, {0.5, 1.625}, '<', 1.125},
                 {{}, {}, {0, 1}, {0, 2}, {1.0, -1.0}, '<', 0.0}}};
    std::vector<Setting> settings = {{0, -1}, {0, 2}};
    settings.insert(settings.end(), std::begin(THROUGH_PRESOLVE), std::end(THROUGH_PRESOLVE));
    for (const Setting &s : settings) {
        Answer a;
        ASSERT_NO_FATAL_FAILURE(solve(env, m, s.presolve, s.method, &a));
        expect_optimum(m, a, -0.6, setting_label(m.label, s));
    }
}

// Generated models through presolve against their solve without it.  The
// seeds run are those below KSM_QCP_SEEDS when it is set (a longer hunt),
// the first 400 otherwise.
TEST_F(QcpThroughPresolve, GeneratedModelsKeepTheOptimum) {
    uint32_t seeds = 400;
    if (const char *v = std::getenv("KSM_QCP_SEEDS"))
        seeds = uint32_t(std::strtoul(v, nullptr, 10));
    for (uint32_t seed = 0; seed < seeds; seed++) {
        const Qcp m = generated_model(seed);
        Answer without;
        ASSERT_NO_FATAL_FAILURE(solve(env, m, 0, 2, &without));
        expect_optimum(m, without, without.obj, m.label + " Presolve 0");
        if (without.status != KSM_OPTIMAL) continue;
        for (const Setting &s : THROUGH_PRESOLVE) {
            Answer a;
            ASSERT_NO_FATAL_FAILURE(solve(env, m, s.presolve, s.method, &a));
            expect_optimum(m, a, without.obj, setting_label(m.label, s));
        }
    }
}

}  // namespace
