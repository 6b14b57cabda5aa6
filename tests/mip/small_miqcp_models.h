// Small convex mixed-integer models with quadratic rows and a quadratic
// objective, loaded through the public interface: the optimum as the best
// continuous solve over every integer assignment, one search of a model
// with the quadratic-row method and outer-approximation level given, the
// objective at a point, and the check of a returned point against the
// rows, bounds and integrality.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip_run_figures.h"
#include "test_env.h"

namespace small_miqcp {

struct QRow {
    std::vector<int> li;
    std::vector<double> lv;
    std::vector<int> qi, qj;
    std::vector<double> qv;
    char sense;
    double rhs;
};

struct LRow {
    std::vector<int> ind;
    std::vector<double> val;
    char sense;
    double rhs;
};

// The quadratic terms of the objective: qv[k] * x[qi[k]] * x[qj[k]].
struct QObj {
    std::vector<int> qi, qj;
    std::vector<double> qv;
};

struct SmallMiqcp {
    std::string name;
    std::vector<double> obj, lb, ub;
    std::vector<char> types;
    std::vector<QRow> quadratic;
    std::vector<LRow> linear;
    QObj qobj = {};
    int sense = 1;  // ModelSense
    double obj_con = 0.0;
};

inline int load_small_miqcp(KSMenv *env, const SmallMiqcp &m, const std::vector<double> &lb,
         const std::vector<double> &ub, const std::vector<char> &types, KSMmodel **out) {
    int rc = KSMnewmodel(env, out, m.name.c_str(), int(m.obj.size()),
                         const_cast<double *>(m.obj.data()), const_cast<double *>(lb.data()),
                         const_cast<double *>(ub.data()), const_cast<char *>(types.data()),
                         nullptr);
    if (rc == 0 && m.sense != 1) rc = KSMsetintattr(*out, "ModelSense", m.sense);
    if (rc == 0 && m.obj_con != 0.0) rc = KSMsetdblattr(*out, "ObjCon", m.obj_con);
    if (rc == 0 && !m.qobj.qv.empty()) {
        rc = KSMaddqpterms(*out, int(m.qobj.qv.size()), const_cast<int *>(m.qobj.qi.data()),
                           const_cast<int *>(m.qobj.qj.data()),
                           const_cast<double *>(m.qobj.qv.data()));
    }
    for (const LRow &r : m.linear) {
        if (rc != 0) break;
        rc = KSMaddconstr(*out, int(r.ind.size()), const_cast<int *>(r.ind.data()),
                          const_cast<double *>(r.val.data()), r.sense, r.rhs, nullptr);
    }
    for (const QRow &q : m.quadratic) {
        if (rc != 0) break;
        rc = KSMaddqconstr(*out, int(q.li.size()), const_cast<int *>(q.li.data()),
                           const_cast<double *>(q.lv.data()), int(q.qv.size()),
                           const_cast<int *>(q.qi.data()), const_cast<int *>(q.qj.data()),
                           const_cast<double *>(q.qv.data()), q.sense, q.rhs, nullptr);
    }
    if (rc == 0) rc = KSMupdatemodel(*out);
    return rc;
}

// The continuous model left when every integer column of m is fixed at
// its value in v: the fixed columns' terms move into the objective
// constant and the right-hand sides.  A row left without a continuous
// column is checked at v and dropped; false when one fails.  Solving this
// copy instead of m under fixed bounds keeps the reference free of the
// library's presolve and spares the barrier the fixed columns.
inline bool fixed_integer_copy(const SmallMiqcp &m, const std::vector<double> &v,
                               SmallMiqcp *out) {
    const size_t n = m.obj.size();
    std::vector<int> at(n, -1);
    SmallMiqcp c;
    c.name = m.name + "_fixed";
    c.sense = m.sense;
    c.obj_con = m.obj_con;
    for (size_t j = 0; j < n; j++) {
        if (m.types[j] != 'C') {
            c.obj_con += m.obj[j] * v[j];
            continue;
        }
        at[j] = int(c.obj.size());
        c.obj.push_back(m.obj[j]);
        c.lb.push_back(m.lb[j]);
        c.ub.push_back(m.ub[j]);
        c.types.push_back('C');
    }
    const size_t nc = c.obj.size();
    // Terms over the continuous columns: dense linear part, the products
    // of two continuous columns, and the constant of the fixed ones.
    struct Terms {
        std::vector<double> lin;
        std::vector<int> qi, qj;
        std::vector<double> qv;
        double constant = 0.0;
    };
    auto linear = [&](Terms *t, int j, double a) {
        if (at[j] >= 0) t->lin[at[j]] += a;
        else t->constant += a * v[j];
    };
    auto product = [&](Terms *t, int i, int j, double q) {
        if (at[i] >= 0 && at[j] >= 0) {
            t->qi.push_back(at[i]);
            t->qj.push_back(at[j]);
            t->qv.push_back(q);
        } else if (at[i] >= 0) {
            t->lin[at[i]] += q * v[j];
        } else if (at[j] >= 0) {
            t->lin[at[j]] += q * v[i];
        } else {
            t->constant += q * v[i] * v[j];
        }
    };
    auto sparse = [&](const Terms &t, std::vector<int> *ind, std::vector<double> *val) {
        for (size_t k = 0; k < nc; k++) {
            if (t.lin[k] == 0.0) continue;
            ind->push_back(int(k));
            val->push_back(t.lin[k]);
        }
    };
    auto holds = [](double a, char sense, double rhs) {
        const double tol = 1e-9 * std::max(1.0, std::fabs(rhs));
        return (sense == '>' || a <= rhs + tol) && (sense == '<' || a >= rhs - tol);
    };
    // Adds the row terms (sense) rhs, or checks it when no column is left.
    auto add_row = [&](const Terms &t, char sense, double rhs) {
        LRow lr{{}, {}, sense, rhs - t.constant};
        sparse(t, &lr.ind, &lr.val);
        if (t.qv.empty()) {
            if (lr.ind.empty()) return holds(t.constant, sense, rhs);
            c.linear.push_back(lr);
        } else {
            c.quadratic.push_back({lr.ind, lr.val, t.qi, t.qj, t.qv, sense, lr.rhs});
        }
        return true;
    };
    const Terms none{std::vector<double>(nc, 0.0), {}, {}, {}, 0.0};
    Terms objective = none;
    for (size_t k = 0; k < m.qobj.qv.size(); k++)
        product(&objective, m.qobj.qi[k], m.qobj.qj[k], m.qobj.qv[k]);
    for (size_t k = 0; k < nc; k++) c.obj[k] += objective.lin[k];
    c.obj_con += objective.constant;
    c.qobj = {objective.qi, objective.qj, objective.qv};
    for (const LRow &r : m.linear) {
        Terms t = none;
        for (size_t k = 0; k < r.ind.size(); k++) linear(&t, r.ind[k], r.val[k]);
        if (!add_row(t, r.sense, r.rhs)) return false;
    }
    for (const QRow &q : m.quadratic) {
        Terms t = none;
        for (size_t k = 0; k < q.li.size(); k++) linear(&t, q.li[k], q.lv[k]);
        for (size_t k = 0; k < q.qv.size(); k++) product(&t, q.qi[k], q.qj[k], q.qv[k]);
        if (!add_row(t, q.sense, q.rhs)) return false;
    }
    *out = c;
    return true;
}

// The best objective of the continuous solves over every integer
// assignment in the box (each assignment's continuous copy solved by the
// barrier to tight tolerances, without presolve, so that the reference is
// the model as written); 1e100 when none is feasible.  Minimised models
// only.
inline double enumerated_optimum(KSMenv *env, const SmallMiqcp &m) {
    EXPECT_EQ(m.sense, 1) << m.name;
    const size_t n = m.obj.size();
    std::vector<double> v(n, 0.0);
    double best = 1e100;
    std::function<void(size_t)> walk = [&](size_t j) {
        if (j == n) {
            SmallMiqcp c;
            if (!fixed_integer_copy(m, v, &c)) return;
            if (c.obj.empty()) {
                best = std::min(best, c.obj_con);
                return;
            }
            KSMmodel *model = nullptr;
            EXPECT_EQ(load_small_miqcp(env, c, c.lb, c.ub, c.types, &model), 0);
            KSMenv *menv = KSMgetenv(model);
            EXPECT_EQ(KSMsetintparam(menv, "Method", 2), 0);
            EXPECT_EQ(KSMsetdblparam(menv, "BarQCPConvTol", 1e-9), 0);
            EXPECT_EQ(KSMsetdblparam(menv, "BarConvTol", 1e-10), 0);
            EXPECT_EQ(KSMsetintparam(menv, "Presolve", 0), 0);
            EXPECT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
            EXPECT_EQ(KSMoptimize(model), 0);
            int status = 0;
            EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
            double obj = 1e100;
            if (status == KSM_OPTIMAL) {
                EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
            }
            best = std::min(best, obj);
            KSMfreemodel(model);
            return;
        }
        if (m.types[j] == 'C') {
            walk(j + 1);
            return;
        }
        for (double x = m.lb[j]; x <= m.ub[j]; x += 1.0) {
            v[j] = x;
            walk(j + 1);
        }
    };
    walk(0);
    return best;
}

struct Answer {
    MipRunFigures figures;
    std::vector<double> x;
    std::string log;
};

// KSMoptimize of the model with the given parameters (Presolve -1 the
// default).
inline void search_small_miqcp(KSMenv *env, const SmallMiqcp &m, int miqcp_method, int oa_cuts,
                               Answer *out, int presolve = -1) {
    KSMmodel *model = nullptr;
    ASSERT_EQ(load_small_miqcp(env, m, m.lb, m.ub, m.types, &model), 0);
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "MIQCPMethod", miqcp_method), 0);
    ASSERT_EQ(KSMsetintparam(menv, "OACuts", oa_cuts), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
    capture_model_log(model, &out->log);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(menv);
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &out->figures));
    out->x.assign(m.obj.size(), 0.0);
    if (out->figures.status == KSM_OPTIMAL) {
        EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, int(m.obj.size()), out->x.data()), 0);
    }
    KSMfreemodel(model);
}

