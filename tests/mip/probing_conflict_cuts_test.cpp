// Probing conflict cuts on a hand node: x0 + x1 >= 1 and x1 + y - z <= 1.5
// with y pushed to its upper bound by the objective and z held at 0 by the
// node's bounds.  Probing x0 at 0 forces x1 to 1, which with y at 1 leaves
// no room: the cut y <= x0, which the LP point (x0 = x1 = 0.5, y = 1)
// violates.  It holds for every integer point of the node's box, but not
// for the whole model (z = 1 makes room again), so it is filed local to the
// node.  A column whose reduced cost is small is not held at its bound and
// takes no part; without a simplex workspace nothing is probed.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cut_separator_fixture.h"
#include "cuts/probing_conflict_cuts.h"
#include "kestrum_c.h"
#include "mip/cutpool/cut_types.h"

namespace {

class ProbingConflictCuts : public CutSeparatorTest {
  protected:
    void TearDown() override {
        KSMfreemodel(lp);
        lp = nullptr;
        CutSeparatorTest::TearDown();
    }

    // Columns x0, x1, y, z binary; the LP relaxation over the node's box
    // (z fixed at 0) solved without presolve, its point and reduced costs
    // kept.  y_cost sets how strongly the objective pushes y up.
    void setup(double y_cost) {
        load({0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB",
             {{{0, 1}, {1, 1}, '>', 1}, {{1, 2, 3}, {1, 1, -1}, '<', 1.5}});
        node_bound(3, '<', 0.0);
        KSMenv *lp_env = KSMgetenv(model);
        double obj[4] = {1.0, 0.5, y_cost, 0.0};
        double lb[4] = {0, 0, 0, 0};
        double ub[4] = {1, 1, 1, 0};
        ASSERT_EQ(KSMnewmodel(lp_env, &lp, "lp", 4, obj, lb, ub, nullptr, nullptr), 0);
        int r0[2] = {0, 1};
        double v0[2] = {1, 1};
        int r1[3] = {1, 2, 3};
        double v1[3] = {1, 1, -1};
        ASSERT_EQ(KSMaddconstr(lp, 2, r0, v0, '>', 1.0, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(lp, 3, r1, v1, '<', 1.5, nullptr), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(lp), "Presolve", 0), 0);
        ASSERT_EQ(KSMoptimize(lp), 0);
        x.assign(4, 0.0);
        rc.assign(4, 0.0);
        ASSERT_EQ(KSMgetdblattrarray(lp, "X", 0, 4, x.data()), 0);
        ASSERT_EQ(KSMgetdblattrarray(lp, "RC", 0, 4, rc.data()), 0);
    }

    int separate(int32_t *found) {
        const std::vector<double> p = point(x);
        return separate_probing_conflict_cuts(node(), lp, p.data(), rc.data(), 1, found, &work);
    }

    KSMmodel *lp = nullptr;
    std::vector<double> x, rc;
};

TEST_F(ProbingConflictCuts, FindsTheViolatedConflictAndFilesItLocal) {
    ASSERT_NO_FATAL_FAILURE(setup(-2.0));
    ASSERT_NEAR(x[2], 1.0, 1e-9);
    ASSERT_GT(std::fabs(rc[2]), 0.01);
    int32_t found = 0;
    ASSERT_EQ(separate(&found), 0);
    const std::vector<HeldCut> held = cuts();
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(found, int32_t(held.size()));
    bool violated = false;
    for (const HeldCut &c : held) {
        EXPECT_EQ(c.type, CUT_LP_BASIS);
        EXPECT_EQ(c.sense, '<');
        // The node's bounds entered the residuals: never a global cut.
        EXPECT_EQ(c.valid_node, node()->number);
        if (c.activity(x) - c.rhs > 1e-3) violated = true;
        // Valid for every integer point of the node's box.
        for_each_point({}, [&](const std::vector<double> &pt) {
            if (pt[3] != 0.0 || !feasible(pt)) return;
            EXPECT_LE(c.activity(pt), c.rhs + 1e-9)
                << pt[0] << " " << pt[1] << " " << pt[2];
        });
    }
    EXPECT_TRUE(violated);
    // The model's point (0, 1, 1, 1) lies outside the node's box and is cut
    // off by the conflict: the cut could not have gone to the global pool.
    const std::vector<double> outside = {0, 1, 1, 1};
    ASSERT_TRUE(feasible(outside));
    bool cuts_outside = false;
    for (const HeldCut &c : held)
        if (c.activity(outside) > c.rhs + 1e-9) cuts_outside = true;
    EXPECT_TRUE(cuts_outside);
}

TEST_F(ProbingConflictCuts, NothingWithoutHeldColumnsOrWorkspace) {
    // y's reduced cost is tiny: y is not held at 1, the probe finds room.
    ASSERT_NO_FATAL_FAILURE(setup(-2.0));
    std::vector<double> small = rc;
    small[2] = 0.005;
    const std::vector<double> p = point(x);
    int32_t found = 0;
    ASSERT_EQ(separate_probing_conflict_cuts(node(), lp, p.data(), small.data(), 1, &found, &work),
              0);
    EXPECT_EQ(found, 0);
    EXPECT_TRUE(cuts().empty());
    // No LP model at all: nothing is probed.
    ASSERT_EQ(separate_probing_conflict_cuts(node(), nullptr, p.data(), rc.data(), 1, &found,
                                             &work),
              0);
    EXPECT_EQ(found, 0);
}

}  // namespace
