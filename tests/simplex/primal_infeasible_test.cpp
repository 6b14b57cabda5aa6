// Infeasibility verdicts on badly scaled data.  standgub with its rows
// multiplied by 10^k (|k| <= 3) is feasible: the primal simplex reaches its
// optimum with bound shifts, removes them and hands the basis to the dual
// simplex, which must solve on a factor of that basis in its own position
// order.  Every method reports the known optimum with a point feasible in
// user space.  The same copy cut below its optimum is infeasible, and
// every method still says so.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>

#include "kestrum_c.h"
#include "netlib_data.h"
#include "optimize/lp_solution_checker.h"
#include "optimize/lp_variants.h"
#include "test_env.h"

namespace {

struct VerdictCase {
    const char *label;
    const char *model;
    LpVariantSpec spec;
    bool cut;  // the cut below the optimum makes the copy infeasible
    int method;
};

// gtest names a failing case by its label.
void PrintTo(const VerdictCase &c, std::ostream *os) { *os << c.label; }

LpVariantSpec rows_scaled(uint32_t seed) {
    LpVariantSpec s;
    s.row_exp = 3;
    s.seed = seed;
    return s;
}

class PrimalInfeasibleTest : public QuietEnvTest,
                             public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(PrimalInfeasibleTest, VerdictHoldsInUserSpace) {
    const VerdictCase &c = GetParam();
    const std::filesystem::path file = netlib_file(c.model);
    if (const std::string missing = netlib_missing(c.model); !missing.empty())
        GTEST_SKIP() << missing;
    const double optimum = netlib_optimum(c.model);
    ASSERT_FALSE(std::isnan(optimum)) << c.model << " has no known optimum";
    KSMmodel *src = nullptr;
    ASSERT_EQ(KSMreadmodel(env, file.c_str(), &src), 0) << KSMgeterrormsg(env);
    make_lp_variant(env, src, c.spec, &model);
    KSMfreemodel(src);
    ASSERT_NE(model, nullptr);
    if (c.cut) {
        ASSERT_NO_FATAL_FAILURE(cut_below_optimum(model, optimum));
    }
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", c.method), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    if (c.cut) {
        EXPECT_EQ(status(), KSM_INFEASIBLE) << c.label;
        return;
    }
    expect_lp_basic_optimum(model, optimum, c.label);
}

INSTANTIATE_TEST_SUITE_P(
    RescaledRows, PrimalInfeasibleTest,
    ::testing::Values(
        VerdictCase{"standgub_rows_seed2_primal", "standgub", rows_scaled(2), false, 0},
        VerdictCase{"standgub_rows_seed2_dual", "standgub", rows_scaled(2), false, 1},
        VerdictCase{"standgub_rows_seed2_auto", "standgub", rows_scaled(2), false, -1},
        VerdictCase{"standgub_rows_seed2_cut_primal", "standgub", rows_scaled(2), true, 0},
        VerdictCase{"standgub_rows_seed2_cut_dual", "standgub", rows_scaled(2), true, 1},
        VerdictCase{"standgub_rows_seed2_cut_auto", "standgub", rows_scaled(2), true, -1}),
    [](const ::testing::TestParamInfo<VerdictCase> &info) {
        return std::string(info.param.label);
    });

}  // namespace
