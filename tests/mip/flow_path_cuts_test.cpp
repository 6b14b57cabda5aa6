// Flow path cuts of hand-made fixed-charge paths: the cut of a two-row
// path and its validity over the model, the rows that never enter a path,
// the path length parameter, the cut filed local when the path read a
// node bound, and the skip of models with many columns and few integer
// ones.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "cut_separator_fixture.h"
#include "cuts/flow_path_cuts.h"
#include "kestrum_c.h"
#include "mip/cutpool/cut_types.h"
#include "mip/search/mip_search.h"
#include "random_mip.h"
#include "runtime/env.h"

namespace {

// Columns of the two-node path: inflows a and c into node 0 switched by
// y_a and y_c, path arc p from node 0 to node 1, inflow b into node 1
// switched by y_b.
constexpr int XA = 0, XP = 1, XB = 2, YA = 3, YB = 4, XC = 5, YC = 6;

struct PathModel {
    std::vector<double> lb = {0, 0, 0, 0, 0, 0, 0};
    std::vector<double> ub = {10, 10, 10, 1, 1, 10, 1};
    std::string types = "CCCBBCB";
    // x_a + x_c - x_p = 2, x_p + x_b = 3, x_a <= 10 y_a, x_b <= 10 y_b,
    // x_c <= 10 y_c.
    std::vector<SepRow> rows = {{{XA, XC, XP}, {1, 1, -1}, '=', 2},
                                {{XP, XB}, {1, 1}, '=', 3},
                                {{XA, YA}, {1, -10}, '<', 0},
                                {{XB, YB}, {1, -10}, '<', 0},
                                {{XC, YC}, {1, -10}, '<', 0}};
    bool implications = true;
    // A point of the rows at which y_a is half on.
    std::vector<double> x = {5, 3, 0, 0.5, 0, 0, 0};
};

class FlowPathCuts : public CutSeparatorTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CutSeparatorTest::SetUp());
        // The paths' capacities are the model's bounds, which the search
        // domain keeps: its rows propagated at creation would tighten them
        // first.
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_ROOTBOUNDPROP", 0), 0);
    }
    void load_path(const PathModel &p) {
        ASSERT_NO_FATAL_FAILURE(load(p.lb, p.ub, p.types, p.rows));
        if (p.implications) {
            ASSERT_NO_FATAL_FAILURE(implication(YA, 0, XA, '<', 0.0));
            ASSERT_NO_FATAL_FAILURE(implication(YB, 0, XB, '<', 0.0));
            ASSERT_NO_FATAL_FAILURE(implication(YC, 0, XC, '<', 0.0));
        }
    }
    // Runs the separator at p's point; the cuts it added.
    std::vector<HeldCut> separate(const PathModel &p, int32_t *count) {
        *count = 0;
        const std::vector<double> pt = point(p.x);
        EXPECT_EQ(separate_flow_path_cuts(node(), search, pt.data(), count, &work), 0);
        return cuts();
    }
    // The largest activity of the cut over the model (bounds lb, ub), by a
    // MIP solve without cuts; NaN when the solve does not end optimal.
    double largest_activity(const HeldCut &cut, const std::vector<double> &lb,
                            const std::vector<double> &ub) {
        const int n = int(lb.size());
        std::vector<double> obj(n, 0.0);
        for (size_t k = 0; k < cut.ind.size(); k++) obj[cut.ind[k]] += cut.val[k];
        KSMmodel *check = nullptr;
        EXPECT_EQ(KSMnewmodel(env, &check, "check", n, obj.data(), const_cast<double *>(lb.data()),
                              const_cast<double *>(ub.data()), const_cast<char *>(types_.data()),
                              nullptr),
                  0);
        for (const SepRow &r : rows_)
            EXPECT_EQ(KSMaddconstr(check, int(r.ind.size()), const_cast<int *>(r.ind.data()),
                                   const_cast<double *>(r.val.data()), r.sense, r.rhs, nullptr),
                      0);
        EXPECT_EQ(KSMsetintattr(check, "ModelSense", -1), 0);
        KSMenv *cenv = KSMgetenv(check);
        EXPECT_EQ(KSMsetintparam(cenv, "Cuts", 0), 0);
        EXPECT_EQ(KSMsetdblparam(cenv, "MIPGap", 0.0), 0);
        EXPECT_EQ(KSMoptimize(check), 0);
        int st = 0;
        double v = NAN;
        EXPECT_EQ(KSMgetintattr(check, "Status", &st), 0);
        if (st == KSM_OPTIMAL) {
            EXPECT_EQ(KSMgetdblattr(check, "ObjVal", &v), 0);
        }
        KSMfreemodel(check);
        return v;
    }
};

