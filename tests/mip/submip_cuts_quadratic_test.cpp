// Sub-MIP cuts on a model with a quadratic row: the copy of the node
// problem holds the linear rows only, so the point its sub-search finds
// may lie outside the quadratic row, and the search must not take it for
// a solution.  min -x - y over x^2 + y^2 <= 4 with x integer in [0, 2]
// and x + y <= 3.5
// has the optimum -1 - sqrt(3).
#include <gtest/gtest.h>

#include <cmath>

#include "kestrum_c.h"
#include "mip/search/mip_optimize.h"
#include "model/model.h"
#include "model/solution.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

class SubmipCutsQuadratic : public QuietEnvTest {};

TEST_F(SubmipCutsQuadratic, TheSubSearchPointMustSatisfyTheQuadraticRow) {
    for (const char *param : {"SubMIPCuts", "KEST_PAR_RELSUBMIPCUTS"}) {
        double obj[2] = {-1.0, -1.0};
        double lb[2] = {0.0, -10.0};
        double ub[2] = {2.0, 10.0};
        char types[2] = {'I', 'C'};
        KSMmodel *m = nullptr;
        ASSERT_EQ(KSMnewmodel(env, &m, "ball", 2, obj, lb, ub, types, nullptr), 0);
        int qi[2] = {0, 1}, qj[2] = {0, 1};
        double qv[2] = {1.0, 1.0};
        ASSERT_EQ(KSMaddqconstr(m, 0, nullptr, nullptr, 2, qi, qj, qv, '<', 4.0, nullptr), 0);
        // A linear row the optimum leaves slack: the copy has a row.
        int li[2] = {0, 1};
        double lv[2] = {1.0, 1.0};
        ASSERT_EQ(KSMaddconstr(m, 2, li, lv, '<', 3.5, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(m), 0);
        KSMenv *menv = KSMgetenv(m);
        ASSERT_EQ(KSMsetintparam(menv, "MIQCPMethod", 1), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
        ASSERT_EQ(KSMsetintparam(menv, param, 2), 0);
        KSMmodel *copy = KSMcopymodel(m);
        ASSERT_NE(copy, nullptr);
        m->presolve_link.presolved = copy;
        WorkCounter work;
        work_counter_init(&work, 0);
        ASSERT_EQ(mip_optimize(m, &work), 0);
        const MipResult *r = copy->mip_result;
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->status, KSM_OPTIMAL) << param;
        EXPECT_NEAR(r->obj_val, -1.0 - std::sqrt(3.0), 1e-6) << param;
        EXPECT_LE(r->obj_bound, r->obj_val + 1e-6) << param;
        ASSERT_NE(r->x, nullptr);
        EXPECT_LE(r->x[0] * r->x[0] + r->x[1] * r->x[1], 4.0 + 1e-5) << param;
        EXPECT_NEAR(r->x[0], std::round(r->x[0]), 1e-6) << param;
        KSMfreemodel(m);
    }
}

}  // namespace
