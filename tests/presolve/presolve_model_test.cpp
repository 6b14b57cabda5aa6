// The presolve working model: growth of its column and row arrays, the node
// pool with its free and deferred lists, insertion into the linked form,
// and freeing, also when allocations fail.
#include <gtest/gtest.h>

#include <vector>

#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/probing/presolve_aux.h"
#include "presolve_test_env.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

using presolve_test::BudgetEnv;
using presolve_test::expect_linked_form_consistent;
using presolve_test::make_model;

// Exercises a presolve model through its insert, reserve, append and free calls, and checks after
// most changes that rows, columns, lengths and pool lists still agree. The fixture builds a fresh
// model of 4 rows and 5 columns for each test and frees it afterwards, so indices 0 to 3 and 0 to
// 4 are valid in the tests that use it. Tests that need other dimensions, or a model in a
// half-built state, create their own. A BudgetEnv supplies the allocations and can make them fail
// after a chosen number, which the failure tests use to stop a call at each allocation in turn.
class PresolveModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        pm = make_model(env.get(), 4, 5);
        // A fatal failure here skips the test body, but TearDown still runs, so the free call must
        // also cope with a null model.
        ASSERT_NE(nullptr, pm);
    }
    void TearDown() override {
        // The model is freed while env is still alive, because TearDown runs before the fixture's
        // members are destroyed. The call takes the address of pm so that it can reset the pointer
        // to null.
        presolve_model_free(env.get(), &pm);
        EXPECT_EQ(nullptr, pm);
    }
    BudgetEnv env;
    PresolveModel *pm = nullptr;
};

TEST_F(PresolveModelTest, InsertionIntoAnEmptyFreeListGrowsThePoolAndLinksAtTheFront) {
    // A new model owns no free nodes, so the insertion below can only succeed by growing the pool
    // itself.
    ASSERT_EQ(nullptr, pm->nodes.free_head);
    PresolveNode *first = nullptr;
    ASSERT_EQ(0, presolve_insert_nonzero(env.get(), pm, 2, 3, 1.5, &first));
    ASSERT_NE(nullptr, first);
    // A block of at least 3000 nodes came, one of them is now in use.
    EXPECT_EQ(PRESOLVE_NODE_BLOCK_MIN - 1, pm->nodes.free_count);
    EXPECT_EQ(first, pm->row_head[2]);
    EXPECT_EQ(first, pm->col_head[3]);
    EXPECT_EQ(1.5, first->value);

    PresolveNode *second = nullptr;
    ASSERT_EQ(0, presolve_insert_nonzero(env.get(), pm, 2, 1, -2.0, &second));
    EXPECT_EQ(second, pm->row_head[2]) << "a new node goes in front of its row";
    // Both entries are in row 2, so the older node must now follow the newer one. They are in
    // different columns, 3 and 1, so each is alone in its column list.
    EXPECT_EQ(first, second->next_in_row);
    EXPECT_EQ(2, pm->row_len[2]);
    EXPECT_EQ(1, pm->col_len[1]);
    EXPECT_EQ(2, pm->num_nonzeros);
    expect_linked_form_consistent(pm);
}

// With 5000 rows the row count, not the minimum block size, decides how large the block is. One
// node is used at once, which leaves 5000 - 1 = 4999 free.
TEST(PresolveNodePool, ABlockAddedOnInsertionHoldsAtLeastTheRowCount) {
    BudgetEnv env;
    PresolveModel *pm = make_model(env.get(), 5000, 2);
    ASSERT_NE(nullptr, pm);
    // Uses the last valid row and column. The final argument may be null when the caller does not
    // need the new node.
    ASSERT_EQ(0, presolve_insert_nonzero(env.get(), pm, 4999, 1, 1.0, nullptr));
    EXPECT_EQ(4999, pm->nodes.free_count);
    expect_linked_form_consistent(pm);
    presolve_model_free(env.get(), &pm);
}

