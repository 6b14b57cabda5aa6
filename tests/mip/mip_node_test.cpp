// Search nodes: creation and numbering, the lifecycle walk up the tree,
// settling a search at its root node, putting back unfinished nodes, and
// recording bound changes on a node.
#include <gtest/gtest.h>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_queue.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "mip/solutions/solution_pool.h"
#include "runtime/work.h"
#include "node_tree_fixture.h"

namespace {

// The node tests share this fixture, which adds one parameter to the environment, search and tree
// helpers that NodeTreeTest sets up.
class MipNodeTest : public NodeTreeTest {
  protected:
    // The base setup has to come first because the parameter is set on the env it makes. A fatal
    // assertion inside a called function ends just that function, so the wrapper is what stops
    // this setup when the base fails.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(NodeTreeTest::SetUp());
        // The changes are measured from the model's bounds: the search domain
        // keeps them instead of propagating its rows at creation.
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_ROOTBOUNDPROP", 0), 0);
    }
};

// A node without a parent starts from fixed defaults, with a lower bound of -1e100 and an estimate
// of 1e100. A child takes its starting values from the parent's record at the moment of creation.
TEST_F(MipNodeTest, RootAndChildrenStartFromTheirParent) {
    MipNode *root = create(nullptr);
    ASSERT_NE(root, nullptr);
    const MipNodeRecord *r = root->record;
    EXPECT_EQ(r->depth, 0);
    EXPECT_EQ(r->lower_bound, -1e100);
    EXPECT_EQ(r->estimate, 1e100);
    EXPECT_EQ(r->parent_objective, -1e100);
    EXPECT_EQ(r->orbital_mode, 1);
    EXPECT_EQ(r->lifecycle, NODE_LEVEL_CREATED);
    EXPECT_EQ(r->branch_column, -1);
    EXPECT_EQ(r->branch_sense, 'N');
    EXPECT_EQ(mip_node_worker(root), 0xffff);

    // The values differ from one another so that a mix-up shows. The child's parent_objective has
    // to come from lp_objective, 3.25, and not from the lower bound, 3.5.
    root->record->lower_bound = 3.5;
    root->record->estimate = 9.0;
    root->record->lp_objective = 3.25;
    root->record->inherited_tag = 7;
    root->flags |= NODE_FLAG_DROPPED_CHANGE;
    MipNode *child = create(root);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->parent, root);
    EXPECT_EQ(child->record->depth, 1);
    EXPECT_EQ(child->record->lower_bound, 3.5);
    EXPECT_EQ(child->record->estimate, 9.0);
    EXPECT_EQ(child->record->parent_objective, 3.25);
    EXPECT_EQ(child->record->inherited_tag, 7);
    EXPECT_NE(child->flags & NODE_FLAG_DROPPED_CHANGE, 0u);
    EXPECT_EQ(mip_node_worker(child), 0xffff);
    // Two counters rise with a new child. They part later: pending_children falls once the child
    // leaves creation, while the live count keeps it until it is discarded.
    EXPECT_EQ(mip_node_live_children(root), 1);
    EXPECT_EQ(root->record->pending_children, 1);
    EXPECT_GT(child->number, root->number);
    // The counter is a double holding the next number to hand out, so it stands one past the
    // newest node.
    EXPECT_EQ(search->nodes.node_counter, child->number + 1.0);
}

// Creation is repeated with the failure point moved one allocation further each round, until a
// round succeeds. This reaches the error paths without the test knowing how many allocations there
// are.
TEST_F(MipNodeTest, CreationFailuresLeaveNothingBehind) {
    MipNode *root = create(nullptr);
    ASSERT_NE(root, nullptr);
    // The parent gets basis and dual norm storage so that creation is tried below a node that has
    // them.
    root->record->basis_rows = kRows;
    ASSERT_EQ(root->record->basis.reserve(env, kCols + kRows), 0);
    ASSERT_EQ(root->record->dual_norms.reserve(env, kRows), 0);
    // Taken after the two reserves, which add blocks of their own; an earlier count would not
    // match after a failed creation.
    const int before = live_blocks();
    for (int fail = 0;; fail++) {
        blocks.fail_after = fail;
        MipNode *child = nullptr;
        const int rc = mip_node_create(root, search, &child);
        // -1 turns the forced failure off again, so that it cannot reach allocations outside the
        // call under test.
        blocks.fail_after = -1;
        if (rc == 0) {
            // This child comes straight from mip_node_create and not through create(), so the test
            // adds it to the list of nodes itself.
            made.push_back(child);
            break;
        }
        EXPECT_EQ(rc, KSM_ERROR_OUT_OF_MEMORY);
        EXPECT_EQ(child, nullptr);
        // A failed creation has to undo its effect on the parent too. A count left at 1 would keep
        // the parent waiting for a child that does not exist.
        EXPECT_EQ(live_blocks(), before) << "after failing allocation " << fail;
        EXPECT_EQ(mip_node_live_children(root), 0);
        EXPECT_EQ(root->record->pending_children, 0);
    }
}

