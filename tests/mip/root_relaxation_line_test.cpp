// The root processing of a whole search reports its root relaxation once:
// however often round 0 solves the root again (tighter bounds, activated
// cuts, degenerate moves), the log holds exactly one "Root relaxation:"
// line, and the small models keep their optima under every root setting,
// also with no cut rounds and no degenerate moves.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip_answer_check.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "test_env.h"

namespace {

size_t root_lines(const std::string &log) {
    size_t lines = 0;
    for (size_t at = log.find("Root relaxation:"); at != std::string::npos;
         at = log.find("Root relaxation:", at + 1))
        lines++;
    return lines;
}

struct RootSetting {
    const char *name;
    std::vector<std::pair<const char *, int>> params;
};

const RootSetting kRootSettings[] = {
    {"Default", {}},
    {"NoRoundsNoMoves", {{"CutPasses", 0}, {"DegenMoves", 0}}},
    {"ThreeRounds", {{"CutPasses", 3}}},
    {"ManyMoves", {{"DegenMoves", 4}}},
    {"NoPresolveRootProbing", {{"Presolve", 0}, {"KEST_PAR_ROOTPROBE", 2}}},
    {"AggressiveCuts", {{"Cuts", 2}}},
};

struct SmallModel {
    const char *name;
    TestMip (*make)();
};

const SmallModel kModels[] = {
    {"F1", mip_f1}, {"F3", mip_f3}, {"F4", mip_f4}, {"F5", mip_f5}, {"F9", mip_f9},
};

class RootRelaxationLine : public QuietEnvTest {};

TEST_F(RootRelaxationLine, SmallModelsLogOneRootLineAndKeepTheirOptima) {
    for (const RootSetting &s : kRootSettings) {
        for (const SmallModel &mm : kModels) {
            SCOPED_TRACE(std::string(s.name) + " " + mm.name);
            const TestMip m = mm.make();
            KSMfreemodel(model);
            model = nullptr;
            ASSERT_EQ(build_test_mip(env, m, &model), 0);
            KSMenv *menv = KSMgetenv(model);
            for (const auto &[name, value] : s.params)
                ASSERT_EQ(KSMsetintparam(menv, name, value), 0) << name;
            std::string log;
            capture_model_log(model, &log);
            ASSERT_EQ(KSMoptimize(model), 0);
            MipRunFigures f;
            ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &f));
            ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, f));
            // A model that presolve settles has no root relaxation to report.
            if (f.node_count > 0.0 || log.find("Root relaxation") != std::string::npos) {
                EXPECT_EQ(root_lines(log), 1u) << log;
            }
        }
    }
}

// One solve of a MIPLIB model with its log; start (when not empty) is
// given as the MIP start.  The log, and the point found.
void solve_logged(const char *name, const std::vector<double> &start, std::string *log,
                  std::vector<double> *x) {
    const double opt = miplib_optimum(miplib_folder(), name);
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMsetintparam(env, "Threads", 1), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    const std::string file = (miplib_folder() / (std::string(name) + ".mps.gz")).string();
    ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
    int n = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    if (!start.empty()) {
        ASSERT_EQ(static_cast<int>(start.size()), n);
        ASSERT_EQ(KSMsetdblattrarray(model, "Start", 0, n, start.data()), 0);
    }
    capture_model_log(model, log);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    int status = 0;
    double obj = 0.0;
    EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, KSM_OPTIMAL);
    EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, opt, 1e-6 * std::max(1.0, std::fabs(opt)));
    expect_feasible_incumbent(model);
    x->assign(n, 0.0);
    EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, n, x->data()), 0);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

// Models whose root runs cut rounds and re-solves in round 0: still one
// line, and the known optimum.  Started again from the optimum, the
// incumbent fixes columns by reduced cost after the first solve, so that
// round 0 solves the root again on the tighter bounds.
TEST(RootRelaxationLineMiplib, OneRootLineAtTheOptimum) {
    for (const char *name : {"p0033", "egout", "stein27", "lseu"}) {
        SCOPED_TRACE(name);
        if (std::isnan(miplib_optimum(miplib_folder(), name)))
            GTEST_SKIP() << "no model or optimum for " << name;
        std::string log;
        std::vector<double> x;
        ASSERT_NO_FATAL_FAILURE(solve_logged(name, {}, &log, &x));
        EXPECT_EQ(root_lines(log), 1u) << log;
        std::string started_log;
        std::vector<double> again;
        ASSERT_NO_FATAL_FAILURE(solve_logged(name, x, &started_log, &again));
        EXPECT_EQ(root_lines(started_log), 1u) << started_log;
    }
}

}  // namespace
