// The nonlinear models of the global search tests as a table shared with
// the presolve tests that rerun them under other settings: columns, rows
// and the interface calls that add the nonlinear parts, the known optimum,
// and the largest violation of the nonlinear relations at a point; with
// the run through the interface and the check of an answer (the optimum,
// the bound, and the point recomputed against the model as built).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "mip/mip_run_figures.h"
#include "model/genconstr_store.h"
#include "model/nl_store.h"
#include "model/univariate.h"
#include "test_env.h"

namespace nonlinear_cases {

constexpr double INF = 1e30;
constexpr double FEAS_TOL = 1e-6;

using Params = std::vector<std::pair<std::string, int>>;
using Point = std::vector<double>;

// An expression in prefix order, built node by node.
struct Expr {
    std::vector<int> op;
    std::vector<double> data;
    std::vector<int> parent;
    int add(int opcode, double value, int parent_node) {
        op.push_back(opcode);
        data.push_back(value);
        parent.push_back(parent_node);
        return int(op.size()) - 1;
    }
};

// A model as the test builds it: columns with bounds and costs, linear
// rows, then whatever `extra` adds through the interface, and the largest
// violation of its nonlinear relations at a point.
struct NlCase {
    std::string name;
    std::vector<double> lb, ub, obj;
    struct Row {
        std::vector<int> ind;
        std::vector<double> val;
        char sense;
        double rhs;
    };
    std::vector<Row> rows;
    std::function<int(KSMmodel *)> extra;
    std::function<double(const Point &)> violation;
    double optimum;
    double tol;  // absolute tolerance on ObjVal
};

struct Outcome {
    int rc = 0;
    std::string error;
    std::string log;
    MipRunFigures figures;
    Point x;
};

inline int build_case(KSMenv *env, const NlCase &c, KSMmodel **model) {
    const int n = int(c.lb.size());
    int rc = KSMnewmodel(env, model, c.name.c_str(), n, c.obj.data(), c.lb.data(), c.ub.data(),
                         nullptr, nullptr);
    for (const NlCase::Row &r : c.rows)
        if (rc == 0)
            rc = KSMaddconstr(*model, int(r.ind.size()), r.ind.data(), r.val.data(), r.sense,
                              r.rhs, nullptr);
    if (rc == 0 && c.extra) rc = c.extra(*model);
    if (rc == 0) rc = KSMupdatemodel(*model);
    return rc;
}

inline void run_case(KSMenv *env, const NlCase &c, const Params &params, Outcome *out,
              double node_limit = 50000) {
    KSMmodel *model = nullptr;
    ASSERT_EQ(build_case(env, c, &model), 0) << c.name;
    KSMenv *menv = KSMgetenv(model);
    // A node limit far above what these models need ends a runaway search
    // as a failure rather than a hang.
    EXPECT_EQ(KSMsetdblparam(menv, "NodeLimit", node_limit), 0);
    for (const auto &[name, value] : params)
        ASSERT_EQ(KSMsetintparam(menv, name.c_str(), value), 0) << name;
    capture_model_log(model, &out->log);
    out->rc = KSMoptimize(model);
    if (out->rc != 0) {
        out->error = KSMgeterrormsg(menv);
        KSMfreemodel(model);
        return;
    }
    read_mip_run_figures(model, &out->figures);
    int sols = 0;
    EXPECT_EQ(KSMgetintattr(model, "SolCount", &sols), 0);
    out->x.assign(c.lb.size(), 0.0);
    if (sols > 0) {
        EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, int(c.lb.size()), out->x.data()), 0);
    }
    KSMfreemodel(model);
}

