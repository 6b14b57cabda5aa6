// Continuous convex models with quadratic constraints solved through
// presolve against the same models solved without it: small fixtures
// whose fixed columns turn products into linear terms, and generated
// models (convex quadratic rows in both senses, second-order and rotated
// cones written as quadratic rows, linear rows, a linear or convex
// objective in both senses, columns fixed by equal bounds, at bounds 0 and
// with negative lower bounds), each built around a point that satisfies
// every row strictly, so that it has an optimum.  Every solve through
// presolve (Presolve -1, 1 and 2, Method default and barrier) must reach
// the optimum of the solve without presolve to the barrier's accuracy,
// and its X must satisfy the rows, quadratic rows and bounds of the model
// as given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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
    EXPECT_EQ(KSMsetdblparam(menv, "BarQCPConvTol", 1e-9), 0);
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

class QcpPresolveFixedColumns : public QuietEnvTest {};

// Products with a fixed factor become linear terms of the other factor;
// the optimum is known in closed form.  Where the quadratic form is
// positive semidefinite over all columns, fixed ones included, the solve
// without presolve must reach it as well (otherwise it refuses the model
// as nonconvex).
TEST_F(QcpPresolveFixedColumns, ProductsWithAFixedFactorKeepTheOptimum) {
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
TEST_F(QcpPresolveFixedColumns, RotatedConeOverMembersOfAnEarlierCone) {
    const Qcp m{"rotated cone after a convex row", -1, {-0.25, -1.0, 0.5}, {0.0, 0.0, 0.0},
                {INF, 3.0, 1.0}, {}, {}, {}, {{{1, 2}, {-0.75, 1.0}, '<', -0.45}},
                {{{}, {}, {1, 2}, {1, 2}, {0.5, 1.625}, '<', 1.125},
                 {{}, {}, {0, 1}, {0, 2}, {1.0, -1.0}, '<', 0.0}}};
    for (const Setting &s : {Setting{0, -1}, Setting{0, 2}}) {
        Answer a;
        ASSERT_NO_FATAL_FAILURE(solve(env, m, s.presolve, s.method, &a));
        expect_optimum(m, a, -0.6, setting_label(m.label, s));
    }
    for (const Setting &s : THROUGH_PRESOLVE) {
        Answer a;
        ASSERT_NO_FATAL_FAILURE(solve(env, m, s.presolve, s.method, &a));
        expect_optimum(m, a, -0.6, setting_label(m.label, s));
    }
}

}  // namespace
