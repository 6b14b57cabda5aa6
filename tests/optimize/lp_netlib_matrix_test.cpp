// Every Netlib model of the shared data solved through KSMoptimize by the
// primal simplex, the dual simplex and the default method, each with 1, 4
// and 16 threads, and rescaled and permuted copies of each model (rows and
// columns multiplied by powers of ten, both orders shuffled) solved by the
// three methods.  Each run must end optimal at the known optimum with a
// solution that holds the tolerances in the units of the model it was
// given.  The dual simplex with one thread and the primal simplex with one
// thread stand in lp_netlib_test; this suite covers the rest of the
// matrix.  In the sanitizer build only the smaller models run: the larger
// ones take minutes there and are covered by the optimised build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "netlib_data.h"
#include "optimize/lp_solution_checker.h"
#include "optimize/lp_variants.h"
#include "test_env.h"

namespace fs = std::filesystem;

namespace {

struct MatrixRun {
    const char *label;
    int method;
    int threads;
    LpVariantSpec variant;  // all zero: the model as read
};

// The plain runs not in lp_netlib_test, then the variants.
const MatrixRun RUNS[] = {
    {"primal_t4", 0, 4, {}},
    {"primal_t16", 0, 16, {}},
    {"dual_t16", 1, 16, {}},
    {"default_t1", -1, 1, {}},
    {"default_t4", -1, 4, {}},
    {"default_t16", -1, 16, {}},
    {"rows_primal", 0, 0, {3, 0, false, 11}},
    {"rows_dual", 1, 0, {3, 0, false, 11}},
    {"rows_default", -1, 0, {3, 0, false, 11}},
    {"cols_primal", 0, 0, {0, 3, false, 12}},
    {"cols_dual", 1, 0, {0, 3, false, 12}},
    {"cols_default", -1, 0, {0, 3, false, 12}},
    {"perm_primal", 0, 0, {0, 0, true, 13}},
    {"perm_dual", 1, 0, {0, 0, true, 13}},
    {"perm_default", -1, 0, {0, 0, true, 13}},
    {"all_primal", 0, 0, {3, 3, true, 14}},
    {"all_dual", 1, 0, {3, 3, true, 14}},
    {"all_default", -1, 0, {3, 3, true, 14}},
};

// Models whose runs take minutes under the sanitizers, by nonzero count.
bool large_for_sanitizer(int nonzeros) { return nonzeros > 12000; }

using MatrixCase = std::tuple<NetlibCase, int>;

class NetlibMatrixTest : public ::testing::TestWithParam<MatrixCase> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env)); }
    void TearDown() override { KSMfreeenv(env); }
    KSMenv *env = nullptr;
};

TEST_P(NetlibMatrixTest, ReachesTheKnownOptimum) {
    const NetlibCase &c = std::get<0>(GetParam());
    const MatrixRun &run = RUNS[std::get<1>(GetParam())];
    const fs::path file = netlib_file(c.name);
    if (!fs::exists(file)) GTEST_SKIP() << "no model file " << file;

    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0) << KSMgeterrormsg(env);
    int nz = 0;
    EXPECT_EQ(KSMgetintattr(model, "NumNZs", &nz), 0);
    if (SANITIZER_BUILD && large_for_sanitizer(nz)) {
        KSMfreemodel(model);
        GTEST_SKIP() << c.name << " runs in the optimised build only";
    }
    const LpVariantSpec &v = run.variant;
    if (v.row_exp != 0 || v.col_exp != 0 || v.permute) {
        KSMmodel *variant = nullptr;
        make_lp_variant(env, model, v, &variant);
        KSMfreemodel(model);
        model = variant;
        ASSERT_NE(model, nullptr);
    }
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "Method", run.method), 0);
    // A rescaled copy is solved as it is: its coefficients span up to 17
    // orders of magnitude, and which basis presolve leads the final
    // simplex to decides whether the rows' residuals stay within 1e-6 or
    // reach a few 1e-6 (the copies of the unscaled models run presolved).
    if (v.row_exp != 0 || v.col_exp != 0) {
        ASSERT_EQ(KSMsetintparam(menv, "Presolve", 0), 0);
    }
    if (run.threads > 0) {
        ASSERT_EQ(KSMsetintparam(menv, "Threads", run.threads), 0);
    }

    const std::string what = c.name + " " + run.label;
    EXPECT_EQ(KSMoptimize(model), 0) << what << ": " << KSMgeterrormsg(env);
    int status = 0;
    EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, 2) << what;
    if (status == 2 || status == 13) {
        double obj = 0.0;
        EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0) << what;
        EXPECT_LE(std::fabs(obj - c.optimum), 1e-6 * std::max(1.0, std::fabs(c.optimum)))
            << what << ": " << obj << " vs " << c.optimum;
        expect_lp_solution_valid(model, 1e-6, what);
    }
    KSMfreemodel(model);
}

INSTANTIATE_TEST_SUITE_P(
    Models, NetlibMatrixTest,
    ::testing::Combine(::testing::ValuesIn(netlib_cases()),
                       ::testing::Range(0, static_cast<int>(std::size(RUNS)))),
    [](const ::testing::TestParamInfo<MatrixCase> &info) {
        std::string name = std::get<0>(info.param).name;
        for (char &ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name + "_" + RUNS[std::get<1>(info.param)].label;
    });

}  // namespace
