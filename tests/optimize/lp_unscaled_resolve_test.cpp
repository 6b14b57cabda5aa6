// Netlib models and rescaled or permuted copies of them on which the
// simplex reaches an optimum of the scaled data whose values, read back on
// the user's data, violate FeasibilityTol or OptimalityTol.  The solve
// repairs it (basic values refined against the rows' residuals, a re-solve
// on the unscaled data from the same basis) and reports an optimum that
// holds in user space: status 2, the known objective, and the violations
// recomputed from the values read back within the tolerances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "netlib_data.h"
#include "optimize/lp_solution_checker.h"
#include "optimize/lp_variants.h"
#include "test_env.h"

namespace fs = std::filesystem;

namespace {

struct UnscaledCase {
    const char *label;
    const char *model;
    LpVariantSpec spec;
    double row_factor;  // every row multiplied by it after the variant (1: none)
    int method;
    int threads;
    bool big;  // seconds per solve: optimised build only
};

// gtest names a failing case by its label.
void PrintTo(const UnscaledCase &c, std::ostream *os) { *os << c.label; }

// Multiplies every row of model (coefficients and right-hand side) by f.
void multiply_rows(KSMmodel *model, double f) {
    int m = 0, nz = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
    ASSERT_EQ(KSMgetconstrs(model, &nz, nullptr, nullptr, nullptr, 0, m), 0);
    std::vector<int> beg(m + 1), ind(std::max(nz, 1));
    std::vector<double> val(std::max(nz, 1)), rhs(m);
    ASSERT_EQ(KSMgetconstrs(model, &nz, beg.data(), ind.data(), val.data(), 0, m), 0);
    beg[m] = nz;
    std::vector<int> rows(nz);
    for (int i = 0; i < m; i++)
        for (int k = beg[i]; k < beg[i + 1]; k++) rows[k] = i;
    for (double &v : val) v *= f;
    ASSERT_EQ(KSMchgcoeffs(model, nz, rows.data(), ind.data(), val.data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(model, "RHS", 0, m, rhs.data()), 0);
    for (double &v : rhs) v *= f;
    ASSERT_EQ(KSMsetdblattrarray(model, "RHS", 0, m, rhs.data()), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
}

class LpUnscaledResolveTest : public ::testing::TestWithParam<UnscaledCase> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env)); }
    void TearDown() override {
        KSMfreemodel(variant);
        KSMfreemodel(original);
        KSMfreeenv(env);
    }

    // Reads the model of the case and builds its variant into `variant`.
    void load(const UnscaledCase &c) {
        const fs::path file = netlib_file(c.model);
        if (const std::string missing = netlib_missing(c.model); !missing.empty())
            GTEST_SKIP() << missing;
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &original), 0) << KSMgeterrormsg(env);
        ASSERT_NO_FATAL_FAILURE(make_lp_variant(env, original, c.spec, &variant));
        ASSERT_NE(variant, nullptr);
        if (c.row_factor != 1.0) {
            ASSERT_NO_FATAL_FAILURE(multiply_rows(variant, c.row_factor));
        }
        KSMenv *menv = KSMgetenv(variant);
        ASSERT_EQ(KSMsetintparam(menv, "Method", c.method), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Threads", c.threads), 0);
    }

    KSMenv *env = nullptr;
    KSMmodel *original = nullptr;
    KSMmodel *variant = nullptr;
};

TEST_P(LpUnscaledResolveTest, OptimumHoldsOnTheUsersData) {
    const UnscaledCase &c = GetParam();
    if (c.big && SANITIZER_BUILD) GTEST_SKIP() << c.model << " runs in the optimised build only";
    ASSERT_NO_FATAL_FAILURE(load(c));
    if (variant == nullptr) return;  // skipped
    ASSERT_EQ(KSMoptimize(variant), 0) << KSMgeterrormsg(env);
    const double optimum = netlib_optimum(c.model);
    ASSERT_FALSE(std::isnan(optimum)) << c.model << " has no known optimum";
    int status = 0;
    ASSERT_EQ(KSMgetintattr(variant, "Status", &status), 0);
    ASSERT_EQ(status, 2) << c.label;
    double obj = 0.0;
    ASSERT_EQ(KSMgetdblattr(variant, "ObjVal", &obj), 0);
    EXPECT_LE(std::fabs(obj - optimum), 1e-6 * std::max(1.0, std::fabs(optimum)))
        << c.label << ": " << obj << " vs " << optimum;
    // FeasibilityTol and OptimalityTol are at their defaults, 1e-6.
    expect_lp_solution_valid(variant, 1e-6, c.label);
}

