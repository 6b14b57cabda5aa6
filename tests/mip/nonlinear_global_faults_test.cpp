// Faults of the global nonlinear search, each on the smallest model that
// showed it, solved through the interface with the nonlinear presolve
// passes off (KEST_PAR_PRENL 0) and on, the returned point recomputed in
// the model as built.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/nonlinear_cases.h"
#include "model/nl_eval.h"
#include "model/nl_store.h"
#include "presolve/nl_expr_builder.h"
#include "test_env.h"

namespace {

using namespace nonlinear_cases;
using nl_expr_builder::C;
using nl_expr_builder::node;
using nl_expr_builder::V;
using Tree = nl_expr_builder::Expr;
using nl_expr_builder::eval;


// y = f(x) as a general constraint over columns x (y the last column).
NlCase defined_by(const std::string &name, std::vector<double> lb, std::vector<double> ub,
                  std::vector<double> obj, const Tree &f, double optimum) {
    const int y = int(lb.size()) - 1;
    return {name, lb, ub, obj, {},
            [f, y](KSMmodel *m) {
                return KSMaddgenconstrNL(m, "f", y, int(f.op.size()), f.op.data(), f.data.data(),
                                         f.parent.data());
            },
            [f, y](const Point &x) { return std::fabs(x[size_t(y)] - eval(f, x)); }, optimum,
            1e-6 * std::max(1.0, std::fabs(optimum)) + 1e-6};
}

class NonlinearGlobalFaultsTest : public QuietEnvTest {
protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        ASSERT_EQ(KSMsetintparam(env, "FuncNonlinear", 1), 0);
        ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 1e-6), 0);
    }
};

// A scaled square, 1000 (0.001 x)^2, has the value 0 at x = 0: its
// relaxation must keep that point, so min y is 0 and never infeasible.
TEST_F(NonlinearGlobalFaultsTest, ScaledSquareKeepsItsMinimum) {
    const Tree f = node(NL_OP_MULTIPLY,
                        {C(1000), node(NL_OP_POW, {node(NL_OP_MULTIPLY, {C(0.001), V(0)}), C(2)})});
    for (const auto &[lb, ub] : std::vector<std::pair<double, double>>{{-2, 0}, {-2, 2}, {-3, 2}, {1, 2}}) {
        const double lowest = lb > 0 ? 0.001 * lb * lb : 0.0;
        const NlCase c =
            defined_by("1000 (0.001 x)^2 on [" + std::to_string(lb) + ", " + std::to_string(ub) + "]",
                       {lb, -INF}, {ub, INF}, {0, 1}, f, lowest);
        for (int level : {0, 2}) {
            Outcome run;
            ASSERT_NO_FATAL_FAILURE(run_case(env, c, {{"KEST_PAR_PRENL", level}}, &run, 5000));
            expect_global_answer(c, run, c.name + ", KEST_PAR_PRENL " + std::to_string(level));
        }
    }
}

// y = f(x) with y fixed and f monotone on x's interval: the feasible set
// is one point, which the search must find within a few thousand nodes,
// minimising and maximising x alike.
TEST_F(NonlinearGlobalFaultsTest, EqualityWithAFixedValueFindsItsOnePoint) {
    struct Pinned {
        const char *name;
        Tree f;
        double x_lo, x_hi, y, x;
    };
    const std::vector<Pinned> cases = {
        {"x^2 = 4", node(NL_OP_POW, {V(0), C(2)}), 1, 3, 4, 2},
        {"exp(x) = e^2", node(NL_OP_EXP, {V(0)}), 0, 3, std::exp(2.0), 2},
        {"x^3 = -8", node(NL_OP_POW, {V(0), C(3)}), -3, 1, -8, -2},
    };
    for (const Pinned &p : cases)
        for (int level : {0, 2})
            for (double side : {1.0, -1.0}) {
                const NlCase c = defined_by(std::string(p.name) + (side > 0 ? ", min x" : ", max x"),
                                            {p.x_lo, p.y}, {p.x_hi, p.y}, {side, 0}, p.f,
                                            p.x * side);
                const std::string label = c.name + ", KEST_PAR_PRENL " + std::to_string(level);
                Outcome run;
                ASSERT_NO_FATAL_FAILURE(run_case(env, c, {{"KEST_PAR_PRENL", level}}, &run, 3000));
                expect_global_answer(c, run, label);
                ASSERT_EQ(run.x.size(), 2u) << label;
                EXPECT_NEAR(run.x[0], p.x, 1e-6) << label;
            }
}

