// Dual implied-bound cuts of hand-made rows: the cuts of a costly and of
// a profitable binary, each removing only points in which flipping the
// binary stays feasible (so no optimal point); the columns and rows that
// give none, the settings under which the dual argument is not made, the
// rows that serve at most ten columns, and the cut filed local when it
// read a node bound.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "cut_separator_fixture.h"
#include "cuts/dual_implied_bound_cuts.h"
#include "kestrum_c.h"
#include "mip/cutpool/cut_types.h"
#include "mip/search/mip_search.h"
#include "runtime/env.h"

namespace {

struct DualCase {
    const char *name;
    std::vector<double> lb, ub;
    std::string types;
    std::vector<SepRow> rows;
    std::vector<double> obj;  // minimized
    std::vector<double> x;    // the LP point over the columns
    // The columns that get a cut, in column order.
    std::vector<int32_t> cut_columns;
    std::function<void(ParamValues *)> params = {};
};

// The costly binary x0 of 2y + 4z - x0 <= 5 is needed only where
// 2y + 4z >= 6; the profitable one of 2y + 4z + x0 <= 6 has to stay at 0
// only there.
DualCase costly() {
    return {"Costly",      {0, 0, 0}, {1, 3, 3}, "BII", {{{1, 2, 0}, {2, 4, -1}, '<', 5}},
            {1, 0, 0},     {1, 1, 0.5}, {0}};
}
DualCase profitable() {
    return {"Profitable",  {0, 0, 0}, {1, 3, 3}, "BII", {{{1, 2, 0}, {2, 4, 1}, '<', 6}},
            {-1, 0, 0},    {0.2, 1, 0.5}, {0}};
}

// Eleven costly binaries x0..x10 that one row y - sum x <= 0 needs: the
// row serves the first ten, the eleventh gets no cut.
DualCase eleven_on_one_row() {
    DualCase c{"ElevenOnOneRow", {}, {}, "", {}, {}, {}, {}};
    SepRow row{{}, {}, '<', 0};
    for (int j = 0; j < 11; j++) {
        c.lb.push_back(0);
        c.ub.push_back(1);
        c.types.push_back('B');
        c.obj.push_back(1);
        c.x.push_back(1);
        row.ind.push_back(j);
        row.val.push_back(-1);
        if (j < 10) c.cut_columns.push_back(j);
    }
    c.lb.push_back(0);
    c.ub.push_back(20);
    c.types.push_back('I');
    c.obj.push_back(0);
    c.x.push_back(5);
    row.ind.push_back(11);
    row.val.push_back(1);
    c.rows = {row};
    return c;
}

DualCase with(DualCase c, const char *name, const std::function<void(DualCase *)> &change) {
    c.name = name;
    change(&c);
    return c;
}

const DualCase kCases[] = {
    costly(),
    profitable(),
    // A '>' row gives the same cut as its '<' reading.
    with(costly(), "GreaterRow",
         [](DualCase *c) { c->rows = {{{1, 2, 0}, {-2, -4, 1}, '>', -5}}; }),
    eleven_on_one_row(),
    with(costly(), "LowValue", [](DualCase *c) {
        c->x[0] = 0.04;
        c->cut_columns = {};
    }),
    with(profitable(), "HighValue", [](DualCase *c) {
        c->x[0] = 0.96;
        c->cut_columns = {};
    }),
    with(costly(), "EqualityRow", [](DualCase *c) {
        c->rows[0].sense = '=';
        c->cut_columns = {};
    }),
    // y continuous, and held by a second row so that no search analysis
    // may take it for an integer.
    with(costly(), "ContinuousInRow", [](DualCase *c) {
        c->types = "BCI";
        c->rows.push_back({{1, 2}, {-1, 1}, '<', 1.5});
        c->cut_columns = {};
    }),
    // 2y + 4z - x0 <= 6 - 5e-5: the side of the rounded row lies within
    // 1e-4 above a multiple of 2.
    with(costly(), "SideNearAMultiple", [](DualCase *c) {
        c->rows[0].rhs = 6 - 5e-5;
        c->cut_columns = {};
    }),
    // 2y - x0 <= 2 needs x0 for y >= 2, -2y - x0 <= -3 for y <= 1: the two
    // scaled rows give y opposite signs.
    {"OppositeSigns",
     {0, 0},
     {1, 3},
     "BI",
     {{{1, 0}, {2, -1}, '<', 2}, {{1, 0}, {-2, -1}, '<', -3}},
     {1, 0},
     {1, 1.4},
     {}},
    // y - 3x0 <= -2 over y in [0, 3] needs x0 in every feasible point: no
    // finite scale, no cut (x0 <= 0 would cut off every point).
    {"ColumnAlwaysNeeded", {0, 0}, {1, 3}, "BI", {{{1, 0}, {1, -3}, '<', -2}}, {1, 0}, {1, 0}, {}},
    with(costly(), "DualReductionsOff", [](DualCase *c) {
        c->params = [](ParamValues *pv) { pv->DualReductions = 0; };
        c->cut_columns = {};
    }),
    with(costly(), "LazyConstraints", [](DualCase *c) {
        c->params = [](ParamValues *pv) { pv->LazyConstraints = 1; };
        c->cut_columns = {};
    }),
    with(costly(), "PoolSearchModeTwo", [](DualCase *c) {
        c->params = [](ParamValues *pv) { pv->PoolSearchMode = 2; };
        c->cut_columns = {};
    }),
};

class DualImpliedFixture : public CutSeparatorTest {
  protected:
    void load_case(const DualCase &c) {
        ASSERT_NO_FATAL_FAILURE(load(c.lb, c.ub, c.types, c.rows));
        double *obj = search->header.model->data->lin.obj;
        for (size_t j = 0; j < c.obj.size(); j++) obj[j] = c.obj[j];
        if (c.params) c.params(&search->header.env->pv);
        // The search takes DualReductions when it is made.
        search->settings.strategy.dual_reductions = search->header.env->pv.DualReductions;
    }
};

class DualImpliedCuts : public DualImpliedFixture,
                        public ::testing::WithParamInterface<DualCase> {};

// Every feasible integer point that a cut of column i removes stays
// feasible with x_i flipped, which changes the objective by the cost of
// x_i at 1 against 0 to the better: the cut removes no optimal point.
TEST_P(DualImpliedCuts, CutsRemoveOnlyPointsThatFlippingImproves) {
    const DualCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(load_case(c));
    const std::vector<double> pt = point(c.x);
    int32_t found = 0;
    ASSERT_EQ(separate_dual_implied_cuts(node(), search, pt.data(), &found, &work), 0);
    const std::vector<HeldCut> held = cuts();
    ASSERT_EQ(held.size(), c.cut_columns.size());
    EXPECT_EQ(found, int32_t(held.size()));
    for (size_t k = 0; k < held.size(); k++) {
        const HeldCut &cut = held[k];
        const int32_t i = c.cut_columns[k];
        SCOPED_TRACE("cut of column " + std::to_string(i));
        EXPECT_EQ(cut.type, CUT_DUAL_IMPLIED_BOUND);
        EXPECT_EQ(cut.valid_node, -1.0);
        EXPECT_GE(cut.activity(c.x) - cut.rhs, 0.05);
        for_each_point({}, [&](const std::vector<double> &x) {
            if (!feasible(x) || cut.activity(x) <= cut.rhs + 1e-9) return;
            std::vector<double> flipped = x;
            flipped[i] = 1.0 - x[i];
            EXPECT_TRUE(feasible(flipped));
            EXPECT_LT(c.obj[i] * (flipped[i] - x[i]), 0.0);
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, DualImpliedCuts, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DualCase> &info) {
                             return std::string(info.param.name);
                         });

class DualImpliedCutsAtNodes : public DualImpliedFixture {};

// Below the root a cut whose rows read a tightened node bound is local;
// one over global bounds only, and any cut at the root, stays global.
TEST_F(DualImpliedCutsAtNodes, CutThatReadNodeBoundsIsLocal) {
    const DualCase c = costly();
    struct Step {
        int32_t depth;
        bool tighten;
        bool local;
    };
    for (const Step s : {Step{1, true, true}, Step{1, false, false}, Step{0, true, false}}) {
        SCOPED_TRACE(std::to_string(s.depth) + (s.tighten ? " tightened" : ""));
        ASSERT_NO_FATAL_FAILURE(load_case(c));
        node()->record->depth = s.depth;
        if (s.tighten) node_bound(2, '<', 2.0);
        const std::vector<double> pt = point(c.x);
        ASSERT_EQ(separate_dual_implied_cuts(node(), search, pt.data(), nullptr, &work), 0);
        const std::vector<HeldCut> held = cuts();
        ASSERT_EQ(held.size(), 1u);
        EXPECT_EQ(held[0].valid_node != -1.0, s.local);
    }
}

// A model with an SOS constraint or a quadratic objective term leaves the
// argument unmade: the flip of a column could break the SOS constraint or
// raise the objective.
TEST_F(DualImpliedCutsAtNodes, SosAndQuadraticModelsGetNoCut) {
    for (const bool sos : {true, false}) {
        SCOPED_TRACE(sos ? "SOS" : "quadratic");
        const DualCase c = costly();
        ASSERT_NO_FATAL_FAILURE(load(c.lb, c.ub, c.types, c.rows));
        node_.reset();
        mip_free_search(env_of_model(), &search);
        KSMmodel *presolved = model->presolve_link.presolved;
        model->presolve_link.presolved = nullptr;
        KSMfreemodel(presolved);
        if (sos) {
            const int type = 1, beg = 0, ind[2] = {1, 2};
            const double weight[2] = {1, 2};
            ASSERT_EQ(KSMaddsos(model, 1, 2, &type, &beg, ind, weight), 0);
        } else {
            const int col = 1;
            const double val = 0.5;
            ASSERT_EQ(KSMaddqpterms(model, 1, &col, &col, &val), 0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
        node_ = std::make_unique<HandNode>(search->header.env, search, 7.0, true);
        double *obj = search->header.model->data->lin.obj;
        for (size_t j = 0; j < c.obj.size(); j++) obj[j] = c.obj[j];
        const std::vector<double> pt = point(c.x);
        int32_t found = 0;
        ASSERT_EQ(separate_dual_implied_cuts(node(), search, pt.data(), &found, &work), 0);
        EXPECT_EQ(found, 0);
        EXPECT_TRUE(cuts().empty());
    }
}

}  // namespace
