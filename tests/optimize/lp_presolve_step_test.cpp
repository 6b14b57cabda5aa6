// The presolve step of the LP pipeline: the huge-bound threshold, the
// Netlib models reaching their known optima under every Presolve, PreCrush
// and PreDual setting (the larger ones under every Presolve setting), and
// all of them with sparsification asked for, with the parameters the step
// changes put back, the log lines, and the presolved model handed to the
// host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/coef_stats.h"
#include "model/model.h"
#include "netlib_data.h"
#include "optimize/lp_presolve_step.h"
#include "optimize/lp_solution_checker.h"
#include "runtime/env.h"
#include "sanitizer_build.h"
#include "test_env.h"

namespace fs = std::filesystem;

namespace {

// min x0 + x1 + x2 s.t. x0 + x1 >= 2, x1 + x2 >= 3, with the upper bounds
// given (x0 <= ub0, others <= 10).
KSMmodel *small_lp(KSMenv *env, double ub0) {
    KSMmodel *model = nullptr;
    const double obj[3] = {1.0, 1.0, 1.0};
    const double lb[3] = {0.0, 0.0, 0.0};
    const double ub[3] = {ub0, 10.0, 10.0};
    EXPECT_EQ(KSMnewmodel(env, &model, "small", 3, obj, lb, ub, nullptr, nullptr), 0);
    const int i0[2] = {0, 1}, i1[2] = {1, 2};
    const double v[2] = {1.0, 1.0};
    EXPECT_EQ(KSMaddconstr(model, 2, i0, v, '>', 2.0, nullptr), 0);
    EXPECT_EQ(KSMaddconstr(model, 2, i1, v, '>', 3.0, nullptr), 0);
    EXPECT_EQ(KSMupdatemodel(model), 0);
    return model;
}

class LpHugeBoundThresholdTest : public QuietEnvTest {};

TEST_F(LpHugeBoundThresholdTest, FollowsTheParametersAndTheBoundGap) {
    KSMmodel *model = small_lp(env, 1e12);
    ASSERT_NE(model, nullptr);
    Env *menv = model->env;
    const double inf = menv->pv.KEST_PAR_INFBOUND;
    // Without the range statistics the threshold is the infinity bound.
    EXPECT_EQ(lp_huge_bound_threshold(model), inf);
    ASSERT_EQ(coef_stats_compute(model, &model->coef_stats), 0);
    // A bound of 1e12 far beyond every other bound and right-hand side.
    EXPECT_EQ(lp_huge_bound_threshold(model), 1e11);
    menv->pv.NumericFocus = 1;
    EXPECT_EQ(lp_huge_bound_threshold(model), inf);
    menv->pv.NumericFocus = 0;
    // An explicit KEST_PAR_PREINFBND wins, capped by the infinity bound.
    menv->pv.KEST_PAR_PREINFBND = 1e15;
    EXPECT_EQ(lp_huge_bound_threshold(model), 1e15);
    menv->pv.KEST_PAR_PREINFBND = 1e40;
    EXPECT_EQ(lp_huge_bound_threshold(model), inf);
    KSMfreemodel(model);
}

TEST_F(LpHugeBoundThresholdTest, OrdinaryBoundsKeepTheInfinityBound) {
    KSMmodel *model = small_lp(env, 10.0);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(coef_stats_compute(model, &model->coef_stats), 0);
    EXPECT_EQ(lp_huge_bound_threshold(model), model->env->pv.KEST_PAR_INFBOUND);
    KSMfreemodel(model);
}

// Netlib models small enough for the whole grid of settings, and the
// others, which run each Presolve setting with the other two at their
// defaults.
bool small_netlib_file(const NetlibCase &c) {
    const fs::path file = netlib_file(c.name);
    return c.name.empty() || !fs::exists(file) || fs::file_size(file) < 20000;
}

std::vector<NetlibCase> small_netlib_cases() {
    std::vector<NetlibCase> cases;
    for (const NetlibCase &c : netlib_cases())
        if (small_netlib_file(c)) cases.push_back(c);
    return cases;
}

std::vector<NetlibCase> large_netlib_cases() {
    std::vector<NetlibCase> cases;
    for (const NetlibCase &c : netlib_cases())
        if (!small_netlib_file(c)) cases.push_back(c);
    // Without the models one case stands for them and skips.
    if (cases.empty()) cases.push_back({"no_netlib_data", 0.0});
    return cases;
}

struct PresolveSetting {
    int presolve;
    int pre_crush;
    int pre_dual;
    int pre_sparsify = -1;
};

// Solves the model under the setting from scratch: optimal at the known
// optimum with a point feasible in the model, the parameters the pipeline
// changes put back, and nothing of presolve or of the dual form left.
void expect_setting_reaches_optimum(KSMmodel *model, const NetlibCase &c,
                                    const PresolveSetting &s) {
    KSMenv *menv = KSMgetenv(model);
    const std::string what = c.name + " Presolve " + std::to_string(s.presolve) + " PreCrush " +
                             std::to_string(s.pre_crush) + " PreDual " +
                             std::to_string(s.pre_dual) + " PreSparsify " +
                             std::to_string(s.pre_sparsify);
    ASSERT_EQ(KSMreset(model, 1), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Presolve", s.presolve), 0);
    ASSERT_EQ(KSMsetintparam(menv, "PreCrush", s.pre_crush), 0);
    ASSERT_EQ(KSMsetintparam(menv, "PreDual", s.pre_dual), 0);
    ASSERT_EQ(KSMsetintparam(menv, "PreSparsify", s.pre_sparsify), 0);
    const double pre_inf = menv->pv.KEST_PAR_PREINFBND;
    const double cutoff = menv->pv.Cutoff;
    ASSERT_EQ(KSMoptimize(model), 0) << what << ": " << KSMgetmerrormsg(model);
    int status = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    ASSERT_EQ(status, 2) << what;
    double objective = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objective), 0);
    EXPECT_LE(std::fabs(objective - c.optimum), 1e-6 * std::max(1.0, std::fabs(c.optimum)))
        << what << ": " << objective << " vs " << c.optimum;
    expect_lp_solution_valid(model, menv->pv.FeasibilityTol, what);
    // What the step changed is back as it was.
    EXPECT_EQ(menv->pv.Presolve, s.presolve) << what;
    EXPECT_EQ(menv->pv.PreCrush, s.pre_crush) << what;
    EXPECT_EQ(menv->pv.PreDual, s.pre_dual) << what;
    EXPECT_EQ(menv->pv.KEST_PAR_PREINFBND, pre_inf) << what;
    EXPECT_EQ(menv->pv.Cutoff, cutoff) << what;
    EXPECT_EQ(model->dual_data, nullptr) << what;
    EXPECT_EQ(model->presolve_link.presolved, nullptr) << what;
    EXPECT_EQ(model->presolve_link.log, nullptr) << what;
}

