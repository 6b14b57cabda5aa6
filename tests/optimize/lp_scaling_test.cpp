// Every Netlib model of the shared data solved with the dual simplex under
// each ScaleFlag value: the known optimum, a solution that passes the
// checks in the user's units, and on badly scaled models fewer iterations
// with scaling than without.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "netlib_data.h"
#include "optimize/lp_solution_checker.h"
#include "test_env.h"

namespace fs = std::filesystem;

namespace {

// Models whose coefficients span many decades, where every scaling method
// saves iterations by a wide margin (a quarter or more with one thread).
// share1b and tuff are badly scaled too, but their counts with and without
// scaling lie within a few per cent of each other and change order with
// the pivot path (the seed, the pricing estimates), so they are not compared.
const std::set<std::string> &badly_scaled_models() {
    static const std::set<std::string> names{"israel", "kb2"};
    return names;
}

constexpr int SCALE_FLAGS[] = {-1, 0, 1, 2, 3};

class NetlibScalingTest : public ::testing::TestWithParam<NetlibCase> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
        ASSERT_EQ(KSMsetintparam(env, "Method", 1), 0);
        // The iteration counts compared are those of the model as read.
        ASSERT_EQ(KSMsetintparam(env, "Presolve", 0), 0);
    }
    void TearDown() override { KSMfreeenv(env); }

    // Solves the model with the scale flag, checks the optimum and the
    // solution; returns the iteration count (-1 when it did not solve).
    double solve(const fs::path &file, const NetlibCase &c, int flag, bool presolve = true) {
        const std::string what = c.name + " ScaleFlag " + std::to_string(flag);
        KSMmodel *model = nullptr;
        EXPECT_EQ(KSMreadmodel(env, file.c_str(), &model), 0) << KSMgeterrormsg(env);
        if (model == nullptr) return -1.0;
        EXPECT_EQ(KSMsetintparam(KSMgetenv(model), "ScaleFlag", flag), 0);
        if (!presolve) {
            EXPECT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", 0), 0);
        }
        EXPECT_EQ(KSMoptimize(model), 0) << what << ": " << KSMgeterrormsg(env);
        int status = 0;
        double objective = 0.0, iterations = -1.0;
        EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
        EXPECT_EQ(status, 2) << what;
        if (status == 2) {
            EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &objective), 0);
            EXPECT_LE(std::fabs(objective - c.optimum),
                      1e-6 * std::max(1.0, std::fabs(c.optimum)))
                << what << ": " << objective << " vs " << c.optimum;
            expect_lp_solution_valid(model, 1e-6, what);
            EXPECT_EQ(KSMgetdblattr(model, "IterCount", &iterations), 0);
        }
        KSMfreemodel(model);
        return iterations;
    }

    KSMenv *env = nullptr;
};

TEST_P(NetlibScalingTest, EveryScaleFlagReachesTheKnownOptimum) {
    const NetlibCase &c = GetParam();
    const fs::path file = netlib_file(c.name);
    if (!fs::exists(file)) GTEST_SKIP() << "no model file " << file;
    if (netlib_optimised_build_only(c.name))
        GTEST_SKIP() << c.name << " runs in the optimised build only";

    // The iteration counts of a badly scaled model are compared on the
    // model as read: presolve, which changes it first, is off for them.
    const bool compare = badly_scaled_models().count(c.name) != 0;
    std::vector<double> iterations;
    std::string line = c.name + " iterations:";
    for (int flag : SCALE_FLAGS) {
        iterations.push_back(solve(file, c, flag, !compare));
        line += " [" + std::to_string(flag) + "] " + std::to_string(int(iterations.back()));
    }
    std::printf("%s\n", line.c_str());

    if (compare) {
        const double unscaled = iterations[1];
        for (size_t k = 0; k < iterations.size(); k++) {
            if (SCALE_FLAGS[k] == 0) continue;
            EXPECT_LT(iterations[k], unscaled)
                << c.name << ": ScaleFlag " << SCALE_FLAGS[k] << " against no scaling";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, NetlibScalingTest, ::testing::ValuesIn(netlib_cases()),
                         [](const ::testing::TestParamInfo<NetlibCase> &info) {
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
