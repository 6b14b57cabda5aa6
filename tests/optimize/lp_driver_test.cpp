// Small LPs through KSMoptimize: known optima checked against the values
// read back (feasibility, dual signs, complementary slackness), the
// infeasible and unbounded outcomes, the closing log lines, the
// already-solved shortcut, the cutoff and the method gate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "optimize/dense_lp_fixture.h"
#include "optimize/lp_solution_checker.h"

namespace {

class LpDriverTest : public DenseLpTest {
public:
    int optimize() { return KSMoptimize(model); }

    // The status line for an optimal objective, as the driver formats it.
    static std::string optimal_line(double obj) {
        char line[64];
        std::snprintf(line, sizeof line, "Optimal objective %16.9e\n", obj);
        return line;
    }
};

struct KnownLp {
    const char *name;
    DenseLp lp;
    double objective;
};

// Each case exercises a different shape: senses, bound kinds, the sense of
// the objective and degenerate or tied optima.
const KnownLp known_lps[] = {
    {"two-variable max with '<' rows",
     {-1, {3, 5}, {{1, 0}, {0, 2}, {3, 2}}, "<<<", {4, 12, 18}, {}, {}},
     36.0},
    {"min with '>' rows",
     {1, {2, 3}, {{1, 1}, {1, 2}}, ">>", {4, 6}, {}, {}},
     10.0},
    {"equality rows with a free column",
     {1, {1, 1, 0}, {{1, -1, 1}, {1, 1, 0}}, "==", {1, 3}, {0, 0, -INF}, {INF, INF, INF}},
     3.0},
    {"upper-bounded and fixed columns",
     {-1, {1, 2, 1}, {{1, 1, 1}}, "<", {10}, {0, 0, 3}, {2, 4, 3}},
     13.0},
    {"column bounded only above",
     {1, {1, 1}, {{1, 1}}, ">", {-5}, {-INF, 0}, {-1, INF}},
     -5.0},
    {"negative lower bounds and mixed senses",
     {1, {-1, 2, 1}, {{1, 1, 0}, {0, 1, 1}, {1, 0, -1}}, "<>=", {4, -2, 1}, {-3, -3, -3}, {5, 5, 5}},
     -7.0},
    {"degenerate vertex",
     {-1, {1, 1}, {{1, 0}, {0, 1}, {1, 1}}, "<<<", {1, 1, 2}, {}, {}},
     2.0},
};

TEST_F(LpDriverTest, KnownOptimaWithVerifiedSolutions) {
    for (const KnownLp &c : known_lps) {
        SCOPED_TRACE(c.name);
        load(c.lp);
        ASSERT_EQ(optimize(), 0) << KSMgeterrormsg(env);
        ASSERT_EQ(status(), 2) << log;
        EXPECT_NEAR(objval(), c.objective, 1e-9 * (1 + std::fabs(c.objective)));
        expect_lp_solution_valid(model, 1e-9, c.name);
        EXPECT_TRUE(logged(optimal_line(objval()))) << log;
    }
}

TEST_F(LpDriverTest, ClosingLinesOfASolvedModel) {
    load(known_lps[0].lp);
    ASSERT_EQ(optimize(), 0);
    const std::regex solved(
        "\nSolved in [0-9]+ iterations and [0-9]+\\.[0-9]{2} seconds \\([0-9]+\\.[0-9]{2} work "
        "units\\)\n");
    EXPECT_TRUE(std::regex_search(log, solved)) << log;
    EXPECT_TRUE(logged("Iteration    Objective       Primal Inf.    Dual Inf.      Time\n")) << log;
    // The status line comes last.
    EXPECT_LT(log.find("Solved in"), log.find("Optimal objective"));
}

TEST_F(LpDriverTest, SecondOptimizeReusesTheSolvedWorkspace) {
    load(known_lps[1].lp);
    ASSERT_EQ(optimize(), 0);
    ASSERT_EQ(status(), 2);
    log.clear();
    ASSERT_EQ(optimize(), 0);
    EXPECT_EQ(status(), 2);
    EXPECT_TRUE(logged("Solved in 0 iterations")) << log;
    double iters = -1;
    EXPECT_EQ(KSMgetdblattr(model, "IterCount", &iters), 0);
    EXPECT_EQ(iters, 0.0);
    EXPECT_NEAR(objval(), 10.0, 1e-9);
    expect_lp_solution_valid(model, 1e-9, "after the shortcut");
}

TEST_F(LpDriverTest, ChangedModelIsSolvedAgain) {
    load(known_lps[1].lp);
    ASSERT_EQ(optimize(), 0);
    ASSERT_EQ(KSMsetdblattrelement(model, "RHS", 0, 8.0), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(optimize(), 0);
    ASSERT_EQ(status(), 2);
    EXPECT_NEAR(objval(), 16.0, 1e-9);  // x = (8, 0)
    expect_lp_solution_valid(model, 1e-9, "after the change");
}

// A singular warm basis that the simplex refuses before its first
// iteration (KEST_PAR_WARMBASIS 1): the driver solves again without it.
TEST_F(LpDriverTest, RefusedWarmBasisIsSolvedAgainWithoutIt) {
    for (int method : {0, 1}) {
        SCOPED_TRACE(method);
        load({1, {1, 2}, {{1, 1}, {2, 2}}, "><", {2, 10}, {}, {}});
        KSMenv *env = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(env, "Method", method), 0);
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_WARMBASIS", 1), 0);
        const int vbasis[2] = {0, 0};  // x and y basic: singular
        const int cbasis[2] = {-1, -1};
        ASSERT_EQ(KSMsetintattrarray(model, "VBasis", 0, 2, vbasis), 0);
        ASSERT_EQ(KSMsetintattrarray(model, "CBasis", 0, 2, cbasis), 0);
        ASSERT_EQ(optimize(), 0) << KSMgeterrormsg(env);
        EXPECT_EQ(status(), 2);
        EXPECT_NEAR(objval(), 2.0, 1e-9);
        int warm = 0;
        EXPECT_EQ(KSMgetintparam(env, "KEST_PAR_WARMBASIS", &warm), 0);
        EXPECT_EQ(warm, 1);
    }
}

TEST_F(LpDriverTest, InfeasibleModel) {
    load({1, {1, 1}, {{1, 1}, {1, 1}}, "><", {5, 3}, {}, {}});
    ASSERT_EQ(optimize(), 0);
    EXPECT_EQ(status(), 3);
    EXPECT_TRUE(logged("Infeasible model\n")) << log;
    EXPECT_TRUE(logged("Solved in ")) << log;
    double x[2];
    EXPECT_NE(KSMgetdblattrarray(model, "X", 0, 2, x), 0);
}

TEST_F(LpDriverTest, UnboundedModel) {
    // Presolve's dual reductions see that no dual solution exists, which
    // leaves infeasible or unbounded; without them the simplex finds the
    // unbounded ray.
    load({-1, {1, 1}, {{1, -1}}, "<", {2}, {}, {}});
    ASSERT_EQ(optimize(), 0);
    EXPECT_EQ(status(), 4) << log;
    EXPECT_TRUE(logged("Infeasible or unbounded model\n")) << log;
    log.clear();
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "DualReductions", 0), 0);
    ASSERT_EQ(optimize(), 0);
    EXPECT_EQ(status(), 5) << log;
    EXPECT_TRUE(logged("Unbounded model\n")) << log;
}