// Asking for NODE_LEVEL_READY builds the relaxation results and the deferred buffer, and moving on
// to NODE_LEVEL_REQUEUED drops both. The stored lifecycle follows the second call but not the
// first.
TEST_F(MipNodeTest, ReadyingMakesRelaxationResultsAndBufferAndLevelFiveDropsThem) {
    MipNode *root = create(nullptr);
    MipNode *child = create(root);
    ASSERT_EQ(mip_node_set_lifecycle(env, child, nullptr, NODE_LEVEL_READY), 0);
    ASSERT_NE(child->record->lp_data, nullptr);
    ASSERT_NE(child->record->deferred, nullptr);
    const NodeLpData *lp = child->record->lp_data;
    EXPECT_EQ(lp->status, 1);
    // The length and the two counts start at -1, which keeps them apart from a result of zero.
    EXPECT_EQ(lp->proof_length, -1);
    EXPECT_EQ(lp->fractional_count, -1);
    EXPECT_EQ(lp->violated_sos_count, -1);
    EXPECT_EQ(child->record->lifecycle, NODE_LEVEL_CREATED);  // a request is not stored
    // From here on lp points to released data, so the checks below go through the record instead.
    ASSERT_EQ(mip_node_set_lifecycle(env, child, nullptr, NODE_LEVEL_REQUEUED), 0);
    EXPECT_EQ(child->record->lp_data, nullptr);
    EXPECT_EQ(child->record->deferred, nullptr);
    EXPECT_EQ(child->record->lifecycle, NODE_LEVEL_REQUEUED);
}

// The tree is a chain of root, a and b, with c and d as the two children of b. Discarding a node
// lowers its parent's live count, and a parent that reaches zero is discarded in turn.
TEST_F(MipNodeTest, DiscardingTheLastChildDiscardsAncestorsUpTheTree) {
    make_queue();
    MipNode *root = create(nullptr);
    search->root.root_node = root;
    MipNode *a = create(root);
    MipNode *b = create(a);
    MipNode *c = create(b);
    MipNode *d = create(b);
    // root, a and b are branched and retained, as retirement keeps them.
    for (MipNode *inner : {root, a, b}) {
        // The walk up takes discarded inner nodes off the queue's totals, so the test has to add
        // them first. Without this the count and memory could not come back to exactly zero.
        ASSERT_EQ(mip_node_set_lifecycle(env, inner, queue, NODE_LEVEL_BRANCHED), 0);
        queue->inner_memory += static_cast<double>(mip_node_memory_size(inner));
        queue->inner_node_count++;
    }
    ASSERT_EQ(queue->inner_node_count, 3u);

    // b still has d after this, so the walk stops at b and the totals stay as they were.
    discard(c, queue);
    EXPECT_EQ(mip_node_live_children(b), 1);
    EXPECT_EQ(queue->inner_node_count, 3u);
    // d has not left creation, so b also keeps its record and not just its handle.
    ASSERT_NE(b->record, nullptr);

    // The last child takes b, a and the root with it.
    discard(d, queue);
    EXPECT_EQ(queue->inner_node_count, 0u);
    EXPECT_EQ(queue->inner_memory, 0.0);
    // The search's own pointer is cleared along with the root, as it would otherwise point to a
    // discarded node.
    EXPECT_EQ(search->root.root_node, nullptr);
}

// The record of a goes when pending_children falls from 2 through 1 to 0, although both children
// are still alive. What remains is the handle, which links the children to the root.
TEST_F(MipNodeTest, ParentRecordGoesWhenItsLastPendingChildLeavesCreation) {
    MipNode *root = create(nullptr);
    MipNode *a = create(root);
    MipNode *b = create(a);
    MipNode *c = create(a);
    // a is branched while both children are still in creation, so its pending count starts at 2.
    ASSERT_EQ(mip_node_set_lifecycle(env, a, nullptr, NODE_LEVEL_BRANCHED), 0);
    ASSERT_EQ(a->record->pending_children, 2);
    ASSERT_EQ(mip_node_set_lifecycle(env, b, nullptr, NODE_LEVEL_REQUEUED), 0);
    ASSERT_NE(a->record, nullptr);
    EXPECT_EQ(a->record->pending_children, 1);
    ASSERT_EQ(mip_node_set_lifecycle(env, c, nullptr, NODE_LEVEL_REQUEUED), 0);
    EXPECT_EQ(a->record, nullptr);  // reduced to its handle
    EXPECT_EQ(mip_node_live_children(a), 2);
    // The children keep their path through the handle.
    EXPECT_EQ(mip_node_ancestor(c, 1), a);
    EXPECT_EQ(mip_node_ancestor(c, 0), root);
    EXPECT_EQ(mip_node_ancestor(c, 2), c);
    EXPECT_EQ(mip_node_ancestor(c, 3), nullptr);
    EXPECT_EQ(mip_node_ancestor(c, -1), nullptr);
}

