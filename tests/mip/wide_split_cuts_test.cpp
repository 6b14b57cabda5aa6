// Wide-split cuts: the cut of a row whose split expression has a gap at
// the point, valid for every integer point of the model (enumeration);
// rows without a gap or not tight give none; a cut over node bounds is
// local; whole searches with the class alone reach the optimum an
// enumeration finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cut_separator_fixture.h"
#include "cuts/wide_split_cuts.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_types.h"
#include "mip_answer_check.h"
#include "mip_run_figures.h"

namespace {

class WideSplitCuts : public CutSeparatorTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CutSeparatorTest::SetUp());
        // The points lie in the model's box, which the search domain keeps:
        // its rows propagated at creation would tighten it first.
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_ROOTBOUNDPROP", 0), 0);
    }
    std::vector<HeldCut> run(const std::vector<double> &x) {
        int32_t found = 0;
        EXPECT_EQ(
            separate_wide_split_cuts(node(), search, point(x).data(), nullptr, &found, &work), 0);
        std::vector<HeldCut> held = cuts();
        EXPECT_EQ(size_t(found), held.size());
        return held;
    }
    // Puts the row sum +-x_j <= 1 - (negated count) into the clique table.
    void clique_of_row(const SepRow &r) {
        std::vector<int32_t> literals;
        for (size_t k = 0; k < r.ind.size(); k++)
            literals.push_back(r.val[k] > 0 ? r.ind[k] : ~r.ind[k]);
        ASSERT_NO_FATAL_FAILURE(clique(literals));
    }
    // Every point of the model's box that meets the rows meets the cut.
    void expect_valid(const HeldCut &cut, const std::vector<std::vector<double>> &extra) {
        for_each_point(extra, [&](const std::vector<double> &x) {
            if (feasible(x)) {
                EXPECT_LE(cut.activity(x), cut.rhs + 1e-9);
            }
        });
    }
};

// 3 x1 + 5 x2 + y <= 4, x1 and x2 binary at 0.5, y in [0, 1] at 0: E =
// 3 x1 + 5 x2 takes 0, 3, 5, 8; w = 4 lies between 3 and 5, and the cut is
// 3 x1 + 5 x2 <= 3.
TEST_F(WideSplitCuts, GapBetweenAttainableValuesGivesTheIntersectionCut) {
    const std::vector<SepRow> rows = {{{0, 1, 2}, {3, 5, 1}, '<', 4}};
    ASSERT_NO_FATAL_FAILURE(load({0, 0, 0}, {1, 1, 1}, "BBC", rows));
    ASSERT_NO_FATAL_FAILURE(working_type(2, 'C'));
    const std::vector<HeldCut> held = run({0.5, 0.5, 0.0});
    ASSERT_EQ(held.size(), 1u);
    const HeldCut &cut = held[0];
    EXPECT_EQ(cut.type, CUT_WIDE_SPLIT);
    EXPECT_EQ(cut.valid_node, -1.0);
    ASSERT_EQ(cut.sense, '<');
    const double s = cut.coef(0) / 3.0;
    ASSERT_GT(s, 0.0);
    EXPECT_NEAR(cut.coef(1), 5.0 * s, 1e-9);
    EXPECT_NEAR(cut.coef(2), 0.0, 1e-9);
    EXPECT_NEAR(cut.rhs, 3.0 * s, 1e-9);
    expect_valid(cut, {{}, {}, {0.25, 0.5}});
}

