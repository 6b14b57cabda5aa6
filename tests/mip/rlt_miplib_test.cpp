// The MIPLIB models of the shared test data with RLT cuts: every model
// reaches its known optimum with Cuts 0 and RLTCuts 2 and with RLTCuts 0,
// its point feasible in the model as read and its bound on the right side;
// at the root (one node, no heuristics) RLTCuts 2 alone never gives a bound
// below that of Cuts 0 nor above the optimum, and with Cuts 0 no "  RLT:"
// line follows "Cutting planes:".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "cut_log_lines.h"
#include "kestrum_c.h"
#include "mip_answer_check.h"
#include "mip_run_figures.h"
#include "param_names.h"

namespace {

const char *const kModels[] = {"bell3a", "bell5",   "dcmulti", "egout", "enigma", "fiber",
                               "flugpl", "gt2",     "khb05250", "lseu", "misc03", "mod008",
                               "p0033",  "p0201",   "p0548",   "rgn",  "stein27", "vpm2"};

enum CaseKind { SOLVE, ROOT };

struct RltCase {
    std::string name;
    std::string model;
    CaseKind kind = SOLVE;
    std::vector<std::pair<std::string, int>> params = {};
};

void append_log(const char *text, void *data) { *static_cast<std::string *>(data) += text; }

// Reads the model and solves it on one thread with params, and for a root
// run with one node and no heuristics; the log goes to *log when given.
struct RltRun {
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    ~RltRun() {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    void solve(const std::string &name, const std::vector<std::pair<std::string, int>> &params,
               bool root, std::string *log) {
        KSMfreemodel(model);
        KSMfreeenv(env);
        model = nullptr;
        env = nullptr;
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMsetintparam(env, "Threads", 1), 0);
        // bell5 and dcmulti may end within the default MIPGap above their
        // optima: their runs close the gap.
        if (name == "bell5" || name == "dcmulti") {
            ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 0.0), 0);
        }
        for (const auto &[p, value] : params) {
            ASSERT_EQ(KSMsetintparam(env, p.c_str(), value), 0) << p;
        }
        if (root) {
            ASSERT_EQ(KSMsetdblparam(env, "NodeLimit", 1.0), 0);
            ASSERT_EQ(KSMsetdblparam(env, "Heuristics", 0.0), 0);
        }
        ASSERT_EQ(KSMstartenv(env), 0);
        const std::string file = (miplib_folder() / (name + ".mps.gz")).string();
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
        if (log != nullptr) {
            KSMenv *menv = KSMgetenv(model);
            ASSERT_EQ(KSMsetintparam(menv, "LogToConsole", 0), 0);
            ASSERT_EQ(KSMsetintparam(menv, "OutputFlag", 1), 0);
            ASSERT_EQ(KSMsetlogcallbackfunc(model, &append_log, log), 0);
        }
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    }
};

class RltMiplib : public ::testing::TestWithParam<RltCase> {};

TEST_P(RltMiplib, KeepsTheKnownOptimumAndTheRootBound) {
    const RltCase &c = GetParam();
    const double opt = miplib_optimum(miplib_folder(), c.model);
    if (std::isnan(opt)) GTEST_SKIP() << "no model or optimum for " << c.model;
    const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
    RltRun run;
    if (c.kind == SOLVE) {
        ASSERT_NO_FATAL_FAILURE(run.solve(c.model, c.params, false, nullptr));
        MipRunFigures f;
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(run.model, &f));
        ASSERT_EQ(f.status, KSM_OPTIMAL);
        EXPECT_NEAR(f.obj_val, opt, tol);
        EXPECT_LE(f.obj_bound, f.obj_val + 1e-6 * std::max(1.0, std::fabs(f.obj_val)));
        expect_feasible_incumbent(run.model);
        return;
    }
    std::string log;
    ASSERT_NO_FATAL_FAILURE(run.solve(c.model, {{"Cuts", 0}}, true, &log));
    double base = NAN;
    ASSERT_EQ(KSMgetdblattr(run.model, "ObjBound", &base), 0);
    EXPECT_FALSE(block_has(log, "  RLT:"));
    ASSERT_NO_FATAL_FAILURE(run.solve(c.model, {{"Cuts", 0}, {"RLTCuts", 2}}, true, nullptr));
    double bound = NAN;
    ASSERT_EQ(KSMgetdblattr(run.model, "ObjBound", &bound), 0);
    EXPECT_GE(bound, base - tol);
    EXPECT_LE(bound, opt + tol);
}

std::vector<RltCase> rlt_cases() {
    std::vector<RltCase> cases;
    for (const char *m : kModels) {
        cases.push_back({std::string("cuts0_rlt2_") + m, m, SOLVE, {{"Cuts", 0}, {"RLTCuts", 2}}});
        cases.push_back({std::string("rlt0_") + m, m, SOLVE, {{"RLTCuts", 0}}});
        cases.push_back({std::string("root_") + m, m, ROOT});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Models, RltMiplib, ::testing::ValuesIn(rlt_cases()), CaseName());

}  // namespace
