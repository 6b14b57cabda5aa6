// The cut pool: the record (a fresh pool, clearing it, dropping its
// indexes, freeing its arrays without the cuts); cuts made, normalised,
// scaled back and copied; cuts in and out of a pool with the duplicate
// test (by sense, by scaling, through the column index and the hash
// index); the column index after removals; the violation tests (local
// cuts left out of the bounds test); and the rebuild of the active pool's
// rows in a search.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "counted_env.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/search/mip_search.h"
#include "runtime/env_array.h"
#include "runtime/hash_table.h"
#include "search_builder.h"

namespace {

// Drives the cut pool through its public calls and compares the results with counts and values
// worked out by hand. The first fixture builds cuts and pools field by field, so that freeing and
// clearing are tested without the code that normally fills them. The second makes cuts from plain
// rows and passes them through creation, normalisation, the duplicate test and removal on a pool
// it owns; the third works on the pools inside a created search. Ownership is checked by counting
// live blocks: a cut with entries holds three, its record and two arrays, and the pool's pointer
// array is one more.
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
        // Growth starts at 10 and doubles, with one slot more than the capacity: the 11th cut
        // takes the capacity from 10 to 20 and the array from 11 to 21 slots. The tests below rely
        // on these sizes, and on the pool holding just the pointer, so one cut can be appended to
        // two pools.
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
        // The column arrays are reserved but not filled, which is enough for tests that free or
        // drop an index and do no lookup in it. Call this after the last append, because the array
        // sizes and indexed_count are taken from the list as it stands.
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
    // Nothing sets this cut's fields after its definition, so the values checked are the type's
    // own defaults. An lp_row of -1 means the cut has no row in the LP, and a scale of 1.0 makes
    // scaling back leave the row unchanged.
    const PoolCut cut;
    EXPECT_EQ(cut.lp_row, -1);
    EXPECT_EQ(cut.init_value, -1e100);
    EXPECT_EQ(cut.scale, 1.0);
    EXPECT_EQ(cut.int_class, 'C');
}

TEST_F(CutPoolRecord, ClearFreesTheCutsAndIndexesAndKeepsThePointerArray) {
    CutPool pool;
    // The lengths run 0, 1, 2, 3 and repeat, so clearing also meets cuts without entries. Twelve
    // cuts pass the first capacity of 10 and force one doubling, hence the 20 and the 21 slots
    // expected below.
    for (int32_t i = 0; i < 12; i++) append(&pool, make_cut(i % 4));
    index(&pool, 4);
    pool.list.first_unmerged = 5;
    EXPECT_EQ(pool.list.capacity, 20);
    cut_pool_clear(env, &pool);
    EXPECT_EQ(pool.list.count, 0);
    EXPECT_EQ(pool.list.nonzeros, 0);
    EXPECT_EQ(pool.list.first_unmerged, 0);
    EXPECT_EQ(pool.list.capacity, 20);
    EXPECT_GE(pool.list.cuts.capacity(), 21);
    EXPECT_EQ(pool.index.indexed_count, 0);
    // The helper raised the version from 0 to 1, and clearing leaves it there.
    EXPECT_EQ(pool.index.index_version, 1);
    EXPECT_EQ(pool.index.dup_hash, nullptr);
    EXPECT_TRUE(pool.index.col_begin.empty());
    // Only the pointer array is left.
    EXPECT_EQ(live_blocks(), 1);
}

TEST_F(CutPoolRecord, FreeArraysLeavesTheCutsToTheirOwner) {
    CutPool owner, active;
    for (int32_t i = 0; i < 3; i++) append(&owner, make_cut(2));
    // Both pools now point at the same three cuts. That is how an active pool relates to the
    // stored one, and why there must be a way to free a pool's arrays without its cuts.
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
    // Dropping the index must reset indexed_count along with the arrays, or a later lookup would
    // trust column ranges that are gone. The list is not touched, so the cut keeps its position.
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
    // The first call here passes the address of a pointer that is already null, the second a null
    // address. Both have to do nothing, so cleanup code can free a cut without tracking whether it
    // still exists.
    pool_cut_free(env, &cut);
    pool_cut_free(env, nullptr);
    EXPECT_EQ(live_blocks(), 0);
}

// A row as a test writes it.
struct Row {
    std::vector<int32_t> ind;
    std::vector<double> val;
    char sense;
    double rhs;
};

