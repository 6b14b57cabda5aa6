// A convex quadratically constrained model solved by the barrier again
// after its bounds changed: each solve must give the answer of a fresh
// copy of the model with the same bounds, whatever the earlier solves of
// the same model left behind.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/small_miqcp_models.h"
#include "test_env.h"

namespace {

using namespace small_miqcp;

class QcpBoundChangeResolveTest : public QuietEnvTest {};

struct Box {
    std::vector<double> lb, ub;
};

void set_box(KSMmodel *model, const Box &b) {
    const int n = int(b.lb.size());
    ASSERT_EQ(KSMsetdblattrarray(model, "LB", 0, n, const_cast<double *>(b.lb.data())), 0);
    ASSERT_EQ(KSMsetdblattrarray(model, "UB", 0, n, const_cast<double *>(b.ub.data())), 0);
}

void solve(KSMmodel *model, int *status, double *obj) {
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_EQ(KSMgetintattr(model, "Status", status), 0);
    *obj = 1e100;
    if (*status == KSM_OPTIMAL) {
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", obj), 0);
    }
}

void configure(KSMmodel *model, int presolve) {
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "Method", 2), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
}

// The generated model of ten columns and three quadratic rows, all
// continuous, solved in its own box and then in boxes that fix a column
// (the boxes of a branch-and-bound path); each later solve is checked
// against a fresh copy solved in the same box.
TEST_F(QcpBoundChangeResolveTest, LaterSolvesMatchAFreshCopy) {
    const SmallMiqcp m = random_model(2, 10, 3);
    const std::vector<char> cont(m.obj.size(), 'C');
    Box root{m.lb, m.ub};
    Box fix_c2 = root;
    fix_c2.lb[2] = fix_c2.ub[2] = -1.0;
    Box node = fix_c2;
    node.lb[0] = -2.0;
    node.ub[0] = 0.0;
    node.lb[6] = 0.0;
    node.ub[6] = 2.0;
    const std::vector<std::vector<Box>> paths = {
        {root, node}, {root, fix_c2, node}, {fix_c2, node}, {node, root, node}};
    for (int presolve : {0, -1}) {
        for (size_t p = 0; p < paths.size(); p++) {
            const std::string label =
                "path " + std::to_string(p) + " presolve " + std::to_string(presolve);
            KSMmodel *model = nullptr;
            ASSERT_EQ(load_small_miqcp(env, m, m.lb, m.ub, cont, &model), 0);
            configure(model, presolve);
            for (size_t k = 0; k < paths[p].size(); k++) {
                const Box &b = paths[p][k];
                KSMmodel *fresh = nullptr;
                ASSERT_EQ(load_small_miqcp(env, m, b.lb, b.ub, cont, &fresh), 0);
                configure(fresh, presolve);
                int want_status = 0, status = 0;
                double want = 0.0, got = 0.0;
                solve(fresh, &want_status, &want);
                KSMfreemodel(fresh);
                ASSERT_NO_FATAL_FAILURE(set_box(model, b));
                ASSERT_NO_FATAL_FAILURE(solve(model, &status, &got));
                EXPECT_EQ(status, want_status) << label << " solve " << k;
                EXPECT_NEAR(got, want, 1e-6 * std::max(1.0, std::fabs(want)))
                    << label << " solve " << k;
            }
            KSMfreemodel(model);
        }
    }
}

}  // namespace
