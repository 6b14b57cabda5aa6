// The cut pool record: a fresh pool, clearing it (its cuts and indexes go,
// its pointer array stays), dropping its indexes, and freeing its arrays
// without the cuts, as the active pool that only refers to cuts does.
#include <gtest/gtest.h>

#include <cstdint>

#include "counted_env.h"
#include "mip/cutpool/cut_pool.h"
#include "runtime/env_array.h"
#include "runtime/hash_table.h"

namespace {

class CutPoolRecord : public CountedEnvTest {
  protected:
    // A cut of len entries, as a pool stores it.
    PoolCut *make_cut(int32_t len) {
        PoolCut *cut = env_new<PoolCut>(env);
        EXPECT_NE(cut, nullptr);
        EXPECT_EQ(cut->ind.reserve(env, len), 0);
        EXPECT_EQ(cut->val.reserve(env, len), 0);
        for (int32_t k = 0; k < len; k++) {
            cut->ind[k] = k;
            cut->val[k] = 1.0;
        }
        cut->len = len;
        cut->sense = '<';
        cut->rhs = 1.0;
        return cut;
    }
    // Appends a cut to the pool, growing its pointer array as a pool does.
    void append(CutPool *pool, PoolCut *cut) {
        CutPoolList &list = pool->list;
        if (list.count >= list.capacity) {
            list.capacity = list.capacity == 0 ? 10 : 2 * list.capacity;
            ASSERT_EQ(list.cuts.resize(env, list.capacity + 1), 0);
        }
        list.cuts[list.count++] = cut;
        list.nonzeros += cut->len;
    }
    // A column index over the pool's cuts and a hash index.
    void index(CutPool *pool, int32_t ncols) {
        CutPoolIndex &ix = pool->index;
        ASSERT_EQ(ix.col_begin.reserve(env, ncols + 1), 0);
        ASSERT_EQ(ix.col_cut.reserve(env, pool->list.nonzeros), 0);
        ASSERT_EQ(ix.col_coef.reserve(env, pool->list.nonzeros), 0);
        ix.indexed_count = pool->list.count;
        ix.index_version++;
        ASSERT_EQ(hash_table_create(env, &ix.dup_hash, 1024, 10007, pool, nullptr, nullptr), 0);
    }
};

TEST_F(CutPoolRecord, AFreshPoolIsEmpty) {
    CutPool pool;
    cut_pool_init(&pool);
    EXPECT_EQ(pool.list.count, 0);
    EXPECT_EQ(pool.list.capacity, 0);
    EXPECT_EQ(pool.list.nonzeros, 0);
    EXPECT_EQ(pool.list.first_unmerged, 0);
    EXPECT_TRUE(pool.list.cuts.empty());
    EXPECT_EQ(pool.index.indexed_count, 0);
    EXPECT_EQ(pool.index.index_version, 0);
    EXPECT_EQ(pool.index.dup_hash, nullptr);
    const PoolCut cut;
    EXPECT_EQ(cut.lp_row, -1);
    EXPECT_EQ(cut.init_value, -1e100);
    EXPECT_EQ(cut.scale, 1.0);
    EXPECT_EQ(cut.int_class, 'C');
}

TEST_F(CutPoolRecord, ClearFreesTheCutsAndIndexesAndKeepsThePointerArray) {
    CutPool pool;
    for (int32_t i = 0; i < 12; i++) append(&pool, make_cut(i % 4));
    index(&pool, 4);
    EXPECT_EQ(pool.list.capacity, 20);
    cut_pool_clear(env, &pool);
    EXPECT_EQ(pool.list.count, 0);
    EXPECT_EQ(pool.list.nonzeros, 0);
    EXPECT_EQ(pool.list.capacity, 20);
    EXPECT_GE(pool.list.cuts.capacity(), 21);
    EXPECT_EQ(pool.index.indexed_count, 0);
    EXPECT_EQ(pool.index.index_version, 1);
    EXPECT_EQ(pool.index.dup_hash, nullptr);
    EXPECT_TRUE(pool.index.col_begin.empty());
    // Only the pointer array is left.
    EXPECT_EQ(live_blocks(), 1);
}

TEST_F(CutPoolRecord, FreeArraysLeavesTheCutsToTheirOwner) {
    CutPool owner, active;
    for (int32_t i = 0; i < 3; i++) append(&owner, make_cut(2));
    for (int32_t i = 0; i < 3; i++) append(&active, owner.list.cuts[i]);
    index(&active, 2);
    cut_pool_free_arrays(env, &active);
    EXPECT_EQ(active.list.count, 0);
    EXPECT_TRUE(active.list.cuts.empty());
    EXPECT_EQ(active.index.dup_hash, nullptr);
    // The owner's cuts are all still there: three cuts of two arrays each
    // and its pointer array.
    EXPECT_EQ(live_blocks(), 3 * 3 + 1);
    EXPECT_EQ(owner.list.cuts[2]->len, 2);
    cut_pool_clear(env, &owner);
    EXPECT_EQ(live_blocks(), 1);
}

TEST_F(CutPoolRecord, DropIndexKeepsTheCuts) {
    CutPool pool;
    append(&pool, make_cut(3));
    index(&pool, 3);
    cut_pool_drop_index(env, &pool);
    EXPECT_EQ(pool.index.indexed_count, 0);
    EXPECT_EQ(pool.index.dup_hash, nullptr);
    EXPECT_EQ(pool.list.count, 1);
    EXPECT_EQ(pool.list.cuts[0]->len, 3);
    cut_pool_clear(env, &pool);
}

TEST_F(CutPoolRecord, FreeingACutClearsThePointer) {
    PoolCut *cut = make_cut(5);
    pool_cut_free(env, &cut);
    EXPECT_EQ(cut, nullptr);
    pool_cut_free(env, &cut);
    pool_cut_free(env, nullptr);
    EXPECT_EQ(live_blocks(), 0);
}

}  // namespace
