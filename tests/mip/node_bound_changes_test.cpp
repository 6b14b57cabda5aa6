// Node bound changes through the implication store: the 1e-6 rule, the
// split between node and global changes, the symmetry orbit that only
// changes valid in the whole tree reach, the helper export, and the
// conditional objective bounds and rates with the incumbent.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "implication_store_fixture.h"
#include "mip/cutpool/clique_table.h"

namespace {

class NodeBoundChanges : public ImplicationStoreTest {
  protected:
    // Columns 0, 1, 2 integer in [0, 10] form one orbit, as do 3 and 4
    // (continuous in [0, 10]); column 5 is in none.
    void make_orbits(std::vector<double> lb = {0, 0, 0, 0, 0, 0}) {
        orbit_of = {0, 0, 0, 3, 3, 6};
        members = {0, 1, 2, 3, 4};
        ImplicationSources sources;
        sources.symmetry_count = 1;
        sources.orbit_of = orbit_of.data();
        sources.orbit_members = members.data();
        sources.orbit_member_count = static_cast<int32_t>(members.size());
        sources.export_bound = record_export;
        sources.export_owner = &exported;
        const std::vector<double> ub(6, 10.0);
        ASSERT_NO_FATAL_FAILURE(make({lb, ub, {'I', 'I', 'I', 'C', 'C', 'C'}, {}}, sources));
    }
    static void record_export(void *owner, int32_t column, double value) {
        static_cast<std::vector<std::pair<int32_t, double>> *>(owner)->push_back({column, value});
    }