// The objective of m at x: constant, linear and quadratic terms.
inline double objective_value(const SmallMiqcp &m, const std::vector<double> &x) {
    double v = m.obj_con;
    for (size_t j = 0; j < m.obj.size(); j++) v += m.obj[j] * x[j];
    for (size_t k = 0; k < m.qobj.qv.size(); k++)
        v += m.qobj.qv[k] * x[m.qobj.qi[k]] * x[m.qobj.qj[k]];
    return v;
}

// Bounds and rows at x within tol (rows scaled by their right-hand side),
// integrality within int_tol; a semi-continuous column ('S') may also be 0
// (within int_tol).
inline void expect_feasible(const SmallMiqcp &m, const std::vector<double> &x, double tol,
                            const std::string &label, double int_tol = 1e-6) {
    ASSERT_EQ(x.size(), m.obj.size()) << label;
    for (size_t j = 0; j < x.size(); j++) {
        if (m.types[j] == 'S' && std::fabs(x[j]) <= int_tol) continue;
        EXPECT_GE(x[j], m.lb[j] - tol) << label << " column " << j;
        EXPECT_LE(x[j], m.ub[j] + tol) << label << " column " << j;
        if (m.types[j] != 'C' && m.types[j] != 'S') {
            EXPECT_NEAR(x[j], std::round(x[j]), int_tol) << label << " " << j;
        }
    }
    auto check = [&](double a, char sense, double rhs, const char *what, size_t r) {
        const double scale = std::max(1.0, std::fabs(rhs));
        if (sense != '>') {
            EXPECT_LE(a, rhs + tol * scale) << label << " " << what << " " << r;
        }
        if (sense != '<') {
            EXPECT_GE(a, rhs - tol * scale) << label << " " << what << " " << r;
        }
    };
    for (size_t r = 0; r < m.linear.size(); r++) {
        const LRow &row = m.linear[r];
        double a = 0.0;
        for (size_t k = 0; k < row.ind.size(); k++) a += row.val[k] * x[row.ind[k]];
        check(a, row.sense, row.rhs, "linear row", r);
    }
    for (size_t r = 0; r < m.quadratic.size(); r++) {
        const QRow &q = m.quadratic[r];
        double a = 0.0;
        for (size_t k = 0; k < q.li.size(); k++) a += q.lv[k] * x[q.li[k]];
        for (size_t k = 0; k < q.qv.size(); k++) a += q.qv[k] * x[q.qi[k]] * x[q.qj[k]];
        check(a, q.sense, q.rhs, "quadratic row", r);
    }
}