// Setting a closing state on the search's root ends the whole search. With an empty pool the
// result is infeasible and the queue's bound stays; with a solution of value 7 the result is
// optimal and the bound becomes 7. A fractional root settles nothing.
TEST_F(MipNodeTest, CutoffAtTheRootSettlesTheSearch) {
    make_queue();
    // The first two fields are the input, and the last two are the search status and queue bound
    // expected afterwards.
    struct Case {
        int32_t state;
        double pool_best;  // 1e100: empty pool
        int32_t status;
        double bound;
    };
    const Case cases[] = {
        {NODE_CUTOFF, 1e100, KSM_INFEASIBLE, -1e100},
        {NODE_INFEASIBLE, 1e100, KSM_INFEASIBLE, -1e100},
        {NODE_CUTOFF, 7.0, KSM_OPTIMAL, 7.0},
        {NODE_FRACTIONAL, 7.0, 1, -1e100},
    };
    SolutionPoolSettings settings{};
    settings.capacity = 3;
    settings.is_root = 1;
    SolutionPool *pool = nullptr;
    ASSERT_EQ(solution_pool_create(env, &settings, search, nullptr, nullptr, &pool), 0);
    // The pool is attached to the search, since mip_node_set_state gets just the node and the new
    // state.
    search->parts.solution_pool = pool;
    for (const Case &c : cases) {
        MipNode *root = create(nullptr);
        search->root.root_node = root;
        // Status and bound are reset for each case; the third leaves an optimal status and a bound
        // of 7 that would spoil the fourth.
        search->header.status = 1;
        queue->best_bound = -1e100;
        // The pool is filled by hand, without a real solution behind the entry. Count and
        // objective have to agree: one entry for 7.0, none for 1e100.
        pool->count = c.pool_best < 1e100 ? 1 : 0;
        pool->entries[0].obj = c.pool_best;
        mip_node_set_state(root, c.state);
        EXPECT_EQ(root->record->state, c.state);
        EXPECT_EQ(search->header.status, c.status) << "state " << c.state;
        EXPECT_EQ(queue->best_bound, c.bound) << "state " << c.state;
        // The search lets go of the root before release_all, so that it does not keep a pointer to
        // a released node.
        search->root.root_node = nullptr;
        release_all();
    }
    // A node that is not the search's root changes only its state.
    MipNode *root = create(nullptr);
    MipNode *child = create(root);
    search->root.root_node = root;
    search->header.status = 1;
    mip_node_set_state(child, NODE_CUTOFF);
    EXPECT_EQ(search->header.status, 1);
    // The last case left a count of 1 with no solution behind it, so the pool is emptied and
    // detached from the search before it is freed.
    pool->count = 0;
    pool->entries[0].obj = 1e100;
    search->parts.solution_pool = nullptr;
    solution_pool_free(env, &pool);
}

