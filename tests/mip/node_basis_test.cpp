// The LP basis a node carries: packing into bits, unpacking for a
// relaxation with more rows, copying to children and growing the rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "counted_env.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_basis.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "search_builder.h"

namespace {

// Each test builds a small model, gives a node a known basis and checks how packing, unpacking,
// copying and growing change its record. A node holds its statuses either as one entry per column
// and row or as packed words, and the tests check which form is present after a call as well as
// its values. make_model has to run before node_with, because nodes are created from the builder's
// search over that model. Nodes are listed in creation order, parents before children, and
// teardown relies on that order.
class NodeBasisTest : public StartedCountedEnvTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartedCountedEnvTest::SetUp());
        builder = new SearchBuilder(env);
    }
    void TearDown() override {
        // Children first; a parent goes with its last live child.
        std::vector<MipNode *> gone;
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
            MipNode *node = *it;
            // Only the pointer value is compared, so a node that has already gone is never read.
            if (std::find(gone.begin(), gone.end(), node) != gone.end()) continue;
            // Ancestors are collected before the discard, while the parent links can still be
            // read. With one parent and two children, the second child finds a count of 2 and
            // collects nothing; the first then finds 1 and puts the parent on the list, so its own
            // turn is skipped.
            for (MipNode *p = node->parent; p != nullptr && mip_node_live_children(p) == 1;
                 p = p->parent)
                gone.push_back(p);
            mip_node_set_lifecycle(env, node, nullptr, NODE_LEVEL_DISCARDED);
        }
        // The nodes came from the builder's search and the builder was handed the model, so
        // teardown runs nodes, builder, model.
        delete builder;
        KSMfreemodel(model);
        CountedEnvTest::TearDown();
    }

    // A search over a model of n columns and m rows.
    void make_model(int n, int m) {
        std::vector<double> lb(n, 0.0);
        std::vector<double> ub(n, 1.0);
        ASSERT_EQ(KSMnewmodel(env, &model, "basis", n, nullptr, lb.data(), ub.data(), nullptr,
                              nullptr),
                  0);
        const int ind[] = {0};
        const double val[] = {1.0};
        // Every row is x0 <= 1, or has no entries when the model has no columns; only the number
        // of rows matters here.
        for (int r = 0; r < m; r++)
            ASSERT_EQ(KSMaddconstr(model, n > 0 ? 1 : 0, ind, val, '<', 1.0, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        builder->model(model);
    }

    // A root node holding the given unpacked statuses (columns then rows).
    MipNode *node_with(const std::vector<int32_t> &statuses, int32_t rows) {
        MipNode *node = nullptr;
        // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns a node.
        EXPECT_EQ(mip_node_create(nullptr, builder->get(), &node), 0);
        nodes.push_back(node);
        MipNodeRecord *r = node->record;
        EXPECT_EQ(r->basis.reserve(env, static_cast<int64_t>(statuses.size()) + 1), 0);
        for (size_t i = 0; i < statuses.size(); i++) r->basis[static_cast<int64_t>(i)] = statuses[i];
        r->basis_rows = rows;
        // The row part is a pointer into the same array, just after the columns: 8 statuses with 5
        // rows give offset 3. It is valid only as long as that array stays in place.
        r->row_basis = r->basis.data() + (statuses.size() - static_cast<size_t>(rows));
        return node;
    }

    SearchBuilder *builder = nullptr;
    KSMmodel *model = nullptr;
    std::vector<MipNode *> nodes;
};

TEST_F(NodeBasisTest, SixteenColumnsFillOneWordAndSeventeenSpillIntoTheTopOfASecond) {
    make_model(17, 0);
    // Statuses cycling through the four column codes, the last one -3.
    std::vector<int32_t> statuses;
    for (int j = 0; j < 17; j++) statuses.push_back(-((j + 1) % 4));
    // The cycle would give -1 here; -3 sets both bits of the pair that spills over.
    statuses[16] = -3;
    MipNode *node = node_with(statuses, 0);
    ASSERT_EQ(mip_node_pack_basis(node), 0);
    MipNodeRecord *r = node->record;
    EXPECT_TRUE(r->basis.empty());
    EXPECT_EQ(r->row_basis, nullptr);
    ASSERT_FALSE(r->packed_basis.empty());
    EXPECT_EQ(node_basis_packed_words(17, 0), 2);
    EXPECT_EQ(node_basis_packed_words(16, 0), 1);
    uint32_t first = 0;
    // A status s is stored as the two-bit code -s, the earliest column in the highest bits. The
    // cycle -1, -2, -3, 0 becomes 01 10 11 00, so the full word is 0x6C6C6C6C.
    for (int j = 0; j < 16; j++) first = (first << 2) | static_cast<uint32_t>(-statuses[j]);
    EXPECT_EQ(r->packed_basis[0], first);
    EXPECT_EQ(r->packed_basis[1], 3u << 30);

    ASSERT_EQ(mip_node_unpack_basis(node, 0, nullptr), 0);
    ASSERT_FALSE(r->basis.empty());
    EXPECT_TRUE(r->packed_basis.empty());
    for (int j = 0; j < 17; j++) EXPECT_EQ(r->basis[j], statuses[j]) << "column " << j;
}

TEST_F(NodeBasisTest, UnpackingForMoreRowsMakesTheNewRowsBasic) {
    make_model(3, 5);
    // Three columns followed by five rows.
    const std::vector<int32_t> statuses = {-1, 0, -2, -1, 0, -1, -1, 0};
    MipNode *node = node_with(statuses, 5);
    MipNodeRecord *r = node->record;
    ASSERT_EQ(r->dual_norms.reserve(env, 5), 0);
    for (int i = 0; i < 5; i++) r->dual_norms[i] = 1.0 + i;
    ASSERT_EQ(mip_node_pack_basis(node), 0);
    EXPECT_FALSE(r->dual_norms.empty());  // the norms stay with the packed basis
    WorkCounter work{};
    work.rate = 1.0;
    ASSERT_EQ(mip_node_unpack_basis(node, 8, &work), 0);
    EXPECT_EQ(r->basis_rows, 8);
    ASSERT_NE(r->row_basis, nullptr);
    for (int i = 0; i < 5; i++) EXPECT_EQ(r->row_basis[i], statuses[3 + i]) << "row " << i;
    for (int i = 5; i < 8; i++) EXPECT_EQ(r->row_basis[i], 0) << "row " << i;
    for (int i = 0; i < 5; i++) EXPECT_EQ(r->dual_norms[i], 1.0 + i);
    for (int i = 5; i < 8; i++) EXPECT_EQ(r->dual_norms[i], 1e100);
    // 2 per column and stored row, 1 per added row and per added norm.
    EXPECT_EQ(work.work, 2.0 * 3 + 2.0 * 5 + 3 + 3);
    // A node with its basis unpacked already is left alone.
    ASSERT_EQ(mip_node_unpack_basis(node, 9, nullptr), 0);
    EXPECT_EQ(r->basis_rows, 8);
}

TEST_F(NodeBasisTest, PackingWithoutABasisChangesNothing) {
    make_model(4, 2);
    MipNode *node = nullptr;
    // A root made without a parent starts with no basis in either form, and both calls below must
    // accept that and return 0.
    ASSERT_EQ(mip_node_create(nullptr, builder->get(), &node), 0);
    nodes.push_back(node);
    ASSERT_EQ(mip_node_pack_basis(node), 0);
    EXPECT_TRUE(node->record->packed_basis.empty());
    EXPECT_TRUE(node->record->basis.empty());
    ASSERT_EQ(mip_node_unpack_basis(node, 2, nullptr), 0);
    EXPECT_TRUE(node->record->basis.empty());
}

TEST_F(NodeBasisTest, ChildrenCopyTheFormTheParentHolds) {
    make_model(3, 2);
    const std::vector<int32_t> statuses = {-1, 0, -3, -1, 0};
    MipNode *parent = node_with(statuses, 2);
    ASSERT_EQ(parent->record->dual_norms.reserve(env, 2), 0);
    parent->record->dual_norms[0] = 4.0;
    parent->record->dual_norms[1] = 5.0;

    // Unpacked: copied for the relaxation's rows, the new ones basic.
    MipNode *child = nullptr;
    ASSERT_EQ(mip_node_create(parent, builder->get(), &child), 0);
    nodes.push_back(child);
    const MipNodeRecord *c = child->record;
    EXPECT_EQ(c->basis_rows, 2);  // made without a relaxation: the parent's rows
    for (int k = 0; k < 5; k++) EXPECT_EQ(c->basis[k], statuses[k]);
    // The child already holds a two-row copy from its creation; this call replaces it with one for
    // four rows.
    ASSERT_EQ(mip_node_copy_basis(child, 4, parent), 0);
    EXPECT_EQ(c->basis_rows, 4);
    EXPECT_EQ(c->row_basis[1], 0);
    EXPECT_EQ(c->row_basis[0], -1);
    EXPECT_EQ(c->row_basis[2], 0);
    EXPECT_EQ(c->row_basis[3], 0);
    // Status 0 in row 1 would look the same as padding; the norm 5.0 shows that the row really
    // came from the parent.
    EXPECT_EQ(c->dual_norms[1], 5.0);
    EXPECT_EQ(c->dual_norms[2], 1e100);
    EXPECT_EQ(c->dual_norms[3], 1e100);

    // Packed: the words are copied with the parent's row count.
    ASSERT_EQ(mip_node_pack_basis(parent), 0);
    MipNode *second = nullptr;
    ASSERT_EQ(mip_node_create(parent, builder->get(), &second), 0);
    nodes.push_back(second);
    EXPECT_TRUE(second->record->basis.empty());
    ASSERT_FALSE(second->record->packed_basis.empty());
    EXPECT_EQ(second->record->packed_basis[0], parent->record->packed_basis[0]);
    EXPECT_EQ(second->record->basis_rows, 2);
    ASSERT_EQ(mip_node_unpack_basis(second, 2, nullptr), 0);
    for (int k = 0; k < 5; k++) EXPECT_EQ(second->record->basis[k], statuses[k]);
}

TEST_F(NodeBasisTest, GrowingRowsPadsStatusesAndNorms) {
    make_model(2, 1);
    MipNode *node = node_with({-1, -2, -1}, 1);
    ASSERT_EQ(node->record->dual_norms.reserve(env, 1), 0);
    node->record->dual_norms[0] = 2.0;
    const int ind[] = {1};
    const double val[] = {1.0};
    ASSERT_EQ(KSMaddconstr(model, 1, ind, val, '<', 1.0, nullptr), 0);
    ASSERT_EQ(KSMaddconstr(model, 1, ind, val, '<', 1.0, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // The model now has three rows, so both arrays must reach index 2 even though the node still
    // counts one row.
    ASSERT_EQ(mip_node_grow_basis_rows(node, model), 0);
    const MipNodeRecord *r = node->record;
    EXPECT_EQ(r->basis_rows, 1);  // the count is the caller's to change
    EXPECT_EQ(r->row_basis[0], -1);
    EXPECT_EQ(r->row_basis[1], 0);
    EXPECT_EQ(r->row_basis[2], 0);
    EXPECT_EQ(r->dual_norms[0], 2.0);
    EXPECT_EQ(r->dual_norms[2], 1e100);
}

TEST_F(NodeBasisTest, FailedAllocationsKeepTheFormTheNodeHad) {
    make_model(5, 3);
    MipNode *node = node_with({-1, 0, -2, -3, 0, -1, 0, -1}, 3);
    // At 0 the next allocation fails, and -1 lets allocations succeed again.
    blocks.fail_after = 0;
    EXPECT_EQ(mip_node_pack_basis(node), KSM_ERROR_OUT_OF_MEMORY);
    blocks.fail_after = -1;
    EXPECT_FALSE(node->record->basis.empty());
    EXPECT_TRUE(node->record->packed_basis.empty());
    // The failed attempt left the statuses intact, so the same call can simply be repeated.
    ASSERT_EQ(mip_node_pack_basis(node), 0);
    blocks.fail_after = 0;
    EXPECT_EQ(mip_node_unpack_basis(node, 3, nullptr), KSM_ERROR_OUT_OF_MEMORY);
    blocks.fail_after = -1;
    EXPECT_TRUE(node->record->basis.empty());
    EXPECT_FALSE(node->record->packed_basis.empty());
    ASSERT_EQ(mip_node_unpack_basis(node, 3, nullptr), 0);
    // Column 3 still has its status after a failure in each direction and a full round trip.
    EXPECT_EQ(node->record->basis[3], -3);
}

}  // namespace
