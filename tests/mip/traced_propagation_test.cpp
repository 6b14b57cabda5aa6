// The traced propagation: the worker's propagation record and its reset,
// the single bound change (tightness, crossing, trail, queues, clique
// consequences), linear-row propagation over integer and continuous
// columns with finite and infinite bounds, SOS constraints and learned
// rows in the queued run, and, by enumerating small integer boxes, that a
// run over random rows and branchings never loses a feasible point.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "traced_fixture.h"

namespace {

// x0, x1 integer in [0, 10], x2, x3 binary; row 0: x0 + x1 <= 8, row 1:
// x0 - x1 = 2.
TracedCase two_row_case() {
    TracedCase c;
    c.lb = {0, 0, 0, 0};
    c.ub = {10, 10, 1, 1};
    c.types = {'I', 'I', 'B', 'B'};
    c.rows = {{{0, 1}, {1, 1}, '<', 8}, {{0, 1}, {1, -1}, '=', 2}};
    return c;
}

using TracedBoundChange = TracedTest;

TEST_F(TracedBoundChange, ChangesWithin1e10AreDropped) {
    build(two_row_case());
    EXPECT_EQ(apply(0, '>', 1e-11, 0), 0);
    EXPECT_EQ(lb[0], 0.0);
    EXPECT_EQ(pw->trail_length, 0);
    EXPECT_EQ(index_set_size(row_queue), 0);
    EXPECT_EQ(apply(0, '<', 10.0 - 1e-11, 0), 0);
    EXPECT_EQ(ub[0], 10.0);
}

TEST_F(TracedBoundChange, ForcedLooseningKeepsTheBoundButQueues) {
    build(two_row_case());
    target.trail = nullptr;
    lb[0] = 3.0;
    EXPECT_EQ(apply(0, '>', 1.0, -1, 1.0, APPLY_FORCED), 0);
    EXPECT_EQ(lb[0], 3.0);
    EXPECT_TRUE(index_set_contains(row_queue, 0));
    EXPECT_TRUE(index_set_contains(row_queue, 1));
}

TEST_F(TracedBoundChange, SmallCrossingIsClippedLargeOneIsInfeasible) {
    build(two_row_case());
    ub[0] = 4.0;
    EXPECT_EQ(apply(0, '>', 4.0 + 5e-5, 0), 0);
    EXPECT_EQ(lb[0], 4.0);
    ASSERT_EQ(pw->trail_length, 1);
    EXPECT_EQ(pw->entry_key[0], 4 + 0);
    EXPECT_EQ(pw->entry_old_bound[0], 0.0);
    EXPECT_EQ(pw->conflict_reason, -1);

    EXPECT_EQ(apply(0, '>', 4.0 + 2e-4, 1, -1.0), 1);
    EXPECT_EQ(pw->conflict_reason, 1);
    EXPECT_EQ(pw->conflict_multiplier, -1.0);
    EXPECT_EQ(pw->trail_length, 1);  // no entry for the crossing change
}

TEST_F(TracedBoundChange, TrailKeepsReasonsChainsAndOldBounds) {
    build(two_row_case());
    EXPECT_EQ(apply(0, '<', 7.0, -1), 0);
    EXPECT_EQ(pw->trail_length, 0);  // no reason, no entry
    EXPECT_EQ(apply(0, '<', 6.0, 1, -1.0), 0);
    EXPECT_EQ(apply(1, '>', 2.0, 0, 1.0), 0);
    EXPECT_EQ(apply(0, '<', 5.0, 0, 1.0), 0);
    ASSERT_EQ(pw->trail_length, 3);
    EXPECT_EQ(pw->entry_reason[0], ~1);
    EXPECT_EQ(pw->entry_reason[1], 0);
    EXPECT_EQ(pw->last_entry[0], 2);
    EXPECT_EQ(pw->entry_prev[2], 0);
    EXPECT_EQ(pw->entry_prev[0], -1);
    EXPECT_EQ(pw->entry_old_bound[0], 7.0);
    EXPECT_EQ(pw->entry_old_bound[2], 6.0);
    EXPECT_EQ(pw->last_entry[4 + 1], 1);

    ASSERT_EQ(propagation_work_reset(menv(), &pw, search, &work), 0);
    EXPECT_EQ(pw->trail_length, 0);
    EXPECT_EQ(pw->conflict_reason, -1);
    for (int k = 0; k < 8; k++) EXPECT_EQ(pw->last_entry[k], -1) << k;
}

TEST_F(TracedBoundChange, TrailGrowsPastItsFirstCapacity) {
    TracedCase c;
    c.lb = {0};
    c.ub = {1000};
    c.types = {'C'};
    build(c);
    for (int k = 0; k < 600; k++) EXPECT_EQ(apply(0, '<', 999.0 - k, 0, 1.0, APPLY_TRAIL_ONLY), 0);
    ASSERT_EQ(pw->trail_length, 600);
    EXPECT_EQ(pw->entry_old_bound[599], 401.0);
    int32_t walked = 0;
    for (int32_t e = pw->last_entry[0]; e >= 0; e = pw->entry_prev[e]) walked++;
    EXPECT_EQ(walked, 600);
}

// Which queue entries a bound change of x0 (coefficient +1 in the '<' row
// 0 and the '=' row 1) makes.
TEST_F(TracedBoundChange, QueuesTheRowSidesTheChangeCanTighten) {
    struct Case {
        char sense;
        double value;
        std::vector<int32_t> queued;
        std::vector<int32_t> absent;
    };
    const Case cases[] = {
        {'>', 1.0, {0, 1}, {-1, -2}},  // a raised lower bound tightens the <= sides
        {'<', 9.0, {-1}, {0, 1, -2}},  // a lowered upper bound only the >= side of the equality
    };
    build(two_row_case());
    for (const Case &c : cases) {
        index_set_clear(row_queue, &work);
        lb = {0, 0, 0, 0};
        ub = {10, 10, 1, 1};
        EXPECT_EQ(apply(0, c.sense, c.value, 0), 0);
        for (int32_t q : c.queued) EXPECT_TRUE(index_set_contains(row_queue, q)) << c.sense << q;
        for (int32_t q : c.absent) EXPECT_FALSE(index_set_contains(row_queue, q)) << c.sense << q;
    }
    index_set_clear(row_queue, &work);
    EXPECT_EQ(apply(1, '>', 5.0, 0, 1.0, APPLY_TRAIL_ONLY), 0);
    EXPECT_EQ(index_set_size(row_queue), 0);
}

TEST_F(TracedBoundChange, BinaryFixingAppliesItsCliques) {
    build(two_row_case());
    add_cliques({{2, 3}});
    EXPECT_EQ(apply(2, '>', 1.0), 0);
    EXPECT_EQ(ub[3], 0.0);
    ASSERT_EQ(pw->trail_length, 1);
    EXPECT_EQ(pw->entry_key[0], 3);
    EXPECT_EQ(pw->entry_reason[0], 2 + 0);  // m + I + clique 0
}

TEST_F(TracedBoundChange, ComplementedCliqueMemberIsRaised) {
    build(two_row_case());
    add_cliques({{2, ~3}});
    EXPECT_EQ(apply(2, '>', 1.0), 0);
    EXPECT_EQ(lb[3], 1.0);
    // A second member already fixed the other way makes it infeasible.
    lb = {0, 0, 0, 0};
    ub = {10, 10, 1, 0};
    EXPECT_EQ(apply(2, '>', 1.0), 1);
}

TEST_F(TracedBoundChange, NoCliqueConsequencesBeyondDepth100OrWithoutFixing) {
    build(two_row_case());
    add_cliques({{2, 3}});
    EXPECT_EQ(apply(2, '>', 1.0, -1, 1.0, APPLY_QUEUE, 101), 0);
    EXPECT_EQ(ub[3], 1.0);
    lb[2] = 0.0;
    // A forced change that fixes nothing has no consequences.
    EXPECT_EQ(apply(2, '<', 1.0, -1, 1.0, APPLY_FORCED), 0);
    EXPECT_EQ(lb[3], 0.0);
    EXPECT_EQ(ub[3], 1.0);
}

// y0, y1 binary, x2 integer in [0, 10], x3 continuous in [0, 10]; the
// row -x3 <= 0 (row 0) is queued by a lowered upper bound of x3.
TracedCase implication_case() {
    TracedCase c;
    c.lb = {0, 0, 0, 0};
    c.ub = {1, 1, 10, 10};
    c.types = {'B', 'B', 'I', 'C'};
    c.rows = {{{3}, {-1}, '<', 0}};
    return c;
}

// A binary fixing applies the implications of the literal it makes 0:
// y0 = 0 the plain entries, y0 = 1 the complemented ones.  Each bound is
// trailed with the entry as its reason (m + entry, bit-inverted for an
// entry of sense '>'); only a significant change queues the rows.
TEST_F(TracedBoundChange, BinaryFixingAppliesTheImplicationsOfItsValue) {
    struct Case {
        const char *name;
        char fix;       // '>' fixes y0 at 1, '<' at 0
        double bound3;     // of entry 3, y0 = 0 -> x3 <= bound3
        double start_ub3;  // x3's upper bound before the change
        double lb2, ub2, lb3, ub3;
        int32_t entry_of_x2, entry_of_x3;
        bool x3_from_below;  // the entry of x3 is a lower bound
        bool row_queued;
    };
    // Entries: 0: y0 = 0 -> x2 <= 4; 1: y0 = 1 -> x3 >= 6; 2: y0 = 1 ->
    // x2 <= 7; 3: y0 = 0 -> x3 <= bound3.
    const Case cases[] = {
        {"y0 at 0, a small move: trailed, not queued", '<', 5.99, 6, 0, 4, 0, 5.99, 0, 3, false,
         false},
        {"y0 at 0, a large move: queued", '<', 5.0, 10, 0, 4, 0, 5, 0, 3, false, true},
        {"y0 at 1", '>', 5.0, 10, 0, 7, 6, 10, 2, 1, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        build(implication_case());
        ASSERT_EQ(add_implication_entry(0, 0, 2, '<', 4.0), 0);
        ASSERT_EQ(add_implication_entry(0, 1, 3, '>', 6.0), 1);
        ASSERT_EQ(add_implication_entry(0, 1, 2, '<', 7.0), 2);
        ASSERT_EQ(add_implication_entry(0, 0, 3, '<', c.bound3), 3);
        const int32_t m = model->data->num_constrs;
        ub[3] = c.start_ub3;
        EXPECT_EQ(apply(0, c.fix, c.fix == '>' ? 1.0 : 0.0), 0);
        EXPECT_EQ(lb[2], c.lb2);
        EXPECT_EQ(ub[2], c.ub2);
        EXPECT_EQ(lb[3], c.lb3);
        EXPECT_EQ(ub[3], c.ub3);
        const int32_t n = 4;
        ASSERT_GE(pw->last_entry[2], 0);
        EXPECT_EQ(pw->entry_reason[pw->last_entry[2]], m + c.entry_of_x2);
        const int32_t key3 = c.x3_from_below ? n + 3 : 3;
        ASSERT_GE(pw->last_entry[key3], 0);
        EXPECT_EQ(pw->entry_reason[pw->last_entry[key3]],
                  c.x3_from_below ? ~(m + c.entry_of_x3) : m + c.entry_of_x3);
        EXPECT_EQ(index_set_contains(row_queue, 0), c.row_queued);
        restart();
    }
}

// A new bound on x2 fixes the binaries whose implications it contradicts
// by more than 1e-5 (less one unit in the last place), and their own
// implications follow.  Entries: 0: y0 = 0 -> x2 <= 3; 1: y1 = 1 -> x2
// <= 5; 2: y0 = 1 -> x2 >= 8.
TEST_F(TracedBoundChange, NewBoundFixesTheBinariesOfContradictedImplications) {
    struct Case {
        const char *name;
        double start_lb0, start_ub2;  // bounds before the change
        char sense;
        double value;
        double lb0, ub0, lb1, ub1, lb2, ub2;
        int infeasible;
    };
    const Case cases[] = {
        {"within the margin", 0, 10, '>', 3.0 + 5e-6, 0, 1, 0, 1, 3.0 + 5e-6, 10, 0},
        // y0 = 1, then x2 >= 8 from y0, which contradicts y1's entry.
        {"a chain", 0, 10, '>', 4.0, 1, 1, 0, 0, 8, 10, 0},
        // A fixed binary is passed over; the walk goes on to y1.
        {"y0 already at 1", 1, 10, '>', 6.0, 1, 1, 0, 0, 6, 10, 0},
        // y0 = 0, then x2 <= 3 from y0.
        {"an upper bound", 0, 10, '<', 7.0, 0, 0, 0, 1, 0, 3, 0},
        // y0 = 1 forces x2 >= 8, beyond the upper bound 7.
        {"a contradiction", 0, 7, '>', 4.0, 1, 1, 0, 1, 4, 7, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        build(implication_case());
        ASSERT_EQ(add_implication_entry(0, 0, 2, '<', 3.0), 0);
        ASSERT_EQ(add_implication_entry(1, 1, 2, '<', 5.0), 1);
        ASSERT_EQ(add_implication_entry(0, 1, 2, '>', 8.0), 2);
        lb[0] = c.start_lb0;
        ub[2] = c.start_ub2;
        EXPECT_EQ(apply(2, c.sense, c.value), c.infeasible);
        if (c.infeasible) {
            // The failed bound came from entry 2, of sense '>'.
            EXPECT_EQ(pw->conflict_reason, model->data->num_constrs + 2);
            EXPECT_EQ(pw->conflict_multiplier, -1.0);
        } else {
            EXPECT_EQ(lb[0], c.lb0);
            EXPECT_EQ(ub[0], c.ub0);
            EXPECT_EQ(lb[1], c.lb1);
            EXPECT_EQ(ub[1], c.ub1);
            EXPECT_EQ(lb[2], c.lb2);
            EXPECT_EQ(ub[2], c.ub2);
        }
        restart();
    }
}

TEST_F(TracedBoundChange, FixedBinaryReasonsAndDepthLimitOfImplications) {
    build(implication_case());
    ASSERT_EQ(add_implication_entry(0, 0, 2, '<', 3.0), 0);
    ASSERT_EQ(add_implication_entry(1, 0, 2, '>', 6.0), 1);
    const int32_t m = model->data->num_constrs;
    const int32_t n = 4;
    // x2 >= 5 contradicts entry 0: y0 is raised to 1 with entry 0 (sense
    // '<', multiplier +1) as its reason; x2 <= 5 contradicts entry 1: y1
    // is raised with the bit-inverted id of the '>' entry.
    EXPECT_EQ(apply(2, '>', 5.0), 0);
    EXPECT_EQ(lb[0], 1.0);
    EXPECT_EQ(pw->entry_reason[pw->last_entry[n + 0]], m + 0);
    EXPECT_EQ(apply(2, '<', 5.0), 0);
    EXPECT_EQ(lb[1], 1.0);
    EXPECT_EQ(pw->entry_reason[pw->last_entry[n + 1]], ~(m + 1));
    // Beyond depth 100 neither kind of consequence is applied.
    lb = {0, 0, 0, 0};
    ub = {1, 1, 10, 10};
    EXPECT_EQ(apply(2, '>', 5.0, -1, 1.0, APPLY_QUEUE, 101), 0);
    EXPECT_EQ(lb[0], 0.0);
    EXPECT_EQ(apply(1, '<', 0.0, -1, 1.0, APPLY_QUEUE, 101), 0);
    EXPECT_EQ(lb[2], 5.0);
    EXPECT_EQ(ub[2], 10.0);
}

TEST(TracedSignificance, ComparesTheMoveWithWidthAndMagnitude) {
    EXPECT_TRUE(propagation_change_significant(10.0, 9.0, 0.0, 10.0));
    EXPECT_FALSE(propagation_change_significant(1000.0, 999.99, 0.0, 1000.0));
    EXPECT_TRUE(propagation_change_significant(1e-5, 0.5e-3, 0.0, 1.0));
}

// One side of one row through propagate_linear_row, entries in the order
// the routine expects for rows of known order.
struct LinearCase {
    const char *name;
    std::vector<double> lb, ub;
    std::vector<char> types;
    std::vector<int32_t> cols;
    std::vector<double> coefs;
    double rhs;
    double d;
    int infeasible;
    std::vector<double> new_lb, new_ub;
};

using TracedLinearRow = TracedTest;

TEST_F(TracedLinearRow, DerivesTheExpectedBounds) {
    const double I = TRACED_INF;
    const LinearCase cases[] = {
        {"integer <=", {0, 0}, {10, 10}, {'I', 'I'}, {1, 0}, {3, 2}, 13, 1, 0, {0, 0}, {6, 4}},
        {"continuous <=", {0, 0}, {10, 10}, {'C', 'C'}, {1, 0}, {3, 2}, 13, 1, 0, {0, 0},
         {6.5, 13.0 / 3.0}},
        {">= side", {0, 0}, {10, 10}, {'I', 'I'}, {0, 1}, {1, 1}, 15, -1, 0, {5, 5}, {10, 10}},
        {"negative entry", {0, -5}, {10, 3}, {'I', 'C'}, {0, 1}, {1, -1}, 2, 1, 0, {0, -2},
         {5, 3}},
        {"unbounded minimum", {0, -5}, {10, I}, {'I', 'C'}, {0, 1}, {1, -1}, 2, 1, 0, {0, -5},
         {10, I}},
        {"free column moves", {0, -I}, {10, I}, {'C', 'C'}, {0, 1}, {1, 1}, 4, 1, 0, {0, -I},
         {10, I}},
        {"violated below 1e-4", {0, 0}, {10, 10}, {'C', 'C'}, {0, 1}, {1, 1}, -5e-5, 1, 0, {0, 0},
         {0, 0}},
        {"violated", {0, 0}, {10, 10}, {'C', 'C'}, {0, 1}, {1, 1}, -1, 1, 1, {0, 0}, {10, 10}},
        {"binaries", {0, 0, 0}, {1, 1, 1}, {'B', 'B', 'B'}, {0, 1, 2}, {5, 3, 1}, 4, 1, 0,
         {0, 0, 0}, {0, 1, 1}},
        {"binaries >= side", {0, 0, 0}, {1, 1, 1}, {'B', 'B', 'B'}, {0, 1, 2}, {-5, -3, -1}, -4,
         -1, 0, {0, 0, 0}, {0, 1, 1}},
    };
    for (const LinearCase &c : cases) {
        SCOPED_TRACE(c.name);
        TracedCase tc;
        tc.lb = c.lb;
        tc.ub = c.ub;
        tc.types = c.types;
        build(tc);
        int infeasible = -1, changed = -1;
        const LinearRowSide side{c.types.data(), c.rhs, static_cast<int32_t>(c.cols.size()),
                                 -1,             nullptr, c.cols.data(),
                                 c.coefs.data(), 0,       c.d};
        ASSERT_EQ(propagate_linear_row(&target, &side, &infeasible, &changed, &work),
                  0);
        EXPECT_EQ(infeasible, c.infeasible);
        if (c.infeasible) {
            EXPECT_EQ(pw->conflict_reason, 0);
            EXPECT_EQ(changed, 1);
        }
        for (size_t j = 0; j < c.lb.size(); j++) {
            EXPECT_NEAR(lb[j], c.new_lb[j], 1e-9) << j;
            EXPECT_NEAR(ub[j], c.new_ub[j], 1e-9) << j;
        }
        restart();
    }
}

TEST_F(TracedLinearRow, BinaryCursorResumesWhereTheScanStopped) {
    TracedCase tc;
    tc.lb = {0, 0, 0};
    tc.ub = {1, 1, 1};
    tc.types = {'B', 'B', 'B'};
    build(tc);
    const int32_t cols[] = {0, 1, 2};
    const double coefs[] = {5, 3, 1};
    int32_t cursor = 0;
    int infeasible = 0, changed = 0;
    const LinearRowSide side{tc.types.data(), 4.0, 3, 0, &cursor, cols, coefs, 0, 1.0};
    ASSERT_EQ(propagate_linear_row(&target, &side, &infeasible, &changed, &work), 0);
    EXPECT_EQ(cursor, 1);
    EXPECT_EQ(ub[0], 0.0);
    EXPECT_EQ(changed, 1);
    // With x2 at 1 the slack is 3: x1 (coefficient 3) does not exceed it by
    // 1e-6, so nothing more is fixed and the cursor stays.
    lb[2] = 1.0;
    ASSERT_EQ(propagate_linear_row(&target, &side, &infeasible, &changed, &work), 0);
    EXPECT_EQ(cursor, 1);
    EXPECT_EQ(ub[1], 1.0);
    EXPECT_EQ(changed, 0);
}

TEST_F(TracedLinearRow, ContinuousColumnAmongBinariesIsNotFixed) {
    // A learned row in no particular order: the continuous column sits
    // after the first binary and must only get a bound, never a fixing.
    TracedCase tc;
    tc.lb = {0, 0};
    tc.ub = {1, 10};
    tc.types = {'B', 'C'};
    build(tc);
    const int32_t cols[] = {0, 1};
    const double coefs[] = {1, 2};
    int infeasible = 0;
    const LinearRowSide side{tc.types.data(), 1.5, 2, -1, nullptr, cols, coefs, 0, 1.0};
    ASSERT_EQ(propagate_linear_row(&target, &side, &infeasible, nullptr, &work),
              0);
    EXPECT_EQ(infeasible, 0);
    EXPECT_EQ(lb[1], 0.0);
    EXPECT_GE(ub[1], 0.75 - 1e-12);  // x0 = 0, x1 = 0.75 stays feasible
}

class TracedRun : public TracedTest {
  protected:
    // Whether the box [box_lb, box_ub] of the model holds a feasible point;
    // with check, every such point must also lie within the first n columns'
    // current bounds (a run lost none of them).
    bool feasible_points_kept(const std::vector<double> &box_lb, const std::vector<double> &box_ub,
                              int n, bool check) {
        bool any = false;
        for_each_feasible(box_lb, box_ub, [&](const std::vector<double> &x) {
            any = true;
            if (!check) return;
            for (int j = 0; j < n; j++) {
                EXPECT_GE(x[j], lb[j] - 1e-9) << j;
                EXPECT_LE(x[j], ub[j] + 1e-9) << j;
            }
        });
        return any;
    }
};

TEST_F(TracedRun, EmptyQueuesDoNothing) {
    build(two_row_case());
    const double before = work.work;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(work.work, before);
}

TEST_F(TracedRun, ChainsThroughRowsToTheFixpoint) {
    build(two_row_case());
    queue_all_rows();
    EXPECT_EQ(run(), 0);
    // The >= side of x0 - x1 = 2 over x0 <= 8 gives x0 >= 2 and x1 <= 6;
    // x0 + x1 <= 8 then holds x1 at 6, and bounds alone go no further.
    EXPECT_EQ(ub[0], 8.0);
    EXPECT_EQ(ub[1], 6.0);
    EXPECT_EQ(lb[0], 2.0);
    EXPECT_GT(pw->trail_length, 0);
}

TEST_F(TracedRun, SosConstraints) {
    struct Case {
        int type;
        std::vector<int> nonzero;  // member positions given a lower bound of 1
        int infeasible;
        std::vector<int> free;     // members whose upper bound stays 5
    };
    const Case cases[] = {
        {1, {1, 2}, 1, {}},
        {1, {1}, 0, {1}},
        {2, {1, 2}, 0, {1, 2}},
        {2, {1, 3}, 1, {}},
        {2, {2}, 0, {1, 2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type * 10 + static_cast<int>(c.nonzero.size()));
        TracedCase tc;
        tc.lb.assign(5, 0.0);
        tc.ub.assign(5, 5.0);
        tc.types.assign(5, 'C');
        build(tc, c.type, {0, 1, 2, 3, 4});
        for (int p : c.nonzero) lb[p] = 1.0;
        index_set_add(row_queue, 0);  // m + s with no rows
        EXPECT_EQ(run(), c.infeasible);
        EXPECT_EQ(pw->conflict_reason, -1);
        if (!c.infeasible) {
            for (int p = 0; p < 5; p++) {
                const bool is_free = std::find(c.free.begin(), c.free.end(), p) != c.free.end();
                EXPECT_EQ(ub[p], is_free ? 5.0 : 0.0) << p;
            }
        }
        restart();
    }
}

TEST_F(TracedRun, WorkerLearnedRowIsQueuedAndPropagated) {
    TracedCase tc = two_row_case();
    tc.rows.pop_back();
    build(tc);
    ASSERT_EQ(learned_rows_create(menv(), &worker_rows, 4, 1, 0), 0);
    const int32_t ind[] = {2, 0};
    const double val[] = {-1.0, 1.0};  // x0 <= x2
    ASSERT_EQ(learned_rows_stage(menv(), worker_rows, 2, 0.0, ind, val, 0, -1, &work), 0);
    ASSERT_EQ(learned_rows_merge(menv(), worker_rows, &work), 0);
    ASSERT_NO_FATAL_FAILURE(adopt_worker_rows({}, {1.0}));
    worker_ctx.score_increment = 3.0;
    target.worker_context = &worker_ctx;
    target.worker_rows = worker_ctx.store;
    EXPECT_EQ(apply(2, '<', 0.0), 0);
    EXPECT_TRUE(index_set_contains(worker_queue, 0));
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(ub[0], 0.0);
    EXPECT_EQ(worker_ctx.uses, 1);
    EXPECT_EQ(worker_ctx.successes, 1);
    EXPECT_DOUBLE_EQ(worker_ctx.score[0], 1.0 + 3.0 * 10.0 / 12.0);
    // Propagated again, the row changes nothing and earns nothing.
    index_set_add(worker_queue, 0);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(worker_ctx.uses, 2);
    EXPECT_EQ(worker_ctx.successes, 1);
    EXPECT_DOUBLE_EQ(worker_ctx.score[0], 1.0 + 3.0 * 10.0 / 12.0);
    // The bound came from the worker's row: its reason id follows the one
    // model row.
    ASSERT_GT(pw->trail_length, 0);
    EXPECT_EQ(pw->entry_reason[pw->last_entry[0]], 1);
}

TEST_F(TracedRun, SearchLearnedRowBoundsOnlyItsIdColumn) {
    TracedCase tc;
    tc.lb = {0, 0, 0};
    tc.ub = {10, 10, 10};
    tc.types = {'I', 'I', 'C'};
    build(tc);
    LearnedRowStore *&store = search->parts.learned_rows[0];
    ASSERT_EQ(learned_rows_create(menv(), &store, 3, 1, 1), 0);
    const int32_t ind[] = {0, 1, 2};
    const double val[] = {1.0, 2.0, 1.0};  // x0 + 2 x1 + x2 <= 9, id column x1
    ASSERT_EQ(learned_rows_stage(menv(), store, 3, 9.0, ind, val, 0, 1, &work), 0);
    ASSERT_EQ(learned_rows_merge(menv(), store, &work), 0);
    EXPECT_EQ(apply(0, '>', 3.0), 0);
    EXPECT_TRUE(index_set_contains(search_queue, 0));
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(ub[1], 3.0);   // floor(6 / 2)
    EXPECT_EQ(ub[0], 10.0);  // the other columns keep their bounds
    EXPECT_EQ(ub[2], 10.0);
    EXPECT_EQ(pw->entry_reason[pw->last_entry[1]], 0);  // m + I + C + row 0, all counts 0 but S

    // With its id column fixed the row does nothing.
    lb = {3, 2, 0};
    ub = {10, 2, 10};
    index_set_add(search_queue, 0);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(ub[0], 10.0);
    EXPECT_EQ(ub[2], 10.0);
}

// The search's row x1 + 3 y2 (sense) rhs, id column x1 in [0, 10], with
// the implication y2 = 0 -> x1 <= 0 (x1 at its global lower bound): y2 is
// a forcing literal.  The row's minimum is taken with y2 at 1, and a
// bound that rests on that carries no reason.
TEST_F(TracedRun, SearchLearnedRowHoldsForcingLiteralsAtTheirOtherValue) {
    struct Case {
        const char *name;
        bool implication;
        double rhs;
        double start_ub2;  // y2's upper bound before the run
        double ub1;
        int infeasible;
        bool reasoned;  // x1's bound is trailed with the row as its reason
    };
    const Case cases[] = {
        {"no implication: y2 at 0 in the minimum", false, 5.0, 1, 5, 0, true},
        {"y2 held at 1: x1 <= 2", true, 5.0, 1, 2, 0, false},
        {"only y2 = 0 can hold the row: x1 at its lower bound", true, 2.0, 1, 0, 0, false},
        {"y2 already 0: x1 at its lower bound", true, 5.0, 0, 0, 0, false},
        {"no literal can hold the row", false, -1.0, 1, 10, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TracedCase tc;
        tc.lb = {0, 0, 0};
        tc.ub = {10, 10, 1};
        tc.types = {'I', 'I', 'B'};
        build(tc);
        if (c.implication) {
            ASSERT_EQ(add_implication_entry(2, 0, 1, '<', 0.0), 0);
        } else {
            implication_store();
        }
        LearnedRowStore *&store = search->parts.learned_rows[0];
        ASSERT_EQ(learned_rows_create(menv(), &store, 3, 1, 1), 0);
        const int32_t ind[] = {1, 2};
        const double val[] = {1.0, 3.0};
        ASSERT_EQ(learned_rows_stage(menv(), store, 2, c.rhs, ind, val, 0, 1, &work), 0);
        ASSERT_EQ(learned_rows_merge(menv(), store, &work), 0);
        ub[2] = c.start_ub2;
        index_set_add(search_queue, 0);
        EXPECT_EQ(run(), c.infeasible);
        if (!c.infeasible) {
            EXPECT_EQ(ub[1], c.ub1);
            EXPECT_EQ(lb[1], 0.0);
            EXPECT_EQ(pw->last_entry[1] >= 0, c.reasoned);
        }
        EXPECT_EQ(lb[2], 0.0);  // the forcing literal's bounds are restored
        EXPECT_EQ(ub[2], c.start_ub2);
        restart();
    }
}

// x0 + x1^2 (sense) 4 over x0 in [0, 10], x1 in [0, 1]: the <= side
// gives x0 <= 4, the >= side x0 >= 3; an equality gets both.
TEST_F(TracedRun, QuadraticRowIsPropagatedOnItsSides) {
    struct Case {
        char sense;
        double lb0, ub0;
    };
    const Case cases[] = {{'=', 3.0, 4.0}, {'<', 0.0, 4.0}, {'>', 3.0, 10.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sense);
        TracedCase tc;
        tc.lb = {0, 0};
        tc.ub = {10, 1};
        tc.types = {'C', 'C'};
        tc.quad_rows = {{{0}, {1.0}, {1}, {1}, {1.0}, c.sense, 4.0}};
        build(tc);
        index_set_add(nonlinear_queue, 0);
        EXPECT_EQ(run(), 0);
        EXPECT_NEAR(lb[0], c.lb0, 1e-6);
        EXPECT_NEAR(ub[0], c.ub0, 1e-6);
        EXPECT_EQ(pw->trail_length, 0);  // no reason for these bounds
        restart();
    }
}

TEST_F(TracedRun, BoundChangeQueuesTheQuadraticRowsOfItsColumn) {
    TracedCase tc;
    tc.lb = {0, 0, 0};
    tc.ub = {10, 1, 1};
    tc.types = {'C', 'C', 'C'};
    tc.quad_rows = {{{0}, {1.0}, {1}, {1}, {1.0}, '<', 4.0}};
    build(tc);
    EXPECT_EQ(apply(2, '<', 0.5), 0);
    EXPECT_EQ(index_set_size(nonlinear_queue), 0);
    EXPECT_EQ(apply(1, '<', 0.5), 0);
    EXPECT_TRUE(index_set_contains(nonlinear_queue, 0));
}

// Random rows over small integer boxes, with a random branching: the run
// keeps every feasible point of the branched box, and reports
// infeasibility only when there is none.
TEST_F(TracedRun, NeverLosesAFeasiblePoint) {
    std::mt19937 rng(20261231);
    const double coef_pool[] = {-3, -2, -1, 1, 2, 3, 1.5, -2.5};
    int infeasible_runs = 0, tightened_runs = 0;
    for (int trial = 0; trial < 300; trial++) {
        SCOPED_TRACE(trial);
        TracedCase tc;
        const int n = 4;
        for (int j = 0; j < n; j++) {
            const bool binary = rng() % 3 == 0;
            tc.types.push_back(binary ? 'B' : 'I');
            tc.lb.push_back(binary ? 0.0 : -2.0);
            tc.ub.push_back(binary ? 1.0 : 3.0);
        }
        std::vector<double> point(n);
        for (int j = 0; j < n; j++)
            point[j] = tc.lb[j] + static_cast<double>(rng() % static_cast<unsigned>(tc.ub[j] - tc.lb[j] + 1));
        const int rows = 2 + static_cast<int>(rng() % 2);
        for (int r = 0; r < rows; r++) {
            TracedRow row;
            for (int j = 0; j < n; j++) {
                if (rng() % 3 == 0) continue;
                row.ind.push_back(j);
                row.val.push_back(coef_pool[rng() % 8]);
            }
            if (row.ind.empty()) {
                row.ind.push_back(0);
                row.val.push_back(1.0);
            }
            double act = 0.0;
            for (size_t k = 0; k < row.ind.size(); k++) act += row.val[k] * point[row.ind[k]];
            const char senses[] = {'<', '>', '='};
            row.sense = senses[rng() % 3];
            row.rhs = act + (row.sense == '=' ? 0.0 : (row.sense == '<' ? -1.0 : 1.0) * (rng() % 3));
            tc.rows.push_back(row);
        }
        build(tc);
        const int bj = static_cast<int>(rng() % n);
        const char bs = rng() % 2 ? '<' : '>';
        const double bv = std::floor(tc.lb[bj] + (tc.ub[bj] - tc.lb[bj]) / 2.0) + (bs == '>' ? 1 : 0);
        EXPECT_EQ(apply(bj, bs, bv), 0);
        std::vector<double> box_lb = lb, box_ub = ub;
        queue_all_rows();
        const int infeasible = run();
        const bool any = feasible_points_kept(box_lb, box_ub, n, true);
        if (infeasible) {
            EXPECT_FALSE(any);
            infeasible_runs++;
        } else if (lb != box_lb || ub != box_ub) {
            tightened_runs++;
        }
        restart();
    }
    // The cases exercise both outcomes.
    EXPECT_GT(infeasible_runs, 0);
    EXPECT_GT(tightened_runs, 0);
}

// Random rows over small boxes with the implications their feasible
// points show added to the store (both chains walked), and random
// branchings: a run never loses a feasible point of the branched box and
// reports infeasibility only when there is none.
TEST_F(TracedRun, NeverLosesAFeasiblePointWithImplications) {
    std::mt19937 rng(20261230);
    int infeasible_runs = 0, implication_runs = 0;
    for (int trial = 0; trial < 300; trial++) {
        SCOPED_TRACE(trial);
        const int n = 5;
        build(random_traced_case(rng));
        if (derive_implications() == 0) {
            restart();
            continue;
        }
        std::vector<double> box_lb = lb, box_ub = ub;
        int infeasible = 0;
        for (int step = 0; step < 2 && !infeasible; step++) {
            const int j = static_cast<int>(rng() % n);
            if (lb[j] == ub[j]) continue;
            const double v =
                lb[j] + static_cast<double>(rng() % static_cast<unsigned>(ub[j] - lb[j] + 1));
            const char sense = rng() % 2 ? '<' : '>';
            // The branched box before its consequences.
            (sense == '<' ? box_ub : box_lb)[j] = v;
            infeasible = apply(j, sense, v);
            if (!infeasible) {
                queue_all_rows();
                infeasible = run();
            }
        }
        if (implication_reasons_on_trail() > 0) implication_runs++;
        const bool any = feasible_points_kept(box_lb, box_ub, n, !infeasible);
        if (infeasible) {
            EXPECT_FALSE(any);
            infeasible_runs++;
        }
        restart();
    }
    EXPECT_GT(infeasible_runs, 0);
    EXPECT_GT(implication_runs, 0);
}

}  // namespace