TEST_F(PresolveModelTest, SequencesOfInsertionsAndDeletionsKeepTheListsConsistent) {
    // Fill the matrix densely across two node blocks, delete every third
    // entry by marking, move the deleted ones through the deferred list to
    // the free list, and insert again.
    ASSERT_EQ(0, presolve_alloc_first_block(env.get(), pm, 7));
    // Filled row by row, so entry (r, j) is at index 5 * r + j. The deletion loop below depends
    // only on these pointers, which stay valid when the pool grows because new blocks are added
    // beside the old ones.
    std::vector<PresolveNode *> nodes;
    for (int32_t r = 0; r < pm->num_rows; r++)
        for (int32_t j = 0; j < pm->num_cols; j++) {
            PresolveNode *node = nullptr;
            ASSERT_EQ(0, presolve_insert_nonzero(env.get(), pm, r, j, r * 10.0 + j, &node));
            nodes.push_back(node);
        }
    // The 4 x 5 matrix needs 20 nodes and the first block holds 7, so the eighth insertion has to
    // add a block. The other 13 entries come from that block.
    ASSERT_NE(nullptr, pm->nodes.blocks) << "the first block was too small on purpose";
    expect_linked_form_consistent(pm);

    int64_t deleted = 0;
    // Takes indices 0, 3, 6, 9, 12, 15 and 18, so 7 of the 20 entries are deleted and 13 stay.
    for (size_t k = 0; k < nodes.size(); k += 3) {
        PresolveNode *node = nodes[k];
        // The lengths are lowered before the node is marked, because node->column is still needed
        // as an index and becomes -1 two lines further down.
        pm->row_len[node->row]--;
        pm->col_len[node->column]--;
        // A column of -1 marks the node as deleted while it stays linked in both its row and its
        // column. Its row index is left intact.
        node->column = -1;
        pm->num_nonzeros--;
        deleted++;
    }
    // The lists still contain the marked nodes here, while the lengths and the nonzero count
    // already leave them out. The check has to accept this state between marking and purging.
    expect_linked_form_consistent(pm);

    // Purge by hand: unlink the deleted nodes from their columns onto the
    // deferred list, then from their rows, then release them.
    for (int32_t j = 0; j < pm->num_cols; j++) {
        // prev is the last node kept in this column, or null while none has been kept. It does not
        // advance over a deferred node, since that node is no longer in the list and cannot be the
        // predecessor of the next one.
        PresolveNode *prev = nullptr;
        PresolveNode *node = pm->col_head[j];
        while (node != nullptr) {
            // The successor is read first, so the walk does not depend on what deferring does to
            // the node's column link. The column j is passed separately because the marked node no
            // longer holds it.
            PresolveNode *next = node->next_in_col;
            if (node->column < 0)
                presolve_defer_node(pm, prev, node, j);
            else
                prev = node;
            node = next;
        }
    }
    EXPECT_EQ(deleted, pm->nodes.deferred_count);
    for (int32_t r = 0; r < pm->num_rows; r++) {
        // link points at the pointer that leads to the current node, first the row head and then a
        // next_in_row field, so removing the first node needs no special case. After a removal
        // link stays where it is, which also handles deleted nodes that follow one another. The
        // walk reads next_in_row of deferred nodes, so deferring must not have overwritten that
        // field.
        PresolveNode **link = &pm->row_head[r];
        while (*link != nullptr) {
            if ((*link)->column < 0)
                *link = (*link)->next_in_row;
            else
                link = &(*link)->next_in_row;
        }
    }
    const int64_t free_before = pm->nodes.free_count;
    // Release comes last because a node on the free list can be handed out again. If a row still
    // pointed to it, the next insertion would relink a node that the old row list runs through.
    presolve_release_deferred(pm);
    EXPECT_EQ(free_before + deleted, pm->nodes.free_count);
    EXPECT_EQ(0, pm->nodes.deferred_count);
    EXPECT_EQ(nullptr, pm->nodes.deferred_head);
    expect_linked_form_consistent(pm);

    // Released nodes are reused before any new block is allocated.
    NodeBlock *blocks = pm->nodes.blocks;
    int64_t block_count = 0;
    // The blocks are counted before refilling, so that a newly added block shows up as a
    // difference.
    for (NodeBlock *b = blocks; b != nullptr; b = b->next) block_count++;
    // Inserts exactly as many entries as there are free nodes. The positions repeat after 20
    // steps, and some hold an entry already, so this also shows that insertion does not look for
    // duplicates but adds another node.
    for (int64_t k = 0; k < free_before + deleted; k++)
        ASSERT_EQ(0, presolve_insert_nonzero(env.get(), pm, int32_t(k % 4), int32_t(k % 5), 1.0,
                                             nullptr));
    int64_t block_count_after = 0;
    for (NodeBlock *b = pm->nodes.blocks; b != nullptr; b = b->next) block_count_after++;
    EXPECT_EQ(block_count, block_count_after);
    // Taking the last free node does not trigger growth. A new block would be added only by the
    // next insertion.
    EXPECT_EQ(0, pm->nodes.free_count);
    expect_linked_form_consistent(pm);
}