// Optimal at the case's optimum, the bound below the objective, and the
// point within the bounds, the rows and the nonlinear relations.
inline void expect_global_answer(const NlCase &c, const Outcome &run, const std::string &label) {
    ASSERT_EQ(run.rc, 0) << label << ": " << run.error << "\n" << run.log;
    ASSERT_EQ(run.figures.status, KSM_OPTIMAL) << label << "\n" << run.log;
    EXPECT_NEAR(run.figures.obj_val, c.optimum, c.tol) << label;
    EXPECT_LE(run.figures.obj_bound,
              run.figures.obj_val + 1e-6 * std::max(1.0, std::fabs(run.figures.obj_val)))
        << label;
    const Point &x = run.x;
    for (size_t j = 0; j < x.size(); j++) {
        EXPECT_GE(x[j], c.lb[j] - FEAS_TOL) << label << " column " << j;
        EXPECT_LE(x[j], c.ub[j] + FEAS_TOL) << label << " column " << j;
    }
    for (const NlCase::Row &r : c.rows) {
        double act = 0.0;
        for (size_t k = 0; k < r.ind.size(); k++) act += r.val[k] * x[size_t(r.ind[k])];
        if (r.sense != '>') {
            EXPECT_LE(act, r.rhs + FEAS_TOL) << label;
        }
        if (r.sense != '<') {
            EXPECT_GE(act, r.rhs - FEAS_TOL) << label;
        }
    }
    if (c.violation) {
        EXPECT_LE(c.violation(x), FEAS_TOL) << label;
    }
}

// ---- Expression helpers ----
// var * var.
inline Expr product_expr(int a, int b, double sign = 1.0) {
    Expr e;
    int root = -1;
    if (sign < 0) root = e.add(NL_OP_UMINUS, -1, -1);
    const int m = e.add(NL_OP_MULTIPLY, -1, root);
    e.add(NL_OP_VARIABLE, a, m);
    e.add(NL_OP_VARIABLE, b, m);
    return e;
}

inline double poly_value(const std::vector<double> &p, double x) {
    double v = 0.0;
    for (double c : p) v = v * x + c;
    return v;
}

// |y - f(x)| for an equality y = f(x): the violation of an expression
// constraint.
inline double gap(double y, double fx) { return std::fabs(y - fx); }

// The violation of the function constraint y = f(x) of type (exponent or
// base a, POLY coefficients p) at (x, y), as the model measures function
// constraints: the nearer of the vertical distance and the distance to the
// graph along x.
inline double function_gap(int type, double x, double y, double a = 0.0,
                    const std::vector<double> &p = {}) {
    return func_constr_violation(x, y, type, '=', a, int32_t(p.size()),
                                 p.empty() ? nullptr : p.data());
}