// The same row as a cut in the node's LP (the model's only row,
// x1 + x2 + y <= 3, is slack): a cut of rank below 3 is used and gives
// 3 x1 + 5 x2 <= 3 at one rank above it; one of rank 5 only when
// KEST_PAR_WIDESPLITCUTS is 2.
TEST_F(WideSplitCuts, CutsOfTheLpAreRowsToo) {
    struct Case {
        int32_t rank;
        int level;
        bool cut;
    };
    const Case cases[] = {{0, -1, true}, {2, -1, true}, {5, -1, false}, {5, 2, true}};
    const int32_t ind[3] = {0, 1, 2};
    const double val[3] = {3, 5, 1};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "rank " << c.rank << " level " << c.level);
        ASSERT_NO_FATAL_FAILURE(
            load({0, 0, 0}, {1, 1, 1}, "BBC", {{{0, 1, 2}, {1, 1, 1}, '<', 3}}));
        ASSERT_NO_FATAL_FAILURE(working_type(2, 'C'));
        search->header.env->pv.KEST_PAR_WIDESPLITCUTS = c.level;
        if (search->parts.cut_manager == nullptr) {
            ASSERT_EQ(cut_manager_create(search), 0);
        }
        CutManager *manager = search->parts.cut_manager;
        PoolCut *pc = nullptr;
        const CutOffer offer{.len = 3, .ind = ind, .val = val, .sense = '<', .rhs = 4.0,
                             .type = CUT_MIR, .rank = c.rank};
        ASSERT_EQ(pool_cut_create(search, &offer, 1.0, &pc, &work), 0);
        int dup = 0;
        ASSERT_EQ(cut_pool_add(model->env, &manager->stored, pc, 0, &dup), 0);
        ASSERT_EQ(cut_manager_activate_stored_from(model->env, manager, 0), 0);
        ASSERT_EQ(manager->active.list.count, 1);
        std::vector<double> x = point({0.5, 0.5, 0.0});
        x.push_back(0.0);  // the cut is tight
        int32_t found = 0;
        ASSERT_EQ(separate_wide_split_cuts(node(), search, x.data(), nullptr, &found, &work), 0);
        const std::vector<HeldCut> held = cuts();
        ASSERT_EQ(held.size(), c.cut ? 1u : 0u);
        if (!c.cut) continue;
        const HeldCut &cut = held[0];
        EXPECT_EQ(cut.rank, c.rank + 1);
        const double s = cut.coef(0) / 3.0;
        ASSERT_GT(s, 0.0);
        EXPECT_NEAR(cut.coef(1), 5.0 * s, 1e-9);
        EXPECT_NEAR(cut.coef(2), 0.0, 1e-9);
        EXPECT_NEAR(cut.rhs, 3.0 * s, 1e-9);
    }
}

// 2 x1 + 2 x2 + 2 x3 + y <= 5, x1 and x2 integer in [0, 2] at 1.25, x3
// binary and y at 0: E = 2 x1 + 2 x2 takes 0, 2, ..., 8 and w = 5, a gap
// of one step 2.  x3 at its lower bound moves E up in steps of 2 as well,
// so it joins E instead of taking the coefficient 1 of an at-bound
// integer: the cut is x1 + x2 + x3 <= 2 (and not the weaker
// 2 x1 + 2 x2 + x3 <= 4).  (Over three binaries the row would be a clique
// and E would reach only 0 and 2.)
TEST_F(WideSplitCuts, AtBoundColumnOnTheCommonStepJoinsTheSplit) {
    const std::vector<SepRow> rows = {{{0, 1, 2, 3}, {2, 2, 2, 1}, '<', 5}};
    ASSERT_NO_FATAL_FAILURE(load({0, 0, 0, 0}, {2, 2, 1, 1}, "IIBC", rows));
    ASSERT_NO_FATAL_FAILURE(working_type(3, 'C'));
    const std::vector<HeldCut> held = run({1.25, 1.25, 0.0, 0.0});
    ASSERT_EQ(held.size(), 1u);
    const HeldCut &cut = held[0];
    const double s = cut.coef(0);
    ASSERT_GT(s, 0.0);
    EXPECT_NEAR(cut.coef(1), s, 1e-9);
    EXPECT_NEAR(cut.coef(2), s, 1e-9);
    EXPECT_NEAR(cut.coef(3), 0.0, 1e-9);
    EXPECT_NEAR(cut.rhs, 2.0 * s, 1e-9);
    expect_valid(cut, {{}, {}, {}, {0.5}});
}

