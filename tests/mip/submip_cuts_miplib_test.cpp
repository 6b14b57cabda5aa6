// The MIPLIB models of the shared test data with the node-bound cut
// classes: probing conflict cuts (KEST_PAR_KSMCUT1), sub-MIP cuts
// (SubMIPCuts) and relaxation sub-MIP cuts (KEST_PAR_RELSUBMIPCUTS).
// Every model reaches its known optimum with Cuts 0 and one class alone
// at 2 and with each class at 0, its point feasible in the model as read
// and its bound on the right side of the objective.  On four threads with
// the three classes at 2 a run repeats its figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "mip_answer_check.h"
#include "mip_run_figures.h"
#include "param_names.h"

namespace {

const char *const kModels[] = {"bell3a", "bell5",   "dcmulti", "egout", "enigma", "fiber",
                               "flugpl", "gt2",     "khb05250", "lseu", "misc03", "mod008",
                               "p0033",  "p0201",   "p0548",   "rgn",  "stein27", "vpm2"};

const char *const kClassParams[] = {"KEST_PAR_KSMCUT1", "SubMIPCuts", "KEST_PAR_RELSUBMIPCUTS"};

struct ClassCase {
    std::string name;
    std::string model;
    std::vector<std::pair<std::string, int>> params;
};

class SubmipCutsMiplib : public ::testing::TestWithParam<ClassCase> {};

// One run of the model read afresh with params (Threads 1 unless they
// say otherwise): its known optimum, feasible point and bound.
void run_case(const ClassCase &c, double opt, MipRunFigures *f) {
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMsetintparam(env, "Threads", 1), 0);
    // bell5 and dcmulti may end within the default MIPGap above their
    // optima: their runs close the gap.
    if (c.model == "bell5" || c.model == "dcmulti") {
        ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 0.0), 0);
    }
    for (const auto &[p, value] : c.params) ASSERT_EQ(KSMsetintparam(env, p.c_str(), value), 0) << p;
    ASSERT_EQ(KSMstartenv(env), 0);
    const std::string file = (miplib_folder() / (c.model + ".mps.gz")).string();
    ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, f));
    EXPECT_EQ(f->status, KSM_OPTIMAL);
    EXPECT_NEAR(f->obj_val, opt, 1e-6 * std::max(1.0, std::fabs(opt)));
    EXPECT_LE(f->obj_bound, f->obj_val + 1e-6 * std::max(1.0, std::fabs(f->obj_val)));
    expect_feasible_incumbent(model);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

TEST_P(SubmipCutsMiplib, KeepsTheKnownOptimum) {
    const ClassCase &c = GetParam();
    const double opt = miplib_optimum(miplib_folder(), c.model);
    if (std::isnan(opt)) GTEST_SKIP() << "no model or optimum for " << c.model;
    MipRunFigures f;
    ASSERT_NO_FATAL_FAILURE(run_case(c, opt, &f));
}

class SubmipCutsRepeat : public ::testing::TestWithParam<const char *> {};

TEST_P(SubmipCutsRepeat, FourThreadsRepeatTheirFigures) {
    const std::string name = GetParam();
    const double opt = miplib_optimum(miplib_folder(), name);
    if (std::isnan(opt)) GTEST_SKIP() << "no model or optimum for " << name;
    const ClassCase c{name, name,
                      {{"Threads", 4}, {"Cuts", 0}, {"KEST_PAR_KSMCUT1", 2}, {"SubMIPCuts", 2},
                       {"KEST_PAR_RELSUBMIPCUTS", 2}}};
    MipRunFigures first, second;
    ASSERT_NO_FATAL_FAILURE(run_case(c, opt, &first));
    ASSERT_NO_FATAL_FAILURE(run_case(c, opt, &second));
    expect_same_run(first, second);
}

INSTANTIATE_TEST_SUITE_P(Models, SubmipCutsRepeat, ::testing::Values("lseu", "p0201", "vpm2"),
                         CaseName());

std::vector<ClassCase> class_cases() {
    std::vector<ClassCase> cases;
    for (const char *m : kModels) {
        for (const char *p : kClassParams) {
            cases.push_back({std::string("cuts0_") + p + "_at2_" + m, m, {{"Cuts", 0}, {p, 2}}});
            cases.push_back({std::string(p) + "_at0_" + m, m, {{p, 0}}});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Models, SubmipCutsMiplib, ::testing::ValuesIn(class_cases()),
                         CaseName());

}  // namespace
