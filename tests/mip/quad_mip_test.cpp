// A MIP's LP kernels in the extended build through the C interface: strong
// branching of a solved LP under Quad 0 and 1, Gomory cuts of an integer
// program under both, and MIPLIB models under Quad 1 and -1 at their known
// optima, repeatable.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip_answer_check.h"
#include "model/model.h"
#include "sanitizer_build.h"
#include "simplex/simplex_work.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e100;

// LP1: min -5x - 4y; 6x + 4y <= 24; x + 2y <= 6; x, y >= 0 (y's upper
// bound given), optimal -21 at (3, 1.5).  integer: both columns integer.
KSMmodel *lp1(KSMenv *env, double y_upper, bool integer) {
    double obj[2] = {-5, -4}, lb[2] = {0, 0}, ub[2] = {INF, y_upper};
    char types[2] = {'I', 'I'};
    KSMmodel *model = nullptr;
    EXPECT_EQ(KSMnewmodel(env, &model, "lp1", 2, obj, lb, ub, integer ? types : nullptr, nullptr),
              0);
    int ind[2] = {0, 1};
    double r0[2] = {6, 4}, r1[2] = {1, 2};
    EXPECT_EQ(KSMaddconstr(model, 2, ind, r0, '<', 24, nullptr), 0);
    EXPECT_EQ(KSMaddconstr(model, 2, ind, r1, '<', 6, nullptr), 0);
    EXPECT_EQ(KSMupdatemodel(model), 0);
    return model;
}

class QuadStrongBranch : public QuietEnvTest {
  protected:
    // LP1 solved by the dual simplex in the build of quad, then strong
    // branching on y; the parameters are read back, and so are the
    // model's optimum and y's bounds.
    void branch_y(int quad, double y_upper, double *down, double *up) {
        KSMfreemodel(model);
        model = lp1(env, y_upper, false);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "Quad", quad), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Method", 1), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Presolve", 0), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Threads", 3), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_EQ(status(), KSM_OPTIMAL);
        ASSERT_NE(model->simplex, nullptr);
        ASSERT_EQ(model->simplex->extended, quad);
        double lb0 = -1, ub0 = -1;
        ASSERT_EQ(KSMgetdblattrelement(model, "LB", 1, &lb0), 0);
        ASSERT_EQ(KSMgetdblattrelement(model, "UB", 1, &ub0), 0);
        int cand = 1, st = 777;
        ASSERT_EQ(KSMstrongbranch(model, 1, &cand, down, up, &st), 0);
        EXPECT_EQ(st, 0);
        int q = -5, threads = -5;
        ASSERT_EQ(KSMgetintparam(menv, "Quad", &q), 0);
        ASSERT_EQ(KSMgetintparam(menv, "Threads", &threads), 0);
        EXPECT_EQ(q, quad);
        EXPECT_EQ(threads, 3);
        // The workspace stays in its build and at the parent's optimum.
        ASSERT_NE(model->simplex, nullptr);
        EXPECT_EQ(model->simplex->extended, quad);
        EXPECT_NEAR(objval(), -21.0, 1e-9);
        double lb = -1, ub = -1;
        ASSERT_EQ(KSMgetdblattrelement(model, "LB", 1, &lb), 0);
        ASSERT_EQ(KSMgetdblattrelement(model, "UB", 1, &ub), 0);
        EXPECT_EQ(lb, lb0);
        EXPECT_EQ(ub, ub0);
        EXPECT_EQ(lb0, 0.0);
        if (y_upper < INF) { EXPECT_EQ(ub0, y_upper); }
    }
};

// Down (y <= 1): x = 10/3, -20.666667; up (y >= 2): (2, 2), -18.
TEST_F(QuadStrongBranch, ChildrenOfLp1InBothBuilds) {
    for (int quad : {0, 1}) {
        SCOPED_TRACE(quad);
        double down = 0, up = 0;
        ASSERT_NO_FATAL_FAILURE(branch_y(quad, INF, &down, &up));
        EXPECT_NEAR(down, -62.0 / 3.0, 1e-6);
        EXPECT_NEAR(up, -18.0, 1e-6);
    }
}