TEST_F(PresolveModelTest, InsertionRefusesPositionsOutsideTheIndexSpace) {
    // One case for each side of each index: -1 lies below both ranges, 4 is the first row and 5
    // the first column past the end.
    const struct {
        int32_t row;
        int32_t col;
    } bad[] = {{-1, 0}, {0, -1}, {4, 0}, {0, 5}};
    for (const auto &c : bad) {
        EXPECT_EQ(ERR_INDEX_OUT_OF_RANGE,
                  presolve_insert_nonzero(env.get(), pm, c.row, c.col, 1.0, nullptr));
    }
    // A refused insertion must not have changed any count or linked a node before the range check.
    EXPECT_EQ(0, pm->num_nonzeros);
    expect_linked_form_consistent(pm);
}

TEST_F(PresolveModelTest, NodePoolGrowsOnlyWhenTheFreeListIsEmpty) {
    // A request for zero nodes is an error here, unlike a request for zero rows or columns, which
    // succeeds and does nothing.
    EXPECT_EQ(ERR_INVALID_ARGUMENT, presolve_grow_node_pool(env.get(), pm, 0));
    ASSERT_EQ(0, presolve_grow_node_pool(env.get(), pm, 10));
    // A direct request gets exactly the number asked for. The larger minimum seen with insertions
    // does not apply to this call.
    EXPECT_EQ(10, pm->nodes.free_count);
    ASSERT_EQ(0, presolve_grow_node_pool(env.get(), pm, 10));
    // The second call reports success without adding anything, so a caller cannot use it to stock
    // up ahead of need.
    EXPECT_EQ(10, pm->nodes.free_count) << "a free list that is not empty is kept as it is";
    expect_linked_form_consistent(pm);
}

TEST_F(PresolveModelTest, NewColumnsGetTheirDefaults) {
    // Optional per-column arrays present: types, quadratic objective,
    // piecewise-linear objective, semi-continuous thresholds, probing.
    const int32_t cap = pm->col_capacity;
    // This array is not zeroed on allocation. The loop below sets the types of the existing
    // columns, and the reserve call has to set the type of the new one.
    ASSERT_EQ(0, env_array_resize(env.get(), pm->col_type, cap));
    ASSERT_EQ(0, env_array_resize_zeroed(env.get(), pm->qobj.diag, 0, cap));
    ASSERT_EQ(0, env_array_resize_zeroed(env.get(), pm->qobj.start, 0, cap + 1));
    ASSERT_EQ(0, env_array_resize_zeroed(env.get(), pm->qobj.count, 0, cap));
    ASSERT_EQ(0, env_array_resize_zeroed(env.get(), pm->pwl.start, 0, cap));
    ASSERT_EQ(0, env_array_resize_zeroed(env.get(), pm->pwl.count, 0, cap));
    ASSERT_EQ(0, env_array_resize_zeroed(env.get(), pm->semicont.threshold, 0, cap));
    ASSERT_EQ(0, env_array_resize_zeroed(env.get(), pm->scratch.probe_rank, 0, cap));
    for (int32_t j = 0; j < pm->num_cols; j++) {
        pm->col_type[j] = 'B';
        // Each column's range is shorter than the distance to the next start: 2 entries used out
        // of 3 here, and 3 out of 4 for the piecewise-linear data. This gap lets the test tell the
        // end of the last column from the next regular start.
        pm->qobj.start[j] = 3 * j;
        pm->qobj.count[j] = 2;
        pm->pwl.start[j] = 4 * j;
        pm->pwl.count[j] = 3;
        // The values -7.0, 9 and 'B' differ from the defaults, so old data that is lost or reset
        // during growth will be noticed.
        pm->col_lb[j] = -7.0;
        pm->scratch.probe_rank[j] = 9;
    }
    // Lowering the recorded capacity to 5 makes the model look full, so adding one column must
    // take the growth path. The arrays themselves are at least this large, so copying 5 columns
    // stays within them.
    pm->col_capacity = pm->num_cols;  // full

    const int32_t old = pm->num_cols;
    const int32_t old_cap = pm->col_capacity;
    ASSERT_EQ(0, presolve_reserve_cols(env.get(), pm, 1));
    EXPECT_EQ(old + 1, pm->num_cols);
    // One extra column would need a capacity of only 6, but growth must reach at least 10.
    EXPECT_GE(pm->col_capacity, 2 * old_cap) << "a full record grows at least twofold";
    const int32_t j = old;
    EXPECT_EQ(0.0, pm->col_lb[j]);
    EXPECT_EQ(1e30, pm->col_ub[j]);
    EXPECT_EQ(0.0, pm->col_obj[j]);
    EXPECT_EQ(1.0, pm->col_subst_min_factor[j]);
    EXPECT_EQ(1.0, pm->col_subst_max_factor[j]);
    EXPECT_EQ('C', pm->col_type[j]);
    EXPECT_EQ(0u, pm->col_flags[j]);
    EXPECT_EQ(0, pm->col_len[j]);
    EXPECT_EQ(nullptr, pm->col_head[j]);
    EXPECT_EQ(0.0, pm->qobj.diag[j]);
    EXPECT_EQ(0, pm->qobj.count[j]);
    // The last old column starts at 3 * 4 = 12 and has 2 entries, so the new one starts at 14 and
    // not at 15. In the same way the piecewise-linear start is 16 + 3 = 19.
    EXPECT_EQ(3 * (old - 1) + 2, pm->qobj.start[j]) << "starts at the end of the last column";
    EXPECT_EQ(4 * (old - 1) + 3, pm->pwl.start[j]);
    EXPECT_EQ(0, pm->pwl.count[j]);
    EXPECT_EQ(0.0, pm->semicont.threshold[j]);
    EXPECT_EQ(0, pm->scratch.probe_rank[j]);
    // The old columns kept their data.
    for (int32_t k = 0; k < old; k++) {
        EXPECT_EQ('B', pm->col_type[k]);
        EXPECT_EQ(-7.0, pm->col_lb[k]);
        EXPECT_EQ(9, pm->scratch.probe_rank[k]);
    }
    // The worklist keeps its own column count, which must follow the model's on every growth.
    EXPECT_EQ(pm->num_cols, pm->worklist->ncols);
    // The dimension scratch is shared by columns, rows, SOS sets and quadratic constraints, so its
    // capacity must be no smaller than any of theirs.
    EXPECT_GE(pm->scratch.dim_capacity, pm->col_capacity);
}

