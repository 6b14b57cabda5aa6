// Every Netlib model of the shared data solved by the barrier (Method 2)
// through the C API: with crossover, to its known optimum with a basis and
// a primal and dual solution that hold in the original model; without
// crossover, to an interior optimum of the same value whose primal values
// are feasible.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "optimize/lp_solution_checker.h"
#include "optimize/netlib_suite.h"

namespace {

class BarrierNetlibTest : public NetlibModelTest {
protected:
    // Reads the case's model (skipping when the data or the build rule it
    // out) and solves it with the barrier and the given Crossover and
    // Presolve.
    void solve(int crossover, int presolve = -1) {
        ASSERT_NO_FATAL_FAILURE(read_case({"afiro", "adlittle", "blend", "sc50a", "sc50b", "kb2",
                                           "sc105", "share2b", "stocfor1", "boeing2"}));
        if (IsSkipped()) return;
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "Method", 2), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Crossover", crossover), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    }

    // An interior optimum of the known value whose primal values are
    // feasible.
    void expect_interior_optimum() {
        const NetlibCase &c = GetParam();
        int status = 0, bar_status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        ASSERT_EQ(KSMgetintattr(model, "BarStatus", &bar_status), 0);
        EXPECT_EQ(status, 2) << c.name;
        EXPECT_EQ(bar_status, 2) << c.name;
        if (status != 2) return;
        double obj = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        EXPECT_LE(std::fabs(obj - c.optimum), 1e-6 * std::max(1.0, std::fabs(c.optimum)))
            << c.name << ": " << obj << " vs " << c.optimum;
        EXPECT_LE(relative_primal_violation(model), 1e-6) << c.name;
    }

    // The answer is the barrier's own: no basis, barrier iterations
    // counted and no simplex iterations.
    void expect_interior_answer() {
        const NetlibCase &c = GetParam();
        int n = 0, bar_iterations = 0;
        double simplex_iterations = -1.0;
        ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        std::vector<int> vbasis(size_t(n) + 1);
        EXPECT_NE(KSMgetintattrarray(model, "VBasis", 0, n, vbasis.data()), 0)
            << c.name << ": a basis after a run without crossover";
        ASSERT_EQ(KSMgetintattr(model, "BarIterCount", &bar_iterations), 0);
        ASSERT_EQ(KSMgetdblattr(model, "IterCount", &simplex_iterations), 0);
        EXPECT_GT(bar_iterations, 0) << c.name;
        EXPECT_EQ(simplex_iterations, 0.0) << c.name;
    }
};

TEST_P(BarrierNetlibTest, WithCrossoverReachesTheBasicOptimum) {
    ASSERT_NO_FATAL_FAILURE(solve(-1));
    if (IsSkipped()) return;
    const NetlibCase &c = GetParam();
    expect_lp_basic_optimum(model, c.optimum, c.name);
    int m = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
    std::vector<int> cbasis(size_t(m) + 1);
    EXPECT_EQ(KSMgetintattrarray(model, "CBasis", 0, m, cbasis.data()), 0) << c.name;
}

TEST_P(BarrierNetlibTest, WithoutCrossoverReachesTheInteriorOptimum) {
    ASSERT_NO_FATAL_FAILURE(solve(0));
    if (IsSkipped()) return;
    expect_interior_optimum();
    expect_interior_answer();
}

// The barrier on the model as read: the last steps must not leave it at a
// point whose rows an inexact direction has pushed out again.
TEST_P(BarrierNetlibTest, WithoutCrossoverOrPresolveReachesTheInteriorOptimum) {
    ASSERT_NO_FATAL_FAILURE(solve(0, 0));
    if (IsSkipped()) return;
    expect_interior_optimum();
    expect_interior_answer();
}

// The augmented-system forms of the barrier (KEST_PAR_BARKKT 1 and 2) may
// fail to converge on a model, but an optimal status always comes with the
// known optimum and a point within the barrier's tolerances (relative to
// the norms of the model's vectors, so a row may miss by a little more
// than 1e-6 of its own size).
TEST_P(BarrierNetlibTest, AugmentedSystemsClaimNoWrongOptimum) {
    ASSERT_NO_FATAL_FAILURE(read_case({"afiro", "adlittle", "blend", "sc50a", "sc50b", "kb2",
                                       "sc105", "share2b", "stocfor1", "boeing2"}));
    if (IsSkipped()) return;
    const NetlibCase &c = GetParam();
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "Method", 2), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Crossover", 0), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Presolve", 0), 0);
    for (int kkt : {1, 2}) {
        SCOPED_TRACE("KEST_PAR_BARKKT " + std::to_string(kkt));
        ASSERT_EQ(KSMreset(model, 0), 0);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_BARKKT", kkt), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        if (status != 2) continue;
        double obj = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        EXPECT_LE(std::fabs(obj - c.optimum), 1e-6 * std::max(1.0, std::fabs(c.optimum)))
            << c.name << ": " << obj << " vs " << c.optimum;
        EXPECT_LE(relative_primal_violation(model), 1e-5) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Models, BarrierNetlibTest, ::testing::ValuesIn(netlib_cases()),
                         netlib_case_name);

}  // namespace
