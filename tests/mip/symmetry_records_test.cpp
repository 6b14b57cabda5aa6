// The symmetry record and the symmetry list nodes of a MIP search: the
// carving of their buffers, the empty cases, the allocation failures that
// leave nothing behind, and the frees that give every block back.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "counted_env.h"
#include "mip/search/mip_symmetry.h"
#include "mip/search/symmetry_records.h"

namespace {

class SymmetryRecords : public CountedEnvTest {};

struct RecordCounts {
    int32_t a, total, b, c, d, e;
};

// The arrays of a record in buffer order with their lengths.
std::vector<std::pair<int32_t *, int64_t>> carved(const SymmetryRecord *r) {
    return {{r->a1, r->c},         {r->a2, r->a},          {r->a3, r->a + 1},
            {r->a4, r->b + 1},     {r->a5, r->d + 1},      {r->orbit_position, r->e},
            {r->orbit_columns, r->e}};
}

TEST_F(SymmetryRecords, RecordBufferIsCarvedInOrderWithoutOverlap) {
    const RecordCounts cases[] = {
        {3, 7, 2, 5, 4, 6}, {1, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 9}, {0, 2, 3, 0, 0, 0},
        {0, 0, 0, 0, 1, 0},
        {4, 1, 0, 2, 0, 10},
    };
    for (const RecordCounts &k : cases) {
        SCOPED_TRACE(::testing::Message() << "a " << k.a << " b " << k.b << " c " << k.c
                                          << " d " << k.d << " e " << k.e);
        SymmetryRecord *r = symmetry_record_create(env, k.a, k.total, k.b, k.c, k.d, k.e);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->a, k.a);
        EXPECT_EQ(r->total, k.total);
        EXPECT_EQ(r->b, k.b);
        EXPECT_EQ(r->e, k.e);
        EXPECT_EQ(r->reductions_primary, 0);
        EXPECT_EQ(r->reductions_secondary, 0u);
        EXPECT_EQ(r->reductions_tertiary, 0u);
        EXPECT_EQ(r->restart_word, 0);
        EXPECT_EQ(r->state_word, 0u);
        EXPECT_EQ(r->timer_value, 0.0);
        ASSERT_NE(r->buffer, nullptr);
        const int64_t size = 2 * k.a + k.b + k.c + k.d + 2 * k.e + 3;
        // Each array starts where the one before it ends, the first at the
        // buffer's start and the last ending at the buffer's end.
        const int32_t *at = r->buffer;
        for (const auto &[array, length] : carved(r)) {
            EXPECT_EQ(array, at);
            at += length;
        }
        EXPECT_EQ(at, r->buffer + size);
        // The buffer is zeroed and every entry can be written on its own:
        // writing distinct values through the arrays leaves them all.
        int32_t value = 1;
        for (const auto &[array, length] : carved(r))
            for (int64_t i = 0; i < length; i++) {
                EXPECT_EQ(array[i], 0);
                array[i] = value++;
            }
        std::set<int32_t> seen(r->buffer, r->buffer + size);
        EXPECT_EQ(static_cast<int64_t>(seen.size()), size);
        mip_symmetry_data_free(env, &r);
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(live_blocks(), 0);
    }
}

TEST_F(SymmetryRecords, RecordWithAllCountsZeroHasNoBuffer) {
    SymmetryRecord *r = symmetry_record_create(env, 0, 5, 0, 0, 0, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->total, 5);
    EXPECT_EQ(r->buffer, nullptr);
    for (const auto &[array, length] : carved(r)) {
        EXPECT_EQ(array, nullptr);
        (void)length;
    }
    mip_symmetry_data_free(env, &r);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(live_blocks(), 0);
}