// With y <= 1.5 the up child is infeasible, and the down child is left
// unevaluated: it keeps the parent's objective.
TEST_F(QuadStrongBranch, AnInfeasibleUpChildLeavesTheDownChildAtTheParent) {
    for (int quad : {0, 1}) {
        SCOPED_TRACE(quad);
        double down = 0, up = 0;
        ASSERT_NO_FATAL_FAILURE(branch_y(quad, 1.5, &down, &up));
        EXPECT_GE(up, INF);
        EXPECT_NEAR(down, -21.0, 1e-9);
    }
}

class QuadMipRuns : public QuietEnvTest {
  protected:
    struct Run {
        double obj = 0, nodes = -1, iters = -1, work = -1;
        bool gomory_line = false;
    };
    // Solves the model under the parameters, recording its figures and
    // whether the log reports Gomory cuts.
    void solve(KSMmodel *m, int quad, int threads, Run *out) {
        KSMenv *menv = KSMgetenv(m);
        ASSERT_EQ(KSMsetintparam(menv, "Quad", quad), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Threads", threads), 0);
        std::string log;
        capture_model_log(m, &log);
        ASSERT_EQ(KSMoptimize(m), 0) << KSMgetmerrormsg(m);
        m->env->callbacks.log_callback = nullptr;
        int st = 0;
        ASSERT_EQ(KSMgetintattr(m, "Status", &st), 0);
        ASSERT_EQ(st, KSM_OPTIMAL);
        ASSERT_EQ(KSMgetdblattr(m, "ObjVal", &out->obj), 0);
        ASSERT_EQ(KSMgetdblattr(m, "NodeCount", &out->nodes), 0);
        ASSERT_EQ(KSMgetdblattr(m, "IterCount", &out->iters), 0);
        ASSERT_EQ(KSMgetdblattr(m, "Work", &out->work), 0);
        out->gomory_line = log.find("  Gomory: ") != std::string::npos;
        int q = -5;
        ASSERT_EQ(KSMgetintparam(menv, "Quad", &q), 0);
        EXPECT_EQ(q, quad);
    }
};

// Integer LP1 with Gomory cuts on: -20 at (4, 0) in both builds, Gomory
// cuts reported by the extended build whenever by the double one, and the
// same figures again on a repeat with four threads.
TEST_F(QuadMipRuns, GomoryCutsOfIntegerLp1) {
    Run by_build[2];
    for (int quad : {0, 1}) {
        SCOPED_TRACE(quad);
        KSMmodel *m = lp1(env, INF, true);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "Cuts", 2), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "Presolve", 0), 0);
        ASSERT_NO_FATAL_FAILURE(solve(m, quad, 1, &by_build[quad]));
        EXPECT_NEAR(by_build[quad].obj, -20.0, 1e-9);
        ASSERT_NO_FATAL_FAILURE(expect_run_at_optimum(m, -20.0));
        KSMfreemodel(m);
        Run runs[2];
        for (Run &r : runs) {
            m = lp1(env, INF, true);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "Cuts", 2), 0);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "Presolve", 0), 0);
            ASSERT_NO_FATAL_FAILURE(solve(m, quad, 4, &r));
            KSMfreemodel(m);
        }
        EXPECT_EQ(runs[0].nodes, runs[1].nodes);
        EXPECT_EQ(runs[0].iters, runs[1].iters);
        EXPECT_EQ(runs[0].obj, runs[1].obj);
        EXPECT_EQ(runs[0].work, runs[1].work);
    }
    if (by_build[0].gomory_line) { EXPECT_TRUE(by_build[1].gomory_line); }
}

