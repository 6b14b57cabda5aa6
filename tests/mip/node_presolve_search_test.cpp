// Node presolve in the branch and bound search, through the public
// interface: with KEST_PAR_NODEPRE on, the bounds that the rows imply at a
// node reach its relaxation, so the search settles nodes with fewer LP
// iterations than with the quick infeasibility test alone; both settings
// find the known optimum with a point that satisfies the model as read,
// and each repeats its run bitwise.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip_answer_check.h"
#include "mip_run_figures.h"

namespace {

class NodePresolveSearch : public ::testing::Test {
  protected:
    void TearDown() override { release(); }

    void release() {
        KSMfreemodel(model_);
        KSMfreeenv(env_);
        model_ = nullptr;
        env_ = nullptr;
    }

    // Solves `name` of the MIPLIB folder on one thread with
    // KEST_PAR_NODEPRE as given.  The branching takes the most fractional
    // column (VarBranch 2): the default rule also reads the inference
    // pseudocosts that node presolve records, and the comparison is of the
    // children's bounds alone.
    void solve(const std::string &name, int node_presolve, MipRunFigures *f) {
        release();
        ASSERT_EQ(KSMemptyenv(&env_), 0);
        ASSERT_EQ(KSMsetintparam(env_, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMsetintparam(env_, "Threads", 1), 0);
        ASSERT_EQ(KSMsetintparam(env_, "KEST_PAR_NODEPRE", node_presolve), 0);
        ASSERT_EQ(KSMsetintparam(env_, "VarBranch", 2), 0);
        ASSERT_EQ(KSMstartenv(env_), 0);
        const std::string file = (miplib_folder() / (name + ".mps.gz")).string();
        ASSERT_EQ(KSMreadmodel(env_, file.c_str(), &model_), 0);
        ASSERT_EQ(KSMoptimize(model_), 0) << KSMgeterrormsg(env_);
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model_, f));
    }

    // The known optimum, and the returned point recomputed against the
    // model as read.
    void expect_solved(const std::string &name, const MipRunFigures &f) {
        const double optimum = miplib_optimum(miplib_folder(), name);
        ASSERT_FALSE(std::isnan(optimum)) << name;
        EXPECT_EQ(f.status, KSM_OPTIMAL);
        EXPECT_NEAR(f.obj_val, optimum, 1e-6 * std::max(1.0, std::fabs(optimum)));
        int n = 0;
        ASSERT_EQ(KSMgetintattr(model_, "NumVars", &n), 0);
        std::vector<double> x(n);
        ASSERT_EQ(KSMgetdblattrarray(model_, "X", 0, n, x.data()), 0);
        MipPointViolations v;
        ASSERT_EQ(mip_point_violations(model_, x, &v), 0);
        EXPECT_LE(v.bound, 1e-6);
        EXPECT_LE(v.row, 1e-6);
        EXPECT_LE(v.integrality, 1e-5);
    }

    KSMenv *env_ = nullptr;
    KSMmodel *model_ = nullptr;
};

// misc03's rows fix many binaries once a branch is taken: with node
// presolve the children start from those fixings and need fewer simplex
// iterations.  (On p0201 the two searches are too close for a comparison:
// a few percent either way, which a change of path alone can turn.)
TEST_F(NodePresolveSearch, PropagatedChildrenNeedFewerIterations) {
    const std::string name = "misc03";
    MipRunFigures quick, quick_again, presolved, presolved_again;
    ASSERT_NO_FATAL_FAILURE(solve(name, 0, &quick));
    ASSERT_NO_FATAL_FAILURE(expect_solved(name, quick));
    ASSERT_NO_FATAL_FAILURE(solve(name, 0, &quick_again));
    expect_same_run(quick, quick_again);

    ASSERT_NO_FATAL_FAILURE(solve(name, 1, &presolved));
    ASSERT_NO_FATAL_FAILURE(expect_solved(name, presolved));
    ASSERT_NO_FATAL_FAILURE(solve(name, 1, &presolved_again));
    expect_same_run(presolved, presolved_again);

    EXPECT_GT(quick.node_count, 1.0);  // the search branched
    EXPECT_LT(presolved.iter_count, quick.iter_count);
}

}  // namespace
