// Strong branching (VarBranch 3) over a relaxation with a quadratic
// objective.  Convex MIQPs with integer and continuous columns, one
// thread, no cuts and no heuristics (so that the tree branches), end at
// the optimum that the enumeration of the integer assignments finds, with
// a point that meets every row, a bound below the objective and the same
// figures on a repeat.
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

void solve(KSMenv *env, const SmallMiqcp &m, int presolve, SbRun *out) {
    KSMmodel *model = nullptr;
    ASSERT_EQ(load_small_miqcp(env, m, m.lb, m.ub, m.types, &model), 0);
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
    ASSERT_EQ(KSMsetintparam(menv, "VarBranch", 3), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Cuts", 0), 0);
    ASSERT_EQ(KSMsetdblparam(menv, "Heuristics", 0.0), 0);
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
    void check(const SmallMiqcp &m) {
        const double opt = enumerated_optimum(env, m);
        ASSERT_LT(opt, 1e99) << m.name;
        const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
        for (int presolve : {0, -1}) {
            SCOPED_TRACE(m.name + " presolve " + std::to_string(presolve));
            SbRun a;
            ASSERT_NO_FATAL_FAILURE(solve(env, m, presolve, &a));
            EXPECT_EQ(a.figures.status, KSM_OPTIMAL);
            EXPECT_NEAR(a.figures.obj_val, opt, tol);
            EXPECT_LE(a.figures.obj_bound, a.figures.obj_val + tol);
            ASSERT_NO_FATAL_FAILURE(expect_feasible(m, a.x, 1e-6, m.name));
            EXPECT_NEAR(objective_value(m, a.x), a.figures.obj_val, tol);
            SbRun again;
            ASSERT_NO_FATAL_FAILURE(solve(env, m, presolve, &again));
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

}  // namespace
