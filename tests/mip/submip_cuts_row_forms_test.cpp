// Sub-MIP cuts over rows written in either sense: the knapsack node of the
// hand test with its rows as given ('<') and negated ('>').  The copy
// turns every row with a dual into an equation with a slack column; a
// harvested cut over that slack comes back with the row substituted, and
// it must hold for every integer point of the node's box whichever sense
// the row was written in.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cut_separator_fixture.h"
#include "cuts/submip_cuts.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"

namespace {

std::string debug(const HeldCut &c, const std::vector<double> &pt) {
    std::string o = "cut";
    for (size_t k = 0; k < c.ind.size(); k++) o += " " + std::to_string(c.val[k]) + "*x" + std::to_string(c.ind[k]);
    o += std::string(" ") + c.sense + " " + std::to_string(c.rhs) + " type " + std::to_string(c.type) + " at";
    for (double v : pt) o += " " + std::to_string(v);
    return o;
}

struct RowForm {
    const char *name;
    double sign;  // 1: rows as '<', -1: the same rows negated as '>'
};

class SubmipRowForms : public CutSeparatorTest, public ::testing::WithParamInterface<RowForm> {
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

TEST_P(SubmipRowForms, HarvestedCutsHoldOnTheNodesBox) {
    const double s = GetParam().sign;
    const char sense = s > 0 ? '<' : '>';
    // 3x0 + 3x1 + 3x2 + 3z <= 8, x0 + x1 <= 1.5 and x1 + 2x2 + 2c <= 2.5
    // with c continuous in [0, 1].
    const std::vector<SepRow> rows = {{{0, 1, 2, 3}, {3 * s, 3 * s, 3 * s, 3 * s}, sense, 8 * s},
                                      {{0, 1}, {s, s}, sense, 1.5 * s},
                                      {{1, 2, 4}, {s, 2 * s, 2 * s}, sense, 2.5 * s}};
    load({0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, "BBBBC", rows);
    node_bound(3, '>', 1.0);
    // The fixture's model has no objective, so the search's dual arguments
    // may take c for an integer column; the node's objective below does
    // not allow that.
    working_type(4, 'C');
    double obj[5] = {-1, -1, -1, 0, -0.5};
    double lb[5] = {0, 0, 0, 1, 0};
    double ub[5] = {1, 1, 1, 1, 1};
    ASSERT_EQ(KSMnewmodel(KSMgetenv(model), &lp, "lp", 5, obj, lb, ub, nullptr, nullptr), 0);
    for (const SepRow &r : rows)
        ASSERT_EQ(KSMaddconstr(lp, int(r.ind.size()), const_cast<int *>(r.ind.data()),
                               const_cast<double *>(r.val.data()), r.sense, r.rhs, nullptr),
                  0);
    ASSERT_EQ(KSMoptimize(lp), 0);
    double lp_obj = 0.0;
    ASSERT_EQ(KSMgetdblattr(lp, "ObjVal", &lp_obj), 0);
    x.assign(5, 0.0);
    rc.assign(5, 0.0);
    pi.assign(rows.size(), 0.0);
    ASSERT_EQ(KSMgetdblattrarray(lp, "X", 0, 5, x.data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(lp, "RC", 0, 5, rc.data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(lp, "Pi", 0, int(rows.size()), pi.data()), 0);
    std::vector<double> p = point(x);
    lp_data.x = p.data();
    lp_data.slack = p.data() + 5;
    lp_data.reduced_costs = rc.data();
    lp_data.duals = pi.data();
    lp_data.row_count = int32_t(rows.size());
    node()->record->lp_data = &lp_data;
    node()->record->lp_objective = lp_obj;
    node()->record->depth = 2;

    int32_t found = 0;
    ASSERT_EQ(separate_submip_cuts(node(), nullptr, p.data(), &found, &work), 0);
    const std::vector<HeldCut> held = cuts();
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(found, int32_t(held.size()));
    for (const HeldCut &c : held) {
        EXPECT_NE(c.sense, '>');
        EXPECT_EQ(c.valid_node, node()->number);
        for (int32_t j : c.ind) EXPECT_LT(j, 5);
        for_each_point({{}, {}, {}, {}, {0.25, 0.5, 0.75}}, [&](const std::vector<double> &pt) {
            if (pt[3] != 1.0 || !feasible(pt)) return;
            if (c.sense == '=')
                EXPECT_NEAR(c.activity(pt), c.rhs, 1e-9);
            else
                EXPECT_LE(c.activity(pt), c.rhs + 1e-9) << debug(c, pt);
        });
    }
}

const RowForm kForms[] = {{"AsLess", 1.0}, {"AsGreater", -1.0}};

INSTANTIATE_TEST_SUITE_P(Forms, SubmipRowForms, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<RowForm> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
