// Node presolve: the node's bounds intersected with the global bounds,
// propagated by the traced engine.  Enumeration of small integer boxes
// shows that no feasible point of the node is lost and that infeasible
// nodes are found; small cases check the expected tightenings, the
// repeated and incremental calls, the learned rows and the recording on a
// node.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "hand_node.h"
#include "mip/branching/mip_node.h"
#include "mip/propagation/node_presolve.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "traced_fixture.h"

namespace {

// x0, x1 integer in [0, 10], x2, x3 binary, x4 continuous in [0, inf);
// row 0: x0 + x1 <= 8, row 1: x0 - x1 = 2, row 2: x4 - 10 x3 <= 0.
TracedCase small_case() {
    TracedCase c;
    c.lb = {0, 0, 0, 0, 0};
    c.ub = {10, 10, 1, 1, TRACED_INF};
    c.types = {'I', 'I', 'B', 'B', 'C'};
    c.rows = {{{0, 1}, {1, 1}, '<', 8}, {{0, 1}, {1, -1}, '=', 2}, {{4, 3}, {1, -10}, '<', 0}};
    return c;
}

class NodePresolveTest : public TracedTest {
  protected:
    // The cache and the outcome hold memory of the case's environment.
    void TearDown() override {
        cache = NodePresolveCache{};
        outcome = NodePresolveOutcome{};
        TracedTest::TearDown();
    }
    // The input over the fixture's model with node bounds equal to the
    // global bounds (the model's), no trail.
    void prepare(const TracedCase &c) {
        build(c);
        node_lb = global_lb;
        node_ub = global_ub;
        changes.clear();
        zeros.clear();
        ones.clear();
        progress = NodePresolveProgress{};
        input = NodePresolveInput{};
        input.model = model;
        input.search = search;
        refresh();
    }
    void refresh() {
        input.node_lb = node_lb.data();
        input.node_ub = node_ub.data();
        input.global_lb = global_lb.data();
        input.global_ub = global_ub.data();
        input.changes.changes = changes.data();
        input.changes.change_count = static_cast<int32_t>(changes.size());
        input.changes.zero_columns = zeros.data();
        input.changes.zero_count = static_cast<int32_t>(zeros.size());
        input.changes.one_columns = ones.data();
        input.changes.one_count = static_cast<int32_t>(ones.size());
    }
    // A branching change: recorded in the list and applied to the node's
    // bounds.
    void change(int32_t col, char sense, double value) {
        changes.push_back(NodeBoundChange{value, col, sense});
        if (sense != '>') node_ub[col] = std::min(node_ub[col], value);
        if (sense != '<') node_lb[col] = std::max(node_lb[col], value);
        refresh();
    }
    int presolve() {
        refresh();
        outcome = NodePresolveOutcome{};
        EXPECT_EQ(node_presolve_bounds(&input, &progress, &cache, &outcome, &work), 0);
        return outcome.infeasible;
    }
    // The node's bounds after the outcome's tightenings.
    void tightened(std::vector<double> *lo, std::vector<double> *hi) const {
        *lo = node_lb;
        *hi = node_ub;
        for (size_t j = 0; j < lo->size(); j++) {
            (*lo)[j] = std::max((*lo)[j], global_lb[j]);
            (*hi)[j] = std::min((*hi)[j], global_ub[j]);
        }
        for (int32_t k = 0; k < outcome.count; k++) {
            const int32_t j = outcome.columns[k];
            if (outcome.senses[k] == '>') (*lo)[j] = std::max((*lo)[j], outcome.values[k]);
            else (*hi)[j] = std::min((*hi)[j], outcome.values[k]);
        }
    }
    // The outcome's bound of column j on a side, or NAN when not tightened.
    double found(int32_t j, char sense) const {
        for (int32_t k = 0; k < outcome.count; k++)
            if (outcome.columns[k] == j && outcome.senses[k] == sense) return outcome.values[k];
        return NAN;
    }