// mip_node_finish sends a node on according to its state: a node that hit a limit goes to the
// queue, a held one to the worker's open list, an interrupted one in a parallel phase to the
// worker's heap. A fractional node stays with the caller. The handle is set to null when the node
// has been passed on.
TEST_F(MipNodeTest, UnfinishedNodesComeBackWithFreshNumbers) {
    make_queue();
    MipWorker worker;
    ASSERT_EQ(mip_worker_create(search, 0, &worker, nullptr), 0);
    MipNode *root = create(nullptr);
    MipNode *child = create(root);
    child->stamp = 12.0;
    // Worker 3 is written into the worker bits, leaving the other flags alone, so that the return
    // to 0xffff can be seen.
    child->flags = (child->flags & ~NODE_FLAG_WORKER_MASK) | 3u;
    ASSERT_EQ(mip_node_set_lifecycle(env, child, queue, NODE_LEVEL_READY), 0);
    child->record->state = NODE_LIMIT_HIT;
    child->record->lower_bound = 2.0;
    // A node created after child holds the highest number so far. Exceeding it shows that the
    // requeued child got a new number and did not keep its old one.
    MipNode *later = create(root);
    const double highest = later->number;
    // The call clears the pointer it is given, so a copy is passed and child stays usable for the
    // checks.
    MipNode *handle = child;
    ASSERT_EQ(mip_node_finish(&handle, search, &worker), 0);
    EXPECT_EQ(handle, nullptr);
    EXPECT_GT(child->number, highest);
    EXPECT_EQ(child->stamp, 0.0);
    EXPECT_EQ(mip_node_worker(child), 0xffff);
    EXPECT_EQ(child->record->state, NODE_PENDING);
    EXPECT_EQ(child->record->lifecycle, NODE_LEVEL_REQUEUED);
    EXPECT_EQ(child->record->lp_data, nullptr);
    EXPECT_EQ(worker.phase.preempted, 1.0);
    ASSERT_EQ(queue->main_heap.count, 1);
    EXPECT_EQ(queue->main_heap.nodes[0], child);
    queue->main_heap.count = 0;  // the test releases it

    // A held node goes to the worker's open list; other states stay.
    MipNode *held = create(root);
    held->record->state = NODE_HELD;
    handle = held;
    ASSERT_EQ(mip_node_finish(&handle, search, &worker), 0);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(held->record->state, NODE_HELD);
    ASSERT_EQ(worker.nodes.open_nodes.count, 1);
    EXPECT_EQ(worker.nodes.open_nodes.nodes[0], held);
    // The entry is removed by resetting the count, because the node still belongs to the test when
    // the worker is freed.
    worker.nodes.open_nodes.count = 0;

    // In a parallel phase an interrupted node goes to the worker's heap.
    search->header.in_parallel_phase = 1;
    MipNode *cut_short = create(root);
    cut_short->record->state = NODE_INTERRUPTED;
    cut_short->record->lower_bound = 1.5;
    handle = cut_short;
    ASSERT_EQ(mip_node_finish(&handle, search, &worker), 0);
    search->header.in_parallel_phase = 0;
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(cut_short->record->state, NODE_PENDING);
    ASSERT_EQ(worker.nodes.node_heap.count, 1);
    EXPECT_EQ(worker.nodes.node_heap.nodes[0], cut_short);
    // Adding the node also brings the worker's best bound to the node's lower bound, 1.5.
    EXPECT_EQ(worker.nodes.best_bound, 1.5);
    EXPECT_EQ(queue->main_heap.count, 0);
    worker.nodes.node_heap.count = 0;

    later->record->state = NODE_FRACTIONAL;
    handle = later;
    ASSERT_EQ(mip_node_finish(&handle, search, &worker), 0);
    EXPECT_EQ(handle, later);
    mip_worker_free(&worker);
}

