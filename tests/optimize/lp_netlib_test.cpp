// Every Netlib model of the shared data solved with the dual simplex
// (Method 1) and the primal simplex (Method 0) to its known optimum, with
// the solution read back and checked for feasibility, dual feasibility and
// complementary slackness, and, for the dual, with one and four threads
// giving the same answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "netlib_data.h"
#include "optimize/lp_solution_checker.h"
#include "test_env.h"

namespace fs = std::filesystem;

namespace {

struct SolveResult {
    int status = 0;
    double objective = 0.0;
};

class NetlibTest : public ::testing::TestWithParam<NetlibCase> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env)); }
    void TearDown() override { KSMfreeenv(env); }

    // Reads the model, solves it with the given method and thread count,
    // checks the solution and returns what it found.
    SolveResult solve(const fs::path &file, int threads, int method = 1) {
        SolveResult r;
        KSMmodel *model = nullptr;
        EXPECT_EQ(KSMreadmodel(env, file.c_str(), &model), 0) << KSMgeterrormsg(env);
        if (model == nullptr) return r;
        KSMenv *menv = KSMgetenv(model);
        EXPECT_EQ(KSMsetintparam(menv, "Method", method), 0);
        EXPECT_EQ(KSMsetintparam(menv, "Threads", threads), 0);
        EXPECT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        EXPECT_EQ(KSMgetintattr(model, "Status", &r.status), 0);
        if (r.status == 2) {
            EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &r.objective), 0);
            expect_lp_solution_valid(model, 1e-6,
                                     "method " + std::to_string(method) + " threads " +
                                         std::to_string(threads));
        }
        KSMfreemodel(model);
        return r;
    }

    KSMenv *env = nullptr;
};

TEST_P(NetlibTest, DualSimplexReachesTheKnownOptimum) {
    const NetlibCase &c = GetParam();
    const fs::path file = netlib_file(c.name);
    if (!fs::exists(file)) GTEST_SKIP() << "no model file " << file;
    if (netlib_optimised_build_only(c.name))
        GTEST_SKIP() << c.name << " runs in the optimised build only";

    const SolveResult one = solve(file, 1);
    ASSERT_EQ(one.status, 2) << c.name;
    EXPECT_LE(std::fabs(one.objective - c.optimum), 1e-6 * std::max(1.0, std::fabs(c.optimum)))
        << c.name << ": " << one.objective << " vs " << c.optimum;

    // Four threads: the same status and optimum, and a solution that
    // passes the same checks.  The pivot path may differ (degenerate
    // models have several optimal vertices), so the vectors themselves are
    // not compared.
    const SolveResult four = solve(file, 4);
    ASSERT_EQ(four.status, one.status);
    EXPECT_LE(std::fabs(four.objective - one.objective),
              1e-9 * std::max(1.0, std::fabs(one.objective)))
        << c.name << ": " << four.objective << " vs " << one.objective;
}

TEST_P(NetlibTest, PrimalSimplexReachesTheKnownOptimum) {
    const NetlibCase &c = GetParam();
    const fs::path file = netlib_file(c.name);
    if (!fs::exists(file)) GTEST_SKIP() << "no model file " << file;
    if (netlib_optimised_build_only(c.name))
        GTEST_SKIP() << c.name << " runs in the optimised build only";

    const SolveResult r = solve(file, 1, 0);
    ASSERT_EQ(r.status, 2) << c.name;
    EXPECT_LE(std::fabs(r.objective - c.optimum), 1e-6 * std::max(1.0, std::fabs(c.optimum)))
        << c.name << ": " << r.objective << " vs " << c.optimum;
}

INSTANTIATE_TEST_SUITE_P(Models, NetlibTest, ::testing::ValuesIn(netlib_cases()),
                         [](const ::testing::TestParamInfo<NetlibCase> &info) {
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