TEST_F(PresolveModelTest, NewRowsAreEmptyLessThanRowsWithZeroRightHandSide) {
    for (int32_t r = 0; r < pm->num_rows; r++) {
        // Values other than the defaults, so that a reset of the old rows would show up below.
        pm->row_rhs[r] = 5.0;
        pm->row_sense[r] = '=';
    }
    const int32_t old = pm->num_rows;
    ASSERT_EQ(0, presolve_reserve_rows(env.get(), pm, 3));
    EXPECT_EQ(old + 3, pm->num_rows);
    for (int32_t r = old; r < pm->num_rows; r++) {
        EXPECT_EQ('<', pm->row_sense[r]);
        EXPECT_EQ(0.0, pm->row_rhs[r]);
        EXPECT_EQ(0, pm->row_len[r]);
        EXPECT_EQ(0, pm->row_min_inf[r]);
        EXPECT_EQ(0, pm->row_max_inf[r]);
        EXPECT_EQ(0.0, pm->row_min_gap[r]);
        EXPECT_EQ(0.0, pm->row_max_gap[r]);
        EXPECT_EQ(nullptr, pm->row_head[r]);
    }
    for (int32_t r = 0; r < old; r++) EXPECT_EQ(5.0, pm->row_rhs[r]);
    EXPECT_EQ(pm->num_rows, pm->worklist->nrows);
    EXPECT_GE(pm->scratch.dim_capacity, pm->row_capacity);
    // A request of no rows or columns changes nothing.
    EXPECT_EQ(0, presolve_reserve_rows(env.get(), pm, 0));
    // Zero and negative requests both return 0, so callers need not filter out an empty request.
    EXPECT_EQ(0, presolve_reserve_cols(env.get(), pm, -3));
    EXPECT_EQ(old + 3, pm->num_rows);
}

TEST(PresolveModelGrowth, SingleAdditionsReallocateRarelyAndKeepTheLinkedForm) {
    BudgetEnv env;
    PresolveModel *pm = make_model(env.get(), 1, 1);
    ASSERT_NE(nullptr, pm);
    // Counts the changes of the column capacity only. Rows are added at the same pace but not
    // counted.
    int reallocations = 0;
    for (int32_t k = 0; k < 20000; k++) {
        const int32_t cap = pm->col_capacity;
        ASSERT_EQ(0, presolve_reserve_cols(env.get(), pm, 1));
        ASSERT_EQ(0, presolve_reserve_rows(env.get(), pm, 1));
        if (pm->col_capacity != cap) reallocations++;
        // The entry goes into the row and column just added, so the new list heads are used at
        // once and linked nodes must survive every later move of the head arrays.
        ASSERT_EQ(0, presolve_insert_nonzero(env.get(), pm, pm->num_rows - 1,
                                             pm->num_cols - 1, 1.0, nullptr));
    }
    // Doubling from a capacity of 1 reaches 32768 after 15 steps, which covers 20001 columns.
    // Growth by a fixed amount would need far more reallocations.
    EXPECT_LT(reallocations, 20) << "capacity grows geometrically";
    EXPECT_EQ(20001, pm->num_cols);
    // These arrays must be zero over their whole capacity, not just over the dimensions in use.
    // Each growth therefore has to clear the part it adds.
    for (int32_t i = 0; i < pm->scratch.dim_capacity; i++) {
        ASSERT_EQ(0, pm->scratch.dim_zero_i32[i]);
        ASSERT_EQ(0.0, pm->scratch.dim_zero_f64[i]);
    }
    expect_linked_form_consistent(pm);
    presolve_model_free(env.get(), &pm);
}

