// The kernels of node processing: local bound changes kept or dropped by
// how much they bind, bounds read back from a scaled and negated LP, the
// ranges of relaxation values and the fixing statistics.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "counted_env.h"
#include "kestrum_c.h"
#include "mip/branching/node_queue.h"
#include "mip/branching/mip_node.h"
#include "mip/propagation/global_bounds.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "mip/search/node_processing.h"
#include "runtime/work.h"
#include "node_tree_fixture.h"
#include "search_builder.h"

namespace {

using NodeProcessing = CountedEnvTest;

// A handle with the given general changes and no record.
void set_changes(Env *env, MipNode *node, const std::vector<NodeBoundChange> &changes) {
    ASSERT_EQ(node->changes.resize(env, static_cast<int64_t>(changes.size())), 0);
    for (size_t k = 0; k < changes.size(); k++) node->changes[static_cast<int64_t>(k)] = changes[k];
    node->change_count = static_cast<int32_t>(changes.size());
}

// One column with range [0, 10]: a change that does not bind at x is kept
// only while the part of the range it cuts off is at most the threshold's
// share; a binding change is always kept.
TEST(LocalChanges, KeptByTheShareOfTheRangeTheyCutOff) {
    const double lower[] = {0.0};
    const double upper[] = {10.0};
    struct Case {
        char sense;
        double value;
        double x;
        bool strict;
        bool kept;
    } cases[] = {
        {'<', 8.0, 3.0, false, false},  // cuts off 8 of 10, more than half
        {'<', 4.0, 3.0, false, true},   // cuts off 4
        {'<', 8.0, 8.0, false, true},   // binds at x
        {'>', 2.0, 7.0, false, false},  // cuts off 8 from above
        {'>', 6.0, 7.0, false, true},
        {'>', 2.0, 2.0, false, true},
        {'<', 8.0, 3.0, true, true},    // strict raises the share to 0.95
        {'<', 9.6, 3.0, true, false},
    };
    for (const Case &c : cases) {
        const double x[] = {c.x};
        EXPECT_EQ(local_change_worth_keeping(nullptr, lower, upper, x, 0, c.sense, c.value, 0.5,
                                             c.strict),
                  c.kept)
            << c.sense << c.value << " at " << c.x;
    }
    // A column of a product term keeps every change.
    const uint8_t product[] = {1};
    const double x[] = {3.0};
    EXPECT_TRUE(local_change_worth_keeping(product, lower, upper, x, 0, '<', 8.0, 0.5, false));
}

// The pruning compacts the kept changes in order, leaves the changes
// before `first` alone, marks the node and charges work only when one went.
TEST_F(NodeProcessing, PruneKeepsOrderAndMarksTheNode) {
    const double lower[] = {0.0, 0.0, 0.0};
    const double upper[] = {10.0, 10.0, 10.0};
    const double x[] = {3.0, 3.0, 3.0};
    LocalChangeContext context;
    context.lower = lower;
    context.upper = upper;
    context.x = x;
    context.threshold = 0.5;

    MipNode node;
    set_changes(env, &node, {{8.0, 0, '<'}, {4.0, 1, '<'}, {8.0, 2, '<'}, {4.0, 0, '<'}});
    WorkCounter work{};
    work_counter_init(&work, 0);
    int32_t dropped = -1;
    ASSERT_EQ(node_prune_changes_with(env, &node, 1, &context, &dropped, &work), 0);
    EXPECT_EQ(dropped, 1);
    ASSERT_EQ(node.change_count, 3);
    // The first change is before `first` and stays although it would go.
    EXPECT_EQ(node.changes[0].column, 0);
    EXPECT_EQ(node.changes[0].value, 8.0);
    EXPECT_EQ(node.changes[1].column, 1);
    EXPECT_EQ(node.changes[2].column, 0);
    EXPECT_EQ(node.changes[2].value, 4.0);
    EXPECT_NE(node.flags & NODE_FLAG_DROPPED_CHANGE, 0u);
    EXPECT_GT(work.work, 0.0);

    // Nothing left to drop: no mark, no work.
    MipNode clean;
    set_changes(env, &clean, {{4.0, 1, '<'}});
    WorkCounter none{};
    work_counter_init(&none, 0);
    ASSERT_EQ(node_prune_changes_with(env, &clean, 0, &context, &dropped, &none), 0);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(clean.change_count, 1);
    EXPECT_EQ(clean.flags & NODE_FLAG_DROPPED_CHANGE, 0u);
    EXPECT_EQ(none.work, 0.0);
}

// Bounds read back from the LP: unscaled by the column scale, clipped at
// 1e30, swapped and negated for a negated column, and only ever tighten.
TEST(NodeLpBoundsRead, UnscaleNegateAndTightenOnly) {
    const double lb[] = {1.0, -1e40, 2.0, -5.0};
    const double ub[] = {2.0, 1e40, 3.0, 5.0};
    const double scale[] = {2.0, 1.0, 1.0, 1.0};
    // Column 2 is stored negated; column 3's flags (2) do not negate it.
    const uint8_t flags[] = {0, 0, 1, 2};
    NodeLpBounds lp;
    lp.n = 4;
    lp.lb = lb;
    lp.ub = ub;
    lp.col_scale = scale;
    lp.flipped = 1;
    lp.flags = flags;
    double lower[] = {0.0, -1e100, -10.0, -1.0};
    double upper[] = {10.0, 1e100, 10.0, 1.0};
    node_bounds_tighten_from_lp(&lp, lower, upper, nullptr);
    EXPECT_EQ(lower[0], 2.0);
    EXPECT_EQ(upper[0], 4.0);
    EXPECT_EQ(lower[1], -1e30);
    EXPECT_EQ(upper[1], 1e30);
    EXPECT_EQ(lower[2], -3.0);
    EXPECT_EQ(upper[2], -2.0);
    // Looser LP bounds leave the node's alone.
    EXPECT_EQ(lower[3], -1.0);
    EXPECT_EQ(upper[3], 1.0);
}

// Rows that cannot bind on the bounds: a '<' row below its rhs at its
// largest activity, a '>' row above at its smallest, an '=' row never
// unless fixed; a row with an infinite bound in the way, or one that is
// not basic, is kept.
TEST(NodeRedundantRows, OnlyRowsThatCannotBindOnTheBounds) {
    // Columns x0, x1 in [0, 10], x2 in [0, inf).
    // rows: 0: x0 + x1 <= 25      redundant
    //       1: x0 - x1 >= -10     redundant (smallest activity -10)
    //       2: x0 + x1 = 20       kept
    //       3: x0 + 2 x1 <= 25    kept (largest 30)
    //       4: x1 + x2 <= 100     kept (x2 unbounded)
    //       5: x0 <= 12           redundant but nonbasic: kept
    const int64_t col_beg[] = {0, 5, 10};
    const int32_t col_len[] = {5, 5, 1};
    const int32_t row_ind[] = {0, 1, 2, 3, 5, 0, 1, 2, 3, 4, 4};
    const double coef[] = {1, 1, 1, 1, 1, 1, -1, 1, 2, 1, 1};
    const char sense[] = {'<', '>', '=', '<', '<', '<'};
    const double rhs[] = {25, -10, 20, 25, 100, 12};
    const double lower[] = {0, 0, 0};
    const double upper[] = {10, 10, 1e100};
    const int32_t basis[] = {0, 0, 0, 0, 0, -1};
    double scratch[4 * 6];
    int32_t rows[6];
    WorkCounter work{};
    work_counter_init(&work, 0);
    BoundedRowSystem system{.n = 3,
                            .m = 6,
                            .col_beg = col_beg,
                            .col_len = col_len,
                            .row_ind = row_ind,
                            .coef = coef,
                            .sense = sense,
                            .rhs = rhs,
                            .lower = lower,
                            .upper = upper,
                            .row_basis = basis};
    const int32_t count = node_redundant_rows(&system, 1e-7, scratch, rows, &work);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(rows[0], 0);
    EXPECT_EQ(rows[1], 1);
    EXPECT_GT(work.work, 0.0);
    // An equality row on fixed columns cannot bind either.
    const double fixed_lower[] = {10, 10, 0};
    const double fixed_upper[] = {10, 10, 0};
    system.lower = fixed_lower;
    system.upper = fixed_upper;
    system.row_basis = nullptr;
    const int32_t count2 = node_redundant_rows(&system, 1e-7, scratch, rows, &work);
    EXPECT_EQ(count2, 5);  // all but row 3 (30 > 25)
}

TEST(NodeValueRanges, MinimaAndMaximaOfColumnsAndRowSlacks) {
    double col_min[] = {1e30, 0.5};
    double col_max[] = {-1e30, 0.5};
    double row_min[] = {1e30};
    const double x[] = {2.0, 0.25};
    const double slack[] = {3.0};
    lp_value_ranges_update(2, 1, x, slack, col_min, col_max, row_min);
    EXPECT_EQ(col_min[0], 2.0);
    EXPECT_EQ(col_max[0], 2.0);
    EXPECT_EQ(col_min[1], 0.25);
    EXPECT_EQ(col_max[1], 0.5);
    EXPECT_EQ(row_min[0], 3.0);
    const double x2[] = {-1.0, 0.75};
    const double slack2[] = {4.0};
    lp_value_ranges_update(2, 1, x2, slack2, col_min, col_max, row_min);
    EXPECT_EQ(col_min[0], -1.0);
    EXPECT_EQ(col_max[0], 2.0);
    EXPECT_EQ(col_max[1], 0.75);
    EXPECT_EQ(row_min[0], 3.0);
}

// The fixing statistics count a node as dominated by fixings to one only
// when those outnumber both other kinds by half.
TEST_F(NodeProcessing, FixingStatisticsCountDominantFixingsToOne) {
    SearchBuilder search(env);
    MipWorker worker;
    worker.thread.search = search.get();
    WorkCounter work{};
    work_counter_init(&work, 0);
    worker.work.work = &work;
    const double *stats = search.get()->stats;
    const double examined0 = stats[26];
    const double dominant0 = stats[27];

    // Three binaries at 1, one at 0, one general column fixed, one free.
    const char types[] = {'B', 'B', 'B', 'B', 'I', 'C'};
    const double lower[] = {1, 1, 1, 0, 4, 0};
    const double upper[] = {1, 1, 1, 0, 4, 5};
    mip_node_fixing_statistics(6, types, lower, upper, &worker);
    EXPECT_EQ(stats[26], examined0 + 1);
    EXPECT_EQ(stats[27], dominant0 + 1);
    EXPECT_GT(work.work, 0.0);

    // Two at 1 against one at 0: 2 > 1.5 + 1 fails.
    const double lower2[] = {1, 1, 0, 0, 0, 0};
    const double upper2[] = {1, 1, 0, 1, 9, 5};
    mip_node_fixing_statistics(6, types, lower2, upper2, &worker);
    EXPECT_EQ(stats[26], examined0 + 2);
    EXPECT_EQ(stats[27], dominant0 + 1);
}

// Nodes of a small tree: four columns in [0, 10].
class NodeProcessingTree : public NodeTreeTest {
  protected:
    void change(MipNode *node, int32_t column, char sense, double value) {
        WorkCounter work{};
        work_counter_init(&work, 0);
        ASSERT_EQ(mip_node_record_bound_changes(node, nullptr, 1, &column, &value, &sense, &work),
                  0);
    }
};

// A child starts from its parent's tracked bounds when the parent has
// them, else from the model's bounds along the path from the root; both
// give the same bounds.
TEST_F(NodeProcessingTree, BoundsFromTheParentOrAlongThePath) {
    WorkCounter work{};
    work_counter_init(&work, 0);
    MipNode *root = create(nullptr);
    ASSERT_NE(root, nullptr);
    MipNode *a = create(root);
    change(a, 0, '<', 3.0);
    MipNode *b = create(a);
    change(b, 1, '>', 2.0);

    // Along the path: the root's and a's changes are applied in order.
    ASSERT_EQ(mip_node_compute_bounds(b, nullptr, &work), 0);
    ASSERT_NE(b->record->lower, nullptr);
    EXPECT_EQ(b->record->upper[0], 3.0);
    EXPECT_EQ(b->record->lower[1], 2.0);
    EXPECT_EQ(b->record->lower[0], 0.0);
    EXPECT_EQ(b->record->upper[3], 10.0);
    const double along_work = work.work;
    EXPECT_GT(along_work, 0.0);

    // From the parent's arrays.
    ASSERT_EQ(mip_node_compute_bounds(a, nullptr, &work), 0);
    EXPECT_EQ(a->record->upper[0], 3.0);
    EXPECT_EQ(a->record->lower[1], 0.0);
    MipNode *c = create(a);
    change(c, 2, '<', 4.0);
    ASSERT_EQ(mip_node_compute_bounds(c, nullptr, &work), 0);
    EXPECT_EQ(c->record->upper[0], 3.0);
    EXPECT_EQ(c->record->upper[2], 4.0);
    EXPECT_EQ(c->record->lower[2], 0.0);
}

// Without propagation, a tracked lower bound above the domain's upper
// bound by twice the feasibility tolerance makes the node infeasible
// before any relaxation is solved.
TEST_F(NodeProcessingTree, QuickTestFindsCrossedBoundsWithoutASolve) {
    env->pv.KEST_PAR_NODEPRE = 0;
    WorkCounter work{};
    work_counter_init(&work, 0);
    MipWorker worker;
    worker.thread.search = search;
    worker.work.work = &work;
    MipNode *root = create(nullptr);
    MipNode *node = create(root);
    const double tol = env->pv.FeasibilityTol;
    change(node, 0, '>', 10.0 + 2.0 * tol);
    ASSERT_EQ(mip_node_set_lifecycle(env, node, nullptr, NODE_LEVEL_READY), 0);
    ASSERT_EQ(mip_process_node(node, &worker, nullptr), 0);
    EXPECT_EQ(node->record->state, NODE_INFEASIBLE);
    EXPECT_EQ(worker.phase.node_count, 1.0);
    EXPECT_EQ(mip_node_worker(node), 0);
}

// Processing a node fixes the binaries whose implications the search's
// bounds rule out: y0 = 0 would force x1 >= 4, found after x1 became at
// most 3 in the whole tree (so no propagation saw the two meet): y0 = 1
// everywhere.
// The node itself is infeasible by its own bounds, which does not keep the
// search's bounds from being looked at.
TEST_F(NodeProcessingTree, BinariesTheSearchBoundsRuleOutAreFixed) {
    env->pv.KEST_PAR_NODEPRE = 0;
    ASSERT_EQ(KSMsetdblattrelement(model, "UB", 0, 1.0), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    const std::string types = std::string("BCCC") + std::string(kRows, 'C');
    ASSERT_EQ(search->copies.var_types.reserve(env, static_cast<int64_t>(types.size())), 0);
    for (size_t p = 0; p < types.size(); p++) search->copies.var_types[p] = types[p];
    WorkCounter work{};
    work_counter_init(&work, 0);
    ASSERT_EQ(implication_table_create(search, &work), 0);
    ImplicationStore *store = search->parts.implications->store;
    ASSERT_EQ(change_node_bound(search, 1, '<', 3.0, &work), 0);
    ASSERT_EQ(flush_node_bound_changes(search, &work), 0);
    ASSERT_EQ(implication_store_add(store, 0, 0, 1, '>', 4.0), 0);
    ASSERT_EQ(store->count, 1);
    ASSERT_EQ(domain_lower_bounds(search->parts.implications->domain)[0], 0.0);
    MipWorker worker;
    worker.thread.search = search;
    worker.work.work = &work;
    MipNode *root = create(nullptr);
    MipNode *node = create(root);
    change(node, 2, '>', 10.0 + 2.0 * env->pv.FeasibilityTol);
    ASSERT_EQ(mip_node_set_lifecycle(env, node, nullptr, NODE_LEVEL_READY), 0);
    ASSERT_EQ(mip_process_node(node, &worker, nullptr), 0);
    EXPECT_EQ(node->record->state, NODE_INFEASIBLE);
    EXPECT_EQ(store->global_lower[0], 1.0);
    EXPECT_EQ(domain_lower_bounds(search->parts.implications->domain)[0], 1.0);
    EXPECT_EQ(domain_is_infeasible(search->parts.implications->domain), 0);
}

// Retiring counts the node and moves the mean of children; a node with a
// live child stays at the branched level for it, any other goes.
TEST_F(NodeProcessingTree, RetirementCountsAndKeepsOnlyParentsOfLiveChildren) {
    make_queue();
    WorkCounter work{};
    work_counter_init(&work, 0);
    MipWorker worker;
    worker.thread.search = search;
    worker.work.work = &work;
    MipNode *root = create(nullptr);
    MipNode *kid = create(root);
    root->record->state = NODE_FRACTIONAL;
    root->record->lower_bound = -4.0;
    MipNode *handle = root;
    ASSERT_EQ(mip_node_retire(search, &worker, &handle, 0), 0);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(root->record != nullptr ? root->record->lifecycle : -1, NODE_LEVEL_BRANCHED);
    EXPECT_EQ(search->nodes.explored_nodes, 1.0);
    EXPECT_EQ(search->nodes.tree_nodes, 1.0);
    // One live child: the mean moves to 0 at the first step.
    EXPECT_EQ(search->nodes.children_mean, 0.0);
    EXPECT_EQ(queue->inner_node_count, 1u);

    kid->record->state = NODE_INFEASIBLE;
    will_discard(kid);
    handle = kid;
    ASSERT_EQ(mip_node_retire(search, &worker, &handle, 0), 0);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(search->nodes.explored_nodes, 2.0);
    // No children: the mean moves halfway toward -1.
    EXPECT_EQ(search->nodes.children_mean, -0.5);
}

void append_log(const char *text, void *data) { *static_cast<std::string *>(data) += text; }

// The first retired node always gets its line, after the table header;
// the state word stands in the objective column of a node without one.
TEST_F(NodeProcessingTree, FirstRetiredNodePrintsTheHeaderAndItsLine) {
    make_queue();
    std::string log;
    env->pv.OutputFlag = 1;
    env->pv.LogToConsole = 0;
    env->callbacks.log_callback = &append_log;
    env->callbacks.log_callback_data = &log;
    WorkCounter work{};
    work_counter_init(&work, 0);
    MipWorker worker;
    worker.thread.search = search;
    worker.work.work = &work;
    MipNode *root = create(nullptr);
    root->record->state = NODE_INFEASIBLE;
    will_discard(root);
    MipNode *handle = root;
    ASSERT_EQ(mip_node_retire(search, &worker, &handle, 1), 0);
    EXPECT_NE(log.find("    Nodes    |    Current Node    |     Objective Bounds      |     Work\n"),
              std::string::npos);
    EXPECT_NE(log.find("\n     0     0 infeasible    0"), std::string::npos) << log;
}

}  // namespace