// MIPLIB models under Quad 1 and -1 end at their optima with a feasible
// incumbent, and a repeat with four threads gives the same figures.
// Nonbasic strong branching at the restarts (KEST_PAR_SBFIX 1) reaches
// the same optimum as without it in both builds.
TEST_F(QuadMipRuns, MiplibModelsUnderQuadOneAndAutomatic) {
    std::vector<std::string> names = {"p0033", "stein27", "lseu", "misc03"};
    if (SANITIZER_BUILD) names = {"p0033", "stein27"};
    for (const std::string &name : names) {
        const std::filesystem::path path = miplib_folder() / (name + ".mps.gz");
        if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
        const double optimum = miplib_optimum(miplib_folder(), name);
        ASSERT_FALSE(std::isnan(optimum)) << name;
        for (int quad : {1, -1}) {
            for (int sbfix : {0, 1}) {
                SCOPED_TRACE(name + " quad " + std::to_string(quad) + " sbfix " +
                             std::to_string(sbfix));
                Run runs[2];
                for (int r = 0; r < 2; r++) {
                    KSMmodel *m = nullptr;
                    ASSERT_EQ(KSMreadmodel(env, path.c_str(), &m), 0);
                    ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "KEST_PAR_SBFIX", sbfix), 0);
                    ASSERT_NO_FATAL_FAILURE(solve(m, quad, 4, &runs[r]));
                    ASSERT_NO_FATAL_FAILURE(expect_run_at_optimum(m, optimum));
                    KSMfreemodel(m);
                }
                EXPECT_EQ(runs[0].nodes, runs[1].nodes);
                EXPECT_EQ(runs[0].obj, runs[1].obj);
                EXPECT_EQ(runs[0].iters, runs[1].iters);
                EXPECT_EQ(runs[0].work, runs[1].work);
            }
        }
    }
}

// NumericFocus 3 runs a MIP's LPs in the extended build, except those of a
// MIP whose node LPs are QPs (the QP simplex has no extended build): such a
// MIP keeps the double build and solves.
TEST_F(QuadMipRuns, NumericFocusThreeSolvesALinearAndAQuadraticMip) {
    for (int quadratic : {0, 1}) {
        SCOPED_TRACE(quadratic);
        // min x^2 - 2.8 x (or -x) + y with x + y >= 1.6, x integer in [0, 3].
        double obj[2] = {quadratic != 0 ? -2.8 : -1.0, 1.0}, lb[2] = {0, 0}, ub[2] = {3, 10};
        char types[2] = {'I', 'C'};
        KSMmodel *m = nullptr;
        ASSERT_EQ(KSMnewmodel(env, &m, "nf3", 2, obj, lb, ub, types, nullptr), 0);
        int ind[2] = {0, 1};
        double row[2] = {1, 1};
        ASSERT_EQ(KSMaddconstr(m, 2, ind, row, '>', 1.6, nullptr), 0);
        if (quadratic != 0) {
            int q = 0;
            double v = 1.0;
            ASSERT_EQ(KSMaddqpterms(m, 1, &q, &q, &v), 0);
        }
        ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "NumericFocus", 3), 0);
        ASSERT_EQ(KSMoptimize(m), 0) << KSMgetmerrormsg(m);
        int st = 0;
        ASSERT_EQ(KSMgetintattr(m, "Status", &st), 0);
        EXPECT_EQ(st, KSM_OPTIMAL);
        double v = 0.0;
        ASSERT_EQ(KSMgetdblattr(m, "ObjVal", &v), 0);
        // Linear: x = 3, y = 0: -3.  Quadratic: x = 2, y = 0: 4 - 5.6.
        EXPECT_NEAR(v, quadratic != 0 ? -1.6 : -3.0, 1e-6);
        int q = 0;
        ASSERT_EQ(KSMgetintparam(KSMgetenv(m), "Quad", &q), 0);
        EXPECT_EQ(q, -1);
        KSMfreemodel(m);
    }
}

}  // namespace