// min -x - y over the ball x^2 + y^2 <= 4 with x integer in [0, 2]; free:
// both columns without bounds, so that only the row bounds the linear
// relaxation.
inline SmallMiqcp ball(char sense, bool free = false) {
    const double s = sense == '>' ? -1.0 : 1.0;
    const double inf = KSM_INFINITY;
    return {sense == '>' ? "ball >=" : "ball",
            {-1.0, -1.0},
            {free ? -inf : 0.0, free ? -inf : -10.0},
            {free ? inf : 2.0, free ? inf : 10.0},
            {'I', 'C'},
            {{{}, {}, {0, 1}, {0, 1}, {s, s}, sense, s * 4.0}},
            {}};
}

inline std::vector<SmallMiqcp> small_miqcp_models() {
    return {
        ball('<'),
        ball('>'),
        // A second-order cone x^2 + y^2 <= t^2, t >= 0, with integer x, y
        // and a budget on them.
        {"cone",
         {1.0, -1.3, -0.7},
         {0.0, -3.0, -3.0},
         {10.0, 3.0, 3.0},
         {'C', 'I', 'I'},
         {{{}, {}, {0, 1, 2}, {0, 1, 2}, {-1.0, 1.0, 1.0}, '<', 0.0}},
         {{{1, 2}, {1.0, 1.0}, '<', 4.0}}},
        // A convex row with a cross term over two integers and a
        // continuous column.
        {"convex cross term",
         {-2.0, -3.0, -1.0},
         {0.0, -2.0, -3.0},
         {3.0, 2.0, 3.0},
         {'I', 'I', 'C'},
         {{{0}, {-2.0}, {0, 1, 2, 0}, {0, 1, 2, 1}, {1.0, 2.0, 1.0, 1.0}, '<', 5.0}},
         {}},
        // Two quadratic rows sharing an integer column, one of them in >=
        // form.
        {"two rows",
         {-1.0, -2.0, 0.5},
         {-2.0, 0.0, -5.0},
         {2.0, 3.0, 5.0},
         {'I', 'I', 'C'},
         {{{}, {}, {0, 1}, {0, 1}, {1.0, 1.0}, '<', 6.5},
          {{2}, {1.0}, {1}, {1}, {-1.0}, '>', -2.0}},
         {{{0, 1}, {1.0, 1.0}, '<', 3.0}}},
    };
}