inline std::vector<NlCase> piece_checks() {
    std::vector<NlCase> cases;
    // y = sin x on [0, 10], min y.
    cases.push_back({"sin", {0, -INF}, {10, INF}, {0, 1}, {},
                     [](KSMmodel *m) { return KSMaddgenconstrSin(m, "s", 0, 1, ""); },
                     [](const Point &x) { return function_gap(GENCONSTR_SIN, x[0], x[1]); }, -1.0, 1e-4});
    // x^4 - 2x^2 on [-2, 2], y free: -1.
    const std::vector<double> quartic = {1, 0, -2, 0, 0};
    cases.push_back({"quartic", {-2, -INF}, {2, INF}, {0, 1}, {},
                     [quartic](KSMmodel *m) {
                         return KSMaddgenconstrPoly(m, "p", 0, 1, 5, quartic.data(), "");
                     },
                     [quartic](const Point &x) {
                         return function_gap(GENCONSTR_POLY, x[0], x[1], 0.0, quartic);
                     },
                     -1.0, 1e-6});
    // x^6 + x: its minimum at x = -(1/6)^(1/5).
    const std::vector<double> sextic = {1, 0, 0, 0, 0, 1, 0};
    cases.push_back({"sextic", {-2, -INF}, {2, INF}, {0, 1}, {},
                     [sextic](KSMmodel *m) {
                         return KSMaddgenconstrPoly(m, "p", 0, 1, 7, sextic.data(), "");
                     },
                     [sextic](const Point &x) {
                         return function_gap(GENCONSTR_POLY, x[0], x[1], 0.0, sextic);
                     },
                     -0.5823559, 1e-6});
    // y = x^-2 on [-1, 2]: 1/4 at x = 2.
    cases.push_back({"negative power", {-1, -INF}, {2, INF}, {0, 1}, {},
                     [](KSMmodel *m) { return KSMaddgenconstrPow(m, "w", 0, 1, -2.0, ""); },
                     [](const Point &x) {
                         return std::fabs(x[0]) < 1e-12 ? 1e30
                                                        : function_gap(GENCONSTR_POW, x[0], x[1], -2.0);
                     },
                     0.25, 1e-6});
    // y1 = e^x, y2 = e^x, min y1 + y2 on [0, 1]: 2.
    cases.push_back({"two exponentials", {0, -INF, -INF}, {1, INF, INF}, {0, 1, 1}, {},
                     [](KSMmodel *m) {
                         int rc = KSMaddgenconstrExp(m, "e1", 0, 1, "");
                         return rc != 0 ? rc : KSMaddgenconstrExp(m, "e2", 0, 2, "");
                     },
                     [](const Point &x) {
                         return std::max(function_gap(GENCONSTR_EXP, x[0], x[1]),
                                         function_gap(GENCONSTR_EXP, x[0], x[2]));
                     },
                     2.0, 1e-6});
    // y = (a / b)^0.5 with a, b in [-2, -1]: sqrt(1/2).
    cases.push_back({"root of a quotient", {-2, -2, -INF}, {-1, -1, INF}, {0, 0, 1}, {},
                     [](KSMmodel *m) {
                         Expr e;
                         const int p = e.add(NL_OP_POW, -1, -1);
                         const int d = e.add(NL_OP_DIVIDE, -1, p);
                         e.add(NL_OP_VARIABLE, 0, d);
                         e.add(NL_OP_VARIABLE, 1, d);
                         e.add(NL_OP_CONSTANT, 0.5, p);
                         return KSMaddgenconstrNL(m, "q", 2, int(e.op.size()), e.op.data(),
                                                  e.data.data(), e.parent.data());
                     },
                     [](const Point &x) { return gap(x[2], std::sqrt(x[0] / x[1])); },
                     0.70710678, 1e-6});
    // z = x1 x2 (NL) and y = x3^2 - 2 x3 + 2 (POLY), min y + z: 1.
    const std::vector<double> parabola = {1, -2, 2};
    cases.push_back({"product and parabola", {0, 0, -5, -INF, -INF}, {1, 1, 5, INF, INF},
                     {0, 0, 0, 1, 1}, {},
                     [parabola](KSMmodel *m) {
                         const Expr e = product_expr(0, 1);
                         int rc = KSMaddgenconstrNL(m, "z", 4, int(e.op.size()), e.op.data(),
                                                    e.data.data(), e.parent.data());
                         return rc != 0 ? rc
                                        : KSMaddgenconstrPoly(m, "y", 2, 3, 3, parabola.data(), "");
                     },
                     [parabola](const Point &x) {
                         return std::max(gap(x[4], x[0] * x[1]),
                                         function_gap(GENCONSTR_POLY, x[2], x[3], 0.0, parabola));
                     },
                     1.0, 1e-6});
    return cases;
}

// The models the refusals of nonlinear models were first written for.
inline std::vector<NlCase> first_models() {
    std::vector<NlCase> cases;
    // min -x0 - x1 with x0 x1 <= 1 on [-10, 10]^2: -10.1 at (10, 0.1).
    cases.push_back({"product row", {-10, -10}, {10, 10}, {-1, -1}, {},
                     [](KSMmodel *m) {
                         const Expr e = product_expr(0, 1);
                         return KSMaddnlconstr(m, int(e.op.size()), e.op.data(), e.data.data(),
                                               e.parent.data(), '<', 1.0, "c");
                     },
                     [](const Point &x) { return std::max(0.0, x[0] * x[1] - 1.0); }, -10.1,
                     1e-6 * 10.1});
    // The nonlinear objective x0 x1 on [-1, 1]^2: -1.
    cases.push_back({"product objective", {-1, -1}, {1, 1}, {0, 0}, {},
                     [](KSMmodel *m) {
                         const Expr e = product_expr(0, 1);
                         return KSMsetnlobj(m, int(e.op.size()), e.op.data(), e.data.data(),
                                            e.parent.data());
                     },
                     nullptr, -1.0, 1e-6});
    return cases;
}

}  // namespace nonlinear_cases