TEST(PresolveModelGrowth, DimensionScratchNeverShrinks) {
    // A loader that sized the dimension scratch for its largest capacity
    // itself: growing a smaller dimension keeps the arrays at least as
    // large.
    BudgetEnv env;
    PresolveModel *pm = make_model(env.get(), 2, 2);
    ASSERT_NE(nullptr, pm);
    const int32_t big = 5000;
    // Only the recorded SOS capacity is raised, since it is one of the values the scratch size
    // must cover. The scratch arrays are enlarged by hand while scratch.dim_capacity is left
    // alone.
    pm->sos.capacity = big;
    ASSERT_EQ(0, env_array_resize(env.get(), pm->scratch.dim_i32, big));
    ASSERT_EQ(0, env_array_resize_zeroed(env.get(), pm->scratch.dim_zero_f64, 0, big));
    // The model now needs room for only 102 columns and later 102 rows, far fewer than 5000.
    // Sizing the scratch by these dimensions alone would cut the arrays down.
    ASSERT_EQ(0, presolve_reserve_cols(env.get(), pm, 100));
    ASSERT_EQ(0, presolve_reserve_rows(env.get(), pm, 100));
    pm->scratch.dim_i32[big - 1] = 1;  // within the arrays (checked by the sanitizer build)
    EXPECT_EQ(0.0, pm->scratch.dim_zero_f64[big - 1]);
    presolve_model_free(env.get(), &pm);
}

TEST(PresolveModelGrowth, ArrayFormStartsFollowNewColumnsAndRows) {
    BudgetEnv env;
    PresolveModel *pm = make_model(env.get(), 2, 2);
    ASSERT_NE(nullptr, pm);
    pm->arr.mode = 1;
    // Start arrays have one entry more than there are columns or rows, because the entry after the
    // last one marks its end. They are zeroed here, so a 4 found in the new entries can only have
    // been written by the reserve calls.
    ASSERT_EQ(0, env_array_resize_zeroed(env.get(), pm->arr.col_start, 0, pm->col_capacity + 1));
    ASSERT_EQ(0, env_array_resize_zeroed(env.get(), pm->arr.col_len, 0, pm->col_capacity));
    ASSERT_EQ(0, env_array_resize_zeroed(env.get(), pm->arr.row_start, 0, pm->row_capacity + 1));
    ASSERT_EQ(0, env_array_resize_zeroed(env.get(), pm->arr.row_len, 0, pm->row_capacity));
    pm->arr.col_start[1] = 2;
    pm->arr.col_start[2] = 4;
    pm->arr.row_start[1] = 2;
    pm->arr.row_start[2] = 4;
    ASSERT_EQ(0, presolve_reserve_cols(env.get(), pm, 10));
    ASSERT_EQ(0, presolve_reserve_rows(env.get(), pm, 10));
    // Entry 2 was the end of the last old column and becomes the start of the first new one. New
    // columns are empty, so entries 2 to 12 all hold 4, including the closing one, which is why
    // the loop runs up to num_cols itself.
    for (int32_t j = 2; j <= pm->num_cols; j++) EXPECT_EQ(4, pm->arr.col_start[j]);
    for (int32_t i = 2; i <= pm->num_rows; i++) EXPECT_EQ(4, pm->arr.row_start[i]);
    presolve_model_free(env.get(), &pm);
}