// An upper bound of 0 and a lower bound of 1 are kept as bare column numbers, and other changes in
// full. Values within a small tolerance count: 1e-11 with '<' goes to the zero list and
// 0.99999999999 with '>' to the one list. '=' 1.0 stays general despite its value, as do 4.0 and
// 0.5.
TEST_F(MipNodeTest, RecordingSortsChangesIntoZeroOneAndGeneralLists) {
    MipNode *root = create(nullptr);
    MipNode *node = create(root);
    const int32_t cols[] = {0, 1, 2, 3, 0};
    const double values[] = {1e-11, 0.99999999999, 1.0, 4.0, 0.5};
    const char senses[] = {'<', '>', '=', '<', '>'};
    ASSERT_EQ(mip_node_record_bound_changes(node, nullptr, 5, cols, values, senses, nullptr), 0);
    ASSERT_EQ(node->zero_count, 1);
    ASSERT_EQ(node->one_count, 1);
    ASSERT_EQ(node->change_count, 3);
    EXPECT_EQ(mip_node_zero_columns(node)[0], 0);
    EXPECT_EQ(mip_node_one_columns(node)[0], 1);
    EXPECT_EQ(node->changes[0].column, 2);
    EXPECT_EQ(node->changes[0].sense, '=');
    EXPECT_EQ(node->changes[0].value, 1.0);
    EXPECT_EQ(node->changes[1].value, 4.0);
    EXPECT_EQ(node->changes[2].sense, '>');

    // A second batch appends to each list.
    const int32_t more_cols[] = {3, 2};
    const double more_values[] = {0.0, 1.0};
    const char more_senses[] = {'<', '>'};
    // Column 3 joins the zero list and column 2 the one list. The one list has to begin with
    // column 1 still, so growing one list may not disturb the other.
    ASSERT_EQ(mip_node_record_bound_changes(node, nullptr, 2, more_cols, more_values, more_senses,
                                            nullptr),
              0);
    ASSERT_EQ(node->zero_count, 2);
    ASSERT_EQ(node->one_count, 2);
    EXPECT_EQ(mip_node_zero_columns(node)[1], 3);
    EXPECT_EQ(mip_node_one_columns(node)[0], 1);
    EXPECT_EQ(mip_node_one_columns(node)[1], 2);

    double lower[kCols] = {0.0, 0.0, 0.0, 0.0};
    double upper[kCols] = {10.0, 10.0, 10.0, 10.0};
    // Column 3 carries a general '<' 4.0 and an entry in the zero list; the result is 0, so the
    // looser change does not win. Column 2 gets both bounds from its '=' change.
    mip_node_apply_branch_bounds(node, lower, upper, nullptr);
    EXPECT_EQ(upper[0], 0.0);
    EXPECT_EQ(lower[0], 0.5);  // the general '>' applies too; crossing bounds are the caller's
    EXPECT_EQ(lower[1], 1.0);
    EXPECT_EQ(lower[2], 1.0);
    EXPECT_EQ(upper[2], 1.0);
    EXPECT_EQ(upper[3], 0.0);

    // A negative count is refused with the out-of-memory code, and the lists stay untouched.
    EXPECT_EQ(mip_node_record_bound_changes(node, nullptr, -1, cols, values, senses, nullptr),
              KSM_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(node->change_count, 3);
}

// The first call puts one change in each list. The same batch is then repeated under forced
// failures, and a failed call may not leave a part of it behind.
TEST_F(MipNodeTest, RecordingFailuresKeepTheOldLists) {
    MipNode *root = create(nullptr);
    MipNode *node = create(root);
    const int32_t cols[] = {0, 1, 2};
    const double values[] = {0.0, 1.0, 3.0};
    const char senses[] = {'<', '>', '<'};
    ASSERT_EQ(mip_node_record_bound_changes(node, nullptr, 3, cols, values, senses, nullptr), 0);
    for (int fail = 0;; fail++) {
        blocks.fail_after = fail;
        const int rc = mip_node_record_bound_changes(node, nullptr, 3, cols, values, senses,
                                                     nullptr);
        blocks.fail_after = -1;
        if (rc == 0) break;
        EXPECT_EQ(rc, KSM_ERROR_OUT_OF_MEMORY);
        EXPECT_EQ(node->change_count, 1);
        EXPECT_EQ(node->zero_count, 1);
        EXPECT_EQ(node->one_count, 1);
        EXPECT_EQ(node->changes[0].value, 3.0);
        EXPECT_EQ(mip_node_one_columns(node)[0], 1);
    }
    // The successful round adds the general change once more, giving 2. Any remains of failed
    // rounds would make it higher.
    EXPECT_EQ(node->change_count, 2);
}

// With the filter on, a huge value is checked against the node's tracked bound. 1e9 is dropped for
// column 1, whose upper bound is 1e100, but taken for column 2, where it replaces 5e9.
TEST_F(MipNodeTest, FilteredChangesDropHugeValuesThatMayNotReplaceTheirBound) {
    MipNode *root = create(nullptr);
    MipNode *node = create(root);
    // The node needs tracked bounds before two of them are set by hand for the filter to compare
    // with.
    ASSERT_EQ(mip_node_take_bounds(node, nullptr, nullptr), 0);
    node->record->upper[1] = 1e100;
    node->record->upper[2] = 5e9;
    const int32_t cols[] = {0, 1, 2, 3};
    const double values[] = {2.0, 1e9, 1e9, 6.0};
    const char senses[] = {'<', '<', '<', '<'};
    BoundChangeList *list = nullptr;
    // The list starts as null and is made by this first call. The 0 near the end asks for
    // filtering; the later call passes 1 to take everything.
    ASSERT_EQ(bound_change_list_add(node, &list, 4, cols, values, senses, 0, nullptr), 0);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 3);
    EXPECT_EQ(list->columns[0], 0);
    EXPECT_EQ(list->columns[1], 2);
    EXPECT_EQ(list->columns[2], 3);
    EXPECT_GE(list->capacity, 128);
    // Adding to the list moves the tracked bounds at once, before the changes are recorded on the
    // node.
    EXPECT_EQ(node->record->upper[0], 2.0);
    EXPECT_EQ(node->record->upper[1], 1e100);
    EXPECT_EQ(node->record->upper[2], 1e9);

    // Unfiltered, everything is taken.
    ASSERT_EQ(bound_change_list_add(node, &list, 4, cols, values, senses, 1, nullptr), 0);
    // The 3 changes kept before and all 4 of this batch make 7; the repeated columns are not
    // merged.
    EXPECT_EQ(list->count, 7);
    EXPECT_EQ(node->record->upper[1], 1e9);

    // Applying records the 7 changes on the node and empties the list, which stays allocated until
    // it is freed. None of the values is 0 or 1, so they all land in the general list.
    ASSERT_EQ(bound_change_list_apply(node, nullptr, list, nullptr), 0);
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(node->change_count, 7);
    EXPECT_EQ(bound_change_list_apply(node, nullptr, nullptr, nullptr), 0);
    bound_change_list_free(env, &list);
    EXPECT_EQ(list, nullptr);
    // The first free set the pointer to null, so this one has nothing to release.
    bound_change_list_free(env, &list);

    // Recording at once takes the same runs.
    MipNode *other = create(root);
    // Of the four changes just 2.0 and 6.0 remain, since both 1e9 values fall to the filter.
    ASSERT_EQ(mip_node_apply_bound_changes(other, nullptr, 4, cols, values, senses, 0, nullptr), 0);
    EXPECT_EQ(other->change_count, 2);  // no tracked bounds: every huge change is dropped
}