TEST_F(SymmetryRecords, RecordAllocationFailuresLeaveNothing) {
    // The record itself, then its buffer.
    for (int fail = 0; fail < 2; fail++) {
        SCOPED_TRACE(fail);
        blocks.fail_after = fail;
        blocks.fail_once = true;
        SymmetryRecord *r = symmetry_record_create(env, 2, 1, 1, 1, 1, 4);
        blocks.fail_after = -1;
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(live_blocks(), 0);
    }
    EXPECT_EQ(symmetry_record_create(env, -1, 0, 0, 0, 0, 3), nullptr);
    EXPECT_EQ(symmetry_record_create(env, 0, 0, 0, 0, 0, -3), nullptr);
    EXPECT_EQ(live_blocks(), 0);
}

TEST_F(SymmetryRecords, FreeingNoRecordDoesNothing) {
    mip_symmetry_data_free(env, nullptr);
    SymmetryRecord *none = nullptr;
    mip_symmetry_data_free(env, &none);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(live_blocks(), 0);
}

TEST_F(SymmetryRecords, ListNodeLinksToItselfAndCarvesItsPairs) {
    struct NodeCase {
        int32_t a, b;
        bool buffer;
    };
    const NodeCase cases[] = {{3, 2, true}, {1, 0, true}, {0, 1, true}, {0, 0, false}, {5, 5, true}};
    for (const NodeCase &k : cases) {
        SCOPED_TRACE(::testing::Message() << "a " << k.a << " b " << k.b);
        SymmetryEntry *n = symmetry_list_node_create(env, k.a, k.b);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->next, nullptr);
        EXPECT_EQ(n->link_a, n);
        EXPECT_EQ(n->link_b, n);
        EXPECT_EQ(n->word, 0);
        EXPECT_EQ(n->a, k.a);
        EXPECT_EQ(n->b, k.b);
        if (!k.buffer) {
            EXPECT_EQ(n->buffer, nullptr);
            EXPECT_EQ(n->first_a, nullptr);
            EXPECT_EQ(n->second_b, nullptr);
        } else {
            ASSERT_NE(n->buffer, nullptr);
            EXPECT_EQ(n->first_a, n->buffer);
            EXPECT_EQ(n->second_a, n->buffer + k.a);
            EXPECT_EQ(n->first_b, n->buffer + 2 * k.a);
            EXPECT_EQ(n->second_b, n->buffer + 2 * k.a + k.b);
            for (int32_t i = 0; i < 2 * (k.a + k.b); i++) EXPECT_EQ(n->buffer[i], 0);
        }
        symmetry_list_free(env, &n);
        EXPECT_EQ(n, nullptr);
        EXPECT_EQ(live_blocks(), 0);
    }
}

TEST_F(SymmetryRecords, ListNodeAllocationFailuresLeaveNothing) {
    for (int fail = 0; fail < 2; fail++) {
        SCOPED_TRACE(fail);
        blocks.fail_after = fail;
        blocks.fail_once = true;
        SymmetryEntry *n = symmetry_list_node_create(env, 2, 3);
        blocks.fail_after = -1;
        EXPECT_EQ(n, nullptr);
        EXPECT_EQ(live_blocks(), 0);
    }
    EXPECT_EQ(symmetry_list_node_create(env, -2, 1), nullptr);
    EXPECT_EQ(live_blocks(), 0);
}

TEST_F(SymmetryRecords, ListFreeFollowsEveryNextLink) {
    SymmetryEntry *head = nullptr;
    for (int32_t k = 0; k < 4; k++) {
        SymmetryEntry *n = symmetry_list_node_create(env, k, 1);
        ASSERT_NE(n, nullptr);
        n->next = head;
        head = n;
    }
    EXPECT_GT(live_blocks(), 0);
    symmetry_list_free(env, &head);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(live_blocks(), 0);
    // An empty head, and no head at all, stay as they are.
    symmetry_list_free(env, &head);
    EXPECT_EQ(head, nullptr);
    symmetry_list_free(env, nullptr);
    EXPECT_EQ(live_blocks(), 0);
}

}  // namespace