TEST_F(FlowPathCuts, TwoRowPathGivesTheDemandWeightedCut) {
    const PathModel p;
    ASSERT_NO_FATAL_FAILURE(load_path(p));
    int32_t count = 0;
    const std::vector<HeldCut> found = separate(p, &count);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(count, 1);
    const HeldCut &cut = found[0];
    EXPECT_EQ(cut.type, CUT_FLOW_PATH);
    EXPECT_EQ(cut.sense, '<');
    EXPECT_EQ(cut.valid_node, -1.0);
    // The inflows with the demand downstream of their node: 2 + 3 for a
    // and c, 3 for b; the path arc drops out.
    EXPECT_DOUBLE_EQ(cut.coef(XA), 1.0);
    EXPECT_DOUBLE_EQ(cut.coef(XC), 1.0);
    EXPECT_DOUBLE_EQ(cut.coef(XB), 1.0);
    EXPECT_DOUBLE_EQ(cut.coef(YA), -5.0);
    EXPECT_DOUBLE_EQ(cut.coef(YC), -5.0);
    EXPECT_DOUBLE_EQ(cut.coef(YB), -3.0);
    EXPECT_DOUBLE_EQ(cut.coef(XP), 0.0);
    EXPECT_NEAR(cut.rhs, 0.0, 1e-12);
    EXPECT_GT(cut.activity(p.x) - cut.rhs, 1.0);
    EXPECT_LE(largest_activity(cut, lb_, ub_), cut.rhs + 1e-6);
}

// x_a and x_b share the partner y_a: it enters the cut once, with the
// demand of the earlier node (5, not 3 or their sum).
TEST_F(FlowPathCuts, SharedPartnerEntersOnceWithTheLargerDemand) {
    PathModel p;
    p.rows[3] = {{XB, YA}, {1, -10}, '<', 0};
    p.x = {3, 1, 2, 0.5, 0, 0, 0};
    ASSERT_NO_FATAL_FAILURE(load(p.lb, p.ub, p.types, p.rows));
    ASSERT_NO_FATAL_FAILURE(implication(YA, 0, XA, '<', 0.0));
    ASSERT_NO_FATAL_FAILURE(implication(YA, 0, XB, '<', 0.0));
    ASSERT_NO_FATAL_FAILURE(implication(YC, 0, XC, '<', 0.0));
    int32_t count = 0;
    const std::vector<HeldCut> found = separate(p, &count);
    ASSERT_EQ(found.size(), 1u);
    const HeldCut &cut = found[0];
    int entries = 0;
    for (const int32_t j : cut.ind) entries += j == YA ? 1 : 0;
    EXPECT_EQ(entries, 1);
    EXPECT_DOUBLE_EQ(cut.coef(YA), -5.0);
    EXPECT_DOUBLE_EQ(cut.coef(XA), 1.0);
    EXPECT_DOUBLE_EQ(cut.coef(XB), 1.0);
    EXPECT_GT(cut.activity(p.x) - cut.rhs, 1.0);
    EXPECT_LE(largest_activity(cut, lb_, ub_), cut.rhs + 1e-6);
}