LpVariantSpec rows(int e, bool permute = false, uint32_t seed = 1) {
    return {e, 0, permute, seed};
}
LpVariantSpec cols(int e, bool permute = false, uint32_t seed = 1) {
    return {0, e, permute, seed};
}

// The scaled optimum of each case violates a tolerance on the user's data
// (a dual violation of 3e-6 to 4e-4 after rows or columns scaled by 10^k,
// row residuals of 1e-6 to 6e-6 after rows multiplied by 1e3, 7e-6 for
// etamacro with 8 threads); etamacro with one thread and the permuted copy
// with 8 threads end optimal at once and must stay so.
const UnscaledCase CASES[] = {
    {"d2q06c_rows3_dual", "d2q06c", rows(3), 1.0, 1, 1, true},
    {"d2q06c_rows3_primal", "d2q06c", rows(3), 1.0, 0, 1, true},
    {"d2q06c_rows3_permuted_dual", "d2q06c", rows(3, true), 1.0, 1, 1, true},
    {"f25fv47_rows3_primal", "25fv47", rows(3), 1.0, 0, 1, false},
    {"f25fv47_rows3_permuted_dual", "25fv47", rows(3, true), 1.0, 1, 1, false},
    {"grow7_rows_e3_default_method", "grow7", {}, 1e3, -1, 1, false},
    {"grow15_rows_e3", "grow15", {}, 1e3, 1, 1, false},
    {"grow15_rows_e3_permuted", "grow15", rows(0, true), 1e3, 1, 1, false},
    {"pilot4_rows_e3", "pilot4", {}, 1e3, 1, 1, false},
    {"scsd1_cols3", "scsd1", cols(3, false, 5), 1.0, 1, 1, false},
    {"scsd6_cols3", "scsd6", cols(3), 1.0, 1, 1, false},
    {"scsd6_cols3_permuted", "scsd6", cols(3, true), 1.0, 1, 1, false},
    {"etamacro_threads1", "etamacro", {}, 1.0, 1, 1, false},
    {"etamacro_threads8", "etamacro", {}, 1.0, 1, 8, false},
    {"etamacro_permuted_threads8", "etamacro", rows(0, true), 1.0, 1, 8, false},
};

INSTANTIATE_TEST_SUITE_P(Variants, LpUnscaledResolveTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<UnscaledCase> &info) {
                             return std::string(info.param.label);
                         });

}  // namespace

// With the check asked for (1, and -1 which bounds the re-solve), the
// measures of the violations read back after the re-solve describe the
// solution reported, and the closing lines warn of no violation.
TEST(LpUnscaledResolveCheckTest, MeasuresDescribeTheReportedSolution) {
    const fs::path file = netlib_file("scsd6");
    if (!fs::exists(file)) GTEST_SKIP() << "no model file " << file;
    for (int check : {1, -1}) {
        SCOPED_TRACE(check);
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        KSMmodel *original = nullptr;
        KSMmodel *variant = nullptr;
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &original), 0) << KSMgeterrormsg(env);
        ASSERT_NO_FATAL_FAILURE(make_lp_variant(env, original, cols(3), &variant));
        ASSERT_NE(variant, nullptr);
        std::string log;
        capture_model_log(variant, &log);
        KSMenv *menv = KSMgetenv(variant);
        ASSERT_EQ(KSMsetintparam(menv, "Method", 1), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_UNSCALEDVIO", check), 0);
        ASSERT_EQ(KSMoptimize(variant), 0);
        int status = 0;
        ASSERT_EQ(KSMgetintattr(variant, "Status", &status), 0);
        EXPECT_EQ(status, 2);
        expect_lp_solution_valid(variant, 1e-6, "scsd6 columns 10^k");
        double dual_vio = -1.0, bound_vio = -1.0, constr_vio = -1.0;
        ASSERT_EQ(KSMgetdblattr(variant, "DualVio", &dual_vio), 0);
        ASSERT_EQ(KSMgetdblattr(variant, "BoundVio", &bound_vio), 0);
        ASSERT_EQ(KSMgetdblattr(variant, "ConstrVio", &constr_vio), 0);
        EXPECT_LE(dual_vio, 1e-6);
        EXPECT_LE(bound_vio, 1e-6);
        EXPECT_LE(constr_vio, 1e-6);
        EXPECT_EQ(log.find("Warning: unscaled"), std::string::npos) << log;
        KSMfreemodel(variant);
        KSMfreemodel(original);
        KSMfreeenv(env);
    }
}