class LpPresolveNetlibTest : public ::testing::TestWithParam<NetlibCase> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1)); }
    void TearDown() override { KSMfreeenv(env); }
    KSMenv *env = nullptr;
};

TEST_P(LpPresolveNetlibTest, EverySettingReachesTheKnownOptimum) {
    const NetlibCase &c = GetParam();
    const std::string missing = netlib_missing(c.name);
    if (!missing.empty()) GTEST_SKIP() << missing;
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMreadmodel(env, netlib_file(c.name).c_str(), &model), 0) << KSMgeterrormsg(env);
    for (int presolve : {-1, 1, 2})
        for (int pre_crush : {0, 1})
            for (int pre_dual : {-1, 0, 1, 2})
                expect_setting_reaches_optimum(model, c, {presolve, pre_crush, pre_dual});
    // Sparsification asked for, under the default presolve.
    expect_setting_reaches_optimum(model, c, {-1, 0, -1, 2});
    KSMfreemodel(model);
}

class LpPresolveLargeNetlibTest : public LpPresolveNetlibTest {};

// The larger models: the default; Presolve 1, which solves the presolved
// model and postsolves it also when presolve removed nothing; the
// strongest presolve, Presolve 2; and the default with PreSparsify 2.
TEST_P(LpPresolveLargeNetlibTest, EveryPresolveSettingReachesTheKnownOptimum) {
    const NetlibCase &c = GetParam();
    const std::string missing = netlib_missing(c.name);
    if (!missing.empty()) GTEST_SKIP() << missing;
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMreadmodel(env, netlib_file(c.name).c_str(), &model), 0) << KSMgeterrormsg(env);
    int nz = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumNZs", &nz), 0);
    if (SANITIZER_BUILD && nz > 12000) {
        KSMfreemodel(model);
        GTEST_SKIP() << c.name << " runs in the optimised build only";
    }
    for (int presolve : {-1, 1, 2}) expect_setting_reaches_optimum(model, c, {presolve, 0, -1});
    expect_setting_reaches_optimum(model, c, {-1, 0, -1, 2});
    KSMfreemodel(model);
}

INSTANTIATE_TEST_SUITE_P(Netlib, LpPresolveLargeNetlibTest,
                         ::testing::ValuesIn(large_netlib_cases()),
                         [](const ::testing::TestParamInfo<NetlibCase> &info) {
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name.empty() ? std::string("none") : name;
                         });

INSTANTIATE_TEST_SUITE_P(Netlib, LpPresolveNetlibTest, ::testing::ValuesIn(small_netlib_cases()),
                         [](const ::testing::TestParamInfo<NetlibCase> &info) {
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name.empty() ? std::string("none") : name;
                         });

class LpPresolveLogTest : public QuietEnvTest {};

