// The MIPLIB models of the shared test data with the combinatorial cut
// classes (zero-half, mod-k, network, infeasibility-proof, relax-and-lift,
// BQP, PSD, wide split) and the sub-model classes (MIP separation
// sub-model, auxiliary model): every model reaches its known optimum with
// the defaults, with Cuts 3, with Cuts 0 and one class alone at 2, and
// with each class at 0, its point feasible in the model as read and its
// bound on the right side; on eight threads with Cuts 3 two runs give the
// same figures; at the root (one node, no heuristics) each class alone never
// gives a bound below that of Cuts 0 nor above the optimum, and with Cuts
// 0 none of the classes prints its line in the "Cutting planes:" block.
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

const char *const kClassParams[] = {"ZeroHalfCuts", "ModKCuts", "NetworkCuts",
                                    "InfProofCuts", "RelaxLiftCuts", "BQPCuts",
                                    "PSDCuts",      "KEST_PAR_WIDESPLITCUTS",
                                    "MIPSepCuts", "KEST_PAR_WEAKSYMMCUTS", "RLTCuts"};

const char *const kClassLines[] = {"  Zero half:", "  Mod-K:", "  Network:", "  Relax-and-lift:",
                                   "  BQP:",       "  PSD:",   "  Inf proof:", "  RLT:"};

enum CaseKind { SOLVE, ROOT, REPEAT };

struct ClassCase {
    std::string name;
    std::string model;
    CaseKind kind = SOLVE;
    std::vector<std::pair<std::string, int>> params = {};
};

void append_log(const char *text, void *data) { *static_cast<std::string *>(data) += text; }

// Reads the model and solves it on one thread with params, and for a root
// run with one node and no heuristics; the log goes to *log when given.
struct ClassRun {
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    ~ClassRun() {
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

class CutClassesMiplib : public ::testing::TestWithParam<ClassCase> {};

TEST_P(CutClassesMiplib, KeepsTheKnownOptimumAndTheRootBound) {
    const ClassCase &c = GetParam();
    const double opt = miplib_optimum(miplib_folder(), c.model);
    if (std::isnan(opt)) GTEST_SKIP() << "no model or optimum for " << c.model;
    const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
    ClassRun run;
    if (c.kind == SOLVE || c.kind == REPEAT) {
        ASSERT_NO_FATAL_FAILURE(run.solve(c.model, c.params, false, nullptr));
        MipRunFigures f;
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(run.model, &f));
        ASSERT_EQ(f.status, KSM_OPTIMAL);
        EXPECT_NEAR(f.obj_val, opt, tol);
        EXPECT_LE(f.obj_bound, f.obj_val + 1e-6 * std::max(1.0, std::fabs(f.obj_val)));
        expect_feasible_incumbent(run.model);
        if (c.kind == SOLVE) return;
        ASSERT_NO_FATAL_FAILURE(run.solve(c.model, c.params, false, nullptr));
        MipRunFigures g;
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(run.model, &g));
        EXPECT_EQ(g.node_count, f.node_count);
        EXPECT_EQ(g.iter_count, f.iter_count);
        EXPECT_EQ(g.obj_val, f.obj_val);
        EXPECT_EQ(g.work, f.work);
        return;
    }
    // The root: Cuts 0, then each class alone.
    std::string log;
    ASSERT_NO_FATAL_FAILURE(run.solve(c.model, {{"Cuts", 0}}, true, &log));
    double base = NAN;
    ASSERT_EQ(KSMgetdblattr(run.model, "ObjBound", &base), 0);
    for (const char *line : kClassLines) EXPECT_FALSE(block_has(log, line)) << line;
    for (const char *p : kClassParams) {
        SCOPED_TRACE(p);
        ASSERT_NO_FATAL_FAILURE(run.solve(c.model, {{"Cuts", 0}, {p, 2}}, true, nullptr));
        double bound = NAN;
        ASSERT_EQ(KSMgetdblattr(run.model, "ObjBound", &bound), 0);
        EXPECT_GE(bound, base - tol);
        EXPECT_LE(bound, opt + tol);
    }
}

std::vector<ClassCase> class_cases() {
    std::vector<ClassCase> cases;
    for (const char *m : kModels) {
        cases.push_back({std::string("defaults_") + m, m});
        cases.push_back({std::string("cuts3_") + m, m, SOLVE, {{"Cuts", 3}}});
        cases.push_back(
            {std::string("threads8_cuts3_repeat_") + m, m, REPEAT, {{"Cuts", 3}, {"Threads", 8}}});
        for (const char *p : kClassParams) {
            cases.push_back({std::string("cuts0_") + p + "2_" + m, m, SOLVE, {{"Cuts", 0}, {p, 2}}});
            cases.push_back({std::string(p) + "0_" + m, m, SOLVE, {{p, 0}}});
        }
        cases.push_back({std::string("root_") + m, m, ROOT});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Models, CutClassesMiplib, ::testing::ValuesIn(class_cases()),
                         CaseName());

}  // namespace