// y = g(x) / g(x) with g undefined below 0 (x^0.25) and x in [-2, 2]: the
// model is y = 1 on (0, 2] (at x = 0 the quotient is 0/0, undefined).
// Under every level of the nonlinear presolve the search must report an
// objective taken at a point of the original model where the quotient is
// defined, never a sentinel of an unbounded auxiliary column nor a point
// snapped onto x = 0: optimal, or a limit status whose bound and objective
// bracket the optimum (min x has the infimum 0, approached but not
// attained).  Folding g / g into 1 once x >= 0 is known dropped x > 0 and
// made the model read as infeasible.
TEST_F(NonlinearGlobalFaultsTest, SelfQuotientOfAFractionalPowerKeepsItsValue) {
    const Tree root = node(NL_OP_POW, {V(0), C(0.25)});
    const Tree shifted = node(NL_OP_PLUS, {node(NL_OP_POW, {V(0), C(0.25)}), C(1)});
    struct Sense {
        const char *name;
        std::vector<double> obj;
        double optimum;
    };
    const std::vector<Sense> senses = {
        {"max y", {0, -1}, -1.0}, {"min y", {0, 1}, 1.0}, {"min x", {1, 0}, 0.0}};
    for (const auto &[fname, g] : std::vector<std::pair<std::string, Tree>>{
             {"x^0.25 / x^0.25", root}, {"(x^0.25 + 1) / (x^0.25 + 1)", shifted}})
        for (const Sense &s : senses)
            for (int level : {0, 1, 2}) {
                const Tree f = node(NL_OP_DIVIDE, {g, g});
                NlCase c = defined_by(fname + ", " + s.name, {-2, -INF}, {2, INF}, s.obj, f,
                                      s.optimum);
                // As a nonlinear constraint y - f(x) = 0.
                const Tree row = node(NL_OP_MINUS, {V(1), f});
                c.extra = [row](KSMmodel *m) {
                    return KSMaddnlconstr(m, int(row.op.size()), row.op.data(), row.data.data(),
                                          row.parent.data(), '=', 0.0, "f");
                };
                const std::string label = c.name + ", KEST_PAR_PRENL " + std::to_string(level);
                Outcome run;
                ASSERT_NO_FATAL_FAILURE(
                    run_case(env, c, {{"KEST_PAR_PRENL", level}}, &run, 5000));
                ASSERT_EQ(run.rc, 0) << label << ": " << run.error;
                const int st = run.figures.status;
                EXPECT_TRUE(st == KSM_OPTIMAL || st == KSM_NODE_LIMIT) << label << " status " << st;
                if (st != KSM_OPTIMAL && st != KSM_NODE_LIMIT) continue;
                const double tol = 1e-5;
                EXPECT_LT(std::fabs(run.figures.obj_val), 1e6) << label;
                EXPECT_LE(run.figures.obj_bound, s.optimum + tol) << label;
                EXPECT_GE(run.figures.obj_val, s.optimum - tol) << label;
                if (st == KSM_OPTIMAL) {
                    EXPECT_NEAR(run.figures.obj_val, s.optimum, tol) << label;
                }
                // The point: inside the box, where x^0.25 is defined and the
                // quotient is 1, and y = 1.
                const Point &x = run.x;
                EXPECT_GE(x[0], -FEAS_TOL) << label;
                EXPECT_LE(x[0], 2 + FEAS_TOL) << label;
                EXPECT_NEAR(x[1], 1.0, FEAS_TOL) << label;
                const double v = eval(f, x);
                EXPECT_TRUE(std::isfinite(v)) << label << " x " << x[0];
                if (std::isfinite(v)) {
                    EXPECT_NEAR(v, x[1], FEAS_TOL) << label;
                }
                EXPECT_NEAR(s.obj[0] * x[0] + s.obj[1] * x[1], run.figures.obj_val, 1e-6) << label;
                // The search that ends at the node limit repeats itself.
                if (level == 2 && st == KSM_NODE_LIMIT) {
                    Outcome again;
                    ASSERT_NO_FATAL_FAILURE(
                        run_case(env, c, {{"KEST_PAR_PRENL", level}}, &again, 5000));
                    expect_same_run(run.figures, again.figures);
                }
            }
}

}  // namespace
