// Every Netlib model of the shared data solved by PDHG (Method 6) through
// the C API: with crossover, to its known optimum with a basis; without
// crossover, to the PDHG tolerances, measured here from the solution that
// the attributes return (objective against the known optimum, the
// relative residual of the rows and bounds).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "optimize/lp_solution_checker.h"
#include "optimize/netlib_suite.h"

namespace {

// The objective and the primal residual of a run without crossover,
// relative as the default PDHG tolerances (1e-6) measure them.  The run
// measures on the model it solved (presolved, scaled) and against its own
// dual objective; the test measures on the user's model and against the
// known optimum, which allows a factor ten.
constexpr double GAP_TOLERANCE = 1e-5;
constexpr double PRIMAL_TOLERANCE = 1e-5;

// The 2-norm of the violations of the rows and bounds by X, relative to 1
// + the 2-norm of the right-hand sides.
double relative_primal_residual(KSMmodel *model) {
    int n = 0, m = 0, nz = 0;
    EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    EXPECT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
    std::vector<double> lb(size_t(n) + 1), ub(size_t(n) + 1), x(size_t(n) + 1),
        rhs(size_t(m) + 1);
    std::vector<char> sense(size_t(m) + 1);
    EXPECT_EQ(KSMgetdblattrarray(model, "LB", 0, n, lb.data()), 0);
    EXPECT_EQ(KSMgetdblattrarray(model, "UB", 0, n, ub.data()), 0);
    EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
    EXPECT_EQ(KSMgetdblattrarray(model, "RHS", 0, m, rhs.data()), 0);
    EXPECT_EQ(KSMgetcharattrarray(model, "Sense", 0, m, sense.data()), 0);
    EXPECT_EQ(KSMgetconstrs(model, &nz, nullptr, nullptr, nullptr, 0, m), 0);
    std::vector<int> beg(size_t(m) + 1), ind(size_t(nz) + 1);
    std::vector<double> val(size_t(nz) + 1);
    EXPECT_EQ(KSMgetconstrs(model, &nz, beg.data(), ind.data(), val.data(), 0, m), 0);
    beg[size_t(m)] = nz;
    double sum = 0.0, bnorm = 0.0;
    for (int j = 0; j < n; j++) {
        double v = 0.0;
        if (lb[j] > -1e30) v = std::max(v, lb[j] - x[j]);
        if (ub[j] < 1e30) v = std::max(v, x[j] - ub[j]);
        sum += v * v;
    }
    for (int i = 0; i < m; i++) {
        double act = 0.0;
        for (int k = beg[i]; k < beg[i + 1]; k++) act += val[k] * x[ind[k]];
        double v = sense[i] == '=' ? std::fabs(act - rhs[i])
                   : sense[i] == '<' ? std::max(act - rhs[i], 0.0)
                                     : std::max(rhs[i] - act, 0.0);
        sum += v * v;
        bnorm += rhs[i] * rhs[i];
    }
    return std::sqrt(sum) / (1.0 + std::sqrt(bnorm));
}

class PdhgNetlibTest : public NetlibModelTest {
protected:
    void solve(int crossover) {
        ASSERT_NO_FATAL_FAILURE(read_case(
            {"afiro", "adlittle", "blend", "sc50a", "sc50b", "kb2", "sc105", "share2b"}));
        if (IsSkipped()) return;
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "Method", 6), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Crossover", crossover), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    }
};

TEST_P(PdhgNetlibTest, WithCrossoverReachesTheBasicOptimum) {
    ASSERT_NO_FATAL_FAILURE(solve(-1));
    if (IsSkipped()) return;
    const NetlibCase &c = GetParam();
    expect_lp_basic_optimum(model, c.optimum, c.name);
}

TEST_P(PdhgNetlibTest, WithoutCrossoverReachesTheTolerances) {
    ASSERT_NO_FATAL_FAILURE(solve(0));
    if (IsSkipped()) return;
    const NetlibCase &c = GetParam();
    int status = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, 2) << c.name;
    if (status != 2) return;
    double obj = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_LE(std::fabs(obj - c.optimum), GAP_TOLERANCE * (1.0 + std::fabs(obj) + std::fabs(c.optimum)))
        << c.name << ": " << obj << " vs " << c.optimum;
    EXPECT_LE(relative_primal_residual(model), PRIMAL_TOLERANCE) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Models, PdhgNetlibTest, ::testing::ValuesIn(netlib_cases()),
                         netlib_case_name);

}  // namespace
