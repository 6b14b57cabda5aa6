// The aggregation separator over a small search: the cuts it hands to the
// node's buffer are valid over every point of the model's box (also for
// rows that read '>' and equalities aggregated with other rows), written
// over model columns, local below the root where they rest on the node's
// bounds; its start-row marks; the all-binary equalities it leaves alone;
// and the fold of fixed columns.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "cut_separator_fixture.h"
#include "cuts/aggregation_context.h"
#include "cuts/aggregation_separator.h"
#include "mip/cutpool/cut_round.h"
#include "mip/search/mip_search.h"
#include "runtime/work.h"

namespace {

struct Levels {
    int32_t mir = 0, flow_cover = 0, strong_cg = 0, mixing = 0;
};

class AggregationSeparatorTest : public CutSeparatorTest {
  protected:
    // One separator call at x (columns only) with the levels; the marks of
    // the start rows in *marks when given.
    int separate(const std::vector<double> &x, const Levels &l, int32_t *found,
                 std::vector<int32_t> *marks = nullptr) {
        const std::vector<double> p = point(x);
        if (marks != nullptr) marks->assign(size_t(m()), 0);
        *found = 0;
        CutFormLevels levels;
        levels.mir = l.mir;
        levels.flow_cover = l.flow_cover;
        levels.strong_cg = l.strong_cg;
        levels.mixing = l.mixing;
        const AggregationPoint at{.x = p.data()};
        return separate_mir_cuts(node(), nullptr, &at, &levels,
                                 marks != nullptr ? marks->data() : nullptr, found, nullptr,
                                 &work);
    }