// 3 x1 + 5 x2 + 3 x3 + y <= 4, x3 integer in [0, 3] at 0: E = 3 x1 + 5 x2
// takes 0, 3, 5, 8 around w = 4, a gap wider than the common step 1.  x3's
// moves add 3 and 6, and no offset plus them lands between 3 and 5, so x3
// joins E: the cut is 3 x1 + 5 x2 + 3 x3 <= 3 (and not the weaker
// 3 x1 + 5 x2 + 2 x3 <= 3 that x3's clipped coefficient 1 gives).  With
// coefficient 4, x3 = 1 reaches E = 4: x3 stays out of E, and its clipped
// coefficient gives 3 x3 again (joined, 4 x3 would cut off x3 = 1).
TEST_F(WideSplitCuts, AtBoundColumnWhoseMovesMissTheGapJoinsTheSplit) {
    for (const double a3 : {3.0, 4.0}) {
        SCOPED_TRACE(a3);
        const std::vector<SepRow> rows = {{{0, 1, 2, 3}, {3, 5, a3, 1}, '<', 4}};
        ASSERT_NO_FATAL_FAILURE(load({0, 0, 0, 0}, {1, 1, 3, 1}, "BBIC", rows));
        ASSERT_NO_FATAL_FAILURE(working_type(3, 'C'));
        const std::vector<HeldCut> held = run({0.5, 0.5, 0.0, 0.0});
        ASSERT_EQ(held.size(), 1u);
        const HeldCut &cut = held[0];
        const double s = cut.coef(0) / 3.0;
        ASSERT_GT(s, 0.0);
        EXPECT_NEAR(cut.coef(1), 5.0 * s, 1e-9);
        EXPECT_NEAR(cut.coef(2), 3.0 * s, 1e-9);
        EXPECT_NEAR(cut.rhs, 3.0 * s, 1e-9);
        expect_valid(cut, {{}, {}, {}, {0.5}});
    }
}

TEST_F(WideSplitCuts, RowsWithoutAGapGiveNone) {
    struct Case {
        const char *what;
        std::vector<SepRow> rows;
        std::string types;
        std::vector<double> ub;
        std::vector<double> x;
    };
    const Case cases[] = {
        {"the row is slack", {{{0, 1, 2}, {3, 5, 1}, '<', 4}}, "BBC", {1, 1, 1}, {0.2, 0.2, 0}},
        {"one integer column between its bounds", {{{0, 1, 2}, {3, 5, 1}, '<', 4}}, "BBC",
         {1, 1, 1}, {1.0, 0.0, 0.5}},
        {"unit steps leave no gap: x1 + x2 + x3 <= 1.5 at 0.5 each",
         {{{0, 1, 2}, {1, 1, 1}, '<', 1.5}}, "BIB", {1, 3, 1}, {0.5, 0.5, 0.5}},
        {"w attainable: 2 x1 + 2 x2 + y <= 2 at x1 = x2 = 0.5",
         {{{0, 1, 2}, {2, 2, 1}, '<', 2}}, "BBC", {1, 1, 1}, {0.5, 0.5, 0.0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(load({0, 0, 0}, c.ub, c.types, c.rows));
        EXPECT_TRUE(run(c.x).empty());
    }
}

// Rows a x1 + b z + c x2 + y <= rhs with z a general integer in [0, 2] and
// y continuous, at random points on the row with the integer columns
// between their bounds: every cut found cuts the point off and holds at
// every integer point (y at its bounds and at several values between).
TEST_F(WideSplitCuts, CutsFromMixedRowsHoldAtEveryIntegerPoint) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> coef(2, 9);
    int found_any = 0;
    for (int trial = 0; trial < 90; trial++) {
        SCOPED_TRACE(trial);
        const double a = coef(rng), b = coef(rng), c = coef(rng);
        const double rhs = std::floor((a + b * 2 + c) / 2.0) + 0.5 * (trial % 2);
        const std::vector<SepRow> rows = {{{0, 1, 2, 3}, {a, b, c, 1}, '<', rhs}};
        ASSERT_NO_FATAL_FAILURE(load({0, 0, 0, 0}, {1, 2, 1, 1}, "BIBC", rows));
        // The search may take y, free of cost in one row, for an integer;
        // here it stays continuous, so that the cut must hold at every y.
        ASSERT_NO_FATAL_FAILURE(working_type(3, 'C'));
        // A point on the row with the integer columns between their bounds.
        std::uniform_real_distribution<double> u(0.05, 0.95);
        // In a third of the trials x2 sits at a bound, so that an integer
        // column off the expression enters the cut.
        const int at_bound = trial % 3 == 0 ? 1 + (trial / 3) % 2 : 0;
        std::vector<double> x = {u(rng), 2.0 * u(rng), at_bound ? at_bound - 1.0 : u(rng), 0.0};
        const double fixed_part = at_bound ? c * x[2] : 0.0;
        const double act = a * x[0] + b * x[1] + (at_bound ? 0.0 : c * x[2]);
        const double scale = (rhs - fixed_part) / act;
        if (!(scale > 0.0)) continue;
        for (int j = 0; j < (at_bound ? 2 : 3); j++) x[size_t(j)] *= scale;
        if (x[0] >= 1.0 || x[1] >= 2.0 || x[2] >= 1.0) continue;
        const std::vector<HeldCut> held = run(x);
        for (const HeldCut &cut : held) {
            found_any++;
            EXPECT_GT(cut.activity(point(x)), cut.rhs + 1e-6) << "the point is cut off";
            expect_valid(cut, {{}, {}, {}, {0.125, 0.25, 0.5, 0.75}});
        }
    }
    EXPECT_GT(found_any, 0);
}

// Rows a1 x1 + a2 x2 + b1 z1 + b2 z2 + y <= rhs, tight at the point, with
// x1, x2 binaries between their bounds and z1, z2 integers in [0, 3] at
// random bounds with coefficients of both signs, so that at-bound columns
// join the split expression alone, on the common step and one after
// another: every cut holds at every integer point.
TEST_F(WideSplitCuts, CutsWithAtBoundIntegersHoldAtEveryIntegerPoint) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> item(2, 9), side(-9, 9), bound(0, 1);
    std::uniform_real_distribution<double> u(0.05, 0.95);
    int found_any = 0;
    for (int trial = 0; trial < 300; trial++) {
        SCOPED_TRACE(trial);
        const double a1 = item(rng), a2 = item(rng);
        double b1 = side(rng), b2 = side(rng);
        if (b1 == 0.0) b1 = 1.0;
        if (b2 == 0.0) b2 = -1.0;
        std::vector<double> x = {u(rng), u(rng), 3.0 * bound(rng), 3.0 * bound(rng), 0.0};
        const double rhs = a1 * x[0] + a2 * x[1] + b1 * x[2] + b2 * x[3];
        const std::vector<SepRow> rows = {{{0, 1, 2, 3, 4}, {a1, a2, b1, b2, 1}, '<', rhs}};
        ASSERT_NO_FATAL_FAILURE(load({0, 0, 0, 0, 0}, {1, 1, 3, 3, 1}, "BBIIC", rows));
        ASSERT_NO_FATAL_FAILURE(working_type(4, 'C'));
        for (const HeldCut &cut : run(x)) {
            found_any++;
            EXPECT_GT(cut.activity(point(x)), cut.rhs + 1e-6) << "the point is cut off";
            expect_valid(cut, {{}, {}, {}, {}, {0.25, 0.5, 0.75}});
        }
    }
    EXPECT_GT(found_any, 0);
}

