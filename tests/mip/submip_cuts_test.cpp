// Sub-MIP cuts on a hand node: three binaries under 3x0 + 3x1 + 3x2 + 3z
// <= 8 and x0 + x1 <= 1.5, maximized, with z held at 1 by the node's
// bounds.  The node LP point is fractional, the root-only sub-search on
// the copy of the node finds cuts that the point violates, and every cut
// handed back holds for every integer point of the node's box and is filed
// local to the node (the clique x0 + x1 + x2 <= 1 holds only while z is 1),
// over the model's columns only (the binding knapsack row's slack column
// of the copy is substituted out).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cut_separator_fixture.h"
#include "cuts/submip_cuts.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_adds.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_types.h"

namespace {

class SubmipCuts : public CutSeparatorTest {
  protected:
    void TearDown() override {
        node()->record->lp_data = nullptr;
        KSMfreemodel(lp);
        lp = nullptr;
        CutSeparatorTest::TearDown();
    }

    KSMmodel *lp = nullptr;
    NodeLpData lp_data;
    std::vector<double> x, rc, pi;
};

TEST_F(SubmipCuts, HarvestedCutsAreViolatedValidAndLocal) {
    const std::vector<SepRow> rows = {{{0, 1, 2, 3}, {3, 3, 3, 3}, '<', 8},
                                      {{0, 1}, {1, 1}, '<', 1.5}};
    load({0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB", rows);
    node_bound(3, '>', 1.0);
    // The node LP: min -x0 - x1 - x2 over the node's box.
    double obj[4] = {-1, -1, -1, 0};
    double lb[4] = {0, 0, 0, 1};
    double ub[4] = {1, 1, 1, 1};
    ASSERT_EQ(KSMnewmodel(KSMgetenv(model), &lp, "lp", 4, obj, lb, ub, nullptr, nullptr), 0);
    for (const SepRow &r : rows)
        ASSERT_EQ(KSMaddconstr(lp, int(r.ind.size()), const_cast<int *>(r.ind.data()),
                               const_cast<double *>(r.val.data()), r.sense, r.rhs, nullptr),
                  0);
    ASSERT_EQ(KSMoptimize(lp), 0);
    double lp_obj = 0.0;
    ASSERT_EQ(KSMgetdblattr(lp, "ObjVal", &lp_obj), 0);
    x.assign(4, 0.0);
    rc.assign(4, 0.0);
    pi.assign(rows.size(), 0.0);
    ASSERT_EQ(KSMgetdblattrarray(lp, "X", 0, 4, x.data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(lp, "RC", 0, 4, rc.data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(lp, "Pi", 0, int(rows.size()), pi.data()), 0);
    std::vector<double> p = point(x);
    lp_data.x = p.data();
    lp_data.slack = p.data() + 4;
    lp_data.reduced_costs = rc.data();
    lp_data.duals = pi.data();
    lp_data.row_count = int32_t(rows.size());
    node()->record->lp_data = &lp_data;
    node()->record->lp_objective = lp_obj;
    node()->record->depth = 3;

    int32_t found = 0;
    ASSERT_EQ(separate_submip_cuts(node(), nullptr, p.data(), &found, &work), 0);
    const std::vector<HeldCut> held = cuts();
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(found, int32_t(held.size()));
    bool violated = false;
    for (const HeldCut &c : held) {
        EXPECT_NE(c.sense, '>');
        EXPECT_EQ(c.valid_node, node()->number);
        for (int32_t j : c.ind) EXPECT_LT(j, 4);
        const double act = c.activity(x);
        if ((c.sense == '=' ? std::fabs(act - c.rhs) : act - c.rhs) >= 0.01) violated = true;
        for_each_point({}, [&](const std::vector<double> &pt) {
            if (pt[3] != 1.0 || !feasible(pt)) return;
            if (c.sense == '=')
                EXPECT_NEAR(c.activity(pt), c.rhs, 1e-9);
            else
                EXPECT_LE(c.activity(pt), c.rhs + 1e-9);
        });
    }
    EXPECT_TRUE(violated);
}

// A stored cut with an entry too small to take, harvested over the
// model's columns: x0 + x1 + e x2 (sense) 1 over integers x0, x1 in
// [0, 5], with |e| = 5e-11 and x2 continuous, is the sub-search's cut and
// the model's row.  At (2, 1, 4e10) the entry weighs 2: a harvested cut
// that lost it without moving its weight into the right-hand side reads
// x0 + x1 <= 1 and cuts that point off.  Where x2's bound on the side the
// entry leans on is infinite no right-hand side keeps a '<' cut valid
// without the entry, and the cut goes; an equation keeps its entry.
TEST_F(CutSeparatorTest, SubmipHarvestKeepsTheWeightOfTinyEntries) {
    struct Case {
        const char *what;
        char sense;
        double e, x2_lo, x2_hi;
        std::vector<std::vector<double>> points;  // of the model, to keep
        int32_t harvested;
    };
    const double inf = 1e100;
    const Case cases[] = {
        {"negative entry, bounded above", '<', -5e-11, 0.0, 4e10, {{2, 1, 4e10}, {1, 0, 0}}, 1},
        {"positive entry, bounded below", '<', 5e-11, -4e10, 0.0, {{2, 1, -4e10}, {0, 1, 0}},
         1},
        {"negative entry, unbounded above", '<', -5e-11, 0.0, inf, {{2, 1, 4e10}, {5, 5, 2e11}},
         0},
        {"equation", '=', -5e-11, 0.0, 4e10, {{2, 1, 4e10}, {1, 0, 0}}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const SepRow row{{0, 1, 2}, {1.0, 1.0, c.e}, c.sense, 1.0};
        ASSERT_NO_FATAL_FAILURE(load({0, 0, c.x2_lo}, {5, 5, c.x2_hi}, "IIC", {row}));
        for (const std::vector<double> &pt : c.points) ASSERT_TRUE(feasible(pt));
        Env *e = search->header.env;
        PoolCut *stored = nullptr;
        ASSERT_EQ(pool_cut_build(e, 3, row.ind.data(), row.val.data(), c.sense, row.rhs,
                                 CUT_SUBMIP, &stored),
                  0);
        CutPoolList list;
        ASSERT_EQ(list.cuts.reserve(e, 1), 0);
        list.cuts[0] = stored;
        list.count = 1;
        // The node LP point (2.5, 2.5, 0) violates the cut by 4; the copy
        // has no slack columns.
        const std::vector<double> x = point({2.5, 2.5, 0.0});
        const double le_rhs[1] = {1.0};
        int32_t found = 0;
        const int rc = submip_harvest_cuts(node(), x.data(), 0, nullptr, le_rhs, &list, &found,
                                           &work);
        pool_cut_free(e, &stored);
        ASSERT_EQ(rc, 0);
        const std::vector<HeldCut> held = cuts();
        EXPECT_EQ(found, c.harvested);
        EXPECT_EQ(int32_t(held.size()), c.harvested);
        for (const HeldCut &h : held) {
            EXPECT_EQ(h.valid_node, node()->number);
            for (const std::vector<double> &pt : c.points) {
                if (h.sense == '=')
                    EXPECT_NEAR(h.activity(pt), h.rhs, 1e-9) << "at x2 = " << pt[2];
                else
                    EXPECT_LE(h.activity(pt), h.rhs + 1e-9) << "at x2 = " << pt[2];
            }
        }
    }
}

}  // namespace

