// Nonlinear constraints and objectives that are constant, linear or
// quadratic in disguise: presolve turns them into rows and quadratic
// constraints, the LP, QP and convex QCP paths solve the model, and the
// point is feasible in the original model with its nonlinear constraints.
// The others reach the presolved model as function constraints y <sense>
// f(x), and optimize refuses them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "presolve/quadratic/product_relax_rows.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nl_eval.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "nl_expr_builder.h"
#include "test_env.h"

using nl_expr_builder::C;
using nl_expr_builder::Expr;
using nl_expr_builder::node;
using nl_expr_builder::V;

namespace {

class NlFormsTest : public QuietEnvTest {
protected:
    void TearDown() override {
        KSMfreemodel(presolved);
        QuietEnvTest::TearDown();
    }

    void make(std::vector<double> obj, std::vector<double> lb, std::vector<double> ub,
              int sense = 1) {
        ASSERT_EQ(KSMnewmodel(env, &model, "nl", int(obj.size()), obj.data(), lb.data(),
                              ub.data(), nullptr, nullptr),
                  0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", sense), 0);
    }

    void add(const Expr &e, char sense, double rhs) {
        ASSERT_EQ(KSMaddnlconstr(model, int(e.op.size()), e.op.data(), e.data.data(),
                                 e.parent.data(), sense, rhs, nullptr),
                  0)
            << KSMgetmerrormsg(model);
        exprs.push_back(e);
        senses.push_back(sense);
        rhs_.push_back(rhs);
    }

    void objective(const Expr &e) {
        ASSERT_EQ(KSMsetnlobj(model, int(e.op.size()), e.op.data(), e.data.data(),
                              e.parent.data()),
                  0);
    }

    // The forms as the nonlinear presolve leaves them: the presolve of a
    // local solve, which keeps expressions whole (a global one goes on to
    // disaggregate them).
    const ModelData *presolve() {
        KSMfreemodel(presolved);
        presolved = nullptr;
        KSMenv *menv = KSMgetenv(model);
        int target = 0;
        EXPECT_EQ(KSMgetintparam(menv, "OptimalityTarget", &target), 0);
        EXPECT_EQ(KSMsetintparam(menv, "OptimalityTarget", 1), 0);
        EXPECT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgetmerrormsg(model);
        EXPECT_EQ(KSMsetintparam(menv, "OptimalityTarget", target), 0);
        return presolved != nullptr ? presolved->data : nullptr;
    }

    // Optimizes to status 2 and objective `expected`; the point meets the
    // bounds and every nonlinear constraint of the original model.
    void expect_solved(double expected, const std::vector<double> &point = {}) {
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        ASSERT_EQ(status(), KSM_OPTIMAL);
        EXPECT_NEAR(objval(), expected, 1e-6 * std::max(1.0, std::fabs(expected)));
        int n = 0;
        ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        std::vector<double> x(static_cast<size_t>(n)), lb(x), ub(x);
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
        ASSERT_EQ(KSMgetdblattrarray(model, "LB", 0, n, lb.data()), 0);
        ASSERT_EQ(KSMgetdblattrarray(model, "UB", 0, n, ub.data()), 0);
        const double tol = 1e-6;
        for (int j = 0; j < n; j++) {
            EXPECT_GE(x[j], lb[j] - tol) << j;
            EXPECT_LE(x[j], ub[j] + tol) << j;
        }
        for (size_t k = 0; k < point.size(); k++) EXPECT_NEAR(x[k], point[k], 1e-5) << k;
        // The largest violation of the model's nonlinear constraints, by the
        // model's own rule, within FeasibilityTol.
        double feastol = 0.0, worst = 0.0;
        int at = -1;
        ASSERT_EQ(KSMgetdblparam(env, "FeasibilityTol", &feastol), 0);
        ASSERT_EQ(nlconstrs_max_violation(model, x.data(), &worst, &at), 0);
        EXPECT_LE(worst, feastol) << "constraint " << at;
        for (size_t i = 0; i < exprs.size(); i++) {
            double v = 0.0;
            ASSERT_EQ(nl_expr_eval(model->env, int(exprs[i].op.size()), exprs[i].op.data(),
                                   exprs[i].data.data(), exprs[i].parent.data(), x.data(), &v,
                                   nullptr),
                      0);
            const double viol = senses[i] == '<'   ? v - rhs_[i]
                                : senses[i] == '>' ? rhs_[i] - v
                                                   : std::fabs(v - rhs_[i]);
            EXPECT_LE(viol, tol) << "constraint " << i;
        }
    }

    // The rows of the presolved model: sorted entries, sense and rhs.
    struct Row {
        std::vector<std::pair<int, double>> entries;
        char sense;
        double rhs;
    };
    std::vector<Row> presolved_rows() {
        int m = 0, nz = 0;
        EXPECT_EQ(KSMgetintattr(presolved, "NumConstrs", &m), 0);
        std::vector<Row> out(static_cast<size_t>(m));
        if (m == 0) return out;
        EXPECT_EQ(KSMgetconstrs(presolved, &nz, nullptr, nullptr, nullptr, 0, m), 0);
        std::vector<int> beg(static_cast<size_t>(m) + 1), ind(static_cast<size_t>(nz) + 1);
        std::vector<double> val(static_cast<size_t>(nz) + 1), rhs(static_cast<size_t>(m));
        std::vector<char> sense(static_cast<size_t>(m));
        EXPECT_EQ(KSMgetconstrs(presolved, &nz, beg.data(), ind.data(), val.data(), 0, m), 0);
        beg[static_cast<size_t>(m)] = nz;
        EXPECT_EQ(KSMgetcharattrarray(presolved, "Sense", 0, m, sense.data()), 0);
        EXPECT_EQ(KSMgetdblattrarray(presolved, "RHS", 0, m, rhs.data()), 0);
        // The relaxation rows of the function constraints are left out.
        std::vector<Row> kept;
        for (int i = 0; i < m; i++) {
            if (is_relaxation_row(presolved, i)) continue;
            for (int k = beg[i]; k < beg[i + 1]; k++) out[i].entries.push_back({ind[k], val[k]});
            std::sort(out[i].entries.begin(), out[i].entries.end());
            out[i].sense = sense[i];
            out[i].rhs = rhs[i];
            kept.push_back(out[i]);
        }
        return kept;
    }

    KSMmodel *presolved = nullptr;
    std::vector<Expr> exprs;
    std::vector<char> senses;
    std::vector<double> rhs_;
};

// 3x + 2 - y = 0 is the row y - 3x = 2: min y over x in [1, 5] is 5.
TEST_F(NlFormsTest, LinearConstraintBecomesARowAndSolvesAsAnLp) {
    make({0.0, 1.0}, {1.0, -100.0}, {5.0, 100.0});
    add(node(NL_OP_MINUS, {node(NL_OP_PLUS, {node(NL_OP_MULTIPLY, {C(3.0), V(0)}), C(2.0)}), V(1)}),
        '=', 0.0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    const ModelData *d = presolve();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->num_nlfunc, 0);
    EXPECT_EQ(d->num_nl_constrs, 0);
    expect_solved(5.0, {1.0, 5.0});
}

// (x + z)^2 <= 4 written out: max x + z is 2, through the convex
// quadratic constraint; with KEST_PAR_PRENL 0 it stays nonlinear and the
// global search of the nonlinear model finds the same optimum.
TEST_F(NlFormsTest, QuadraticConstraintTakesTheConvexQcpPath) {
    for (int prenl : {2, 0}) {
        SCOPED_TRACE(prenl);
        KSMfreemodel(model);
        exprs.clear();
        senses.clear();
        rhs_.clear();
        make({1.0, 1.0}, {-10.0, -10.0}, {10.0, 10.0}, -1);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_PRENL", prenl), 0);
        add(node(NL_OP_PLUS, {node(NL_OP_MULTIPLY, {V(0), V(0)}),
                              node(NL_OP_MULTIPLY, {C(2.0), V(0), V(1)}),
                              node(NL_OP_MULTIPLY, {V(1), V(1)})}),
            '<', 4.0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        if (prenl == 0) {
            expect_solved(2.0);
            continue;
        }
        const ModelData *d = presolve();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->num_nlfunc, 0);
        EXPECT_EQ(d->num_qconstrs, 1);
        expect_solved(2.0);
    }
}

// A constant constraint 5 <= 3 makes the model infeasible.
TEST_F(NlFormsTest, ViolatedConstantConstraintIsInfeasible) {
    make({1.0}, {0.0}, {1.0});
    add(C(5.0), '<', 3.0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    EXPECT_EQ(status(), KSM_INFEASIBLE);
}

// exp(x) + y <= 4 becomes a column w <= 4 with w >= exp(x) + y; x -
// exp(z) = 0 becomes x = exp(z), and with rhs 3 the zero column is the
// resultant of exp... - 3.
TEST_F(NlFormsTest, KeptConstraintsBecomeFunctionConstraints) {
    make({1.0, 1.0, 1.0}, {-1.0, -1.0, -1.0}, {1.0, 1.0, 1.0});
    add(node(NL_OP_PLUS, {node(NL_OP_EXP, {V(0)}), V(1)}), '<', 4.0);
    add(node(NL_OP_MINUS, {V(2), node(NL_OP_EXP, {V(1)})}), '=', 0.0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    const ModelData *d = presolve();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->num_nlfunc, 2);
    EXPECT_EQ(d->num_nl_constrs, 0);
    int ineq = -1, eq = -1;
    for (int i = 0; i < 2; i++) (nlfunc_sense(d->nl.nlfunc->items[i]) == '=' ? eq : ineq) = i;
    ASSERT_GE(ineq, 0);
    ASSERT_GE(eq, 0);
    const NLFuncConstr *w = d->nl.nlfunc->items[ineq];
    EXPECT_EQ(nlfunc_type(w), GENCONSTR_NL);
    EXPECT_EQ(nlfunc_sense(w), '>');
    EXPECT_LE(d->lin.ub[nlfunc_resvar(w)], 4.0);
    EXPECT_EQ(nlfunc_expr(w)->opcode[0], NL_OP_PLUS);
    // x = exp(z): the resultant is a column of the model, and the
    // exponential of one column is a univariate constraint.
    const NLFuncConstr *x = d->nl.nlfunc->items[eq];
    EXPECT_EQ(nlfunc_type(x), GENCONSTR_EXP);
    EXPECT_LT(nlfunc_resvar(x), 3);
    EXPECT_LT(nlfunc_argvar(x), 3);
    EXPECT_NE(nlfunc_argvar(x), nlfunc_resvar(x));
    // The global search: x = -1 and y = -1 (z = e^y <= 1 keeps y <= 0,
    // and y + e^y rises), min -2 + e^-1.
    expect_solved(-2.0 + std::exp(-1.0));
}

// exp(x) + y <= 4 over free columns: a new column w with bounds exactly
// [-1e30, 4] (nothing propagates into it) and w >= exp(x) + y over the
// original columns.
TEST_F(NlFormsTest, InequalityGetsAColumnBoundedByItsRightHandSide) {
    make({0.0, 0.0}, {-KSM_INFINITY, -KSM_INFINITY}, {KSM_INFINITY, KSM_INFINITY});
    add(node(NL_OP_PLUS, {node(NL_OP_EXP, {V(0)}), V(1)}), '<', 4.0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    const ModelData *d = presolve();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->num_nlfunc, 1);
    const NLFuncConstr *f = d->nl.nlfunc->items[0];
    EXPECT_EQ(nlfunc_type(f), GENCONSTR_NL);
    EXPECT_EQ(nlfunc_sense(f), '>');
    const int32_t w = nlfunc_resvar(f);
    ASSERT_EQ(w, 2);
    EXPECT_EQ(d->lin.lb[w], -1e30);
    EXPECT_EQ(d->lin.ub[w], 4.0);
    const NLExpr *e = nlfunc_expr(f);
    ASSERT_EQ(e->node_count, 4);
    const std::vector<int32_t> op(e->opcode, e->opcode + 4), par(e->parent, e->parent + 4);
    EXPECT_EQ(op, (std::vector<int32_t>{NL_OP_PLUS, NL_OP_EXP, NL_OP_VARIABLE, NL_OP_VARIABLE}));
    EXPECT_EQ(par, (std::vector<int32_t>{-1, 0, 1, 0}));
    EXPECT_EQ(e->data[2], 0.0);
    EXPECT_EQ(e->data[3], 1.0);
}

// A power with no constant operand is refused with 10024 and its message,
// wherever it sits in a kept expression.
TEST_F(NlFormsTest, PowerOfTwoColumnsIsRefused) {
    const Expr pow = node(NL_OP_POW, {V(0), V(1)});
    struct Case {
        const char *name;
        Expr constraint;  // of z (column 2) = 0; empty: the objective holds the power
        Expr objective;
    };
    const Case cases[] = {
        {"the whole function", node(NL_OP_MINUS, {V(2), pow}), {}},
        {"inside a sum", node(NL_OP_MINUS, {V(2), node(NL_OP_PLUS, {node(NL_OP_EXP, {V(0)}), pow})}),
         {}},
        {"the objective", {}, node(NL_OP_PLUS, {node(NL_OP_EXP, {V(0)}), pow})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KSMfreemodel(model);
        model = nullptr;
        make({1.0, 1.0, 0.0}, {1.0, 1.0, 0.0}, {2.0, 2.0, 100.0});
        if (!c.constraint.op.empty()) add(c.constraint, '=', 0.0);
        if (!c.objective.op.empty()) objective(c.objective);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        EXPECT_EQ(KSMpresolvemodel(model, &presolved), KSM_ERROR_NOT_SUPPORTED);
        EXPECT_EQ(presolved, nullptr);
        EXPECT_EQ(std::string(KSMgeterrormsg(env)),
                  "In a nonlinear expression POW should have at least one constant argument");
        EXPECT_EQ(KSMoptimize(model), KSM_ERROR_NOT_SUPPORTED);
    }
}

}  // namespace

// A nonlinear objective that is quadratic in disguise solves by the QP
// path, and the point and objective come back in the original model's
// terms: (x - 1)^2 + (y - 2)^2 minimised, its negation maximised, and a
// constant term 2 + 3 maximised next to a linear cost.
TEST_F(NlFormsTest, QuadraticObjectiveTakesTheQpPath) {
    const Expr sq = node(NL_OP_PLUS, {node(NL_OP_POW, {node(NL_OP_MINUS, {V(0), C(1.0)}), C(2.0)}),
                                      node(NL_OP_POW, {node(NL_OP_MINUS, {V(1), C(2.0)}), C(2.0)})});
    struct Case {
        const char *name;
        Expr objective;
        std::vector<double> cost;
        int sense;
        double optimum;
        std::vector<double> point;
    };
    const Case cases[] = {
        {"min", sq, {0.0, 0.0}, 1, 0.0, {1.0, 2.0}},
        {"max", node(NL_OP_UMINUS, {sq}), {0.0, 0.0}, -1, 0.0, {1.0, 2.0}},
        {"constant", node(NL_OP_PLUS, {C(2.0), C(3.0)}), {1.0, -1.0}, -1, 5.0 + 10.0 + 10.0,
         {10.0, -10.0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KSMfreemodel(model);
        model = nullptr;
        make(c.cost, {-10.0, -10.0}, {10.0, 10.0}, c.sense);
        objective(c.objective);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        const ModelData *d = presolve();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->num_nlfunc, 0);
        expect_solved(c.optimum, c.point);
    }
}

// A nonlinear objective over more columns than the dense convexity test
// takes: min sum (x_j - c_j)^2 with sum x_j <= 450 over 450 columns, c_j =
// j mod 5, projects c onto the half-space (x_j = c_j - 1) with the optimum
// 450, by the sparse factorization of the objective's quadratic row. The
// reformulation splits that separable row into one small cone per square,
// so the root solve is a cone model that stops at BarQCPConvTol; at its
// default of 1e-6 the point is only good to about 1e-3 (the objective is
// flat at the optimum), hence the tighter tolerance for the point check.
TEST_F(NlFormsTest, LongQuadraticObjectiveIsShownConvexSparsely) {
    const int n = 450;
    make(std::vector<double>(n, 0.0), std::vector<double>(n, -10.0),
         std::vector<double>(n, 10.0));
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "BarQCPConvTol", 1e-9), 0);
    std::vector<Expr> squares, cols;
    std::vector<double> point;
    for (int j = 0; j < n; j++) {
        squares.push_back(node(NL_OP_POW, {node(NL_OP_MINUS, {V(j), C(j % 5)}), C(2.0)}));
        cols.push_back(V(j));
        point.push_back(j % 5 - 1.0);
    }
    objective(node(NL_OP_PLUS, squares));
    add(node(NL_OP_PLUS, cols), '<', 450.0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    expect_solved(450.0, point);
}

// min y + z with the NL constraint z = x1 x2 (a quadratic equality) or z =
// x1 exp(x2) (kept as an expression, through the graph) beside the POLY
// constraint y = x3^2 - 2 x3 + 2 kept nonlinear: the presolved model keeps
// the POLY constraint with its coefficients, and the global search solves
// the model.  The quadratic equality defines z, which presolve substitutes
// out (z's cost becoming x1 x2 in the objective); the presolved model then
// has x3 and y as its first columns.
TEST_F(NlFormsTest, PolynomialBesideAnExpressionIsKept) {
    struct Case {
        const char *name;
        Expr product;
        int32_t qconstrs, expressions;
        int32_t arg, res;  // the POLY constraint's columns in the presolved model
    };
    const Case cases[] = {
        {"x1 x2", node(NL_OP_MULTIPLY, {V(0), V(1)}), 0, 0, 0, 1},
        {"x1 exp(x2)", node(NL_OP_MULTIPLY, {V(0), node(NL_OP_EXP, {V(1)})}), 0, 1, 2, 3},
    };
    const double p[3] = {1.0, -2.0, 2.0};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KSMfreemodel(model);
        model = nullptr;
        exprs.clear();
        senses.clear();
        rhs_.clear();
        // x1 0, x2 1, x3 2, y 3, z 4.
        make({0.0, 0.0, 0.0, 1.0, 1.0}, {0.0, 0.0, -5.0, -100.0, -100.0},
             {2.0, 2.0, 5.0, 100.0, 100.0});
        add(node(NL_OP_MINUS, {V(4), c.product}), '=', 0.0);
        ASSERT_EQ(KSMaddgenconstrPoly(model, "poly", 2, 3, 3, p, "FuncNonlinear=1"), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        const ModelData *d = presolve();
        ASSERT_NE(d, nullptr);
        int32_t polys = 0, expressions = 0;
        for (int32_t i = 0; i < d->num_nlfunc; i++) {
            const NLFuncConstr *f = d->nl.nlfunc->items[i];
            if (nlfunc_type(f) == GENCONSTR_POLY) {
                polys++;
                int32_t type = 0, ncoef = 0;
                double a = 0.0;
                const double *coefs = nullptr;
                nlfunc_get(f, &type, nullptr, nullptr, nullptr, &a, &ncoef, &coefs);
                ASSERT_EQ(ncoef, 3);
                EXPECT_EQ(std::vector<double>(coefs, coefs + 3), std::vector<double>(p, p + 3));
                EXPECT_EQ(nlfunc_argvar(f), c.arg);
                EXPECT_EQ(nlfunc_resvar(f), c.res);
            } else if (nlfunc_type(f) == GENCONSTR_NL) {
                expressions++;
            }
        }
        EXPECT_EQ(polys, 1);
        EXPECT_EQ(expressions, c.expressions);
        EXPECT_EQ(d->num_qconstrs, c.qconstrs);
        // The global search: z = 0 at x1 = 0, y = 1 at x3 = 1 (with a gap
        // tighter than the default 1e-4).
        ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "MIPGap", 1e-7), 0);
        expect_solved(1.0);
    }
}

// After the graph was written back, one function of one column is a
// univariate constraint: y = exp(x) is an exponential, y = 2^x one of base
// 2, and y = (-2)^x, which has no such form, stays an expression.
TEST_F(NlFormsTest, OneFunctionOfOneColumnBecomesUnivariate) {
    struct Case {
        const char *name;
        Expr f;
        int type;
        double a;
    };
    const Case cases[] = {
        {"exp(x)", node(NL_OP_EXP, {V(0)}), GENCONSTR_EXP, 0.0},
        {"2^x", node(NL_OP_POW, {C(2.0), V(0)}), GENCONSTR_EXPA, 2.0},
        {"(-2)^x", node(NL_OP_POW, {C(-2.0), V(0)}), GENCONSTR_NL, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KSMfreemodel(model);
        model = nullptr;
        make({0.0, 1.0}, {0.0, -100.0}, {3.0, 100.0});
        add(node(NL_OP_MINUS, {V(1), c.f}), '=', 0.0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        const ModelData *d = presolve();
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->num_nlfunc, 1);
        const NLFuncConstr *f = d->nl.nlfunc->items[0];
        EXPECT_EQ(nlfunc_type(f), c.type);
        EXPECT_EQ(nlfunc_sense(f), '=');
        if (c.type == GENCONSTR_EXPA) {
            EXPECT_EQ(f->payload.a, c.a);
        }
    }
}

// A constant objective term that is not a number (0/0) makes the model
// infeasible.
TEST_F(NlFormsTest, ObjectiveTermThatIsNotANumberIsInfeasible) {
    make({1.0}, {0.0}, {1.0});
    objective(node(NL_OP_DIVIDE, {C(0.0), C(0.0)}));
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    EXPECT_EQ(status(), KSM_INFEASIBLE);
}

// y = x / z with z fixed at 0 has no point.
TEST_F(NlFormsTest, QuotientByAColumnFixedAtZeroIsInfeasible) {
    make({1.0, 0.0, 0.0}, {-10.0, 1.0, 0.0}, {10.0, 2.0, 0.0});
    add(node(NL_OP_MINUS, {V(0), node(NL_OP_DIVIDE, {V(1), V(2)})}), '=', 0.0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    EXPECT_EQ(status(), KSM_INFEASIBLE);
}

// y1 = e^x and y2 = e^x: one function constraint and the row y2 - y1 = 0.
TEST_F(NlFormsTest, EqualFunctionsOfOneColumnLeaveOneConstraintAndALink) {
    make({-3.0, 1.0, 1.0}, {0.0, -100.0, -100.0}, {3.0, 100.0, 100.0});
    add(node(NL_OP_MINUS, {V(1), node(NL_OP_EXP, {V(0)})}), '=', 0.0);
    add(node(NL_OP_MINUS, {V(2), node(NL_OP_EXP, {V(0)})}), '=', 0.0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    const ModelData *d = presolve();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->num_nlfunc, 1);
    EXPECT_EQ(nlfunc_type(d->nl.nlfunc->items[0]), GENCONSTR_EXP);
    const std::vector<Row> rows = presolved_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].sense, '=');
    EXPECT_EQ(rows[0].rhs, 0.0);
    ASSERT_EQ(rows[0].entries.size(), 2u);
    EXPECT_EQ(rows[0].entries[0].second, -rows[0].entries[1].second);
    EXPECT_EQ(std::fabs(rows[0].entries[0].second), 1.0);
    const int y = nlfunc_resvar(d->nl.nlfunc->items[0]);
    EXPECT_TRUE(rows[0].entries[0].first == y || rows[0].entries[1].first == y);
}

// The warnings of the domain repair come once per pass, however many
// logarithms need it; KEST_PAR_BOUNDINGBOX bounds the expression terms
// and says so.
TEST_F(NlFormsTest, LogLinesOfTheNonlinearPresolve) {
    struct Case {
        const char *name;
        double box;
        std::vector<std::string> lines;  // each exactly once
    };
    const Case cases[] = {
        {"log domain", 0.0,
         {"Warning: x < 1e-10 in domain of log(x).\n", "         Setting lower bound to 1e-10.\n"}},
        {"bounding box", 1e4,
         {"Nonlinear expressions terms artificially bounded to be in [-10000,10000]\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KSMfreemodel(model);
        model = nullptr;
        make({0.0, 0.0, 1.0, 1.0}, {0.0, 0.0, -100.0, -100.0}, {10.0, 10.0, 100.0, 100.0});
        if (c.box > 0.0) {
            ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "KEST_PAR_BOUNDINGBOX", c.box), 0);
        }
        add(node(NL_OP_MINUS, {V(2), node(NL_OP_LOG, {V(0)})}), '>', 0.0);
        add(node(NL_OP_MINUS, {V(3), node(NL_OP_LOG, {node(NL_OP_PLUS, {V(1), V(0)})})}), '>',
            0.0);
        add(node(NL_OP_MINUS, {V(3), node(NL_OP_LOG, {V(1)})}), '>', 0.0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        std::string log;
        capture_model_log(model, &log);
        presolve();
        for (const std::string &line : c.lines) {
            const size_t at = log.find(line);
            ASSERT_NE(at, std::string::npos) << log;
            EXPECT_EQ(log.find(line, at + 1), std::string::npos) << log;
        }
    }
}