    std::vector<double> node_lb, node_ub;
    std::vector<NodeBoundChange> changes;
    std::vector<int32_t> zeros, ones;
    NodePresolveInput input;
    NodePresolveProgress progress;
    NodePresolveCache cache;
    NodePresolveOutcome outcome;
};

using NodePresolveBounds = NodePresolveTest;

TEST_F(NodePresolveBounds, ExpectedTighteningsOfIntegerAndContinuousColumns) {
    prepare(small_case());
    // x0 >= 5: row 0 gives x1 <= 3, row 1 x1 >= 3 and x0 <= 5.
    change(0, '>', 5.0);
    // x3 = 0 forces the continuous x4 with an infinite bound to 0.
    zeros.push_back(3);
    node_ub[3] = 0.0;
    EXPECT_EQ(presolve(), 0);
    EXPECT_EQ(found(0, '<'), 5.0);
    EXPECT_EQ(found(1, '<'), 3.0);
    EXPECT_EQ(found(1, '>'), 3.0);
    EXPECT_EQ(found(4, '<'), 0.0);
    EXPECT_TRUE(std::isnan(found(0, '>')));  // the node's own bound is not handed back
    EXPECT_TRUE(std::isnan(found(3, '<')));
    EXPECT_EQ(outcome.fixed_count, 4);  // x0, x1, x3, x4
    EXPECT_EQ(progress.changes_done, 1);
    EXPECT_EQ(progress.zeros_done, 1);
    EXPECT_EQ(progress.ones_done, 0);
}

TEST_F(NodePresolveBounds, NodeCrossingTheGlobalBoundsIsInfeasibleAtOnce) {
    struct Case {
        double node_lb, global_ub;
        int infeasible;
    };
    // x0's node lower bound against its global upper bound.
    const Case cases[] = {{4.0, 3.0, 1}, {3.0 + 2e-6, 3.0, 1}, {3.0 + 5e-7, 3.0, 0}};
    for (const Case &c : cases) {
        TracedCase tc;
        tc.lb = {0, 0};
        tc.ub = {10, 10};
        tc.types = {'C', 'C'};
        prepare(tc);
        node_lb[0] = c.node_lb;
        global_ub[0] = c.global_ub;
        EXPECT_EQ(presolve(), c.infeasible) << c.node_lb;
        EXPECT_EQ(outcome.count, 0);
        EXPECT_EQ(progress.changes_done, 0);
        restart();
    }
}

TEST_F(NodePresolveBounds, PropagationProvesTheNodeInfeasible) {
    prepare(small_case());
    change(0, '>', 6.0);  // x1 <= 2 by row 0 and x1 = 4 by row 1
    EXPECT_EQ(presolve(), 1);
    EXPECT_EQ(outcome.count, 0);
    EXPECT_EQ(progress.changes_done, 1);
}

TEST_F(NodePresolveBounds, WorkingBoundsIntersectTheGlobalBounds) {
    prepare(small_case());
    // Globally x1 >= 3: at x0 >= 5 the bound x1 >= 3 is derived again but
    // not handed back, x1 <= 3 is.
    global_lb[1] = 3.0;
    change(0, '>', 5.0);
    EXPECT_EQ(presolve(), 0);
    EXPECT_TRUE(std::isnan(found(1, '>')));
    EXPECT_EQ(found(1, '<'), 3.0);
    EXPECT_EQ(found(0, '<'), 5.0);
    // Globally x1 <= 2: the same node is infeasible.
    global_lb[1] = 0.0;
    global_ub[1] = 2.0;
    progress = NodePresolveProgress{};
    EXPECT_EQ(presolve(), 1);
}

TEST_F(NodePresolveBounds, TighteningWithinIntFeasTolIsNotHandedBack) {
    TracedCase tc;
    tc.lb = {0, 0};
    tc.ub = {10, 10};
    tc.types = {'C', 'C'};
    tc.rows = {{{0, 1}, {1, 1}, '<', 10}};
    prepare(tc);
    const double tol = model->env->pv.IntFeasTol;
    change(1, '>', 0.5 * tol);  // x0 <= 10 - tol / 2
    ASSERT_GT(0.5 * tol, 1e-6);
    EXPECT_EQ(presolve(), 0);
    EXPECT_EQ(outcome.count, 0);
    change(1, '>', 2.0 * tol);
    EXPECT_EQ(presolve(), 0);
    EXPECT_NEAR(found(0, '<'), 10.0 - 2.0 * tol, 1e-12);
}

TEST_F(NodePresolveBounds, RepeatedCallAnnouncesOnlyNewChanges) {
    prepare(small_case());
    change(3, '<', 0.0);
    EXPECT_EQ(presolve(), 0);
    EXPECT_EQ(found(4, '<'), 0.0);
    // The caller records the tightening on the node; a second call with
    // nothing new hands back nothing.
    node_ub[4] = 0.0;
    EXPECT_EQ(presolve(), 0);
    EXPECT_EQ(outcome.count, 0);
    // A new change is announced and propagated.
    change(1, '<', 1.0);
    EXPECT_EQ(presolve(), 0);
    EXPECT_EQ(found(0, '<'), 3.0);
    EXPECT_EQ(found(0, '>'), 2.0);
    EXPECT_EQ(progress.changes_done, 2);
    // The node's bounds were changed behind presolve's back, without an
    // entry: a repeated call does not announce them.
    node_lb[0] = 3.0;
    EXPECT_EQ(presolve(), 0);
    EXPECT_TRUE(std::isnan(found(1, '>')));
}

TEST_F(NodePresolveBounds, FirstCallFromAPresolvedParentAnnouncesOwnChanges) {
    prepare(small_case());
    // The parent's bounds: x0 >= 5 (not a change of this node).
    node_lb[0] = 5.0;
    input.parent_presolved = 1;
    input.parent_number = 1.0;
    input.node_number = 2.0;
    EXPECT_EQ(presolve(), 0);
    EXPECT_EQ(outcome.count, 0);  // nothing of the node's own was announced

    progress = NodePresolveProgress{};
    change(2, '<', 0.0);
    input.changes.branch_column = 0;
    input.changes.branch_sense = '>';
    EXPECT_EQ(presolve(), 0);
    // The branching column was announced with its bound at the node.
    EXPECT_EQ(found(1, '<'), 3.0);
    EXPECT_EQ(found(0, '<'), 5.0);

    // Without a presolved parent every bound that differs from its global
    // bound is announced.
    progress = NodePresolveProgress{};
    input.parent_presolved = 0;
    input.changes.branch_column = -1;
    EXPECT_EQ(presolve(), 0);
    EXPECT_EQ(found(1, '<'), 3.0);
}

// x0 + x1^2 <= 4 over x0 in [0, 10] and x1 in [-5, 5] integer: at x0 >= 1
// the quadratic row gives |x1| <= 1.
TEST_F(NodePresolveBounds, QuadraticRowsArePropagated) {
    TracedCase tc;
    tc.lb = {0, -5};
    tc.ub = {10, 5};
    tc.types = {'C', 'I'};
    tc.quad_rows = {{{0}, {1.0}, {1}, {1}, {1.0}, '<', 4.0}};
    prepare(tc);
    change(0, '>', 1.0);
    EXPECT_EQ(presolve(), 0);
    EXPECT_EQ(found(1, '<'), 1.0);
    EXPECT_EQ(found(1, '>'), -1.0);
    EXPECT_EQ(found(0, '<'), 4.0);
}

// Random rows over small integer boxes, random global tightenings and
// random node boxes: no integer point of the node's box that satisfies
// the rows is lost, an infeasible verdict holds no such point, and a
// conflict row holds for every such point of the global box.
TEST_F(NodePresolveBounds, NoFeasiblePointOfTheNodeIsLost) {
    std::mt19937 rng(20261231);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int infeasible_seen = 0;
    int tightened_seen = 0;
    int conflicts_seen = 0;
    for (int trial = 0; trial < 300; trial++) {
        const int n = pick(2, 4);
        TracedCase tc;
        for (int j = 0; j < n; j++) {
            const bool binary = pick(0, 3) == 0;
            tc.lb.push_back(binary ? 0 : pick(-2, 0));
            tc.ub.push_back(binary ? 1 : pick(1, 3));
            tc.types.push_back(binary ? 'B' : 'I');
        }
        const int rows = pick(1, 3);
        for (int r = 0; r < rows; r++) {
            TracedRow row;
            std::vector<double> x(n);
            for (int j = 0; j < n; j++) x[j] = pick(static_cast<int>(tc.lb[j]), static_cast<int>(tc.ub[j]));
            double act = 0.0;
            for (int j = 0; j < n; j++) {
                const int a = pick(-3, 3);
                if (a == 0) continue;
                row.ind.push_back(j);
                row.val.push_back(a);
                act += a * x[j];
            }
            if (row.ind.empty()) continue;
            row.sense = pick(0, 3) == 0 ? '=' : '<';
            row.rhs = row.sense == '=' ? act : act + pick(0, 2);
            tc.rows.push_back(row);
        }
        prepare(tc);
        // Three ways in: without a trail; with the trail; and from a
        // presolved parent with the trail and the '<' rows as the worker's
        // learned rows, some node bounds coming from the parent and the
        // others from the node's own changes.
        const int way = trial % 3;
        if (way > 0) input.trail_slot = &pw;
        if (way == 2) {
            ASSERT_EQ(learned_rows_create(menv(), &worker_rows, n, 1, 0), 0);
            for (const TracedRow &row : tc.rows) {
                if (row.sense != '<') continue;
                ASSERT_EQ(learned_rows_stage(menv(), worker_rows,
                                          static_cast<int32_t>(row.ind.size()), row.rhs,
                                          row.ind.data(), row.val.data(), 0, -1, &work),
                          0);
            }
            ASSERT_EQ(learned_rows_merge(menv(), worker_rows, &work), 0);
            ASSERT_NO_FATAL_FAILURE(adopt_worker_rows());
            input.worker_context = &worker_ctx;
            input.parent_presolved = 1;
        }
        for (int j = 0; j < n; j++) {
            if (pick(0, 3) == 0) global_lb[j] = std::min(global_lb[j] + 1, global_ub[j]);
            const bool own = way == 2 && pick(0, 1) == 0;
            if (pick(0, 3) == 0) {
                const double v = std::min(node_lb[j] + pick(1, 2), node_ub[j]);
                if (own) change(j, '>', v);
                else node_lb[j] = v;
            }
            if (pick(0, 3) == 0) {
                const double v = std::max(node_ub[j] - pick(1, 2), node_lb[j]);
                if (own) change(j, '<', v);
                else node_ub[j] = v;
            }
        }
        std::vector<double> box_lo(n), box_hi(n);
        for (int j = 0; j < n; j++) {
            box_lo[j] = std::max(node_lb[j], global_lb[j]);
            box_hi[j] = std::min(node_ub[j], global_ub[j]);
        }
        const bool empty_box = [&] {
            for (int j = 0; j < n; j++)
                if (box_lo[j] > box_hi[j]) return true;
            return false;
        }();
        const int infeasible = presolve();
        if (empty_box) {
            EXPECT_EQ(infeasible, 1) << trial;
            restart();
            continue;
        }
        std::vector<double> lo, hi;
        tightened(&lo, &hi);
        int points = 0;
        for_each_feasible(box_lo, box_hi, [&](const std::vector<double> &x) {
            points++;
            for (int j = 0; j < n; j++) {
                EXPECT_GE(x[j], lo[j]) << "trial " << trial << " column " << j;
                EXPECT_LE(x[j], hi[j]) << "trial " << trial << " column " << j;
            }
        });
        if (infeasible) {
            EXPECT_EQ(points, 0) << trial;
            infeasible_seen++;
        } else if (outcome.count > 0) {
            tightened_seen++;
        }
        if (outcome.conflict_row) {
            // Built over the global bounds: it holds in the whole tree.
            conflicts_seen++;
            for_each_feasible(global_lb, global_ub, [&](const std::vector<double> &x) {
                double a = 0.0;
                for (int32_t k = 0; k < pw->row_listed; k++) {
                    const int32_t j = pw->row_cols[k];
                    a += pw->row_coef[j] * x[j];
                }
                EXPECT_LE(a, pw->row_rhs + 1e-6) << trial;
            });
        }
        restart();
    }
    EXPECT_GT(infeasible_seen, 10);
    EXPECT_GT(tightened_seen, 10);
    EXPECT_GT(conflicts_seen, 0);
}

using NodePresolveLearned = NodePresolveTest;

// Binaries x0 .. x3 with no model row; worker learned rows 0: x1 + x2 <= 1
// (stamp 1) and 1: x1 + x3 <= 1 (stamp 5).  The node holds x1 = 1 from its
// parent and changes x0 only.
TEST_F(NodePresolveLearned, RowsStampedAfterTheParentAreQueued) {
    struct Case {
        double floor;
        bool x2_fixed, x3_fixed;
    };
    const Case cases[] = {{3, false, true}, {-1, true, true}, {7, false, false}};
    for (const Case &c : cases) {
        TracedCase tc;
        tc.lb = {0, 0, 0, 0};
        tc.ub = {1, 1, 1, 1};
        tc.types = {'B', 'B', 'B', 'B'};
        prepare(tc);
        ASSERT_EQ(learned_rows_create(menv(), &worker_rows, 4, 1, 0), 0);
        const int32_t ind0[] = {1, 2};
        const int32_t ind1[] = {1, 3};
        const double val[] = {1.0, 1.0};
        ASSERT_EQ(learned_rows_stage(menv(), worker_rows, 2, 1.0, ind0, val, 0, -1, &work), 0);
        ASSERT_EQ(learned_rows_stage(menv(), worker_rows, 2, 1.0, ind1, val, 0, -1, &work), 0);
        ASSERT_EQ(learned_rows_merge(menv(), worker_rows, &work), 0);
        ASSERT_NO_FATAL_FAILURE(adopt_worker_rows({1.0, 5.0}));
        input.trail_slot = &pw;
        input.worker_context = &worker_ctx;
        input.stamp_floor = c.floor;
        input.parent_presolved = 1;
        node_lb[1] = 1.0;
        change(0, '>', 1.0);
        EXPECT_EQ(presolve(), 0);
        EXPECT_EQ(found(2, '<') == 0.0, c.x2_fixed) << c.floor;
        EXPECT_EQ(found(3, '<') == 0.0, c.x3_fixed) << c.floor;
        restart();
    }
}

TEST_F(NodePresolveLearned, ScoreIncrementAgesEveryCall) {
    struct Case {
        double increment, expected_increment, expected_score;
    };
    // Scores start at 2.
    const Case cases[] = {
        {1.0, 1.02, 2.0},
        {0.5, 1.0, 2.0},  // a product not above 1 starts again at 1
        {0.99e20, 1.0, 2.0 / (1.02 * 0.99e20)},  // past 1e20 the scores shrink
    };
    for (const Case &c : cases) {
        TracedCase tc;
        tc.lb = {0, 0};
        tc.ub = {1, 1};
        tc.types = {'B', 'B'};
        prepare(tc);
        ASSERT_EQ(learned_rows_create(menv(), &worker_rows, 2, 1, 0), 0);
        const int32_t ind[] = {0, 1};
        const double val[] = {1.0, 1.0};
        ASSERT_EQ(learned_rows_stage(menv(), worker_rows, 2, 1.0, ind, val, 0, -1, &work), 0);
        ASSERT_EQ(learned_rows_merge(menv(), worker_rows, &work), 0);
        ASSERT_NO_FATAL_FAILURE(adopt_worker_rows({}, {2.0}));
        worker_ctx.score_increment = c.increment;
        worker_ctx.uses = 7;
        worker_ctx.successes = 3;
        input.trail_slot = &pw;
        input.worker_context = &worker_ctx;
        EXPECT_EQ(presolve(), 0);
        EXPECT_DOUBLE_EQ(worker_ctx.score_increment, c.expected_increment) << c.increment;
        EXPECT_DOUBLE_EQ(worker_ctx.score[0], c.expected_score) << c.increment;
        // The counters start again: they hold this call's one use of the
        // row, which tightens nothing.
        EXPECT_EQ(worker_ctx.uses, 1);
        EXPECT_EQ(worker_ctx.successes, 0);
        restart();
    }
}

TEST_F(NodePresolveLearned, TrailIsResetForEveryCall) {
    prepare(small_case());
    input.trail_slot = &pw;
    change(0, '>', 5.0);
    EXPECT_EQ(presolve(), 0);
    EXPECT_GT(pw->trail_length, 0);  // the row reasons of the derived bounds
    PropagationWork *before = pw;
    changes.clear();
    node_lb = global_lb;
    progress = NodePresolveProgress{};
    EXPECT_EQ(presolve(), 0);
    EXPECT_EQ(pw, before);
    EXPECT_EQ(pw->trail_length, 0);
    EXPECT_EQ(pw->conflict_reason, -1);
}

class NodePresolveOnNode : public NodePresolveTest {
  protected:
    // Gives the node the bound arrays lower and upper, the global bounds
    // to start with, and the one bound change x0 >= value, which lower
    // already shows.
    void branch_up(HandNode &hand, std::vector<double> &lower, std::vector<double> &upper,
                   double value) {
        MipNode *node = hand.get();
        lower = global_lb;
        upper = global_ub;
        hand.record()->lower = lower.data();
        hand.record()->upper = upper.data();
        ASSERT_EQ(node->changes.reserve(menv(), 1), 0);
        node->changes[0] = NodeBoundChange{value, 0, '>'};
        node->change_count = 1;
        lower[0] = value;
    }
};

TEST_F(NodePresolveOnNode, TighteningsAreRecordedOnTheNode) {
    prepare(small_case());
    search->header.env = menv();
    HandNode hand(menv(), search, 3.0, false);
    MipNode *node = hand.get();
    std::vector<double> lower, upper;
    ASSERT_NO_FATAL_FAILURE(branch_up(hand, lower, upper, 5.0));
    hand.record()->branch_column = 0;
    hand.record()->branch_sense = '>';
    int conflict = -1;
    ASSERT_EQ(node_presolve(node, nullptr, &input, &progress, &cache, &conflict, &work), 0);
    EXPECT_EQ(conflict, 0);
    EXPECT_NE(hand.record()->state, NODE_INFEASIBLE);
    EXPECT_EQ(upper[0], 5.0);
    EXPECT_EQ(lower[1], 3.0);
    EXPECT_EQ(upper[1], 3.0);
    // The record counts the columns the presolve left fixed.
    int32_t fixed = 0;
    for (int32_t j = 0; j < search->header.model->data->num_vars; j++)
        if (upper[j] - lower[j] < 1e-10) fixed++;
    EXPECT_GE(fixed, 2);
    EXPECT_EQ(hand.record()->fixed_count, fixed);
    // The counters cover the changes just recorded.
    EXPECT_GT(node->change_count, 1);
    EXPECT_EQ(progress.changes_done, node->change_count);
    EXPECT_EQ(progress.zeros_done, node->zero_count);
    EXPECT_EQ(progress.ones_done, node->one_count);
    const int32_t recorded = node->change_count;
    ASSERT_EQ(node_presolve(node, nullptr, &input, &progress, &cache, &conflict, &work), 0);
    EXPECT_EQ(node->change_count, recorded);
    hand.record()->lower = hand.record()->upper = nullptr;
}

TEST_F(NodePresolveOnNode, InfeasibleNodeGetsItsState) {
    prepare(small_case());
    search->header.env = menv();
    HandNode hand(menv(), search, 3.0, false);
    MipNode *node = hand.get();
    std::vector<double> lower, upper;
    ASSERT_NO_FATAL_FAILURE(branch_up(hand, lower, upper, 6.0));
    ASSERT_EQ(node_presolve(node, nullptr, &input, &progress, &cache, nullptr, &work), 0);
    EXPECT_EQ(hand.record()->state, NODE_INFEASIBLE);
    EXPECT_EQ(node->change_count, 1);
    EXPECT_EQ(progress.changes_done, 1);
    hand.record()->lower = hand.record()->upper = nullptr;
}

TEST_F(NodePresolveOnNode, NodeWithoutBoundArraysIsRefused) {
    prepare(small_case());
    HandNode hand(menv(), search, 3.0, false);
    EXPECT_EQ(node_presolve(hand.get(), nullptr, &input, &progress, &cache, nullptr, &work),
              10002);
}

// The search's learned rows take part while the work of the search's
// proof Timer stays within 1% of the search's total work plus 1e7 units:
// the total the driver keeps for the search, whatever the calling
// worker's own counter shows.
TEST_F(NodePresolveTest, LearnedRowBudgetFollowsTheSearchTotal) {
    prepare(small_case());
    const struct {
        double total, spent;
        int in_budget;
    } cases[] = {
        {0.0, 1e7, 1},
        {0.0, 1e7 + 1.0, 0},
        {1e10, 1e8 + 1e7, 1},
        {1e10, 1e8 + 1e7 + 1e3, 0},
    };
    Timer *budget = mip_timer_at(search, MIP_TIMER_INFPROOF);
    ASSERT_NE(budget, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.total);
        SCOPED_TRACE(c.spent);
        search->timing.timer_total = c.total;
        budget->value = c.spent;
        EXPECT_EQ(search_learned_rows_in_budget(search), c.in_budget);
    }
}

// The stop test of node presolve and probing answers the limits of the
// root search's environment at the caller's work.
TEST_F(NodePresolveTest, PollAndLimitTestReadsTheRootEnvironment) {
    prepare(small_case());
    Env *env = mip_root_search(search)->header.env;
    ASSERT_NE(env, nullptr);
    const double limit = env->pv.WorkLimit;
    env->pv.WorkLimit = 1.0;
    WorkCounter counter;
    work_counter_init(&counter, 0);
    EXPECT_EQ(mip_poll_and_check_limits(search, nullptr, &counter), 0);
    counter.work = 2.0 * WORK_UNITS_PER_REPORTED;
    EXPECT_EQ(mip_poll_and_check_limits(search, nullptr, &counter), 1);
    env->pv.WorkLimit = limit;
    EXPECT_EQ(mip_poll_and_check_limits(search, nullptr, &counter), 0);
}

}  // namespace
