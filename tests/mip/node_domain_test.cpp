// The node domain record: what node_domain_alloc sizes and sets for the
// counts it is given, and that domain_free gives back every block, also
// after a failed allocation.
#include <gtest/gtest.h>

#include <cstdint>

#include "counted_env.h"
#include "mip/propagation/node_domain.h"
#include "runtime/errors.h"
#include "runtime/index_set.h"
#include "runtime/work.h"

namespace {

using NodeDomainRecord = CountedEnvTest;

// 5 columns; 3 model rows and 2 cut rows, 1 quadratic and 1 product row;
// 2 function and 1 SOS constraint.
NodeDomainCounts small_counts() {
    NodeDomainCounts c;
    c.num_cols = 5;
    c.num_model_rows = 3;
    c.num_linear_rows = 5;
    c.num_quad_rows = 1;
    c.num_product_rows = 1;
    c.num_nlfunc = 2;
    c.num_sos = 1;
    return c;
}

TEST_F(NodeDomainRecord, AllocSizesTheArraysForItsCounts) {
    const NodeDomainCounts counts = small_counts();
    WorkCounter work;
    work_counter_init(&work, 0);
    NodeDomain *d = nullptr;
    ASSERT_EQ(node_domain_alloc(env, &counts, &d, &work), 0);
    ASSERT_NE(d, nullptr);
    const int32_t rows = 7, positions = 12;
    EXPECT_EQ(d->counts.cap_all, positions);
    EXPECT_EQ(d->counts.cap_rows, rows);
    EXPECT_EQ(d->counts.cap_linear_rows, 5);
    EXPECT_EQ(d->counts.num_model_rows, 3);
    EXPECT_GE(d->bounds.lower.capacity(), positions);
    EXPECT_GE(d->bounds.saved_upper.capacity(), positions);
    EXPECT_GE(d->trail.changed_lower.capacity(), positions);
    EXPECT_GE(d->activity.min_activity.capacity(), rows);
    EXPECT_GE(d->activity.row_range.capacity(), rows);
    for (int side = 0; side < 2; side++) {
        for (int32_t p = 0; p < positions; p++) EXPECT_EQ(d->trail.change_pos[side][p], -1) << p;
        for (int32_t r = 0; r < 5; r++) EXPECT_EQ(d->activity.binary_cursor[side][r], 0) << r;
        EXPECT_EQ(d->trail.change_count[side], 0);
    }
    // The queue over [-R, R + F + S), its length charged.
    ASSERT_NE(d->queue, nullptr);
    EXPECT_EQ(d->queue->lo, -rows);
    EXPECT_EQ(d->queue->hi, rows + 3);
    EXPECT_EQ(index_set_size(d->queue), 0);
    EXPECT_GT(work.work, 0.0);
    // Quadratic and product rows: the kernels' scratch is there.
    EXPECT_GE(d->quad_scratch.sq_coef.capacity(), 5);
    EXPECT_GE(d->quad_scratch.implied_upper.capacity(), 5);
    // The initial values.
    EXPECT_EQ(d->setup.work_limit, 1e100);
    EXPECT_EQ(d->setup.min_change_factor, 0.01);
    EXPECT_EQ(d->objective.rc_constant, -1e100);
    EXPECT_EQ(d->objective.obj_upper_limit, 1e100);
    EXPECT_EQ(d->objective.obj_lower_limit, -1e100);
    EXPECT_EQ(d->objective.rc_min_activity, -1e100);
    EXPECT_EQ(d->objective.obj_min_activity, -1e100);
    EXPECT_EQ(d->objective.obj_max_activity, 1e100);
    EXPECT_EQ(d->state.infeasible, 0);
    domain_free(env, &d);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(live_blocks(), 0);
}

TEST_F(NodeDomainRecord, NoQuadraticScratchWithoutQuadraticRows) {
    NodeDomainCounts counts = small_counts();
    counts.num_quad_rows = 0;
    counts.num_product_rows = 0;
    NodeDomain *d = nullptr;
    ASSERT_EQ(node_domain_alloc(env, &counts, &d, nullptr), 0);
    EXPECT_TRUE(d->quad_scratch.sq_coef.empty());
    EXPECT_TRUE(d->quad_scratch.implied_cols.empty());
    EXPECT_EQ(d->counts.cap_rows, 5);
    domain_free(env, &d);
    EXPECT_EQ(live_blocks(), 0);
}

TEST_F(NodeDomainRecord, AnEmptyModelStillGivesADomain) {
    const NodeDomainCounts counts;
    NodeDomain *d = nullptr;
    ASSERT_EQ(node_domain_alloc(env, &counts, &d, nullptr), 0);
    EXPECT_EQ(d->counts.cap_all, 0);
    ASSERT_NE(d->queue, nullptr);
    domain_free(env, &d);
    EXPECT_EQ(live_blocks(), 0);
}

TEST_F(NodeDomainRecord, AllocLeavesNothingWhenMemoryRunsOut) {
    const NodeDomainCounts counts = small_counts();
    for (int fail_after = 0; fail_after < 40; fail_after++) {
        blocks.fail_after = fail_after;
        NodeDomain *d = reinterpret_cast<NodeDomain *>(&blocks);
        const int rc = node_domain_alloc(env, &counts, &d, nullptr);
        blocks.fail_after = -1;
        if (rc == 0) {
            domain_free(env, &d);
            EXPECT_GT(fail_after, 10);
            break;
        }
        EXPECT_EQ(rc, ERR_OUT_OF_MEMORY) << fail_after;
        EXPECT_EQ(d, nullptr) << fail_after;
        EXPECT_EQ(live_blocks(), 0) << fail_after;
    }
}

TEST_F(NodeDomainRecord, FreeAcceptsNullAndAPointerToNull) {
    domain_free(env, nullptr);
    NodeDomain *d = nullptr;
    domain_free(env, &d);
    EXPECT_EQ(d, nullptr);
}

}  // namespace