TEST_F(LpDriverTest, InfeasibleOrUnboundedBecomesInfeasibleWhenBoundsLimitTheObjective) {
    // Infeasible rows and a cost pushing x0 toward +infinity: the outcome
    // may be reported as infeasible-or-unbounded, never as optimal or
    // unbounded.
    load({-1, {1, 0}, {{0, 1}, {0, 1}}, "><", {2, 1}, {}, {}});
    ASSERT_EQ(optimize(), 0);
    const int open = status();
    EXPECT_TRUE(open == 3 || open == 4) << open;
    // With x0 bounded the objective is bounded: never 4 or 5.
    load({-1, {1, 0}, {{0, 1}, {0, 1}}, "><", {2, 1}, {0, 0}, {7, INF}});
    ASSERT_EQ(optimize(), 0);
    EXPECT_EQ(status(), 3) << log;
}

// Infeasible rows beside a cycle of columns along which the objective
// falls without limit: the model has no feasible point, so it is never
// called unbounded, whatever the method and presolve.  Status 4 may stand
// unless a definite answer is asked for: InfUnbdInfo 1, or DualReductions
// 0 with the dual simplex (the primal here is the network simplex, which
// decides only under InfUnbdInfo).
TEST_F(LpDriverTest, InfeasibleModelWithAnUnboundedRayIsNotUnbounded) {
    // a0 carries 2 from n0 to n1; a1 and a2 form a cycle n1 -> n2 -> n1
    // of cost -3 + 1 < 0 (of cost 2 with the second costs); n3 is empty.
    const std::vector<std::vector<double>> rows = {
        {-1, 0, 0}, {1, -1, 1}, {0, 1, -1}, {0, 0, 0}};
    const std::vector<double> ray_costs = {1, -3, 1}, no_ray_costs = {1, 1, 1};
    struct Case {
        const char *what;
        DenseLp lp;
        bool feasible;
    };
    const Case cases[] = {
        // n1 unbalanced (it gets 2 and keeps none) and n3 violated.
        {"two infeasibilities beside the cycle", {1, ray_costs, rows, "====", {-2, 0, 0, 2}, {}, {}},
         false},
        {"empty row 0 = 2 beside the cycle", {1, ray_costs, rows, "====", {-2, 2, 0, 2}, {}, {}},
         false},
        {"empty row 0 = 2, no ray", {1, no_ray_costs, rows, "====", {-2, 2, 0, 2}, {}, {}}, false},
        {"rows a3 <= 1 and a3 >= 3 beside the cycle",
         {1,
          {1, -3, 1, 0},
          {{-1, 0, 0, 0}, {1, -1, 1, 0}, {0, 1, -1, 0}, {0, 0, 0, 1}, {0, 0, 0, 1}},
          "===<>",
          {-2, 2, 0, 1, 3},
          {},
          {}},
         false},
        {"the cycle alone: unbounded", {1, ray_costs, rows, "====", {-2, 2, 0, 0}, {}, {}}, true},
    };
    struct Setting {
        int dual_reductions, inf_unbd_info;
    };
    const Setting settings[] = {{1, 0}, {0, 0}, {1, 1}};
    for (const Case &c : cases) {
        for (int method : {0, 1}) {
            for (int presolve : {0, -1}) {
                for (const Setting &st : settings) {
                    SCOPED_TRACE(testing::Message()
                                 << c.what << ", Method " << method << ", Presolve " << presolve
                                 << ", DualReductions " << st.dual_reductions << ", InfUnbdInfo "
                                 << st.inf_unbd_info);
                    load(c.lp);
                    KSMenv *menv = KSMgetenv(model);
                    ASSERT_EQ(KSMsetintparam(menv, "Method", method), 0);
                    ASSERT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
                    ASSERT_EQ(KSMsetintparam(menv, "DualReductions", st.dual_reductions), 0);
                    ASSERT_EQ(KSMsetintparam(menv, "InfUnbdInfo", st.inf_unbd_info), 0);
                    ASSERT_EQ(optimize(), 0) << KSMgeterrormsg(env);
                    const int s = status();
                    const int definite = c.feasible ? KSM_UNBOUNDED : KSM_INFEASIBLE;
                    if (st.inf_unbd_info != 0 || (st.dual_reductions == 0 && method == 1)) {
                        EXPECT_EQ(s, definite) << log;
                    } else {
                        EXPECT_TRUE(s == definite || s == KSM_INF_OR_UNBD) << s << "\n" << log;
                    }
                }
            }
        }
    }
}

