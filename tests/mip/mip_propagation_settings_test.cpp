// The small MIPs solved with each switch of bound propagation, bound and
// coefficient strengthening and implied bounds set away from its default,
// with presolve on and off; the statuses of models whose LP relaxation is
// feasible but that have no integer point, and of a cutoff without
// presolve; and the node log of a run on several threads, which a second
// run repeats line for line apart from the times.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "log_times.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "param_names.h"
#include "test_env.h"

namespace {

struct ModelCase {
    const char *name;
    TestMip (*make)();
};

const ModelCase kModels[] = {
    {"F1", mip_f1}, {"F3", mip_f3}, {"F4", mip_f4}, {"F5", mip_f5}, {"F9", mip_f9},
};

// One integer parameter set away from its default.
struct SettingCase {
    const char *param;
    int value;
};

const SettingCase kSettings[] = {
    {"KEST_PAR_NODEPRE", 0},        {"KEST_PAR_MIPBDSTRENGTH", 0},
    {"KEST_PAR_MIPCOESTRENGTH", 0}, {"KEST_PAR_PREPOWER", 1},
    {"KEST_PAR_PREKNAPLIFTLEN", 20}, {"KEST_PAR_NOIMPLIED", 1},
    {"KEST_PAR_IMPLIEDINT", 0},
};

class MipPropagationSettings : public QuietEnvTest,
                               public ::testing::WithParamInterface<std::tuple<int, int>> {};

// Every setting keeps the optimum under both presolve settings.  The run
// without presolve, where the search's own reductions carry the whole
// model, is repeated and must give the same figures again.
TEST_P(MipPropagationSettings, KnownOptimumWithAndWithoutPresolve) {
    const ModelCase &c = kModels[std::get<0>(GetParam())];
    const SettingCase &s = kSettings[std::get<1>(GetParam())];
    const TestMip m = c.make();
    ASSERT_EQ(KSMsetintparam(env, s.param, s.value), 0);
    for (int presolve : {-1, 0}) {
        SCOPED_TRACE(presolve == 0 ? "Presolve 0" : "Presolve default");
        MipRunFigures first;
        ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, presolve, &first));
        ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, first));
        if (presolve != 0) continue;
        MipRunFigures second;
        ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, presolve, &second));
        expect_same_run(first, second);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ModelsAndSettings, MipPropagationSettings,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kModels))),
                       ::testing::Range(0, static_cast<int>(std::size(kSettings)))),
    [](const ::testing::TestParamInfo<std::tuple<int, int>> &info) {
        const SettingCase &s = kSettings[std::get<1>(info.param)];
        return std::string(kModels[std::get<0>(info.param)].name) + "_" +
               test_name_text(s.param) + "_" + std::to_string(s.value);
    });

// Five binaries x with sum x - 2y = 1 and sum x - 2z = 0, y and z integer
// in [0, 5]: the sum would be odd and even at once.  The LP relaxation is
// feasible (sum x = 1, z = 1/2).
TestMip mip_odd_and_even() {
    TestMip m;
    TestRow odd{{}, {}, '=', 1};
    TestRow even{{}, {}, '=', 0};
    for (int j = 0; j < 5; j++) {
        m.obj.push_back(1);
        m.lb.push_back(0);
        m.ub.push_back(1);
        m.types.push_back('B');
        odd.ind.push_back(j);
        odd.val.push_back(1);
        even.ind.push_back(j);
        even.val.push_back(1);
    }
    for (int j = 5; j < 7; j++) {
        m.obj.push_back(0);
        m.lb.push_back(0);
        m.ub.push_back(5);
        m.types.push_back('I');
    }
    odd.ind.push_back(5);
    odd.val.push_back(-2);
    even.ind.push_back(6);
    even.val.push_back(-2);
    m.rows = {odd, even};
    return m;
}

struct StatusCase {
    const char *name;
    TestMip (*make)();
    int presolve;
    double cutoff;    // 1e100: none
    int status;
    double obj_val;   // checked when status is KSM_OPTIMAL
};