    std::vector<int32_t> orbit_of, members;
    std::vector<std::pair<int32_t, double>> exported;
};

TEST_F(NodeBoundChanges, OnlyChangesBeyondOneMillionthAreQueued) {
    ASSERT_NO_FATAL_FAILURE(make({{0, 0}, {10, 10}, {'C', 'C'}, {}}));
    struct Case {
        char sense;
        double value;
        double lower, upper;  // of column 0 afterwards
    };
    const Case cases[] = {
        {'>', 1e-7, 0, 10},
        {'>', 2e-6, 2e-6, 10},
        {'<', 10 - 1e-7, 2e-6, 10},
        {'<', 7.0, 2e-6, 7},
        {'<', 8.0, 2e-6, 7},  // looser: ignored
        {'=', 5.0, 2e-6, 7},  // no such sense
    };
    for (const Case &c : cases) {
        change_node_bound(store, 0, c.sense, c.value, BOUND_CHANGE_NODE, &work);
        ASSERT_EQ(flush_node_bound_changes(store, &work), 0);
        EXPECT_EQ(node_lb(0), c.lower) << c.sense << " " << c.value;
        EXPECT_EQ(node_ub(0), c.upper) << c.sense << " " << c.value;
    }
    // Node changes never reach the global bounds.
    EXPECT_EQ(global_lb(0), 0.0);
    EXPECT_EQ(global_ub(0), 10.0);
}

TEST_F(NodeBoundChanges, GlobalChangesReachTheOrbitAndNodeChangesDoNot) {
    ASSERT_NO_FATAL_FAILURE(make_orbits());
    // A node change stays on its column: the node's bounds need not be
    // symmetric, so the images need not hold.
    change_node_bound(store, 0, '<', 6.0, BOUND_CHANGE_NODE, &work);
    ASSERT_EQ(flush_node_bound_changes(store, &work), 0);
    EXPECT_EQ(node_ub(0), 6.0);
    EXPECT_EQ(node_ub(1), 10.0);
    EXPECT_EQ(node_ub(2), 10.0);
    EXPECT_TRUE(exported.empty());
    // A change valid everywhere is repeated on every other member, in the
    // node and in the global bounds, and on no other orbit.
    change_node_bound(store, 1, '>', 3.0, BOUND_CHANGE_GLOBAL, &work);
    ASSERT_EQ(flush_node_bound_changes(store, &work), 0);
    for (int32_t j : {0, 1, 2}) {
        EXPECT_EQ(node_lb(j), 3.0) << j;
        EXPECT_EQ(global_lb(j), 3.0) << j;
    }
    EXPECT_EQ(node_lb(3), 0.0);
    EXPECT_EQ(node_lb(5), 0.0);
    change_node_bound(store, 4, '<', 2.5, BOUND_CHANGE_GLOBAL, &work);
    change_node_bound(store, 5, '<', 4.0, BOUND_CHANGE_GLOBAL, &work);
    ASSERT_EQ(flush_node_bound_changes(store, &work), 0);
    EXPECT_EQ(node_ub(3), 2.5);
    EXPECT_EQ(global_ub(3), 2.5);
    EXPECT_EQ(node_ub(5), 4.0);
    EXPECT_EQ(node_ub(2), 10.0);
    // The helper hears the global changes only, '<' as the complement.
    const std::vector<std::pair<int32_t, double>> expected{{1, 3.0}, {~4, 2.5}, {~5, 4.0}};
    EXPECT_EQ(exported, expected);
}

TEST_F(NodeBoundChanges, OrbitMembersGetTheChangeByTheirOwnBounds) {
    // Column 3 a millionth below 4, which starts at 1.
    ASSERT_NO_FATAL_FAILURE(make_orbits({0, 0, 0, 1 - 1e-6, 1, 0}));
    // Not a change for column 4, a change for its orbit mate 3.
    change_node_bound(store, 4, '>', 1 + 1e-7, BOUND_CHANGE_GLOBAL, &work);
    ASSERT_EQ(flush_node_bound_changes(store, &work), 0);
    EXPECT_EQ(node_lb(4), 1.0);
    EXPECT_EQ(node_lb(3), 1 + 1e-7);
    // A member the change would make infeasible does not receive it.
    change_node_bound(store, 2, '<', 4.0, BOUND_CHANGE_NODE, &work);
    ASSERT_EQ(flush_node_bound_changes(store, &work), 0);
    change_node_bound(store, 0, '>', 5.0, BOUND_CHANGE_GLOBAL, &work);
    ASSERT_EQ(flush_node_bound_changes(store, &work), 0);
    EXPECT_EQ(node_lb(0), 5.0);
    EXPECT_EQ(node_lb(1), 5.0);
    EXPECT_EQ(node_lb(2), 0.0);
    EXPECT_EQ(store->domain->state.infeasible, 0);
}

TEST_F(NodeBoundChanges, RecordedObjectiveBoundsAndWhatChildrenInherit) {
    ASSERT_NO_FATAL_FAILURE(make({{0, 0}, {10, 10}, {'I', 'I'}, {}}));
    int32_t improved = 0;
    record_branch_objective_bound(store, 10.0, 0, '<', 2.5, &improved);
    EXPECT_EQ(store->cond_bound[0], -1e100);
    record_branch_objective_bound(store, 10.0, 0, '<', 3.0, &improved);
    record_branch_objective_bound(store, 9.0, 0, '>', 6.0, &improved);  // weaker: kept out
    record_branch_objective_bound(store, 10.5, 1, '>', 5.0, &improved);
    record_branch_objective_bound(store, 10.6, 1, '>', 5.0, &improved);  // not a clear gain
    EXPECT_EQ(improved, 2);
    struct Case {
        int32_t e;
        char sense;
        double value;
        double inherited;
    };
    const Case cases[] = {
        {0, '>', 4.0, 10.0},     // the child lies beyond x <= 3
        {0, '>', 3.0, -1e100},   // no gap of more than 0.5
        {0, '<', 2.0, -1e100},   // the child is on the record's side
        {1, '<', 4.0, 10.6},     // beyond x >= 5
        {1, '<', 4.5, -1e100},
        {1, '>', 6.0, -1e100},
    };
    for (const Case &c : cases)
        EXPECT_EQ(branch_objective_bound(store, c.e, c.sense, c.value), c.inherited)
            << c.e << " " << c.sense << " " << c.value;
}

TEST_F(NodeBoundChanges, ConditionalBoundsApplyOnceTheyExceedTheIncumbent) {
    ASSERT_NO_FATAL_FAILURE(make({{0, 0}, {10, 10}, {'I', 'I'}, {}}));
    record_branch_objective_bound(store, 10.0, 0, '<', 3.0, nullptr);
    record_branch_objective_bound(store, 20.0, 1, '>', 4.0, nullptr);
    struct Case {
        double incumbent;
        double ub0, lb1;
    };
    const Case cases[] = {
        {1e100, 10, 0},         // no incumbent
        {20.0 - 1e-10, 10, 0},  // not beyond 1e-9
        {20.0 - 1e-8, 10, 4},
        {10.0 - 1e-10, 10, 4},
        {10.0 - 1e-8, 3, 4},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(apply_objective_bound_fixings(store, c.incumbent, &work), 0);
        EXPECT_EQ(node_ub(0), c.ub0) << c.incumbent;
        EXPECT_EQ(node_lb(1), c.lb1) << c.incumbent;
        // Every improving solution satisfies them: they hold everywhere.
        EXPECT_EQ(global_ub(0), c.ub0) << c.incumbent;
        EXPECT_EQ(global_lb(1), c.lb1) << c.incumbent;
    }
}

TEST_F(NodeBoundChanges, ObjectiveRatesBoundColumnsAgainstTheIncumbent) {
    // Column 0 continuous, 1 integer, 2 continuous, all in [0, 10].
    ASSERT_NO_FATAL_FAILURE(make({{0, 0, 0}, {10, 10, 10}, {'C', 'I', 'C'}, {}}));
    int32_t counted = 0;
    // Going below 10 costs 2 per unit from 5; below 10 costs 3 per unit
    // from 5 for the integer column; going above 0 costs 4 per unit from 1.
    record_column_objective_rate(store, 0, 10.0, '>', 5.0, 2.0 + 1e-6, &counted);
    record_column_objective_rate(store, 1, 10.0, '>', 5.0, 3.0 + 1e-6, &counted);
    record_column_objective_rate(store, 2, 0.0, '<', 1.0, 4.0 + 1e-6, &counted);
    // A weaker record replaces nothing.
    record_column_objective_rate(store, 2, 0.0, '<', 0.5, 4.0 + 1e-6, &counted);
    EXPECT_EQ(counted, 3);
    EXPECT_EQ(store->rate_bound[2], 1.0);
    EXPECT_EQ(apply_objective_bound_fixings(store, 9.0, &work), 0);
    // 10 - (9 - 5) / 2 = 8; 10 - 4 / 3 = 8.67, rounded up to 9;
    // 0 + (9 - 1) / 4 = 2.
    EXPECT_NEAR(node_lb(0), 8.0, 1e-12);
    EXPECT_EQ(node_lb(1), 9.0);
    EXPECT_NEAR(node_ub(2), 2.0, 1e-12);
    EXPECT_NEAR(global_lb(0), 8.0, 1e-12);
    EXPECT_NEAR(global_ub(2), 2.0, 1e-12);
}

TEST_F(NodeBoundChanges, ARateWithinItsMarginBoundsNothing) {
    ASSERT_NO_FATAL_FAILURE(make({{0}, {10}, {'C'}, {}}));
    record_column_objective_rate(store, 0, 10.0, '>', 5.0, 1e-6, nullptr);
    EXPECT_EQ(apply_objective_bound_fixings(store, 9.0, &work), 0);
    EXPECT_EQ(node_lb(0), 0.0);
    EXPECT_EQ(global_lb(0), 0.0);
}

TEST_F(NodeBoundChanges, ARateFromAnInfiniteBoundBoundsNothing) {
    // Column 0 in [0, inf), column 1 in (-inf, 0], both continuous.  A
    // rate read from the column's own bound (reference +-1e100) has no
    // finite point to start from when that bound is infinite: it must not
    // move the other bound to infinity.
    ASSERT_NO_FATAL_FAILURE(make({{0, -1e30}, {1e30, 0}, {'C', 'C'}, {}}));
    record_column_objective_rate(store, 0, 1e100, '>', 5.0, 2.0, nullptr);
    record_column_objective_rate(store, 1, -1e100, '<', 5.0, 2.0, nullptr);
    EXPECT_EQ(apply_objective_bound_fixings(store, 9.0, &work), 0);
    EXPECT_EQ(store->domain->state.infeasible, 0);
    EXPECT_EQ(node_lb(0), 0.0);
    EXPECT_EQ(global_lb(0), 0.0);
    EXPECT_EQ(node_ub(1), 0.0);
    EXPECT_EQ(global_ub(1), 0.0);
}

// A clique table holding the one clique of the given literals (j for
// x_j = 1, ~j for x_j = 0) over ncols columns.
void one_clique(Env *env, CliqueTable *table, int32_t ncols, const std::vector<int32_t> &literals) {
    const int32_t len = static_cast<int32_t>(literals.size());
    ASSERT_EQ(table->begin.reserve(env, 2), 0);
    ASSERT_EQ(table->head_pos.reserve(env, ncols), 0);
    ASSERT_EQ(table->head_neg.reserve(env, ncols), 0);
    ASSERT_EQ(table->entry_clique.reserve(env, len), 0);
    ASSERT_EQ(table->entry_next.reserve(env, len), 0);
    ASSERT_EQ(table->literal.reserve(env, len), 0);
    for (int32_t j = 0; j < ncols; j++) table->head_pos[j] = table->head_neg[j] = -1;
    table->begin[0] = 0;
    table->begin[1] = len;
    for (int32_t p = 0; p < len; p++) {
        const int32_t l = literals[p];
        table->literal[p] = l;
        table->entry_clique[p] = 0;
        int32_t &head = l >= 0 ? table->head_pos[l] : table->head_neg[~l];
        table->entry_next[p] = head;
        head = p;
    }
    table->count = 1;
    table->entries = len;
}

// Every conditional bound the objective yields holds on a small model:
// brute force over its integer box, every feasible point whose objective
// lies below a recorded bound satisfies the recorded change.
TEST_F(NodeBoundChanges, RootConditionalBoundsHoldOnEveryFeasiblePoint) {
    // y0, y1, y2 binaries, x3 integer in [0, 4]; x3 + 2 y0 >= 2 gives the
    // implication y0 = 0 => x3 >= 2; y1 + y2 <= 1 is a clique.
    ASSERT_NO_FATAL_FAILURE(make({{0, 0, 0, 0}, {1, 1, 1, 4}, {'B', 'B', 'B', 'I'}, {}}));
    const std::vector<double> obj{1, -2, -1, 2};
    const double obj_con = 1.0;
    ASSERT_EQ(implication_store_add(store, 0, 0, 3, '>', 2.0), 0);
    CliqueTable cliques;
    ASSERT_NO_FATAL_FAILURE(one_clique(menv(), &cliques, 4, {1, 2}));
    ASSERT_EQ(derive_root_conditional_bounds(store, obj.data(), obj_con, &cliques, 1e100, &work),
              0);
    // The box gives -2.  y0 = 0 costs 4 more through x3 >= 2; y1 = 0 loses
    // its gain of 2; y2 = 1 forces y1 = 0 through the clique, losing 2.
    EXPECT_EQ(store->cond_bound[0], 2.0);
    EXPECT_EQ(store->cond_bound[1], 0.0);
    EXPECT_EQ(store->cond_bound[2], 0.0);
    EXPECT_EQ(store->cond_sense[2], '<');
    int32_t checked = 0;
    for (int y0 = 0; y0 <= 1; y0++)
        for (int y1 = 0; y1 <= 1; y1++)
            for (int y2 = 0; y2 <= 1; y2++)
                for (int x3 = 0; x3 <= 4; x3++) {
                    if (x3 + 2 * y0 < 2 || y1 + y2 > 1) continue;
                    const double x[4] = {double(y0), double(y1), double(y2), double(x3)};
                    double z = obj_con;
                    for (int j = 0; j < 4; j++) z += obj[j] * x[j];
                    for (int32_t e = 0; e < 3; e++) {
                        if (!(z < store->cond_bound[e])) continue;
                        checked++;
                        if (store->cond_sense[e] == '>')
                            EXPECT_GE(x[e], store->cond_value[e]) << e << " z=" << z;
                        else
                            EXPECT_LE(x[e], store->cond_value[e]) << e << " z=" << z;
                    }
                }
    EXPECT_GT(checked, 0);
    // Without an incumbent nothing is fixed; the same data again records
    // nothing new.
    EXPECT_EQ(node_lb(0), 0.0);
    const std::vector<double> before(store->cond_bound.data(), store->cond_bound.data() + 4);
    ASSERT_EQ(derive_root_conditional_bounds(store, obj.data(), obj_con, &cliques, 1e100, &work),
              0);
    EXPECT_EQ(std::vector<double>(store->cond_bound.data(), store->cond_bound.data() + 4), before);
    // An incumbent of 1.5 rules y0 = 0 out in the whole tree.
    ASSERT_EQ(apply_objective_bound_fixings(store, 1.5, &work), 0);
    EXPECT_EQ(node_lb(0), 1.0);
    EXPECT_EQ(global_lb(0), 1.0);
}

TEST_F(NodeBoundChanges, RootConditionalBoundsNeedAFiniteBox) {
    ASSERT_NO_FATAL_FAILURE(make({{0, 0}, {1, 1e30}, {'B', 'C'}, {}}));
    const std::vector<double> obj{1, -1};
    ASSERT_EQ(derive_root_conditional_bounds(store, obj.data(), 0.0, nullptr, 1e100, &work), 0);
    EXPECT_EQ(store->cond_bound[0], -1e100);
    // A binary without cost or implications gets the box bound both ways.
    const std::vector<double> free_obj{0, 0};
    ASSERT_EQ(derive_root_conditional_bounds(store, free_obj.data(), 2.0, nullptr, 1e100, &work),
              0);
    EXPECT_EQ(store->cond_bound[0], 2.0);
}

}  // namespace