// The shape of a generated model: its columns, its convex rows (squares,
// linear terms and cross terms of neighbours, diagonally dominant) and a
// budget row on its first columns.  The defaults: the even columns
// integer, the budget on the first three.
struct RandomShape {
    const char *name = "random";
    int n = 6;                      // columns
    int rows = 2;                   // convex rows
    int leading_integers = 0;       // 0: the even columns integer; k > 0: the first k
    double integer_bound = 2.0;     // integer columns in [-b, b]
    double continuous_bound = 4.0;  // continuous columns in [-b, b]
    double integer_cost = 0.0;      // added to an integer column's random cost
    int budget_columns = 3;         // the budget row sums the first columns
    double budget = 1.5;            // to at most this
    double rhs = 7.0;               // each row's right-hand side: rhs + 2u
    double square = 1.5;            // squares: square + 0.5u
    double linear = 2.0;            // linear terms: linear * u
    double cross = 0.4;             // cross terms of neighbours: cross * u
};

// A generated convex model of the shape, costs and coefficients drawn
// from u in [-1, 1].
inline SmallMiqcp random_model(uint32_t seed, const RandomShape &s) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    LRow budget{{}, {}, '<', s.budget};
    for (int j = 0; j < s.budget_columns; j++) {
        budget.ind.push_back(j);
        budget.val.push_back(1.0);
    }
    SmallMiqcp m{s.name, {}, {}, {}, {}, {}, {budget}};
    for (int j = 0; j < s.n; j++) {
        const bool integer = s.leading_integers > 0 ? j < s.leading_integers : j % 2 == 0;
        m.obj.push_back(u(rng) + (integer ? s.integer_cost : 0.0));
        m.lb.push_back(integer ? -s.integer_bound : -s.continuous_bound);
        m.ub.push_back(integer ? s.integer_bound : s.continuous_bound);
        m.types.push_back(integer ? 'I' : 'C');
    }
    for (int r = 0; r < s.rows; r++) {
        QRow q{{}, {}, {}, {}, {}, '<', s.rhs + 2.0 * u(rng)};
        for (int j = 0; j < s.n; j++) {
            q.qi.push_back(j);
            q.qj.push_back(j);
            q.qv.push_back(s.square + 0.5 * u(rng));
            q.li.push_back(j);
            q.lv.push_back(s.linear * u(rng));
        }
        for (int j = 0; j + 1 < s.n; j++) {
            q.qi.push_back(j);
            q.qj.push_back(j + 1);
            q.qv.push_back(s.cross * u(rng));
        }
        m.quadratic.push_back(q);
    }
    return m;
}