    // Every cut held is valid at every point of the box that satisfies the
    // model's rows and lies over model columns only; the buffer holds a cut
    // when one was counted (it drops exact copies, so it may hold fewer).
    void expect_cuts_valid(int32_t found, const std::vector<std::vector<double>> &extra = {}) {
        const std::vector<HeldCut> held = cuts();
        EXPECT_LE(int32_t(held.size()), found);
        EXPECT_EQ(held.empty(), found == 0);
        for_each_point(extra, [&](const std::vector<double> &x) {
            if (!feasible(x)) return;
            for (const HeldCut &c : held) EXPECT_LE(c.activity(x), c.rhs + 1e-6) << "type " << c.type;
        });
        for (const HeldCut &c : held)
            for (int32_t j : c.ind) EXPECT_LT(j, n()) << "a slack reached the pool";
    }
};

// Small models at a fractional point, every class of the family on: the
// cuts found are valid, and where the point lies beyond the integer hull
// of a start row a cut is found.
TEST_F(AggregationSeparatorTest, CutsAreValidOverTheBox) {
    struct Case {
        const char *name;
        std::vector<double> lb, ub;
        std::string types;
        std::vector<SepRow> rows;
        std::vector<double> x;
        bool cut_expected;
        std::vector<std::vector<double>> extra;
    };
    const Case cases[] = {
        // 2 x0 + 3 x1 - x2 <= 4.5 over integers and a continuous x2: the
        // MIR cut of the start row cuts off (0.75, 1, 0).
        {"knapsack with a continuous column", {0, 0, 0}, {3, 3, 10}, "IIC",
         {{{0, 1, 2}, {2, 3, -1}, '<', 4.5}}, {0.75, 1, 0}, true, {}},
        // The same row read as '>': it starts its aggregation negated.
        {"the same row as '>'", {0, 0, 0}, {3, 3, 10}, "IIC",
         {{{0, 1, 2}, {-2, -3, 1}, '>', -4.5}}, {0.75, 1, 0}, true, {}},
        // x2 lies inside its bounds in the first row and is eliminated
        // through the equality: x0 + x1 + x2 <= 3.5, x2 - x3 = 0.25 with
        // integers x0, x1, x3.
        {"an equality eliminates an inside column", {0, 0, 0, 0}, {3, 3, 5, 3}, "IICI",
         {{{0, 1, 2}, {1, 1, 1}, '<', 3.5}, {{2, 3}, {1, -1}, '=', 0.25}}, {1.5, 1, 1, 0.75},
         false, {{0.25, 1.25, 2.25, 3.25}}},
        // A single-node flow set: inflows x0, x1 with x_j <= u_j y_j and a
        // demand x0 + x1 >= 7 at a fractional switch.
        {"single-node flow", {0, 0, 0, 0}, {5, 5, 1, 1}, "CCBB",
         {{{0, 2}, {1, -5}, '<', 0}, {{1, 3}, {1, -5}, '<', 0}, {{0, 1}, {1, 1}, '>', 7}},
         {5, 2, 1, 0.4}, false, {{2, 3}, {2, 3}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        load(c.lb, c.ub, c.types, c.rows);
        int32_t found = 0;
        ASSERT_EQ(separate(c.x, {2, 2, 2, 2}, &found), 0);
        ASSERT_NO_FATAL_FAILURE(expect_cuts_valid(found, c.extra));
        if (c.cut_expected) {
            EXPECT_GT(found, 0);
        }
    }
}

// A start row whose first generator call finds a cut is marked; the
// classes at 0 add nothing and mark nothing.
TEST_F(AggregationSeparatorTest, StartRowMarks) {
    load({0, 0, 0}, {3, 3, 10}, "IIC", {{{0, 1, 2}, {2, 3, -1}, '<', 4.5}});
    std::vector<int32_t> marks;
    int32_t found = 0;
    ASSERT_EQ(separate({0.75, 1, 0}, {0, 0, 0, 0}, &found, &marks), 0);
    EXPECT_EQ(found, 0);
    EXPECT_TRUE(cuts().empty());
    EXPECT_EQ(marks[0], 0);
    ASSERT_EQ(separate({0.75, 1, 0}, {1, 0, 0, 0}, &found, &marks), 0);
    EXPECT_GT(found, 0);
    EXPECT_EQ(marks[0], 1);
}

// Below the root, with a node bound that the whole tree does not have, a
// cut is local to the node; at the root it is global.
TEST_F(AggregationSeparatorTest, NodeCutsAreLocal) {
    for (const int32_t depth : {0, 3}) {
        SCOPED_TRACE(depth);
        load({0, 0, 0}, {3, 3, 10}, "IIC", {{{0, 1, 2}, {2, 3, -1}, '<', 4.5}});
        node()->record->depth = depth;
        if (depth > 0) node_bound(1, '<', 2.0);
        int32_t found = 0;
        ASSERT_EQ(separate({0.75, 1, 0}, {1, 0, 0, 0}, &found), 0);
        ASSERT_GT(found, 0);
        for (const HeldCut &c : cuts()) {
            if (depth == 0) {
                EXPECT_EQ(c.valid_node, -1.0);
            } else {
                EXPECT_NE(c.valid_node, -1.0);
            }
        }
    }
}

// A binary column the node fixes stays in the rows, so that the cuts of
// the row are local to the node even though no column left in them has
// bounds of the node.
TEST_F(AggregationSeparatorTest, ColumnFixedByTheNodeKeepsCutsLocal) {
    load({0, 0, 0, 0}, {3, 3, 10, 1}, "IICB", {{{0, 1, 2, 3}, {2, 3, -1, 4}, '<', 8.5}});
    node()->record->depth = 2;
    node_bound(3, '>', 1.0);
    int32_t found = 0;
    ASSERT_EQ(separate({0.75, 1, 0, 1}, {1, 0, 0, 0}, &found), 0);
    ASSERT_GT(found, 0);
    for (const HeldCut &c : cuts()) EXPECT_NE(c.valid_node, -1.0);
}

// An all-binary equality whose coefficients all have one magnitude is no
// start row: no cut and no mark from it.
TEST_F(AggregationSeparatorTest, EqualCoefficientBinaryEqualityIsNoStartRow) {
    load({0, 0, 0}, {1, 1, 1}, "BBB", {{{0, 1, 2}, {1, 1, 1}, '=', 1}});
    std::vector<int32_t> marks;
    int32_t found = 0;
    ASSERT_EQ(separate({0.5, 0.5, 0}, {2, 2, 2, 2}, &found, &marks), 0);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(marks[0], 0);
}

// Fixed columns leave the row with their value moved to the right-hand
// side; a column the caller keeps stays, and the dense entries of the
// columns that left are empty again.
TEST(AggregationFold, FixedColumnsLeaveTheRow) {
    const double lower[4] = {0, 2, 1, 3};
    const double upper[4] = {5, 2, 1 + 1e-11, 3};
    std::vector<int32_t> ind = {0, 1, 2, 3};
    std::vector<double> dense = {1.0, 2.0, -1.0, 4.0};
    const uint8_t keep[4] = {0, 0, 0, 1};
    double rhs = 10.0;
    const int32_t len =
        mir_fold_fixed_columns(4, &rhs, ind.data(), dense.data(), lower, upper, keep, 4);
    ASSERT_EQ(len, 2);
    EXPECT_EQ(ind[0], 0);
    EXPECT_EQ(ind[1], 3);
    EXPECT_NEAR(rhs, 10.0 - 2.0 * 2.0 + 1.0 * (1.0 + 0.5e-11), 1e-12);
    EXPECT_EQ(dense[1], AGG_ABSENT);
    EXPECT_EQ(dense[2], AGG_ABSENT);
    EXPECT_EQ(dense[3], 4.0);
}

}  // namespace