TEST_F(LpDriverTest, OptimumBeyondCutoff) {
    load(known_lps[1].lp);  // optimum 10
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "Cutoff", 9.5), 0);
    ASSERT_EQ(optimize(), 0);
    EXPECT_EQ(status(), 6);
    EXPECT_TRUE(logged("Model objective exceeds cutoff\n")) << log;
}

TEST_F(LpDriverTest, ModelWithoutRows) {
    struct Case {
        const char *what;
        DenseLp lp;
        int status;
        double objective;
    };
    const Case cases[] = {
        {"costs toward finite bounds", {1, {1, -2, 0}, {}, "", {}, {1, 0, 0}, {4, 3, INF}}, 2, -5.0},
        {"maximize toward an infinite bound", {-1, {1}, {}, "", {}, {}, {}}, 5, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        load(c.lp);
        ASSERT_EQ(optimize(), 0) << KSMgeterrormsg(env);
        EXPECT_EQ(status(), c.status) << log;
        if (c.status == 2) {
            EXPECT_NEAR(objval(), c.objective, 1e-12);
            expect_lp_solution_valid(model, 1e-12, c.what);
        }
    }
}

TEST_F(LpDriverTest, RowsWithoutColumns) {
    struct Case {
        const char *what;
        DenseLp lp;
        int status;
    };
    const Case cases[] = {
        {"satisfied empty rows", {1, {}, {{}, {}}, "<=", {5, 0}, {}, {}}, 2},
        {"violated empty row", {1, {}, {{}}, ">", {1}, {}, {}}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        load(c.lp);
        ASSERT_EQ(optimize(), 0) << KSMgeterrormsg(env);
        EXPECT_EQ(status(), c.status) << log;
        if (c.status == 2) {
            EXPECT_EQ(objval(), 0.0);
        }
    }
}

TEST_F(LpDriverTest, MethodGate) {
    // An interior-point method on an LP without rows goes to the simplex.
    load({1, {1}, {}, "", {}, {2}, {5}});
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", 2), 0);
    ASSERT_EQ(optimize(), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(status(), 2);
    EXPECT_NEAR(objval(), 2.0, 1e-12);
    // On a real LP it is handed to the barrier, which solves it.
    load(known_lps[0].lp);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", 2), 0);
    ASSERT_EQ(optimize(), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(status(), 2);
    EXPECT_NEAR(objval(), 36.0, 1e-6 * 36.0);
    // The concurrent variants run the dual simplex.
    load(known_lps[0].lp);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", 3), 0);
    ASSERT_EQ(optimize(), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(status(), 2);
    EXPECT_NEAR(objval(), 36.0, 1e-9);
}

TEST_F(LpDriverTest, PrimalAndDualMethodsAgree) {
    for (int method : {0, 1}) {
        SCOPED_TRACE(method);
        load(known_lps[5].lp);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", method), 0);
        ASSERT_EQ(optimize(), 0) << KSMgeterrormsg(env);
        ASSERT_EQ(status(), 2) << log;
        EXPECT_NEAR(objval(), known_lps[5].objective, 1e-9);
        expect_lp_solution_valid(model, 1e-9, "method");
    }
}

// The primal simplex from the slack basis of models with '>' and '='
// rows starts infeasible; that is no numerical trouble, and the log says
// nothing of the Markowitz tolerance.
TEST_F(LpDriverTest, InfeasiblePrimalStartLeavesTheMarkowitzToleranceAlone) {
    for (const KnownLp &c : known_lps) {
        SCOPED_TRACE(c.name);
        load(c.lp);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", 0), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", 0), 0);
        ASSERT_EQ(optimize(), 0) << KSMgeterrormsg(env);
        ASSERT_EQ(status(), 2) << log;
        EXPECT_NEAR(objval(), c.objective, 1e-9 * std::max(1.0, std::fabs(c.objective)));
        EXPECT_FALSE(logged("Markowitz tolerance tightened")) << log;
    }
}

TEST_F(LpDriverTest, IterationLimitNeverPassesAnUncheckedOptimum) {
    load(known_lps[5].lp);
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "IterationLimit", 0), 0);
    ASSERT_EQ(optimize(), 0);
    const int s = status();
    // Either the limit is reported, or whatever the run claims is checked:
    // an optimum that does not hold is reported as sub-optimal.
    if (s == 2) {
        expect_lp_solution_valid(model, 1e-6, "optimal at the limit");
    } else {
        EXPECT_TRUE(s == 7 || s == 13) << s;
        EXPECT_TRUE(logged("Stopped in ")) << log;
        EXPECT_TRUE(logged(s == 7 ? "Iteration limit reached\n" : "Sub-optimal objective"))
            << log;
    }
}

}  // namespace