// n/2 integer columns in [-2, 2] (the even ones) beside as many
// continuous ones in [-4, 4], `rows` convex rows and a budget on the first
// three columns.
inline SmallMiqcp random_model(uint32_t seed, int n = 6, int rows = 2) {
    RandomShape s;
    s.n = n;
    s.rows = rows;
    return random_model(seed, s);
}

// A convex MIQP without quadratic rows: integer columns in [-3, 3] and
// continuous ones in [-4, 4] alternating, a diagonally dominant quadratic
// objective with cross terms of neighbours, a linear objective, the
// objective constant given and two linear rows.
inline SmallMiqcp random_miqp(uint32_t seed, int n = 6, double obj_con = 0.0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    SmallMiqcp m{"miqp " + std::to_string(seed) + " n " + std::to_string(n), {}, {}, {}, {}, {}, {}};
    auto square = [&m](int i, int j, double v) {
        m.qobj.qi.push_back(i);
        m.qobj.qj.push_back(j);
        m.qobj.qv.push_back(v);
    };
    for (int j = 0; j < n; j++) {
        const bool integer = j % 2 == 0;
        m.obj.push_back(4.0 * u(rng));
        m.lb.push_back(integer ? -3.0 : -4.0);
        m.ub.push_back(integer ? 3.0 : 4.0);
        m.types.push_back(integer ? 'I' : 'C');
        square(j, j, 1.0 + 0.5 * u(rng));
    }
    for (int j = 0; j + 1 < n; j++) square(j, j + 1, 0.6 * u(rng));
    LRow a{{}, {}, '<', 2.5 + u(rng)};
    LRow b{{}, {}, '>', -3.0 + u(rng)};
    for (int j = 0; j < n; j++) {
        a.ind.push_back(j);
        a.val.push_back(std::round(3.0 * u(rng)) + (j % 2 == 0 ? 0.5 : 0.0));
        b.ind.push_back(j);
        b.val.push_back(1.0 + u(rng));
    }
    m.linear = {a, b};
    m.obj_con = obj_con;
    return m;
}

}  // namespace small_miqcp