// A node's full bounds are built from the nearest stored bounds above it plus the changes recorded
// on the way down. Here a limits column 0 to at most 4 and b raises column 1 to at least 2.
TEST_F(MipNodeTest, OwnBoundsGatherTheChangesOfThePath) {
    MipNode *root = create(nullptr);
    MipNode *a = create(root);
    MipNode *b = create(a);
    const int32_t col0[] = {0};
    const double four[] = {4.0};
    const char up[] = {'<'};
    ASSERT_EQ(mip_node_record_bound_changes(a, nullptr, 1, col0, four, up, nullptr), 0);
    const int32_t col1[] = {1};
    const double two[] = {2.0};
    const char down[] = {'>'};
    ASSERT_EQ(mip_node_record_bound_changes(b, nullptr, 1, col1, two, down, nullptr), 0);
    // a holds no bounds of its own: b's come from the model through a's
    // changes and its own.
    ASSERT_EQ(mip_node_take_bounds(b, nullptr, nullptr), 0);
    EXPECT_EQ(b->record->upper[0], 4.0);
    EXPECT_EQ(b->record->lower[1], 2.0);
    EXPECT_EQ(b->record->upper[1], 10.0);
    EXPECT_EQ(b->record->lower[2], 0.0);
    // With a's own bounds, b starts from them.
    ASSERT_EQ(mip_node_take_bounds(a, nullptr, nullptr), 0);
    // This value is written into a's array and not recorded as a change, so b can get 3.0 from
    // nowhere but a's own bounds.
    a->record->upper[3] = 3.0;
    ASSERT_EQ(mip_node_take_bounds(b, nullptr, nullptr), 0);
    EXPECT_EQ(b->record->upper[3], 3.0);
    EXPECT_EQ(b->record->upper[0], 4.0);
    const double *lower = nullptr;
    const double *upper = nullptr;
    // The pointers lead to the parent's arrays themselves, not to copies, so they must not outlive
    // a's record.
    mip_node_parent_bounds(b, &lower, &upper);
    EXPECT_EQ(upper, a->record->upper);
    // Until own_bounds is set, the view gives the search's domain, even though b already has
    // tracked bounds.
    EXPECT_EQ(heur_view_ub(b), mip_node_domain_ub(search));
    b->record->own_bounds = 1;
    EXPECT_EQ(heur_view_ub(b), b->record->upper);
}

// The estimate is the relaxation's objective plus, for each fractional candidate, the smaller of
// its down and up losses: 10 + min(1, 3) + min(5, 0.5) = 11.5. Before the estimates are ready, the
// objective alone is returned.
TEST_F(MipNodeTest, EstimateAddsTheSmallerLossOfEachCandidate) {
    MipNode *root = create(nullptr);
    ASSERT_EQ(mip_node_set_lifecycle(env, root, nullptr, NODE_LEVEL_READY), 0);
    NodeLpData *lp = root->record->lp_data;
    root->record->lp_objective = 10.0;
    EXPECT_EQ(mip_node_estimate(root), 10.0);  // no estimates yet
    // The first two numbers are the down estimates and the next two the up estimates.
    double block[8] = {1.0, 5.0, 3.0, 0.5, 0, 0, 0, 0};
    lp->cand_down_est = block;
    lp->cand_up_est = block + 2;
    lp->fractional_count = 2;
    lp->estimates_ready = 1;
    EXPECT_EQ(mip_node_estimate(root), 11.5);
    EXPECT_EQ(root->record->estimate, 11.5);
    // The estimates point into an array on the stack, so they are unhooked before the node is
    // released.
    lp->cand_down_est = nullptr;
    lp->cand_up_est = nullptr;
}

