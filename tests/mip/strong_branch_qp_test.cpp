// Strong branching (VarBranch 3, and reliability branching with short
// children) over a relaxation with a quadratic objective.  Convex MIQPs
// with integer and continuous columns, one thread, no cuts and no
// heuristics (so that the tree branches), end at the optimum that the
// enumeration of the integer assignments finds, with a point that meets
// every row, a bound below the objective and the same figures on a repeat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip_run_figures.h"
#include "small_miqcp_models.h"
#include "test_env.h"

namespace {

using namespace small_miqcp;

// The smallest case: two integer columns and one continuous one, a
// separable convex objective whose unconstrained minimum is fractional in
// both integers, one coupling row.
SmallMiqcp small_miqp() {
    SmallMiqcp m{"small", {-2.9, -1.3, 0.4}, {-3, -3, -5}, {3, 3, 5}, {'I', 'I', 'C'}, {},
                 {{{0, 1, 2}, {1.0, 1.0, 1.0}, '<', 2.5}}};
    m.qobj = {{0, 1, 2, 0}, {0, 1, 2, 2}, {1.0, 1.0, 0.5, 0.3}};
    return m;
}

struct SbRun {
    MipRunFigures figures;
    std::vector<double> x;
};

// Settings of a run beyond the common ones: the branching rule, the
// iterations of each strong-branching child (0 leaves the default) and a
// cutoff (1e100 none).
struct SbSettings {
    int var_branch = 3;
    int sb_iterations = 0;
    double cutoff = 1e100;
};

void solve(KSMenv *env, const SmallMiqcp &m, int presolve, SbRun *out,
           const SbSettings &extra = {}) {
    KSMmodel *model = nullptr;
    ASSERT_EQ(load_small_miqcp(env, m, m.lb, m.ub, m.types, &model), 0);
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
    ASSERT_EQ(KSMsetintparam(menv, "VarBranch", extra.var_branch), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Cuts", 0), 0);
    ASSERT_EQ(KSMsetdblparam(menv, "Heuristics", 0.0), 0);
    if (extra.sb_iterations != 0) {
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_SBMAXITERS", extra.sb_iterations), 0);
    }
    if (extra.cutoff < 1e100) {
        ASSERT_EQ(KSMsetdblparam(menv, "Cutoff", extra.cutoff), 0);
    }
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(menv);
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &out->figures));
    out->x.assign(m.obj.size(), 0.0);
    if (out->figures.status == KSM_OPTIMAL) {
        EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, int(m.obj.size()), out->x.data()), 0);
    }
    KSMfreemodel(model);
}

class StrongBranchQpTest : public QuietEnvTest {
  protected:
    // var_branch and sb_iterations as in SbSettings; cutoff_gap > 0 sets
    // the cutoff that far above the optimum (relative to max(1, |optimum|)).
    void check(const SmallMiqcp &m, int var_branch = 3, int sb_iterations = 0,
               double cutoff_gap = 0.0) {
        const double opt = enumerated_optimum(env, m);
        ASSERT_LT(opt, 1e99) << m.name;
        const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
        SbSettings extra;
        extra.var_branch = var_branch;
        extra.sb_iterations = sb_iterations;
        if (cutoff_gap > 0.0) extra.cutoff = opt + cutoff_gap * std::max(1.0, std::fabs(opt));
        for (int presolve : {0, -1}) {
            SCOPED_TRACE(m.name + " presolve " + std::to_string(presolve) + " sb iterations " +
                         std::to_string(sb_iterations));
            SbRun a;
            ASSERT_NO_FATAL_FAILURE(solve(env, m, presolve, &a, extra));
            EXPECT_EQ(a.figures.status, KSM_OPTIMAL);
            EXPECT_NEAR(a.figures.obj_val, opt, tol);
            EXPECT_LE(a.figures.obj_bound, a.figures.obj_val + tol);
            ASSERT_NO_FATAL_FAILURE(expect_feasible(m, a.x, 1e-6, m.name));
            EXPECT_NEAR(objective_value(m, a.x), a.figures.obj_val, tol);
            SbRun again;
            ASSERT_NO_FATAL_FAILURE(solve(env, m, presolve, &again, extra));
            expect_same_run(a.figures, again.figures);
        }
    }
};

TEST_F(StrongBranchQpTest, SmallMiqpReachesTheOptimum) { check(small_miqp()); }

TEST_F(StrongBranchQpTest, GeneratedMiqpsReachTheOptimum) {
    struct Case {
        uint32_t seed;
        int n;
    };
    const Case cases[] = {{1, 6}, {2, 6}, {4, 6}, {6, 6}, {7, 8}, {9, 8}};
    for (const Case &c : cases) ASSERT_NO_FATAL_FAILURE(check(random_miqp(c.seed, c.n)));
}

// Reliability branching (VarBranch 0) with its children cut short by a
// small iteration limit (KEST_PAR_SBMAXITERS): the QP simplex is primal,
// so a child it stopped early bounds nothing.  With the cutoff just above
// the optimum, a bound taken from such a child would fix the optimum's
// side away or cut its node off; the search still ends at the optimum,
// with a bound below it, and repeats itself.
TEST_F(StrongBranchQpTest, ChildrenStoppedByTheIterationLimitCutNothingOff) {
    struct Case {
        uint32_t seed;
        int n;
    };
    const Case cases[] = {{1, 6}, {2, 6}, {4, 6}, {7, 8}, {9, 8}};
    for (int iterations : {2, 3})
        for (const Case &c : cases)
            EXPECT_NO_FATAL_FAILURE(check(random_miqp(c.seed, c.n), 0, iterations, 1e-3));
}

}  // namespace
