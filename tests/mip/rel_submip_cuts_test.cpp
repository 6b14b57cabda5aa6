// Relaxation sub-MIP cuts on a hand node: the node LP (four binaries, z
// held at 1 by the node's bounds) has two rows with duals and three
// without.  The copy of the LP keeps the two, takes the search's types
// and the node's bounds, and its root-only search hands back cuts that
// hold for every integer point of the node's box, over the model's
// columns, filed local to the node.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cut_separator_fixture.h"
#include "cuts/submip_cuts.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/relaxation/node_relaxation.h"

namespace {

class RelSubmipCuts : public CutSeparatorTest {
  protected:
    void TearDown() override {
        node()->record->lp_data = nullptr;
        relaxation.lp_model = nullptr;
        KSMfreemodel(lp);
        lp = nullptr;
        CutSeparatorTest::TearDown();
    }

    KSMmodel *lp = nullptr;
    NodeRelaxation relaxation;
    NodeLpData lp_data;
    std::vector<double> x, rc, pi;
};

TEST_F(RelSubmipCuts, HarvestedCutsHoldOnTheNodesBoxAndStayLocal) {
    const std::vector<SepRow> rows = {{{0, 1, 2, 3}, {3, 3, 3, 3}, '<', 8},
                                      {{0, 1}, {1, 1}, '<', 1.5},
                                      {{0, 1, 2, 3}, {1, 1, 1, 1}, '<', 10},
                                      {{0, 2}, {1, -1}, '<', 4},
                                      {{1, 2}, {1, 1}, '<', 5}};
    load({0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB", rows);
    node_bound(3, '>', 1.0);
    double obj[4] = {-3, -2.5, -2, 0};
    double lb[4] = {0, 0, 0, 1};
    double ub[4] = {1, 1, 1, 1};
    ASSERT_EQ(KSMnewmodel(KSMgetenv(model), &lp, "lp", 4, obj, lb, ub, nullptr, nullptr), 0);
    for (const SepRow &r : rows)
        ASSERT_EQ(KSMaddconstr(lp, int(r.ind.size()), const_cast<int *>(r.ind.data()),
                               const_cast<double *>(r.val.data()), r.sense, r.rhs, nullptr),
                  0);
    ASSERT_EQ(KSMoptimize(lp), 0);
    x.assign(4, 0.0);
    rc.assign(4, 0.0);
    pi.assign(rows.size(), 0.0);
    ASSERT_EQ(KSMgetdblattrarray(lp, "X", 0, 4, x.data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(lp, "RC", 0, 4, rc.data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(lp, "Pi", 0, int(rows.size()), pi.data()), 0);
    // Two rows carry the duals, the other three none.
    int zero = 0;
    for (double v : pi) zero += std::fabs(v) < 1e-10 ? 1 : 0;
    ASSERT_EQ(zero, 3);
    std::vector<double> p = point(x);
    lp_data.x = p.data();
    lp_data.slack = p.data() + 4;
    lp_data.reduced_costs = rc.data();
    lp_data.duals = pi.data();
    lp_data.row_count = int32_t(rows.size());
    node()->record->lp_data = &lp_data;
    node()->record->depth = 2;
    relaxation.search = search;
    relaxation.lp_model = lp;

    // With a single row of non-zero dual the copy is not worth a search.
    int32_t found = 0;
    const std::vector<double> saved = pi;
    for (double &v : pi)
        if (&v != &pi[0]) v = 0.0;
    ASSERT_EQ(separate_rel_submip_cuts(node(), &relaxation, &found, &work), 0);
    EXPECT_EQ(found, 0);
    EXPECT_TRUE(cuts().empty());
    pi = saved;
    lp_data.duals = pi.data();

    ASSERT_EQ(separate_rel_submip_cuts(node(), &relaxation, &found, &work), 0);
    const std::vector<HeldCut> held = cuts();
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(found, int32_t(held.size()));
    for (const HeldCut &c : held) {
        EXPECT_EQ(c.valid_node, node()->number);
        for (int32_t j : c.ind) EXPECT_LT(j, 4);
        for_each_point({}, [&](const std::vector<double> &pt) {
            if (pt[3] != 1.0 || !feasible(pt)) return;
            if (c.sense == '=')
                EXPECT_NEAR(c.activity(pt), c.rhs, 1e-9);
            else if (c.sense == '>')
                EXPECT_GE(c.activity(pt), c.rhs - 1e-9);
            else
                EXPECT_LE(c.activity(pt), c.rhs + 1e-9);
        });
    }
    // The LP copy was freed: the model the search relaxes is untouched.
    int rows_now = 0;
    ASSERT_EQ(KSMgetintattr(lp, "NumConstrs", &rows_now), 0);
    EXPECT_EQ(rows_now, int(rows.size()));
}

}  // namespace