TEST_F(PresolveModelTest, AppendedSosSetsFlagTheirMembers) {
    const int32_t types1[] = {1, 2};
    // Set i owns the members from starts[i] up to but not including starts[i + 1], so columns 0
    // and 1 form a set of type 1 and column 4 alone a set of type 2.
    const int32_t starts1[] = {0, 2, 3};
    const int32_t members1[] = {0, 1, 4};
    ASSERT_EQ(0, presolve_add_sos(env.get(), pm, 2, types1, starts1, members1));
    EXPECT_EQ(COLFLAG_SOS1, pm->col_flags[0]);
    EXPECT_EQ(COLFLAG_SOS2, pm->col_flags[4]);
    // Makes the SOS arrays look full, so the next append has to grow them and carry the two
    // existing sets over.
    pm->sos.capacity = pm->sos.count;  // full
    const int32_t cap = pm->sos.capacity;
    // The flags are cleared so that those checked at the end come from the second append alone.
    for (int32_t j = 0; j < pm->num_cols; j++) pm->col_flags[j] = 0;

    // Three more sets, one of them already removed (type 0).
    const int32_t types2[] = {2, 0, 1};
    const int32_t starts2[] = {0, 1, 3, 5};
    // Split by starts2, this gives {2} of type 2, {3, 1} of type 0 and {3, 2} of type 1. Column 2
    // is thus in sets of both types, column 1 only in the removed set, and column 3 in the removed
    // set and one of type 1.
    const int32_t members2[] = {2, 3, 1, 3, 2};
    ASSERT_EQ(0, presolve_add_sos(env.get(), pm, 3, types2, starts2, members2));
    EXPECT_EQ(5, pm->sos.count);
    EXPECT_GE(pm->sos.capacity, 2 * cap) << "a full SOS array grows at least twofold";
    EXPECT_GE(pm->scratch.dim_capacity, pm->sos.capacity);
    // The members of the removed set are stored and counted as well: 3 old ones plus 5 new ones.
    EXPECT_EQ(8, pm->sos.num_members);
    // The caller's starts count from 0 and are shifted by the 3 members already present, so 0, 1,
    // 3, 5 become 3, 4, 6, 8.
    EXPECT_EQ(3, pm->sos.begin[2]) << "new members follow the old ones";
    EXPECT_EQ(4, pm->sos.end[2]);
    EXPECT_EQ(6, pm->sos.end[3]);
    EXPECT_EQ(8, pm->sos.end[4]);
    EXPECT_EQ(std::vector<int32_t>({0, 1, 4, 2, 3, 1, 3, 2}),
              std::vector<int32_t>(pm->sos.member, pm->sos.member + 8));
    EXPECT_EQ(COLFLAG_SOS1 | COLFLAG_SOS2, pm->col_flags[2]);
    EXPECT_EQ(0u, pm->col_flags[1]) << "a removed set flags nothing";
    EXPECT_EQ(COLFLAG_SOS1, pm->col_flags[3]);
}

TEST_F(PresolveModelTest, SosAppendsWithBadRangesOrMembersChangeNothing) {
    const int32_t types[] = {1, 1};
    // The second set would end at 1, before its start at 2.
    const int32_t down[] = {0, 2, 1};
    // These starts increase properly and stay within the members, but the first one is not 0,
    // which is enough for a refusal.
    const int32_t offset[] = {1, 2, 3};
    const int32_t ok[] = {0, 1, 2};
    const int32_t members[] = {0, 1, 2};
    // Column 5 is one past the end and comes after a valid member. If flags were set while the
    // members were still being checked, column 0 would keep a flag from a refused append.
    const int32_t outside[] = {0, 5, 2};
    EXPECT_EQ(ERR_INVALID_ARGUMENT, presolve_add_sos(env.get(), pm, 2, types, down, members));
    EXPECT_EQ(ERR_INVALID_ARGUMENT, presolve_add_sos(env.get(), pm, 2, types, offset, members));
    EXPECT_EQ(ERR_INDEX_OUT_OF_RANGE, presolve_add_sos(env.get(), pm, 2, types, ok, outside));
    EXPECT_EQ(0, pm->sos.count);
    EXPECT_EQ(0, pm->sos.num_members);
    for (int32_t j = 0; j < pm->num_cols; j++) EXPECT_EQ(0u, pm->col_flags[j]);
    EXPECT_EQ(0, presolve_add_sos(env.get(), pm, 0, types, ok, members));
}