// An outflow x_o of node 0 that carries more than its capacity times the
// set-ups of the inflows so far is replaced by its capacity, which joins
// the demand of node 0; above 1e6 a capacity counts as none and x_o stays
// in the cut.
TEST_F(FlowPathCuts, OutflowAtItsCapacityJoinsTheDemand) {
    constexpr int XO = 7;
    for (const double cap : {1.5, 2e6}) {
        SCOPED_TRACE(cap);
        PathModel p;
        p.lb.push_back(0);
        p.ub.push_back(cap);
        p.types.push_back('C');
        p.rows[0].ind.push_back(XO);
        p.rows[0].val.push_back(-1);
        p.x = {6, 3, 0, 0.6, 0, 0, 0, 1};
        ASSERT_NO_FATAL_FAILURE(load_path(p));
        int32_t count = 0;
        const std::vector<HeldCut> found = separate(p, &count);
        ASSERT_EQ(found.size(), 1u);
        const HeldCut &cut = found[0];
        const bool replaced = cap < 1e6;
        EXPECT_DOUBLE_EQ(cut.coef(XO), replaced ? 0.0 : -1.0);
        EXPECT_DOUBLE_EQ(cut.coef(YA), replaced ? -6.5 : -5.0);
        EXPECT_DOUBLE_EQ(cut.coef(YB), -3.0);
        EXPECT_GT(cut.activity(p.x) - cut.rhs, 0.0);
        EXPECT_LE(largest_activity(cut, lb_, ub_), cut.rhs + 1e-6);
    }
}

// Each change keeps some row of the path out of every path, so that no
// path of two rows, and no cut, is left.
struct UnusableCase {
    const char *name;
    std::function<void(PathModel *)> change;
};

const UnusableCase kUnusable[] = {
    {"PathArcMayBeNegative", [](PathModel *p) { p->lb[XP] = -1; }},
    {"BinaryOnThePath",
     [](PathModel *p) {
         p->rows[0].ind.push_back(YB);
         p->rows[0].val.push_back(1);
         p->rows[0].rhs = 2;
     }},
    {"NonUnitCoefficient",
     [](PathModel *p) {
         p->rows[0].val[2] = -2;
         p->x = {6, 2, 1, 0.6, 0.1, 0, 0};
     }},
    {"NoPartner",
     [](PathModel *p) {
         p->rows.resize(2);
         p->implications = false;
     }},
    {"SingleEntryRow",
     [](PathModel *p) {
         // x_a = 5 alone: the first row holds one entry.
         p->rows[0] = {{XA}, {1}, '=', 5};
     }},
};