class CutPoolCuts : public CountedEnvTest {
  protected:
    void SetUp() override {
        CountedEnvTest::SetUp();
        search = std::make_unique<MipSearch>();
        search->header.env = env;
        cut_pool_init(&pool);
    }
    void TearDown() override {
        // Clearing comes first because it needs the list to reach and free the cuts; freeing the
        // arrays empties the list and leaves the cuts alive. The second call then releases the
        // pointer array that clearing keeps.
        cut_pool_clear(env, &pool);
        cut_pool_free_arrays(env, &pool);
        search.reset();
        CountedEnvTest::TearDown();
    }
    // The row times scale as a new cut, not normalised.
    PoolCut *make(const Row &row, double scale = 1.0) {
        PoolCut *cut = nullptr;
        const CutOffer offer{.len = int32_t(row.ind.size()), .ind = row.ind.data(),
                             .val = row.val.data(), .sense = row.sense, .rhs = row.rhs, .type = 0,
                             .rank = 1};
        EXPECT_EQ(pool_cut_create(search.get(), &offer, scale, &cut, nullptr), 0);
        return cut;
    }
    // Adds the row with the duplicate test; the cut is freed when it is a
    // duplicate.  Returns whether it was added.
    bool offer(const Row &row, double scale = 1.0) {
        PoolCut *cut = make(row, scale);
        int dup = 0;
        EXPECT_EQ(cut_pool_add(env, &pool, cut, 1, &dup), 0);
        if (dup) pool_cut_free(env, &cut);
        return dup == 0;
    }
    // The duplicate test of the row, normalised, against the pool.
    int32_t position_of(const Row &row, double scale = 1.0) {
        PoolCut *cut = make(row, scale);
        pool_cut_normalize(cut, nullptr);
        int found = 0;
        // No result uses -7, so a call that leaves the position unwritten fails the callers'
        // comparison with -1 or a real position.
        int32_t pos = -7;
        EXPECT_EQ(cut_pool_find_duplicate(env, &pool, cut, &found, &pos), 0);
        pool_cut_free(env, &cut);
        // This holds for cuts with entries. A trivially satisfied empty cut is reported as found
        // with position -1, so such a row cannot be tested through this helper.
        EXPECT_EQ(found != 0, pos >= 0);
        return pos;
    }
    // The column index agrees with the cuts it covers: per column, every
    // indexed cut holding it, ascending, with its coefficient.
    void expect_index_matches(int32_t ncols) {
        const CutPoolIndex &ix = pool.index;
        ASSERT_EQ(ix.indexed_count, pool.list.count);
        for (int32_t j = 0; j < ncols; j++) {
            std::vector<int32_t> cuts;
            std::vector<double> coefs;
            for (int32_t p = 0; p < pool.list.count; p++) {
                const PoolCut *cut = pool.list.cuts[p];
                for (int32_t k = 0; k < cut->len; k++)
                    if (cut->ind[k] == j) {
                        cuts.push_back(p);
                        coefs.push_back(cut->val[k]);
                    }
            }
            ASSERT_EQ(ix.col_begin[j + 1] - ix.col_begin[j], int64_t(cuts.size())) << "column " << j;
            for (size_t e = 0; e < cuts.size(); e++) {
                EXPECT_EQ(ix.col_cut[ix.col_begin[j] + int64_t(e)], cuts[e]);
                EXPECT_EQ(ix.col_coef[ix.col_begin[j] + int64_t(e)], coefs[e]);
            }
        }
    }

    std::unique_ptr<MipSearch> search;
    CutPool pool;
};