TEST_F(PresolveModelTest, AppendedQuadraticConstraintsAreEmpty) {
    ASSERT_EQ(0, presolve_reserve_qconstrs(env.get(), pm, 2));
    ASSERT_EQ(2, pm->qc.count);
    for (int32_t q = 0; q < 2; q++) {
        EXPECT_EQ('<', pm->qc.sense[q]);
        EXPECT_EQ(0.0, pm->qc.rhs[q]);
        EXPECT_EQ(-1, pm->qc.origin[q]);
        EXPECT_EQ(pm->qc.lin_begin[q], pm->qc.lin_end[q]);
        EXPECT_EQ(pm->qc.quad_begin[q], pm->qc.quad_end[q]);
    }
    // The first constraint gets terms and room; appended ones start behind.
    pm->qc.lin_end[0] = 3;
    // Constraint 0 uses entries 0 to 2 and keeps 3 and 4 as spare room, so its end and the next
    // constraint's begin differ.
    pm->qc.lin_begin[1] = 5;
    pm->qc.lin_end[1] = 5;
    // Index 2 equals the current count, so this is the begin entry behind the last constraint. It
    // has to agree with the end of constraint 1, from which appended constraints continue.
    pm->qc.lin_begin[2] = 5;
    pm->qc.sense[0] = '=';
    // Adding one at a time makes the arrays grow several times, and each growth must keep the
    // constraints already there.
    for (int k = 0; k < 100; k++) ASSERT_EQ(0, presolve_reserve_qconstrs(env.get(), pm, 1));
    EXPECT_EQ(102, pm->qc.count);
    EXPECT_EQ('=', pm->qc.sense[0]);
    EXPECT_EQ(3, pm->qc.lin_end[0]);
    // An appended constraint is empty, so the position 5 is handed on unchanged through all 100
    // additions. Starting from the end of constraint 0 would give 3 and take its spare room.
    EXPECT_EQ(5, pm->qc.lin_begin[101]);
    EXPECT_EQ(5, pm->qc.lin_end[101]);
    EXPECT_GE(pm->scratch.dim_capacity, pm->qc.capacity);
    EXPECT_EQ(0, presolve_reserve_qconstrs(env.get(), pm, 0));
    EXPECT_EQ(102, pm->qc.count);
}

TEST(PresolveModelFailure, FailedAppendsLeaveTheCountsAsTheyWere) {
    BudgetEnv env;
    PresolveModel *pm = make_model(env.get(), 2, 4);
    ASSERT_NE(nullptr, pm);
    const int32_t types[] = {1, 2};
    const int32_t starts[] = {0, 2, 4};
    const int32_t members[] = {0, 1, 2, 3};
    for (int round = 0; round < 6; round++) {
        // The budget restarts at 0 in each round and rises by one after every failure, so each
        // allocation the two appends make is the failing one once. The round ends at the first
        // budget that lets both succeed.
        for (long budget = 0;; budget++) {
            ASSERT_LT(budget, 100);
            const int32_t sos = pm->sos.count;
            const int32_t sos_members = pm->sos.num_members;
            const int32_t qcs = pm->qc.count;
            env.fail_after(budget);
            const int rc_sos = presolve_add_sos(env.get(), pm, 2, types, starts, members);
            // The constraints are tried only after the sets went through. The 0 used otherwise is
            // never examined, because a failed SOS append is handled first.
            const int rc_qc = rc_sos == 0 ? presolve_reserve_qconstrs(env.get(), pm, 3) : 0;
            env.never_fail();
            if (rc_sos != 0) {
                EXPECT_EQ(ERR_OUT_OF_MEMORY, rc_sos);
                EXPECT_EQ(sos, pm->sos.count);
                EXPECT_EQ(sos_members, pm->sos.num_members);
                continue;
            }
            if (rc_qc != 0) {
                EXPECT_EQ(ERR_OUT_OF_MEMORY, rc_qc);
                EXPECT_EQ(qcs, pm->qc.count);
                // Take the SOS back so that the next try starts alike.
                pm->sos.count -= 2;
                pm->sos.num_members -= 4;
                continue;
            }
            break;
        }
    }
    // Six rounds with 2 sets and 3 constraints each give 12 and 18, which shows that failed tries
    // left nothing behind in the counts.
    EXPECT_EQ(12, pm->sos.count);
    EXPECT_EQ(18, pm->qc.count);
    for (int32_t q = 0; q < pm->qc.count; q++) EXPECT_EQ(-1, pm->qc.origin[q]);
    presolve_model_free(env.get(), &pm);
}