// Binaries that share a clique reach fewer values of E.  Each case's last
// row is a clique the search reads into its clique table: with it the
// point's w lies above every attainable value and the row gives a cut that
// holds at every integer point; without it w is attainable and the row
// gives none.
//   three binaries at most one of which is 1: E = x1 + x2 + x3 + z / 2, z
//     in [0, 2], reaches [0, 2], not w = 2.3;
//   x1 <= x2 (the clique of x1 and not x2): E = 3 x1 - 3 x2 + z, z in
//     [0, 3], reaches [-3, 3], not w = 3.7.
TEST_F(WideSplitCuts, CliquesOfTheBinariesOpenAGap) {
    struct Case {
        const char *what;
        std::vector<SepRow> rows;
        std::vector<double> ub;
        std::string types;
        std::vector<double> x;
        std::vector<std::vector<double>> extra;
    };
    const Case cases[] = {
        {"one of three",
         {{{0, 1, 2, 3, 4}, {1, 1, 1, 0.5, 1}, '<', 2.3}, {{0, 1, 2}, {1, 1, 1}, '<', 1}},
         {1, 1, 1, 2, 1},
         "BBBCC",
         {0.6, 0.6, 0.6, 1.0, 0.0},
         {{}, {}, {}, {0.6, 1.0, 1.4}, {0.3, 0.5}}},
        {"implication",
         {{{0, 1, 2, 3}, {3, -3, 1, 1}, '<', 3.7}, {{0, 1}, {1, -1}, '<', 0}},
         {1, 1, 3, 1},
         "BBCC",
         {0.9, 0.5, 2.5, 0.0},
         {{}, {}, {0.5, 1.5, 2.5}, {0.3, 0.7}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<double> lb(c.ub.size(), 0.0);
        ASSERT_NO_FATAL_FAILURE(load(lb, c.ub, c.types, c.rows));
        ASSERT_NO_FATAL_FAILURE(clique_of_row(c.rows.back()));
        for (size_t j = 0; j < c.types.size(); j++)
            if (c.types[j] == 'C') {
                ASSERT_NO_FATAL_FAILURE(working_type(int32_t(j), 'C'));
            }
        const std::vector<HeldCut> held = run(c.x);
        ASSERT_EQ(held.size(), 1u);
        EXPECT_GT(held[0].activity(point(c.x)), held[0].rhs + 1e-6) << "the point is cut off";
        expect_valid(held[0], c.extra);

        const std::vector<SepRow> alone(c.rows.begin(), c.rows.end() - 1);
        ASSERT_NO_FATAL_FAILURE(load(lb, c.ub, c.types, alone));
        for (size_t j = 0; j < c.types.size(); j++)
            if (c.types[j] == 'C') {
                ASSERT_NO_FATAL_FAILURE(working_type(int32_t(j), 'C'));
            }
        EXPECT_TRUE(run(c.x).empty()) << "without the clique w is attainable";
    }
}

// Twenty binaries in ten cliques of two (x_2k + x_2k+1 <= 1), all at
// 0.025, in 10 sum x - y <= 5 with y in [0, 1000] at 0: E = 10 sum x takes
// 0, 10, ..., 100 and w = 5.  With this many clique-bound binaries one
// clique is first taken out as a group of alternatives; its offset 0 (no
// literal true) must stay among them, or every offset would be 10 or more
// and the cut y >= 5 would cut off x = 0, y = 0.
TEST_F(WideSplitCuts, PeeledCliqueKeepsTheOffsetOfNoLiteralTrue) {
    std::vector<SepRow> rows;
    SepRow knapsack{{}, {}, '<', 5.0};
    for (int j = 0; j < 20; j++) {
        knapsack.ind.push_back(j);
        knapsack.val.push_back(10.0);
    }
    knapsack.ind.push_back(20);
    knapsack.val.push_back(-1.0);
    rows.push_back(knapsack);
    for (int k = 0; k < 10; k++) rows.push_back({{2 * k, 2 * k + 1}, {1, 1}, '<', 1});
    std::vector<double> ub(21, 1.0);
    ub[20] = 1000.0;
    ASSERT_NO_FATAL_FAILURE(load(std::vector<double>(21, 0.0), ub, "BBBBBBBBBBBBBBBBBBBBC", rows));
    for (size_t r = 1; r < rows.size(); r++) ASSERT_NO_FATAL_FAILURE(clique_of_row(rows[r]));
    ASSERT_NO_FATAL_FAILURE(working_type(20, 'C'));
    std::vector<double> x(21, 0.025);
    x[20] = 0.0;
    const std::vector<HeldCut> held = run(x);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_GT(held[0].activity(point(x)), held[0].rhs + 1e-6) << "the point is cut off";
    std::vector<std::vector<double>> extra(21);
    extra[20] = {5.0, 10.0};
    expect_valid(held[0], extra);
}

// Rows over binaries, a general integer and a continuous column, with
// random cliques among the binaries (rows the search reads as cliques, so
// that the enumeration points honour them): every cut holds at every
// integer point of the model and cuts off the point.
TEST_F(WideSplitCuts, CutsOverCliqueBoundBinariesHoldAtEveryIntegerPoint) {
    std::mt19937 rng(23);
    std::uniform_int_distribution<int> coef(-9, 9), pick(0, 5), flip(0, 1);
    std::uniform_real_distribution<double> u(0.05, 0.95);
    int found_any = 0;
    for (int trial = 0; trial < 400; trial++) {
        SCOPED_TRACE(trial);
        const int nb = 6;  // binaries 0..5, integer 6 in [0, 2], continuous 7 in [0, 1]
        std::vector<SepRow> rows;
        std::vector<double> x(8, 0.0);
        std::vector<int> ind;
        std::vector<double> val;
        double rhs = 0.0;
        for (int j = 0; j < 8; j++) {
            double a = coef(rng);
            if (a == 0.0) a = 1.0;
            if (j == 7) a = std::fabs(a);
            x[j] = j < nb ? (pick(rng) < 4 ? u(rng) : double(flip(rng))) : j == 6 ? 2.0 * u(rng) : 0.0;
            ind.push_back(j);
            val.push_back(a);
            rhs += a * x[j];
        }
        rows.push_back({ind, val, '<', rhs});
        // Two cliques of two or three literals over the binaries.
        for (int q = 0; q < 2; q++) {
            const int size = 2 + flip(rng);
            std::vector<int> members;
            while (int(members.size()) < size) {
                const int j = pick(rng);
                if (std::find(members.begin(), members.end(), j) == members.end())
                    members.push_back(j);
            }
            std::vector<double> signs;
            double side = 1.0;
            for (size_t k = 0; k < members.size(); k++) {
                const bool negated = flip(rng) != 0;
                signs.push_back(negated ? -1.0 : 1.0);
                if (negated) side -= 1.0;
            }
            rows.push_back({members, signs, '<', side});
        }
        ASSERT_NO_FATAL_FAILURE(load({0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 2, 1},
                                     "BBBBBBIC", rows));
        for (size_t r = 1; r < rows.size(); r++) ASSERT_NO_FATAL_FAILURE(clique_of_row(rows[r]));
        ASSERT_NO_FATAL_FAILURE(working_type(7, 'C'));
        for (const HeldCut &cut : run(x)) {
            found_any++;
            EXPECT_GT(cut.activity(point(x)), cut.rhs + 1e-6) << "the point is cut off";
            expect_valid(cut, {{}, {}, {}, {}, {}, {}, {}, {0.25, 0.5, 0.75}});
        }
    }
    EXPECT_GT(found_any, 0);
}

// Below the root, a row over a column whose node bound differs from the
// global one gives a local cut.
TEST_F(WideSplitCuts, CutsOverNodeBoundsAreLocal) {
    const std::vector<SepRow> rows = {{{0, 1, 2, 3}, {3, 5, 1, 2}, '<', 4}};
    ASSERT_NO_FATAL_FAILURE(load({0, 0, 0, 0}, {1, 1, 1, 1}, "BBCB", rows));
    node()->record->depth = 3;
    node_bound(3, '<', 0.0);
    const std::vector<HeldCut> held = run({0.5, 0.5, 0.0, 0.0});
    ASSERT_EQ(held.size(), 1u);
    EXPECT_NE(held[0].valid_node, -1.0);
}

// ---- Whole searches ----

struct SmallMip {
    std::vector<double> lb, ub, obj;
    std::vector<char> vtype;
    std::vector<std::vector<std::pair<int, double>>> rows;
    std::vector<double> rhs;
};

bool meets(const SmallMip &m, const std::vector<double> &x, double tol) {
    for (size_t j = 0; j < x.size(); j++) {
        if (x[j] < m.lb[j] - tol || x[j] > m.ub[j] + tol) return false;
        if (m.vtype[j] != 'C' && std::fabs(x[j] - std::round(x[j])) > tol) return false;
    }
    for (size_t r = 0; r < m.rows.size(); r++) {
        double a = 0.0;
        for (const auto &[j, v] : m.rows[r]) a += v * x[size_t(j)];
        if (a > m.rhs[r] + tol) return false;
    }
    return true;
}

// Knapsack rows over binaries and general integers with unequal weights;
// maximize a profit (minimize its negation).  All columns integer, so the
// optimum is found by enumeration.  With cliques, columns 0 to 4 are
// binaries and two rows tie them: one of two or three at most, or one
// binary at most the other.
SmallMip generated(uint32_t seed, bool cliques) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(0, 99);
    SmallMip m;
    const int n = 6;
    for (int j = 0; j < n; j++) {
        const bool binary = cliques ? j < 5 : pick(rng) < 50;
        m.lb.push_back(0);
        m.ub.push_back(binary ? 1 : 2);
        m.vtype.push_back(binary ? 'B' : 'I');
        m.obj.push_back(-double(1 + pick(rng) % 9));
    }
    for (int r = 0; r < 3; r++) {
        std::vector<std::pair<int, double>> row;
        double total = 0.0;
        for (int j = 0; j < n; j++) {
            if (pick(rng) < 30) continue;
            const double w = double(2 + pick(rng) % 11);
            row.push_back({j, w});
            total += w * m.ub[size_t(j)];
        }
        if (row.size() < 2) continue;
        m.rows.push_back(row);
        m.rhs.push_back(std::floor(total * (0.3 + 0.004 * pick(rng))));
    }
    for (int r = 0; cliques && r < 2; r++) {
        const int a = pick(rng) % 5;
        const int b = (a + 1 + pick(rng) % 4) % 5;
        if (pick(rng) < 50) {
            m.rows.push_back({{a, 1.0}, {b, -1.0}});
            m.rhs.push_back(0.0);
            continue;
        }
        std::vector<std::pair<int, double>> row = {{a, 1.0}, {b, 1.0}};
        const int c = (b + 1 + pick(rng) % 3) % 5;
        if (c != a && pick(rng) < 50) row.push_back({c, 1.0});
        m.rows.push_back(row);
        m.rhs.push_back(1.0);
    }
    return m;
}

double enumerate(const SmallMip &m) {
    std::vector<double> x(m.lb);
    double best = 1e100;
    for (;;) {
        if (meets(m, x, 1e-9)) {
            double v = 0.0;
            for (size_t j = 0; j < x.size(); j++) v += m.obj[j] * x[j];
            best = std::min(best, v);
        }
        size_t k = 0;
        while (k < x.size() && x[k] >= m.ub[k]) {
            x[k] = m.lb[k];
            k++;
        }
        if (k == x.size()) break;
        x[k] += 1.0;
    }
    return best;
}

class WideSplitSearches : public QuietEnvTest {};

// Twice each, with the same Seed: the runs repeat their figures.
TEST_F(WideSplitSearches, ClassAloneReachesTheEnumeratedOptimum) {
    for (int run = 0; run < 32; run++) {
        const uint32_t seed = uint32_t(1 + run % 16);
        const bool cliques = run >= 16;
        SCOPED_TRACE(testing::Message() << "seed " << seed << (cliques ? " with cliques" : ""));
        const SmallMip m = generated(seed, cliques);
        const double best = enumerate(m);  // x = 0 is feasible
        KSMmodel *mine = nullptr;
        ASSERT_EQ(KSMnewmodel(env, &mine, "ws", int(m.lb.size()), const_cast<double *>(m.obj.data()),
                              const_cast<double *>(m.lb.data()), const_cast<double *>(m.ub.data()),
                              const_cast<char *>(m.vtype.data()), nullptr),
                  0);
        for (size_t r = 0; r < m.rows.size(); r++) {
            std::vector<int> ind;
            std::vector<double> val;
            for (const auto &[j, v] : m.rows[r]) {
                ind.push_back(j);
                val.push_back(v);
            }
            ASSERT_EQ(KSMaddconstr(mine, int(ind.size()), ind.data(), val.data(), '<', m.rhs[r],
                                   nullptr),
                      0);
        }
        KSMenv *menv = KSMgetenv(mine);
        ASSERT_EQ(KSMsetintparam(menv, "Cuts", 0), 0);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_WIDESPLITCUTS", 2), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Presolve", 0), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Seed", int(seed)), 0);
        ASSERT_EQ(KSMoptimize(mine), 0) << KSMgeterrormsg(env);
        MipRunFigures first, again;
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(mine, &first));
        // A reset that clears the starts: the second run starts afresh,
        // not from the first run's point.
        ASSERT_EQ(KSMreset(mine, 1), 0);
        ASSERT_EQ(KSMoptimize(mine), 0) << KSMgeterrormsg(env);
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(mine, &again));
        expect_same_run(first, again);
        int st = 0;
        ASSERT_EQ(KSMgetintattr(mine, "Status", &st), 0);
        ASSERT_EQ(st, KSM_OPTIMAL);
        double obj = 0.0, bound = 0.0;
        ASSERT_EQ(KSMgetdblattr(mine, "ObjVal", &obj), 0);
        ASSERT_EQ(KSMgetdblattr(mine, "ObjBound", &bound), 0);
        EXPECT_NEAR(obj, best, 1e-6 * std::max(1.0, std::fabs(best)));
        EXPECT_LE(bound, obj + 1e-6 * std::max(1.0, std::fabs(best)));
        std::vector<double> x(m.lb.size());
        ASSERT_EQ(KSMgetdblattrarray(mine, "X", 0, int(x.size()), x.data()), 0);
        EXPECT_TRUE(meets(m, x, 1e-6));
        KSMfreemodel(mine);
    }
}

}  // namespace