TEST_F(MipNodeTest, BranchingIsNeededForFractionalAndPostponedNodes) {
    MipNode *root = create(nullptr);
    // The state is the index, and states 2 and 3 are the ones that need branching. The loop runs
    // up to NODE_UNBOUNDED, so a new state before it needs an entry here.
    const int32_t expected[] = {0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int32_t state = 0; state <= NODE_UNBOUNDED; state++) {
        root->record->state = state;
        EXPECT_EQ(mip_node_needs_branching(root), expected[state]) << "state " << state;
    }
}

}  // namespace

namespace {

// A change recorded on the search's root holds for the whole search, so it also tightens the
// shared domain. That needs a '<' or '>' that improves on the current bound.
TEST_F(MipNodeTest, ChangesAtTheSearchRootTightenTheDomain) {
    WorkCounter work;
    work_counter_init(&work, 0);
    ASSERT_EQ(implication_table_create(search, &work), 0);
    MipNode *root = create(nullptr);
    search->root.root_node = root;
    const int32_t cols[] = {0, 1, 2, 3};
    const double values[] = {2.0, 1e-11, 10.0, 4.0};
    const char senses[] = {'>', '<', '<', '='};
    ASSERT_EQ(mip_node_record_bound_changes(root, nullptr, 4, cols, values, senses, &work), 0);
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    EXPECT_EQ(lb[0], 2.0);
    EXPECT_EQ(ub[1], 0.0);   // snapped to 0
    EXPECT_EQ(ub[2], 10.0);  // no tightening
    EXPECT_EQ(lb[3], 0.0);   // '=' stays with the node
    EXPECT_EQ(ub[3], 10.0);
    // A node below the root changes only itself.
    MipNode *below = create(root);
    // If this change reached the domain, column 0 would go from 2 to 3. The lb pointer still reads
    // the domain's current values, so the check below would notice.
    const double three[] = {3.0};
    ASSERT_EQ(mip_node_record_bound_changes(below, nullptr, 1, cols, three, senses, &work), 0);
    EXPECT_EQ(lb[0], 2.0);
    search->root.root_node = nullptr;
}

}  // namespace

namespace {

// In a parallel phase the root's global changes wait in the node's
// deferred buffer for the merge; the domain stays as it is.
TEST_F(MipNodeTest, RootChangesOfAPhaseWaitInTheNodeBuffer) {
    WorkCounter work;
    work_counter_init(&work, 0);
    ASSERT_EQ(implication_table_create(search, &work), 0);
    MipNode *root = create(nullptr);
    search->root.root_node = root;
    search->header.in_parallel_phase = 1;
    const int32_t cols[] = {0, 1, 2, 3};
    const double values[] = {2.0, 1e-11, 10.0, 4.0};
    const char senses[] = {'>', '<', '<', '='};
    ASSERT_EQ(mip_node_record_bound_changes(root, nullptr, 4, cols, values, senses, &work), 0);
    search->header.in_parallel_phase = 0;
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    EXPECT_EQ(lb[0], 0.0);
    EXPECT_EQ(ub[1], 10.0);
    // The root was not readied in this test, so the buffer was made by the recording itself.
    const NodeDeferredBuffer *b = root->record->deferred;
    ASSERT_NE(b, nullptr);
    // Two of the four changes wait: the 10.0 for column 2 tightens nothing, and the '=' stays with
    // the node.
    ASSERT_EQ(b->bnd_count, 2);
    EXPECT_EQ(b->bnd_cols[0], 0);
    EXPECT_EQ(b->bnd_senses[0], '>');
    EXPECT_EQ(b->bnd_values[0], 2.0);
    EXPECT_EQ(b->bnd_cols[1], 1);
    EXPECT_EQ(b->bnd_senses[1], '<');
    EXPECT_EQ(b->bnd_values[1], 0.0);  // snapped
    search->root.root_node = nullptr;
}

// The relaxation that holds a node takes the node's changes that set its
// tracked bounds; one that holds another node takes none.
TEST_F(MipNodeTest, TheRelaxationHoldingTheNodeTakesItsChanges) {
    WorkCounter work;
    work_counter_init(&work, 0);
    ASSERT_EQ(implication_table_create(search, &work), 0);
    std::vector<double> lb(kCols, 0.0);
    std::vector<double> ub(kCols, 10.0);
    KSMmodel *lp = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &lp, "relaxation", kCols, nullptr, lb.data(), ub.data(), nullptr,
                          nullptr),
              0);
    NodeRelaxation relaxation;
    relaxation.lp_model = lp;
    MipNode *root = create(nullptr);
    MipNode *node = create(root);
    // The tracked bounds decide which changes are passed to the relaxation, so they have to exist
    // before the changes are applied.
    ASSERT_EQ(mip_node_take_bounds(node, nullptr, &work), 0);
    // The mark holds the number of the node whose bounds are loaded, and matching it makes this
    // relaxation the node's own.
    relaxation.loaded_marks[0] = node->number;
    const int32_t cols[] = {0, 1, 2, 3};
    const double values[] = {3.0, 4.0, 20.0, 5.0};
    const char senses[] = {'>', '<', '<', '='};
    ASSERT_EQ(mip_node_apply_bound_changes(node, &relaxation, 4, cols, values, senses, 1, &work),
              0);
    ASSERT_EQ(KSMupdatemodel(lp), 0);
    double got[kCols];
    ASSERT_EQ(KSMgetdblattrarray(lp, "LB", 0, kCols, got), 0);
    EXPECT_EQ(got[0], 3.0);
    EXPECT_EQ(got[3], 0.0);  // '=' waits for the next load
    ASSERT_EQ(KSMgetdblattrarray(lp, "UB", 0, kCols, got), 0);
    EXPECT_EQ(got[1], 4.0);
    EXPECT_EQ(got[2], 10.0);  // not a tightening of the node's bound
    EXPECT_EQ(got[3], 10.0);

    // The relaxation now counts as holding the root. The next change moves the node's tracked
    // lower bound to 6, while the model keeps 3.
    relaxation.loaded_marks[0] = root->number;
    const double six[] = {6.0};
    ASSERT_EQ(mip_node_apply_bound_changes(node, &relaxation, 1, cols, six, senses, 1, &work), 0);
    ASSERT_EQ(KSMupdatemodel(lp), 0);
    ASSERT_EQ(KSMgetdblattrarray(lp, "LB", 0, 1, got), 0);
    EXPECT_EQ(got[0], 3.0);
    EXPECT_EQ(node->record->lower[0], 6.0);
    KSMfreemodel(lp);
}