class FlowPathUnusableRows : public FlowPathCuts,
                             public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(FlowPathUnusableRows, LeaveNoPathAndNoCut) {
    PathModel p;
    GetParam().change(&p);
    ASSERT_NO_FATAL_FAILURE(load_path(p));
    int32_t count = 0;
    EXPECT_TRUE(separate(p, &count).empty());
    EXPECT_EQ(count, 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, FlowPathUnusableRows, ::testing::ValuesIn(kUnusable),
                         [](const ::testing::TestParamInfo<UnusableCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(FlowPathCuts, PathsOfOneRowGiveNoCut) {
    const PathModel p;
    for (const int passes : {0, 1}) {
        SCOPED_TRACE(passes);
        ASSERT_NO_FATAL_FAILURE(load_path(p));
        search->header.env->pv.KEST_PAR_FLOWPATHPASSES = passes;
        int32_t count = 0;
        EXPECT_TRUE(separate(p, &count).empty());
    }
}

// A node bound the path reads (the outflow's capacity, a fixed column)
// files the cut local to the node; an untouched node or the root keeps it
// global.
TEST_F(FlowPathCuts, CutThatReadNodeBoundsIsLocal) {
    const PathModel p;
    struct Case {
        int32_t depth;
        bool tighten;
        bool local;
    };
    for (const Case c : {Case{1, true, true}, Case{1, false, false}, Case{0, true, false}}) {
        SCOPED_TRACE(std::to_string(c.depth) + (c.tighten ? " tightened" : ""));
        ASSERT_NO_FATAL_FAILURE(load_path(p));
        node()->record->depth = c.depth;
        if (c.tighten) node_bound(XB, '<', 8.0);
        int32_t count = 0;
        const std::vector<HeldCut> found = separate(p, &count);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].valid_node != -1.0, c.local);
        if (c.tighten) {
            std::vector<double> ub = ub_;
            ub[XB] = 8.0;
            EXPECT_LE(largest_activity(found[0], lb_, ub), found[0].rhs + 1e-6);
        }
    }
}

// With many columns and at most ten integer ones the automatic setting
// leaves the model alone; asked for, the class separates it.
TEST_F(FlowPathCuts, ManyColumnsFewIntegersSkipUnlessAskedFor) {
    PathModel p;
    for (int j = 0; j < 5000; j++) {
        p.lb.push_back(0);
        p.ub.push_back(1);
        p.types.push_back('C');
        p.x.push_back(0);
    }
    for (const int param : {-1, 2}) {
        SCOPED_TRACE(param);
        ASSERT_NO_FATAL_FAILURE(load_path(p));
        search->header.env->pv.FlowPathCuts = param;
        int32_t count = 0;
        EXPECT_EQ(separate(p, &count).size(), param == -1 ? 0u : 1u);
    }
}

// Random fixed-charge networks at random points (flows within their
// capacities, set-ups anywhere in [0, 1]): every cut holds on the model,
// checked by the largest activity a search without cuts finds.
TEST_F(FlowPathCuts, CutsOfRandomNetworksHoldOnTheModel) {
    int checked = 0;
    for (uint64_t seed = 1; seed <= 12; seed++) {
        SCOPED_TRACE(seed);
        Lcg g{seed * 131 + 7};
        const int nodes = 5;
        std::vector<double> lb, ub, demand(nodes, 0.0);
        std::string types;
        std::vector<SepRow> balance(nodes), rows;
        std::vector<std::pair<int32_t, int32_t>> pairs;
        double total = 0.0;
        for (int j = 1; j < nodes; j++) total += demand[j] = g.range(0, 8);
        for (int j = 0; j < nodes; j++) balance[j] = {{}, {}, j == 0 ? '<' : '=', demand[j]};
        balance[0].rhs = total;
        for (int j = 1; j < nodes; j++) {
            for (int i = 0; i < j; i++) {
                if (i > 0 && g.range(0, 2) == 0) continue;
                const int32_t x = int32_t(lb.size());
                const double u = i == 0 ? total : g.range(2, 10);
                lb.insert(lb.end(), {0, 0});
                ub.insert(ub.end(), {u, 1});
                types += "CB";
                balance[i].ind.push_back(x);
                balance[i].val.push_back(i == 0 ? 1 : -1);
                balance[j].ind.push_back(x);
                balance[j].val.push_back(1);
                rows.push_back({{x, x + 1}, {1, -u}, '<', 0});
                pairs.push_back({x + 1, x});
            }
        }
        for (const SepRow &r : balance)
            if (!r.ind.empty()) rows.push_back(r);
        ASSERT_NO_FATAL_FAILURE(load(lb, ub, types, rows));
        for (const auto &[y, x] : pairs) ASSERT_NO_FATAL_FAILURE(implication(y, 0, x, '<', 0.0));
        for (int trial = 0; trial < 4; trial++) {
            std::vector<double> x(lb.size());
            for (const auto &[y, f] : pairs) {
                x[y] = g.range(0, 10) / 10.0;
                x[f] = ub[f] * g.range(0, 10) / 10.0;
            }
            const std::vector<double> pt = point(x);
            const int32_t before = int32_t(cuts().size());
            int32_t count = 0;
            ASSERT_EQ(separate_flow_path_cuts(node(), search, pt.data(), &count, &work), 0);
            const std::vector<HeldCut> held = cuts();
            for (size_t k = size_t(before); k < held.size(); k++) {
                EXPECT_LE(largest_activity(held[k], lb_, ub_), held[k].rhs + 1e-6);
                checked++;
            }
        }
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
