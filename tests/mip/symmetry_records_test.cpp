// The symmetry record and the generators of a MIP search: the carving of
// their buffers, the empty cases, the allocation failures that leave
// nothing behind, and the frees that give every block back.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "counted_env.h"
#include "mip/search/mip_symmetry.h"
#include "mip/symmetry/symmetry_records.h"

namespace {

class SymmetryRecords : public CountedEnvTest {};

struct RecordCounts {
    int32_t generators, orbit_generators, cycle_generators, members, cycle_capacity, columns;
};

// The arrays of a record in buffer order with their lengths.
std::vector<std::pair<int32_t *, int64_t>> carved(const MipSymmetry *r, const RecordCounts &k) {
    return {{r->members, k.members},
            {r->generator_kind, k.generators},
            {r->generator_start, k.generators + 1},
            {r->cycle_of_generator, k.cycle_generators + 1},
            {r->cycle_start, k.cycle_capacity + 1},
            {r->orbit_first, k.columns},
            {r->orbit_order, k.columns}};
}

TEST_F(SymmetryRecords, RecordBufferIsCarvedInOrderWithoutOverlap) {
    // The last case has no generators and no columns: the three closing
    // entries are still there to be read.
    const RecordCounts cases[] = {
        {3, 7, 2, 5, 4, 6}, {1, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 9}, {0, 2, 3, 0, 0, 0},
        {0, 0, 0, 0, 1, 0}, {4, 1, 0, 2, 0, 10}, {0, 5, 0, 0, 0, 0},
    };
    for (const RecordCounts &k : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "generators " << k.generators << " cycle " << k.cycle_generators
                     << " members " << k.members << " capacity " << k.cycle_capacity
                     << " columns " << k.columns);
        MipSymmetry *r = mip_symmetry_alloc(env, k.generators, k.orbit_generators,
                                            k.cycle_generators, k.members, k.cycle_capacity,
                                            k.columns);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->generator_count, k.generators);
        EXPECT_EQ(r->orbit_generator_count, k.orbit_generators);
        EXPECT_EQ(r->cycle_generator_count, k.cycle_generators);
        EXPECT_EQ(r->kind3_moved_columns, 0);
        EXPECT_EQ(r->kind4_moved_columns, 0);
        EXPECT_EQ(r->kind5_moved_columns, 0);
        EXPECT_EQ(r->abandoned_branches, 0);
        EXPECT_EQ(r->limit_hit, 0);
        EXPECT_EQ(r->lower_bound_fixing, 0);
        EXPECT_EQ(r->whole_set_symmetric, 0);
        EXPECT_EQ(r->detection_work, 0.0);
        ASSERT_NE(r->members, nullptr);
        const int64_t size = k.members + 2 * k.generators + k.cycle_generators +
                             k.cycle_capacity + 2 * k.columns + 3;
        // Each array starts where the one before it ends, the first at the
        // buffer's start and the last ending at the buffer's end.
        const int32_t *at = r->members;
        for (const auto &[array, length] : carved(r, k)) {
            EXPECT_EQ(array, at);
            at += length;
        }
        EXPECT_EQ(at, r->members + size);
        // Every entry can be written on its own: writing distinct values
        // through the arrays leaves them all.
        int32_t value = 1;
        for (const auto &[array, length] : carved(r, k))
            for (int64_t i = 0; i < length; i++) array[i] = value++;
        std::set<int32_t> seen(r->members, r->members + size);
        EXPECT_EQ(static_cast<int64_t>(seen.size()), size);
        mip_symmetry_data_free(env, &r);
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(live_blocks(), 0);
    }
}

TEST_F(SymmetryRecords, RecordAllocationFailuresLeaveNothing) {
    // The record itself, then its buffer.
    for (int fail = 0; fail < 2; fail++) {
        SCOPED_TRACE(fail);
        blocks.fail_after = fail;
        blocks.fail_once = true;
        MipSymmetry *r = mip_symmetry_alloc(env, 2, 1, 1, 1, 1, 4);
        blocks.fail_after = -1;
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(live_blocks(), 0);
    }
    EXPECT_EQ(mip_symmetry_alloc(env, -1, 0, 0, 0, 0, 3), nullptr);
    EXPECT_EQ(mip_symmetry_alloc(env, 0, 0, 0, 0, 0, -3), nullptr);
    EXPECT_EQ(live_blocks(), 0);
}

TEST_F(SymmetryRecords, FreeingNoRecordDoesNothing) {
    mip_symmetry_data_free(env, nullptr);
    MipSymmetry *none = nullptr;
    mip_symmetry_data_free(env, &none);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(live_blocks(), 0);
}

TEST_F(SymmetryRecords, GeneratorLinksToItselfAndCarvesItsEntries) {
    struct GeneratorCase {
        int32_t n, m;
        bool buffer;
    };
    const GeneratorCase cases[] = {
        {3, 2, true}, {1, 0, true}, {0, 1, true}, {0, 0, false}, {5, 5, true}};
    for (const GeneratorCase &k : cases) {
        SCOPED_TRACE(::testing::Message() << "n " << k.n << " m " << k.m);
        SymmGenerator *g = symm_generator_alloc(env, k.n, k.m);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->next, nullptr);
        EXPECT_EQ(g->next_kind1, g);
        EXPECT_EQ(g->next_smaller, g);
        EXPECT_EQ(g->kind, 0);
        EXPECT_EQ(g->n, k.n);
        EXPECT_EQ(g->m, k.m);
        if (!k.buffer) {
            EXPECT_EQ(g->col_from, nullptr);
            EXPECT_EQ(g->row_to, nullptr);
        } else {
            ASSERT_NE(g->col_from, nullptr);
            EXPECT_EQ(g->col_to, g->col_from + k.n);
            EXPECT_EQ(g->row_from, g->col_from + 2 * k.n);
            EXPECT_EQ(g->row_to, g->col_from + 2 * k.n + k.m);
            for (int32_t i = 0; i < 2 * (k.n + k.m); i++) EXPECT_EQ(g->col_from[i], 0);
        }
        symmetry_list_free(env, &g);
        EXPECT_EQ(g, nullptr);
        EXPECT_EQ(live_blocks(), 0);
    }
}

TEST_F(SymmetryRecords, GeneratorAllocationFailuresLeaveNothing) {
    for (int fail = 0; fail < 2; fail++) {
        SCOPED_TRACE(fail);
        blocks.fail_after = fail;
        blocks.fail_once = true;
        SymmGenerator *g = symm_generator_alloc(env, 2, 3);
        blocks.fail_after = -1;
        EXPECT_EQ(g, nullptr);
        EXPECT_EQ(live_blocks(), 0);
    }
    EXPECT_EQ(symm_generator_alloc(env, -2, 1), nullptr);
    EXPECT_EQ(live_blocks(), 0);
}

TEST_F(SymmetryRecords, ListFreeFollowsEveryNextLink) {
    SymmGenerator *head = nullptr;
    for (int32_t k = 0; k < 4; k++) {
        SymmGenerator *g = symm_generator_alloc(env, k, 1);
        ASSERT_NE(g, nullptr);
        g->next = head;
        head = g;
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