// Bounds that the domain has tightened since are copied into the node, and looser ones are left
// alone. Columns 0 and 1 move, while column 3 keeps its 4 against the domain's 6, so 2 moves are
// reported.
TEST_F(MipNodeTest, TrackedBoundsTightenToTheDomain) {
    WorkCounter work;
    work_counter_init(&work, 0);
    ASSERT_EQ(implication_table_create(search, &work), 0);
    MipNode *root = create(nullptr);
    MipNode *node = create(root);
    // The bounds are taken before the domain changes, so the moves counted below come from the
    // three calls that follow.
    ASSERT_EQ(mip_node_take_bounds(node, nullptr, &work), 0);
    node->record->upper[3] = 4.0;
    ASSERT_EQ(change_node_bound(search, 0, '>', 2.0, &work), 0);
    ASSERT_EQ(change_node_bound(search, 3, '<', 6.0, &work), 0);
    ASSERT_EQ(change_node_bound(search, 1, '<', 7.0, &work), 0);
    int32_t moved = -1;
    mip_node_tighten_from_domain(node, &moved);
    EXPECT_EQ(moved, 2);
    EXPECT_EQ(node->record->lower[0], 2.0);
    EXPECT_EQ(node->record->upper[1], 7.0);
    EXPECT_EQ(node->record->upper[3], 4.0);  // tighter than the domain already
    // The count is optional; null leaves it out.
    mip_node_tighten_from_domain(node, nullptr);
}

}  // namespace

namespace {

// When mip_node_finish fails, the handle keeps the node, so the caller can still reach and release
// it. One case has no worker to take a held node, the other a full open list.
TEST_F(MipNodeTest, ANodeThatFindsNoPlaceStaysWithTheCaller) {
    make_queue();
    MipWorker worker;
    ASSERT_EQ(mip_worker_create(search, 0, &worker, nullptr), 0);
    MipNode *root = create(nullptr);
    MipNode *held = create(root);
    held->record->state = NODE_HELD;
    MipNode *handle = held;
    EXPECT_EQ(mip_node_finish(&handle, search, nullptr), KSM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(handle, held);
    // A full open list that cannot grow.
    MipNodeList &open = worker.nodes.open_nodes;
    const int64_t slots = open.nodes.capacity();
    // The list is filled to its capacity with root as a filler, so that one more node forces it to
    // grow, and the forced failure then hits that allocation.
    for (int64_t k = 0; k < slots; k++) open.nodes[k] = root;
    open.count = static_cast<int32_t>(slots);
    blocks.fail_after = 0;
    EXPECT_EQ(mip_node_finish(&handle, search, &worker), KSM_ERROR_OUT_OF_MEMORY);
    blocks.fail_after = -1;
    EXPECT_EQ(handle, held);
    // The filler entries are dropped before the worker is freed, as they all point to the same
    // root, which belongs to the test.
    open.count = 0;
    mip_worker_free(&worker);
}

}  // namespace