TEST_F(LpPresolveLogTest, PresolveOffPrintsNoPresolveLine) {
    KSMmodel *model = small_lp(env, 10.0);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", 0), 0);
    std::string log;
    capture_model_log(model, &log);
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(log.find("Presolve time"), std::string::npos) << log;
    EXPECT_EQ(log.find("Presolved"), std::string::npos) << log;
    EXPECT_EQ(log.find("removed"), std::string::npos) << log;
    EXPECT_NE(log.find("Solved in"), std::string::npos) << log;
    KSMfreemodel(model);
}

// A sub-solve that carries the quiet-presolve marker prints no presolve
// time, though presolve runs and the solve is the same.
TEST_F(LpPresolveLogTest, QuietMarkerSilencesThePresolveTime) {
    KSMmodel *model = small_lp(env, 10.0);
    ASSERT_NE(model, nullptr);
    Env *menv = KSMgetenv(model);
    menv->context.presolve_quiet = 1;
    std::string log;
    capture_model_log(model, &log);
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(log.find("Presolve time"), std::string::npos) << log;
    EXPECT_NE(log.find("Solved in"), std::string::npos) << log;
    menv->context.presolve_quiet = 0;
    KSMfreemodel(model);
}

// Presolve lines come as a block: the time line follows a presolve that
// ran, and the shape line follows the time line.
TEST_F(LpPresolveLogTest, PresolveLinesComeInOrder) {
    KSMmodel *model = small_lp(env, 10.0);
    ASSERT_NE(model, nullptr);
    std::string log;
    capture_model_log(model, &log);
    ASSERT_EQ(KSMoptimize(model), 0);
    const size_t time_line = log.find("Presolve time: ");
    const size_t shape = log.find("Presolved: ");
    if (shape != std::string::npos) {
        ASSERT_NE(time_line, std::string::npos) << log;
        EXPECT_LT(time_line, shape) << log;
    }
    EXPECT_NE(log.find("Solved in"), std::string::npos) << log;
    KSMfreemodel(model);
}

class PresolvedModelTest : public QuietEnvTest {};

TEST_F(PresolvedModelTest, RefusesANullSlot) {
    KSMmodel *model = small_lp(env, 10.0);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(KSMpresolvemodel(model, nullptr), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_NE(KSMpresolvemodel(nullptr, nullptr), 0);
    KSMfreemodel(model);
}

// A presolved model is an independent model named after the source whose
// counts are at most the source's; where this build has no presolve for
// the model the call fails with 10024 and gives no model.
TEST_F(PresolvedModelTest, GivesANamedSmallerModelOrReportsItsAbsence) {
    for (const char *name : {"small", ""}) {
        KSMmodel *model = small_lp(env, 10.0);
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(KSMsetstrattr(model, "ModelName", name), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        KSMmodel *pre = nullptr;
        const int rc = KSMpresolvemodel(model, &pre);
        if (rc == KSM_ERROR_NOT_SUPPORTED) {
            EXPECT_EQ(pre, nullptr);
        } else {
            ASSERT_EQ(rc, 0) << KSMgeterrormsg(env);
            ASSERT_NE(pre, nullptr);
            char *pre_name = nullptr;
            ASSERT_EQ(KSMgetstrattr(pre, "ModelName", &pre_name), 0);
            const std::string expected = std::string(name[0] != '\0' ? name : "model") + "_pre";
            EXPECT_TRUE(pre_name == expected || std::string(pre_name) == "Presolved") << pre_name;
            int rows = 0, cols = 0;
            ASSERT_EQ(KSMgetintattr(pre, "NumConstrs", &rows), 0);
            ASSERT_EQ(KSMgetintattr(pre, "NumVars", &cols), 0);
            EXPECT_LE(rows, 2);
            EXPECT_LE(cols, 3);
            KSMfreemodel(pre);
        }
        // The source is unchanged and still solves.
        ASSERT_EQ(KSMoptimize(model), 0);
        double objective = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objective), 0);
        EXPECT_NEAR(objective, 3.0, 1e-9);
        KSMfreemodel(model);
    }
}

// A MIP goes through the MIP presolve and gives its presolved model.
TEST_F(PresolvedModelTest, MipGivesItsPresolvedModel) {
    KSMmodel *model = small_lp(env, 10.0);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(KSMsetcharattrelement(model, "VType", 0, 'I'), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // The continuous x1 dominates the integer x0, which the dominated
    // columns would fix at 0.
    model->env->pv.KEST_PAR_PREDOMINATE = 0;
    KSMmodel *pre = nullptr;
    ASSERT_EQ(KSMpresolvemodel(model, &pre), 0) << KSMgeterrormsg(env);
    ASSERT_NE(pre, nullptr);
    int ints = 0;
    ASSERT_EQ(KSMgetintattr(pre, "NumIntVars", &ints), 0);
    EXPECT_EQ(ints, 1);
    KSMfreemodel(pre);
    KSMfreemodel(model);
}

}  // namespace
