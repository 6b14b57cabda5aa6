// The MIPLIB models of the test data under each setting of the binary
// searches: the known optimum, a bound not above it, the point feasible in
// the model as read, and every point the MIPSOL callback sees feasible in
// it too.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "mip/mip_answer_check.h"
#include "param_names.h"
#include "test_env.h"

namespace {

struct BinaryCase {
    std::string name;  // setting, then the model
    std::string model;
    int binheur = 0;
};

struct SeenPoints {
    int columns = 0;
    std::vector<std::vector<double>> points;
    int failures = 0;
};

int record_points(KSMmodel *, void *cbdata, int where, void *usrdata) {
    auto *seen = static_cast<SeenPoints *>(usrdata);
    if (where != CB_WHERE_MIPSOL) return 0;
    std::vector<double> x(seen->columns);
    if (KSMcbget(cbdata, where, CB_MIPSOL_SOL, x.data()) != 0) {
        seen->failures++;
        return 0;
    }
    seen->points.push_back(std::move(x));
    return 0;
}

class BinarySearchMiplib : public ::testing::TestWithParam<BinaryCase> {};

TEST_P(BinarySearchMiplib, ReachesTheKnownOptimumWithFeasiblePoints) {
    const BinaryCase &c = GetParam();
    const double opt = miplib_optimum(miplib_folder(), c.model);
    if (std::isnan(opt)) GTEST_SKIP() << "no model or optimum for " << c.model;
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_BINHEUR", c.binheur), 0);
    // bell5 and dcmulti may end within the default MIPGap above their
    // optima: their runs close the gap.
    if (c.model == "bell5" || c.model == "dcmulti") {
        ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 0.0), 0);
    }
    ASSERT_EQ(KSMstartenv(env), 0);
    const std::string file = (miplib_folder() / (c.model + ".mps.gz")).string();
    ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
    SeenPoints seen;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &seen.columns), 0);
    ASSERT_EQ(KSMsetcallbackfunc(model, record_points, &seen), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    expect_run_at_optimum(model, opt);
    EXPECT_EQ(seen.failures, 0);
    double feas_tol = 0.0, int_tol = 0.0;
    EXPECT_EQ(KSMgetdblparam(KSMgetenv(model), "FeasibilityTol", &feas_tol), 0);
    EXPECT_EQ(KSMgetdblparam(KSMgetenv(model), "IntFeasTol", &int_tol), 0);
    for (size_t i = 0; i < seen.points.size(); i++) {
        SCOPED_TRACE(i);
        MipPointViolations v;
        ASSERT_EQ(mip_point_violations(model, seen.points[i], &v), 0);
        EXPECT_LE(v.bound, feas_tol);
        EXPECT_LE(v.row, feas_tol);
        EXPECT_LE(v.integrality, int_tol);
    }
    KSMfreemodel(model);
    KSMfreeenv(env);
}

std::vector<BinaryCase> binary_cases() {
    const char *const models[] = {"bell3a", "bell5",    "dcmulti", "egout", "enigma", "fiber",
                                  "flugpl", "gt2",      "khb05250", "lseu", "misc03", "mod008",
                                  "p0033",  "p0201",    "p0548",   "rgn",  "stein27", "vpm2"};
    std::vector<BinaryCase> cases;
    for (int v = 0; v <= 3; v++)
        for (const char *m : models)
            cases.push_back({"binheur" + std::to_string(v) + "_" + m, m, v});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Models, BinarySearchMiplib, ::testing::ValuesIn(binary_cases()),
                         CaseName());

}  // namespace