TEST_F(CutPoolCuts, ACreatedCutHoldsTheScaledRowInColumnOrder) {
    // The factor 2 is multiplied into the entries and the right-hand side: -2 in column 1 becomes
    // -4, 0.5 in column 3 becomes 1, 1 in column 4 becomes 2, and 3 becomes 6. It is not recorded
    // in the cut's scale, which stays 1.0 until a normalisation divides something out.
    PoolCut *cut = make({{4, 1, 3}, {1.0, -2.0, 0.5}, '<', 3.0}, 2.0);
    ASSERT_NE(cut, nullptr);
    ASSERT_EQ(cut->len, 3);
    const int32_t ind[] = {1, 3, 4};
    const double val[] = {-4.0, 1.0, 2.0};
    for (int32_t k = 0; k < 3; k++) {
        EXPECT_EQ(cut->ind[k], ind[k]);
        EXPECT_EQ(cut->val[k], val[k]);
    }
    EXPECT_EQ(cut->rhs, 6.0);
    EXPECT_EQ(cut->scale, 1.0);
    EXPECT_EQ(cut->lp_row, -1);
    EXPECT_EQ(cut->rank, 1);
    pool_cut_free(env, &cut);
    // An empty cut owns no arrays; a negative length makes nothing.
    cut = make({{}, {}, '<', 1.0});
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(live_blocks(), 1);
    pool_cut_free(env, &cut);
    const CutOffer offer{.len = -1, .ind = nullptr, .val = nullptr, .sense = '<', .rhs = 0.0,
                         .type = 0, .rank = 0};
    EXPECT_EQ(pool_cut_create(search.get(), &offer, 1.0, &cut, nullptr), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(cut, nullptr);
    EXPECT_EQ(live_blocks(), 0);
}

TEST_F(CutPoolCuts, NormalisingGivesUnitNormAndTheIntegralityClass) {
    // Columns 0, 1 integral, 2 continuous.
    const char types[] = {'I', 'B', 'C'};
    // The types are looked up by column, not by position in the row. Class 'I' needs integral
    // columns, coefficients and right-hand side together, and each 'C' case breaks one of these
    // conditions or gives no types. The norm is the Euclidean one: 3 and 4 give 5, 1.5 and 2 give
    // the root of 6.25, which is 2.5.
    struct Case {
        Row row;
        const char *vtype;
        char int_class;
        double norm;
    };
    const Case cases[] = {
        {{{1, 0}, {3.0, 4.0}, '<', 10.0}, types, 'I', 5.0},
        {{{0, 1}, {3.0, 4.0}, '<', 10.0}, nullptr, 'C', 5.0},       // no types given
        {{{0, 2}, {3.0, 4.0}, '<', 10.0}, types, 'C', 5.0},         // a continuous column
        {{{0, 1}, {1.5, 2.0}, '<', 10.0}, types, 'C', 2.5},         // a fractional coefficient
        {{{0, 1}, {3.0, 4.0}, '=', 10.5}, types, 'C', 5.0},         // a fractional rhs
        {{{0, 1}, {3.0, -4.0 + 1e-14}, '<', -10.0}, types, 'I', 5.0},  // within 1e-13
    };
    for (const Case &c : cases) {
        PoolCut *cut = make(c.row);
        pool_cut_normalize(cut, c.vtype);
        EXPECT_EQ(cut->int_class, c.int_class) << c.row.val[1];
        // The norm is recomputed from the stored values instead of being read from the cut, so a
        // wrong division cannot be hidden by a matching wrong scale.
        double squares = 0.0;
        for (int32_t k = 0; k < cut->len; k++) squares += cut->val[k] * cut->val[k];
        EXPECT_NEAR(squares, 1.0, 1e-15);
        EXPECT_NEAR(cut->scale, c.norm, 1e-12);
        EXPECT_LT(cut->ind[0], cut->ind[1]);
        // Scaling back gives the row as it was made.
        PoolCut *again = make(c.row);
        pool_cut_apply_scale(cut);
        EXPECT_EQ(cut->scale, 1.0);
        EXPECT_NEAR(cut->rhs, again->rhs, 1e-12);
        for (int32_t k = 0; k < cut->len; k++) EXPECT_NEAR(cut->val[k], again->val[k], 1e-12);
        pool_cut_free(env, &again);
        pool_cut_free(env, &cut);
    }
}

TEST_F(CutPoolCuts, ScalesOfRepeatedNormalisationMultiply) {
    // 3 x0 <= 6 as left by an earlier normalisation that divided out 2.
    PoolCut *cut = make({{0}, {3.0}, '<', 6.0});
    cut->scale = 2.0;
    // The norm is 3, so the row becomes x0 <= 2 and the scale 2 * 3 = 6. Scaling back then gives 6
    // x0 <= 12, the row before both divisions; replacing the scale instead of multiplying it would
    // stop at 3 x0 <= 6.
    pool_cut_normalize(cut, nullptr);
    EXPECT_NEAR(cut->scale, 6.0, 1e-15);
    pool_cut_apply_scale(cut);
    EXPECT_NEAR(cut->val[0], 6.0, 1e-15);
    EXPECT_NEAR(cut->rhs, 12.0, 1e-15);
    pool_cut_free(env, &cut);
}

TEST_F(CutPoolCuts, ACutOfTinyNormBecomesEmptyAndTriviallySatisfied) {
    // The norm is 5e-7, too small to divide by sensibly. The right-hand side has to go to 0
    // together with the entries: an empty row that kept -1 would read 0 <= -1 and declare the
    // problem infeasible.
    PoolCut *cut = make({{0, 1}, {3e-7, 4e-7}, '<', -1.0});
    pool_cut_normalize(cut, nullptr);
    EXPECT_EQ(cut->len, 0);
    EXPECT_EQ(cut->rhs, 0.0);
    EXPECT_EQ(cut->scale, 1.0);
    pool_cut_free(env, &cut);
    // Offered with the test, such a cut is not stored.
    EXPECT_FALSE(offer({{0, 1}, {3e-7, 4e-7}, '<', -1.0}));
    EXPECT_EQ(pool.list.count, 0);
}

TEST_F(CutPoolCuts, AnEmptyCutIsADuplicateOnlyWhenTriviallySatisfied) {
    struct Case {
        char sense;
        double rhs;
        int found;
    };
    // The tolerance is 1e-5 and strict. For '<' the right-hand side must lie above -1e-5, for '>'
    // below 1e-5, and for '=' within both, so 9e-6 passes and 1e-5 itself does not. An empty cut
    // that fails this is a proof of infeasibility and must not be thrown away as a repeat.
    const Case cases[] = {
        {'<', 0.0, 1},   {'<', -9e-6, 1}, {'<', -0.5, 0},  {'<', -1e-5, 0},
        {'=', 9e-6, 1},  {'=', -9e-6, 1}, {'=', 1e-5, 0},  {'=', -0.5, 0},
        {'>', 0.0, 1},   {'>', 9e-6, 1},  {'>', 0.5, 0},   {'>', 1e-5, 0},
    };
    for (const Case &c : cases) {
        PoolCut *cut = make({{}, {}, c.sense, c.rhs});
        // Both start at values that are never expected, so the test also shows that the call
        // writes them. The position is -1 even when the cut is found, because no stored cut stands
        // behind the answer.
        int found = -1;
        int32_t pos = 5;
        // Without a pool, as the manager tests an emptied cut.
        EXPECT_EQ(cut_pool_find_duplicate(env, nullptr, cut, &found, &pos), 0);
        EXPECT_EQ(found, c.found) << c.sense << " " << c.rhs;
        EXPECT_EQ(pos, -1);
        pool_cut_free(env, &cut);
    }
    // The infeasible one is kept by the pool.
    EXPECT_TRUE(offer({{}, {}, '<', -0.5}));
    EXPECT_EQ(pool.list.count, 1);
}

TEST_F(CutPoolCuts, ThePointerArrayGrowsFromElevenSlotsByDoubling) {
    std::vector<int64_t> slots;
    for (int32_t i = 0; i < 21; i++) {
        // Each row is over its own column, so none is refused and the slot sizes follow the number
        // of offers exactly. The array grows at the 11th and the 21st cut, that is at i = 10 and i
        // = 20.
        ASSERT_TRUE(offer({{i}, {1.0}, '<', 1.0}));
        slots.push_back(pool.list.cuts.capacity());
    }
    EXPECT_EQ(slots[0], 11);
    EXPECT_EQ(slots[9], 11);
    EXPECT_EQ(slots[10], 21);
    EXPECT_EQ(slots[19], 21);
    EXPECT_EQ(slots[20], 41);
    EXPECT_EQ(pool.list.capacity, 40);
    EXPECT_EQ(pool.list.nonzeros, 21);
}

// The stored rows of the duplicate tables.
const Row kStored[] = {
    {{0, 2}, {1.0, 1.0}, '<', 1.0},
    {{0, 2}, {1.0, 1.0}, '=', 1.0},
    {{1, 2, 3}, {2.0, -1.0, 1.0}, '<', 3.0},
    {{0, 3}, {1.0, 2.0}, '<', 0.0},
    {{3}, {1.0}, '<', 4.0},
};

// A row to look up in a pool filled from kStored in order, so that a position in the table is also
// a position in the pool. The scale goes to the creation of the cut and has to make no difference
// once the cut is normalised.
struct DuplicateCase {
    const char *what;
    Row row;
    double scale;
    int32_t pos;  // the stored row found, -1 none
};

// The cases bound the comparison from both sides. A change of 1e-8 must count as another cut,
// while the rounding left by normalising 0.1, 0.2, -0.1 against 1, 2, -1 must not. Normalising
// divides by a positive norm, so the negated row stays different, and a '>' row matches neither a
// '<' nor an '=' row with the same entries.
const DuplicateCase kDuplicates[] = {
    {"the same '<' row", {{0, 2}, {1.0, 1.0}, '<', 1.0}, 1.0, 0},
    {"the '<' row scaled", {{2, 0}, {1.0, 1.0}, '<', 1.0}, 3.0, 0},
    {"the same '=' row", {{0, 2}, {1.0, 1.0}, '=', 1.0}, 1.0, 1},
    {"the '=' row scaled", {{0, 2}, {0.5, 0.5}, '=', 0.5}, 1.0, 1},
    {"a '>' row with the entries of both", {{0, 2}, {1.0, 1.0}, '>', 1.0}, 1.0, -1},
    {"another right-hand side", {{0, 2}, {1.0, 1.0}, '<', 1.0 + 1e-8}, 1.0, -1},
    {"another coefficient", {{0, 2}, {1.0, 1.0 + 1e-8}, '<', 1.0}, 1.0, -1},
    {"a scaled row of three", {{3, 1, 2}, {0.1, 0.2, -0.1}, '<', 0.3}, 1.0, 2},
    {"a row over fewer columns", {{1, 2}, {2.0, -1.0}, '<', 3.0}, 1.0, -1},
    {"a row over other columns", {{0, 1}, {1.0, 1.0}, '<', 1.0}, 1.0, -1},
    {"a single entry scaled", {{3}, {0.5}, '<', 2.0}, 1.0, 4},
    {"a zero right-hand side", {{0, 3}, {2.0, 4.0}, '<', 0.0}, 1.0, 3},
    {"the negated row", {{0, 3}, {-1.0, -2.0}, '<', 0.0}, 1.0, -1},
};

TEST_F(CutPoolCuts, DuplicatesAreFoundByTheHashIndexAndTheColumnIndexAlike) {
    for (const Row &row : kStored) ASSERT_TRUE(offer(row));
    ASSERT_EQ(pool.list.count, 5);
    // First through the hash index, made by the first test.
    for (const DuplicateCase &c : kDuplicates)
        EXPECT_EQ(position_of(c.row, c.scale), c.pos) << "hash index: " << c.what;
    EXPECT_NE(pool.index.dup_hash, nullptr);
    // Then through the column index over all of them.
    ASSERT_EQ(cut_pool_index_columns(env, &pool, 4), 0);
    // Building the column index over all the cuts discards the hash index, so the lookups that
    // follow cannot be answered by the old one.
    EXPECT_EQ(pool.index.dup_hash, nullptr);
    for (const DuplicateCase &c : kDuplicates)
        EXPECT_EQ(position_of(c.row, c.scale), c.pos) << "column index: " << c.what;
    // And with the column index over the first three and the hash index
    // over the others.
    CutPool split;
    cut_pool_init(&split);
    for (int32_t p = 0; p < 3; p++) {
        int dup = 0;
        ASSERT_EQ(cut_pool_add(env, &split, pool.list.cuts[p], 0, &dup), 0);
    }
    ASSERT_EQ(cut_pool_index_columns(env, &split, 4), 0);
    for (int32_t p = 3; p < 5; p++) {
        int dup = 0;
        ASSERT_EQ(cut_pool_add(env, &split, pool.list.cuts[p], 0, &dup), 0);
    }
    // The helper position_of looks only in the fixture's pool, so its steps are repeated here for
    // the split one.
    for (const DuplicateCase &c : kDuplicates) {
        PoolCut *cut = make(c.row, c.scale);
        pool_cut_normalize(cut, nullptr);
        int found = 0;
        int32_t pos = -1;
        EXPECT_EQ(cut_pool_find_duplicate(env, &split, cut, &found, &pos), 0);
        EXPECT_EQ(pos, c.pos) << "both indexes: " << c.what;
        pool_cut_free(env, &cut);
    }
    // Only the arrays may be freed here; clearing this pool would free cuts that the fixture's
    // pool still lists.
    cut_pool_free_arrays(env, &split);
    // The offers refuse exactly the duplicates and keep the others.
    int32_t added = 0;
    // The pool grows during this loop, so each new row is also tested against the rows kept before
    // it. The six cases with position -1 differ from one another as well, so all six are kept and
    // the count ends at 11.
    for (const DuplicateCase &c : kDuplicates) {
        const bool kept = offer(c.row, c.scale);
        EXPECT_EQ(kept, c.pos < 0) << "offer: " << c.what;
        added += kept ? 1 : 0;
    }
    EXPECT_EQ(pool.list.count, 5 + added);
    // Each row kept now finds itself, through the hash index.
    for (const DuplicateCase &c : kDuplicates) EXPECT_GE(position_of(c.row, c.scale), 0) << c.what;
}

TEST_F(CutPoolCuts, ARepeatedOfferMarksTheStoredCopyOnlyWhenOutOfTheLp) {
    ASSERT_TRUE(offer({{0, 1}, {1.0, 1.0}, '<', 1.0}));
    ASSERT_TRUE(offer({{1, 2}, {1.0, 1.0}, '<', 1.0}));
    // This marks the second cut as having a row in the LP, while the first keeps the -1 it was
    // created with. The two offers below are 2 times these stored rows, so both are duplicates and
    // differ only in that state.
    pool.list.cuts[1]->lp_row = 0;
    for (int32_t p = 0; p < 2; p++) {
        PoolCut *cut = make({{p, p + 1}, {2.0, 2.0}, '<', 2.0});
        cut->readd = 1;
        int dup = 0;
        ASSERT_EQ(cut_pool_add(env, &pool, cut, 1, &dup), 0);
        EXPECT_EQ(dup, 1);
        pool_cut_free(env, &cut);
    }
    // The request to add the cut again passes from the refused copy to the stored one, since the
    // copy is about to be freed. For a cut already in the LP there is nothing to add again, so its
    // mark stays 0.
    EXPECT_EQ(pool.list.cuts[0]->readd, 1);
    EXPECT_EQ(pool.list.cuts[1]->readd, 0);
    // Without readd the stored copy is left alone.
    pool.list.cuts[0]->readd = 0;
    EXPECT_FALSE(offer({{0, 1}, {1.0, 1.0}, '<', 1.0}));
    EXPECT_EQ(pool.list.cuts[0]->readd, 0);
}

TEST_F(CutPoolCuts, DirectAndLazyCutsAreAddedWithoutTheTest) {
    const Row row = {{0, 1}, {2.0, 2.0}, '<', 2.0};
    ASSERT_TRUE(offer(row));
    // The test is requested each time, so it is the cut's own marks that switch it off. A
    // normalised copy would have a right-hand side of 2 divided by the root of 8, about 0.71,
    // instead of 2. One tested row and three repeats make the final count 4.
    for (int kind = 0; kind < 3; kind++) {
        PoolCut *cut = make(row);
        if (kind == 0) cut->direct = 1;
        if (kind == 1) cut->lazy = 1;
        if (kind == 2) cut->type = CUT_MODEL_LAZY;
        int dup = 1;
        ASSERT_EQ(cut_pool_add(env, &pool, cut, 1, &dup), 0);
        EXPECT_EQ(dup, 0);
        // Not normalised either.
        EXPECT_EQ(cut->rhs, 2.0);
    }
    EXPECT_EQ(pool.list.count, 4);
}

TEST_F(CutPoolCuts, ALazyPoolFindsRepeatsAddedAfterItsHashIndexWasMade) {
    // The manager tests lazy cuts itself and adds them without the test.
    auto add_lazy = [&](const Row &row) {
        PoolCut *cut = make(row);
        cut->lazy = 1;
        pool_cut_normalize(cut, nullptr);
        int found = 0;
        int32_t pos = -1;
        EXPECT_EQ(cut_pool_find_duplicate(env, &pool, cut, &found, &pos), 0);
        if (found) {
            pool_cut_free(env, &cut);
            return pos;
        }
        int dup = 0;
        EXPECT_EQ(cut_pool_add(env, &pool, cut, 0, &dup), 0);
        return int32_t(-1);
    };
    EXPECT_EQ(add_lazy({{0}, {1.0}, '<', 1.0}), -1);
    EXPECT_EQ(add_lazy({{1}, {1.0}, '<', 1.0}), -1);  // makes the hash index
    EXPECT_NE(pool.index.dup_hash, nullptr);
    // This cut enters the pool when the hash index already exists, and without a test that would
    // have entered it there. The next call still has to find it at position 2, so a lookup must
    // first take in the cuts added since the last one.
    EXPECT_EQ(add_lazy({{2}, {1.0}, '<', 1.0}), -1);
    EXPECT_EQ(add_lazy({{2}, {3.0}, '<', 3.0}), 2);
    EXPECT_EQ(add_lazy({{1}, {1.0}, '<', 1.0}), 1);
    EXPECT_EQ(pool.list.count, 3);
}

TEST_F(CutPoolCuts, TheColumnIndexFollowsRemovalsOfCutsOverColumns) {
    // Cut p covers columns p % 5 and (p + 2) % 5; column 5 in every third.
    for (int32_t p = 0; p < 12; p++) {
        Row row = {{p % 5, (p + 2) % 5}, {1.0, double(p + 1)}, '<', double(p)};
        if (p % 3 == 0) {
            row.ind.push_back(5);
            row.val.push_back(1.0);
        }
        ASSERT_TRUE(offer(row));
    }
    ASSERT_EQ(cut_pool_index_columns(env, &pool, 6), 0);
    expect_index_matches(6);
    const int32_t version = pool.index.index_version;
    // Cuts 2, 5, 7, 8 and 10 hold neither column 1 nor column 5. Two of them lie before position
    // 7, so the mark has to move from 7 to 2 to go on separating the same cuts.
    pool.list.first_unmerged = 7;
    // Columns 0 to 4 are kept, but not column 1.
    std::vector<double> kept_rhs;
    int32_t kept_before_first_unmerged = 0;
    // The expected survivors are worked out before the removal, because the dropped cuts are freed
    // by it. Their right-hand sides are kept in list order, so the comparison below also shows
    // that removal preserves the order.
    for (int32_t p = 0; p < 12; p++) {
        const PoolCut *cut = pool.list.cuts[p];
        bool drop = false;
        for (int32_t k = 0; k < cut->len; k++) drop = drop || cut->ind[k] >= 5 || cut->ind[k] == 1;
        if (drop) continue;
        kept_rhs.push_back(cut->rhs);
        if (p < 7) kept_before_first_unmerged++;
    }
    ASSERT_GT(kept_rhs.size(), 1u);
    ASSERT_LT(kept_rhs.size(), 12u);
    // Removes the cuts with an entry in a column from 5 upward or in column 1. The final 0 means
    // the pool owns its cuts and frees them. The indexes must go too, since they refer to cuts by
    // position and the positions shift.
    cut_pool_drop_columns(env, &pool, 5, 1, 0);
    ASSERT_EQ(pool.list.count, int32_t(kept_rhs.size()));
    EXPECT_EQ(pool.index.indexed_count, 0);
    EXPECT_EQ(pool.index.dup_hash, nullptr);
    int64_t nonzeros = 0;
    for (int32_t p = 0; p < pool.list.count; p++) {
        EXPECT_EQ(pool.list.cuts[p]->rhs, kept_rhs[p]);
        nonzeros += pool.list.cuts[p]->len;
    }
    EXPECT_EQ(pool.list.nonzeros, nonzeros);
    EXPECT_EQ(pool.list.first_unmerged, kept_before_first_unmerged);
    // One pointer array and three blocks for each surviving cut; any index array or dropped cut
    // still alive would raise the count.
    EXPECT_EQ(live_blocks(), 1 + 3 * pool.list.count);
    ASSERT_EQ(cut_pool_index_columns(env, &pool, 6), 0);
    EXPECT_GT(pool.index.index_version, version);
    expect_index_matches(6);
    // The kept cuts are found at their new positions.
    for (int32_t p = 0; p < pool.list.count; p++) {
        const PoolCut *cut = pool.list.cuts[p];
        // The row is copied out of the stored, already normalised cut and looked up at twice its
        // size, so the match has to survive a second normalisation.
        Row row = {{}, {}, cut->sense, cut->rhs};
        for (int32_t k = 0; k < cut->len; k++) {
            row.ind.push_back(cut->ind[k]);
            row.val.push_back(cut->val[k]);
        }
        EXPECT_EQ(position_of(row, 2.0), p);
    }
}

TEST_F(CutPoolCuts, RemovingFromAnActivePoolOnlyUnlinksAndRenumbers) {
    for (int32_t p = 0; p < 4; p++) ASSERT_TRUE(offer({{p, p + 1}, {1.0, 1.0}, '<', 1.0}));
    CutPool active;
    cut_pool_init(&active);
    for (int32_t p = 0; p < 4; p++) {
        int dup = 0;
        pool.list.cuts[p]->lp_row = p;
        ASSERT_EQ(cut_pool_add(env, &active, pool.list.cuts[p], 0, &dup), 0);
    }
    active.list.first_unmerged = 4;
    const int blocks_before = live_blocks();
    // Column 4 is in cut 3 only, column 2 in cuts 1 and 2.
    cut_pool_drop_columns(env, &active, 4, 2, 1);
    ASSERT_EQ(active.list.count, 1);
    EXPECT_EQ(active.list.cuts[0], pool.list.cuts[0]);
    EXPECT_EQ(active.list.first_unmerged, 1);
    const int32_t lp_rows[] = {0, -1, -1, -1};
    for (int32_t p = 0; p < 4; p++) EXPECT_EQ(pool.list.cuts[p]->lp_row, lp_rows[p]);
    EXPECT_EQ(live_blocks(), blocks_before);
    cut_pool_free_arrays(env, &active);
}

TEST_F(CutPoolCuts, AColumnIndexOverColumnsTheCutsExceedIsRefused) {
    ASSERT_TRUE(offer({{0, 3}, {1.0, 1.0}, '<', 1.0}));
    ASSERT_EQ(cut_pool_index_columns(env, &pool, 4), 0);
    const int32_t version = pool.index.index_version;
    // Column 3 does not fit in an index over columns 0 to 2. The old index is dropped before the
    // refusal and the version moves on, so after a failed build there is no index at all rather
    // than a stale one.
    EXPECT_EQ(cut_pool_index_columns(env, &pool, 3), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pool.index.index_version, version + 1);
    EXPECT_EQ(pool.index.indexed_count, 0);
    EXPECT_TRUE(pool.index.col_begin.empty());
}

TEST_F(CutPoolCuts, FailedAllocationsLeaveThePoolAsItWas) {
    for (int32_t p = 0; p < 10; p++) ASSERT_TRUE(offer({{p}, {1.0}, '<', 1.0}));
    PoolCut *cut = make({{10}, {1.0}, '<', 1.0});
    // From here every allocation fails until the value is set back to -1. Ten cuts fill the first
    // capacity exactly, so the next add has to grow the array. The capacity may change only once
    // that growth has succeeded, or later adds would write past the end.
    blocks.fail_after = 0;
    int dup = 0;
    EXPECT_EQ(cut_pool_add(env, &pool, cut, 0, &dup), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(pool.list.count, 10);
    EXPECT_EQ(pool.list.capacity, 10);
    EXPECT_EQ(pool.list.nonzeros, 10);
    const int32_t version = pool.index.index_version;
    EXPECT_EQ(cut_pool_index_columns(env, &pool, 11), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(pool.index.index_version, version + 1);
    EXPECT_EQ(pool.index.indexed_count, 0);
    PoolCut *copy = nullptr;
    EXPECT_EQ(pool_cut_copy(env, cut, &copy), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(copy, nullptr);
    blocks.fail_after = -1;
    // The failed add did not take the cut, so it is still the caller's to free. The final count of
    // 31 also shows that the failed index build released whatever index the offers had made.
    pool_cut_free(env, &cut);
    EXPECT_EQ(live_blocks(), 1 + 3 * 10);
}

TEST_F(CutPoolCuts, ACopyHasEveryFieldAndArraysOfItsOwn) {
    PoolCut *cut = make({{2, 0}, {1.5, -2.0}, '=', 3.0});
    pool_cut_normalize(cut, nullptr);
    // The fields get values unlike a fresh cut's, so one that the copy missed would show up as a
    // default. The normalisation does the same for the scale, which becomes 2.5.
    cut->init_value = 7.0;
    cut->lp_row = 4;
    cut->type = 12;
    cut->readd = 1;
    cut->direct = 1;
    cut->lazy = 1;
    cut->lazy_level = 2;
    cut->select_count = 3;
    cut->valid_node = 17.0;
    PoolCut *copy = nullptr;
    ASSERT_EQ(pool_cut_copy(env, cut, &copy), 0);
    EXPECT_NE(copy->ind.data(), cut->ind.data());
    EXPECT_EQ(copy->len, 2);
    for (int32_t k = 0; k < 2; k++) {
        EXPECT_EQ(copy->ind[k], cut->ind[k]);
        EXPECT_EQ(copy->val[k], cut->val[k]);
    }
    EXPECT_EQ(copy->sense, '=');
    EXPECT_EQ(copy->rhs, cut->rhs);
    EXPECT_EQ(copy->scale, cut->scale);
    EXPECT_EQ(copy->int_class, cut->int_class);
    EXPECT_EQ(copy->init_value, 7.0);
    EXPECT_EQ(copy->lp_row, 4);
    EXPECT_EQ(copy->type, 12);
    EXPECT_EQ(copy->rank, 1);
    EXPECT_EQ(copy->readd, 1);
    EXPECT_EQ(copy->direct, 1);
    EXPECT_EQ(copy->lazy, 1);
    EXPECT_EQ(copy->lazy_level, 2);
    EXPECT_EQ(copy->select_count, 3);
    EXPECT_EQ(copy->valid_node, 17.0);
    pool_cut_free(env, &cut);
    pool_cut_free(env, &copy);
    EXPECT_EQ(live_blocks(), 0);
}

TEST_F(CutPoolCuts, ViolationsAreMeasuredInTheStoredScaling) {
    const double x[] = {1.5, 0.5, 2.0};
    struct Case {
        Row row;
        double violation;
    };
    // A positive result is the amount by which the row is broken and a negative one is slack: x0 +
    // x1 is 2, so <= 1 gives 1 and <= 3 gives -1. An equality takes the absolute difference. These
    // cuts are not normalised, so the numbers are in the row's own scaling.
    const Case cases[] = {
        {{{0, 1}, {1.0, 1.0}, '<', 1.0}, 1.0},
        {{{0, 1}, {1.0, 1.0}, '<', 3.0}, -1.0},
        {{{0, 1}, {1.0, 1.0}, '>', 3.0}, 1.0},
        {{{0, 1}, {1.0, 1.0}, '>', 1.0}, -1.0},
        {{{0, 2}, {1.0, -1.0}, '=', 0.0}, 0.5},
        {{{0, 2}, {1.0, -1.0}, '=', -1.0}, 0.5},
        {{{}, {}, '<', -0.5}, 0.5},
    };
    for (const Case &c : cases) {
        PoolCut *cut = make(c.row);
        EXPECT_DOUBLE_EQ(pool_cut_violation(cut, x), c.violation);
        pool_cut_free(env, &cut);
    }
    // 2 x0 <= 2 is stored as x0 <= 1: violated by 0.5 at x0 = 1.5.
    ASSERT_TRUE(offer({{0}, {2.0}, '<', 2.0}));
    EXPECT_EQ(cut_pool_any_violated(&pool, 0, x, 0.4), 1);
    // The original row 2 x0 <= 2 is violated by 1, above 0.6; the 0 expected here therefore shows
    // that the threshold is compared with the stored row.
    EXPECT_EQ(cut_pool_any_violated(&pool, 0, x, 0.6), 0);
    pool.list.cuts[0]->lp_row = 0;
    // A second argument of 1 skips the cuts that have a row in the LP, which leaves nothing to
    // test here; with 0 the same cut is examined and reported.
    EXPECT_EQ(cut_pool_any_violated(&pool, 1, x, 0.4), 0);
    EXPECT_EQ(cut_pool_any_violated(&pool, 0, x, 0.4), 1);
}

class CutPoolSearch : public CreatedSearchTest {};

// The stored pool of the created search (4 columns, 3 rows).
TEST_F(CutPoolSearch, BoundsThatContradictAStoredCutAreFound) {
    CutManager *manager = search->parts.cut_manager;
    ASSERT_NE(manager, nullptr);
    CutPool *stored = &manager->stored;
    // Column 2 is fixed at 1 and column 3 is unbounded, its bounds of 1e30 counting as infinite. A
    // '<' row is judged by its least activity, a '>' row by its greatest, and an '=' row by both:
    // x0 + x2 ranges over 1 to 4, so = 0.5 is contradicted and = 2 is not.
    const double lb[] = {0.0, 0.0, 1.0, -1e30};
    const double ub[] = {3.0, 1.0, 1.0, 1e30};
    struct Case {
        Row row;
        int violated;
    };
    const Case cases[] = {
        {{{0, 1}, {1.0, 1.0}, '<', 4.0}, 0},
        {{{1, 2}, {1.0, 1.0}, '<', 0.5}, 1},    // min 1 > 0.5
        {{{1, 2}, {1.0, 1.0}, '<', 1.0}, 0},
        {{{0, 1}, {1.0, 1.0}, '>', 4.5}, 1},    // max 4 < 4.5
        {{{0, 1}, {1.0, 1.0}, '>', 0.5}, 0},    // min 0, a '<' test would say 0 <= 0.5
        {{{0, 1}, {1.0, 1.0}, '=', 5.0}, 1},
        {{{0, 2}, {1.0, 1.0}, '=', 0.5}, 1},
        {{{0, 2}, {1.0, 1.0}, '=', 2.0}, 0},
        {{{2, 3}, {1.0, 1.0}, '<', -5.0}, 0},   // column 3 unbounded
        {{{2, 3}, {1.0, 1.0}, '>', 5.0}, 0},
    };
    for (const Case &c : cases) {
        const CutOffer offer{.len = int32_t(c.row.ind.size()), .ind = c.row.ind.data(),
                             .val = c.row.val.data(), .sense = c.row.sense, .rhs = c.row.rhs,
                             .type = 0, .rank = 1};
        ASSERT_EQ(cut_pool_add_new(search, &offer, 1.0, stored, nullptr), 0);
        EXPECT_EQ(cut_pool_min_activity_violated(search, lb, ub, nullptr), c.violated)
            << c.row.sense << " " << c.row.rhs;
        // A cut local to a subtree says nothing about other bounds.
        stored->list.cuts[0]->valid_node = 4.0;
        EXPECT_EQ(cut_pool_min_activity_violated(search, lb, ub, nullptr), 0)
            << c.row.sense << " " << c.row.rhs;
        // The check scans the search's whole stored pool, so each case has to start from an empty
        // one; otherwise an earlier violated cut would decide the later answers.
        cut_pool_clear(env, stored);
    }
}

TEST_F(CutPoolSearch, CutsAddedToASearchPoolAreNormalisedWithItsTypes) {
    CutPool *stored = &search->parts.cut_manager->stored;
    // Column 0 is integer, the others binary.
    const int32_t ind[] = {1, 0};
    const double val[] = {2.0, 4.0};
    const CutOffer offer{.len = 2, .ind = ind, .val = val, .sense = '<', .rhs = 4.0, .type = 0,
                         .rank = 2};
    // The factor 0.5 turns the offer into 2 x0 + x1 <= 2, whose norm is the root of 5. Multiplying
    // a stored value by the scale gives the row back, which is how the entries are checked here.
    // The class 'I' can only come from the search's column types, as a cut normalised without
    // types gets 'C'.
    ASSERT_EQ(cut_pool_add_new(search, &offer, 0.5, stored, nullptr), 0);
    ASSERT_EQ(stored->list.count, 1);
    const PoolCut *cut = stored->list.cuts[0];
    EXPECT_EQ(cut->int_class, 'I');
    EXPECT_EQ(cut->ind[0], 0);
    EXPECT_NEAR(cut->scale, std::sqrt(5.0), 1e-12);
    EXPECT_NEAR(cut->val[0] * cut->scale, 2.0, 1e-12);
    EXPECT_NEAR(cut->rhs * cut->scale, 2.0, 1e-12);
    EXPECT_EQ(cut->rank, 2);
}

TEST_F(CutPoolSearch, CleanupOfTheActivePoolExtendsTheRowSensesAndTypes) {
    CutManager *manager = search->parts.cut_manager;
    CutPool *stored = &manager->stored;
    CutPool *active = &manager->active;
    const char senses[] = {'<', '=', '<'};
    for (int32_t k = 0; k < 3; k++) {
        const int32_t ind[] = {k, k + 1};
        const double val[] = {1.0, 1.0};
        const CutOffer offer{.len = 2, .ind = ind, .val = val, .sense = senses[k], .rhs = 1.0,
                             .type = 0, .rank = 1};
        ASSERT_EQ(cut_pool_add_new(search, &offer, 1.0, stored, nullptr), 0);
        int dup = 0;
        // The cuts belong to the stored pool and the active pool lists the same pointers. Cut k
        // stands for LP row k after the model's own rows, so position in the active pool and
        // lp_row have to agree.
        stored->list.cuts[k]->lp_row = k;
        ASSERT_EQ(cut_pool_add(env, active, stored->list.cuts[k], 0, &dup), 0);
    }
    const int32_t n = 4, m = 3;
    // Copies, not pointers, are taken because the rebuild writes to these arrays. The types hold
    // the n columns and then the m rows, so the entries for cuts begin at n + m, and their senses
    // begin at m. The rebuild may write only from there on, leaving the model's own part as it
    // was.
    const std::vector<char> types(search->copies.var_types.data(),
                                  search->copies.var_types.data() + n + m);
    const std::vector<char> row_senses(search->copies.row_senses.data(),
                                       search->copies.row_senses.data() + m);
    ASSERT_EQ(cut_pool_cleanup(search, active), 0);
    EXPECT_EQ(active->index.indexed_count, 3);
    EXPECT_EQ(active->index.col_begin.capacity(), n + 1);
    for (int32_t p = 0; p < n + m; p++) EXPECT_EQ(search->copies.var_types[p], types[p]);
    for (int32_t r = 0; r < m; r++) EXPECT_EQ(search->copies.row_senses[r], row_senses[r]);
    for (int32_t k = 0; k < 3; k++) {
        EXPECT_EQ(search->copies.row_senses[m + k], senses[k]);
        EXPECT_EQ(search->copies.var_types[n + m + k], 'C');
    }
    // The stored pool's rebuild touches no search array.
    ASSERT_EQ(cut_pool_cleanup(search, stored), 0);
    EXPECT_EQ(stored->index.indexed_count, 3);
    // An empty pool only drops its indexes.
    CutPool empty;
    cut_pool_init(&empty);
    const int32_t version = empty.index.index_version;
    ASSERT_EQ(cut_pool_cleanup(search, &empty), 0);
    // The version moves even though there was nothing to drop, so a reader that remembers a
    // version number cannot rely on it staying the same across a cleanup.
    EXPECT_EQ(empty.index.index_version, version + 1);
    EXPECT_EQ(empty.index.indexed_count, 0);
}

}  // namespace