// (The model 2x + 2y = 3 and the cutoffs of F1 with presolve are in
// mip_status_test.cpp.)
const StatusCase kStatusCases[] = {
    {"OddAndEven_Presolve0", mip_odd_and_even, 0, 1e100, KSM_INFEASIBLE, 0},
    {"OddAndEven_Default", mip_odd_and_even, -1, 1e100, KSM_INFEASIBLE, 0},
    {"F1_CutoffAboveOptimum_Presolve0", mip_f1, 0, 21.5, KSM_CUTOFF, 0},
    {"F1_CutoffBelowOptimum_Presolve0", mip_f1, 0, 20.5, KSM_OPTIMAL, 21},
};

class MipPropagationStatus : public QuietEnvTest,
                             public ::testing::WithParamInterface<StatusCase> {};

TEST_P(MipPropagationStatus, StatusOfTheRun) {
    const StatusCase &c = GetParam();
    const TestMip m = c.make();
    ASSERT_EQ(KSMsetdblparam(env, "Cutoff", c.cutoff), 0);
    MipRunFigures first;
    ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, c.presolve, &first));
    ASSERT_EQ(status(), c.status);
    int sol_count = 0;
    ASSERT_EQ(KSMgetintattr(model, "SolCount", &sol_count), 0);
    if (c.status == KSM_OPTIMAL) {
        EXPECT_NEAR(objval(), c.obj_val, 1e-6 * std::max(1.0, std::fabs(c.obj_val)));
        ASSERT_NO_FATAL_FAILURE(expect_feasible_point(model, m));
        // The bound on the right side of the objective, in the model's
        // sense.
        const double slack = 1e-6 * std::max(1.0, std::fabs(first.obj_val));
        EXPECT_LE(m.sense * first.obj_bound, m.sense * first.obj_val + slack);
    } else {
        EXPECT_EQ(sol_count, 0);
    }
    // Cut off: no point beats the cutoff, so the bound lies at or beyond
    // it.
    if (c.status == KSM_CUTOFF) {
        EXPECT_GE(m.sense * first.obj_bound, m.sense * c.cutoff - 1e-6);
    }
    // The same parameters give the same run again.
    MipRunFigures second;
    ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, c.presolve, &second));
    expect_same_run(first, second);
}

INSTANTIATE_TEST_SUITE_P(NoIntegerPointAndCutoff, MipPropagationStatus,
                         ::testing::ValuesIn(kStatusCases),
                         [](const ::testing::TestParamInfo<StatusCase> &info) {
                             return std::string(info.param.name);
                         });

void append_line(const char *text, void *data) { *static_cast<std::string *>(data) += text; }

// The lines of log from the node-log header on, with the times taken out:
// the "Time" column of node lines ("12s") and every "<n> seconds".
std::vector<std::string> node_log_without_times(const std::string &log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    std::string line;
    bool in_node_log = false;
    while (std::getline(in, line)) {
        if (line.rfind("    Nodes    |", 0) == 0) in_node_log = true;
        if (in_node_log) lines.push_back(log_line_without_times(line));
    }
    return lines;
}

// F9 on four threads twice: the same node log but for the times.
TEST(MipPropagationThreads, NodeLogRepeatsOnFourThreads) {
    std::string logs[2];
    for (std::string &log : logs) {
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 4));
        KSMmodel *model = nullptr;
        const TestMip m = mip_f9();
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        // The model's own copy of the environment logs the run; progress
        // lines at intervals of wall-clock time are left out, so that a
        // slow run logs no more lines than a fast one.
        KSMenv *model_env = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(model_env, "DisplayInterval", 2000000000), 0);
        ASSERT_EQ(KSMsetintparam(model_env, "LogToConsole", 0), 0);
        ASSERT_EQ(KSMsetintparam(model_env, "OutputFlag", 1), 0);
        ASSERT_EQ(KSMsetlogcallbackfunc(model, append_line, &log), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        int status = 0;
        EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
        EXPECT_EQ(status, KSM_OPTIMAL);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    const std::vector<std::string> first = node_log_without_times(logs[0]);
    const std::vector<std::string> second = node_log_without_times(logs[1]);
    ASSERT_FALSE(first.empty()) << logs[0];
    EXPECT_EQ(first, second) << logs[0] << "\n----\n" << logs[1];
}

}  // namespace