TEST(PresolveModelFree, PartlyBuiltAndNullRecordsAreAccepted) {
    BudgetEnv env;
    // Both forms of null are accepted: no address at all, and the address of a null pointer.
    presolve_model_free(env.get(), nullptr);
    PresolveModel *pm = nullptr;
    presolve_model_free(env.get(), &pm);

    // A load that stopped half way: a few arrays, a pool, scratch, an
    // auxiliary record, a node block.
    ASSERT_EQ(0, presolve_model_create(env.get(), nullptr, &pm));
    ASSERT_EQ(0, env_array_resize(env.get(), pm->col_lb, 3));
    ASSERT_EQ(0, env_array_resize(env.get(), pm->sos.member, 3));
    pm->reductions.arena = pool_create(env.get(), 128);
    ASSERT_NE(nullptr, pm->reductions.arena);
    // The request is larger than the 128 the pool was created with, so freeing the model must also
    // release what the pool obtained for it.
    ASSERT_NE(nullptr, pool_alloc(env.get(), pm->reductions.arena, 1000));
    pm->scratch.parallel_buf_a = env_malloc(env.get(), 16);
    ASSERT_EQ(0, presolve_alloc_aux(env.get(), &pm->scratch.aux));
    ASSERT_EQ(0, presolve_alloc_first_block(env.get(), pm, 5));
    ASSERT_EQ(0, presolve_worklist_create(env.get(), pm));
    // This one call has to release everything attached above, each piece being optional and most
    // other arrays never having been allocated.
    presolve_model_free(env.get(), &pm);
    EXPECT_EQ(nullptr, pm);
    // Leaks are found by the sanitizer build.
}

TEST(PresolveModelFailure, EveryFailedAllocationLeavesAConsistentRecord) {
    // Builds a model step by step with each allocation failing in turn:
    // every step returns 0 or 10001, a failed step leaves the sizes as they
    // were, and the record can always be freed.
    BudgetEnv env;
    bool completed = false;
    // Each pass builds the model from scratch with one more allocation allowed than the pass
    // before, until a build runs through without a failure.
    for (long budget = 0; !completed; budget++) {
        ASSERT_LT(budget, 2000) << "the build never completed";
        env.fail_after(budget);
        PresolveModel *pm = nullptr;
        int rc = presolve_model_create(env.get(), nullptr, &pm);
        if (rc != 0) {
            EXPECT_EQ(ERR_OUT_OF_MEMORY, rc);
            EXPECT_EQ(nullptr, pm);
            // Nothing has to be freed, since a failed create leaves pm null. The limit still in
            // force is replaced at the start of the next pass.
            continue;
        }
        rc = presolve_worklist_create(env.get(), pm);
        struct Step {
            int32_t rows;
            int32_t cols;
            int32_t inserts;
        };
        // The steps cover growth of both dimensions, of rows alone and of columns alone, and end
        // with 3004 rows and 10 columns. Together they insert 4 + 0 + 3 + 3001 = 3008 entries,
        // just more than one block of 3000 nodes holds, so the pool has to grow again within the
        // last step.
        const Step steps[] = {{3, 2, 4}, {1, 0, 0}, {0, 7, 3}, {3000, 1, 3001}};
        for (const Step &s : steps) {
            // Also stops before the first step when creating the worklist failed.
            if (rc != 0) break;
            const int32_t rows = pm->num_rows;
            const int32_t cols = pm->num_cols;
            rc = presolve_reserve_rows(env.get(), pm, s.rows);
            if (rc != 0) {
                // Only the dimension whose call failed has to be unchanged. When the column call
                // fails, the rows added just before in the same step stay.
                EXPECT_EQ(rows, pm->num_rows);
                break;
            }
            rc = presolve_reserve_cols(env.get(), pm, s.cols);
            if (rc != 0) {
                EXPECT_EQ(cols, pm->num_cols);
                break;
            }
            for (int32_t k = 0; k < s.inserts && rc == 0; k++) {
                const int64_t nz = pm->num_nonzeros;
                // The first step adds rows and columns before inserting, so neither remainder
                // divides by zero.
                rc = presolve_insert_nonzero(env.get(), pm, k % pm->num_rows, k % pm->num_cols,
                                             1.0, nullptr);
                if (rc != 0) {
                    EXPECT_EQ(nz, pm->num_nonzeros);
                }
            }
        }
        if (rc != 0) {
            EXPECT_EQ(ERR_OUT_OF_MEMORY, rc);
        }
        // The worklist is missing if its creation failed. If it exists, its sizes must match the
        // model's even after a reserve call that failed part of the way.
        if (pm->worklist != nullptr) {
            EXPECT_EQ(pm->num_rows, pm->worklist->nrows);
            EXPECT_EQ(pm->num_cols, pm->worklist->ncols);
        }
        // The check walks both sets of list heads, and an early failure can leave one of them
        // unallocated.
        if (pm->row_head != nullptr && pm->col_head != nullptr)
            expect_linked_form_consistent(pm);
        completed = rc == 0;
        env.never_fail();
        // Freed in every pass, whatever state the build stopped in, so any step that leaves a
        // record which cannot be freed is found at the budget that causes it.
        presolve_model_free(env.get(), &pm);
    }
}

}  // namespace
