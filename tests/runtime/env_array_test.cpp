// EnvArray, the owned array over the environment's allocator, and the
// checked resize of arrays held by plain pointers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "kestrum_c.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/threads.h"

namespace {

// An environment whose host hooks count the live blocks, with memory
// counting on as after a start.
struct CountedBlocks {
    // Signed, so a block freed more often than it was allocated shows as a negative count instead
    // of wrapping.
    int live = 0;
};

void *count_malloc(size_t size, void *data) {
    void *p = std::malloc(size);
    if (p != nullptr) static_cast<CountedBlocks *>(data)->live++;
    return p;
}
void *count_calloc(size_t count, size_t size, void *data) {
    void *p = std::calloc(count, size);
    if (p != nullptr) static_cast<CountedBlocks *>(data)->live++;
    return p;
}
// The count rises only when realloc stands in for malloc, that is when ptr is null. Growing an
// existing block replaces one block by one block, so the count stays as it is, which lets
// GrowthKeepsTheContentAndFreesItself expect exactly one block after many moves.
void *count_realloc(void *ptr, size_t size, void *data) {
    void *p = std::realloc(ptr, size);
    if (p != nullptr && ptr == nullptr) static_cast<CountedBlocks *>(data)->live++;
    return p;
}
void count_free(void *ptr, void *data) {
    if (ptr != nullptr) static_cast<CountedBlocks *>(data)->live--;
    std::free(ptr);
}

class EnvArrayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(KSMemptyenvadvnocheck(&env, count_malloc, count_calloc, count_realloc, count_free,
                                        nullptr, nullptr, &blocks),
                  0);
        // This environment is never started, so the lock that goes with memory counting is created
        // by hand. The MemLimit tests depend on that counting.
        ASSERT_EQ(mutex_create(&env->owner.mem_count_lock), 0);
        // Taken after the lock exists, so that array_blocks() leaves out whatever the environment
        // itself holds through the hooks.
        base_blocks = blocks.live;
    }
    // The locals of a test body are destroyed before TearDown runs, so arrays still return their
    // blocks to a live environment. After KSMfreeenv the count must be back at zero; a leak in a
    // test fails here even if the body did not check for one.
    void TearDown() override {
        KSMfreeenv(env);
        EXPECT_EQ(blocks.live, 0);
    }
    // Live blocks beyond those of the environment itself.
    int array_blocks() const { return blocks.live - base_blocks; }

    CountedBlocks blocks;
    int base_blocks = 0;
    Env *env = nullptr;
};

TEST_F(EnvArrayTest, GrowthKeepsTheContentAndFreesItself) {
    {
        EnvArray<int64_t> a;
        EXPECT_TRUE(a.empty());
        ASSERT_EQ(a.reserve(env, 10), 0);
        EXPECT_EQ(array_blocks(), 1);
        for (int64_t i = 0; i < 10; i++) a[i] = 3 * i;
        // Capacity is asked for one element at a time. grow may give more than needed, hence
        // ASSERT_GE, and writing the last element after each step lets the read-back below notice
        // content lost in any move.
        for (int64_t needed = 11; needed <= 100000; needed++) {
            ASSERT_EQ(a.grow(env, needed), 0);
            ASSERT_GE(a.capacity(), needed);
            a[needed - 1] = 3 * (needed - 1);
        }
        const int64_t *p = a.data();
        for (int64_t i = 0; i < 100000; i++) ASSERT_EQ(p[i], 3 * i);
        EXPECT_EQ(array_blocks(), 1);
        EXPECT_EQ(a.reserve(env, 50), 0);  // never shrinks
        EXPECT_GE(a.capacity(), 100000);
        ASSERT_EQ(a.resize(env, 20), 0);  // exact, content kept
        EXPECT_EQ(a.capacity(), 20);
        EXPECT_EQ(a[19], 57);
    }
    EXPECT_EQ(array_blocks(), 0);
}

TEST_F(EnvArrayTest, ZeroedReserveClearsOnlyTheNewPart) {
    EnvArray<int32_t> a;
    ASSERT_EQ(a.reserve_zeroed(env, 4), 0);
    for (int i = 0; i < 4; i++) EXPECT_EQ(a[i], 0);
    // Non-zero marks in the old part: a second reserve that cleared the whole block would turn
    // them to 0 and fail the next check.
    for (int i = 0; i < 4; i++) a[i] = i + 1;
    ASSERT_EQ(a.reserve_zeroed(env, 1000), 0);
    for (int i = 0; i < 4; i++) EXPECT_EQ(a[i], i + 1);
    for (int i = 4; i < 1000; i++) ASSERT_EQ(a[i], 0);
}

TEST_F(EnvArrayTest, MemLimitRefusalLeavesTheArray) {
    EnvArray<double> a;
    ASSERT_EQ(a.reserve(env, 100), 0);
    a[99] = 2.5;
    double *before = a.data();
    env->pv.MemLimit = 1e-3;  // 1,000,000 bytes
    // 1,000,000 doubles are 8,000,000 bytes, eight times the limit, while the 800 bytes already
    // held stay below it. All three ways to grow must refuse with 10001 and leave pointer,
    // capacity and content alone.
    EXPECT_EQ(a.reserve(env, 1000000), 10001);
    EXPECT_EQ(a.grow(env, 1000000), 10001);
    EXPECT_EQ(a.resize(env, 1000000), 10001);
    EXPECT_EQ(a.data(), before);
    EXPECT_EQ(a.capacity(), 100);
    EXPECT_EQ(a[99], 2.5);
    EnvArray<double> b;
    EXPECT_EQ(b.reserve(env, 1000000), 10001);
    EXPECT_TRUE(b.empty());
    env->pv.MemLimit = 1e100;
    EXPECT_EQ(a.reserve(env, 1000000), 0);
    EXPECT_EQ(a[99], 2.5);
}

TEST_F(EnvArrayTest, CapacitiesWhoseBytesOverflowAreRefused) {
    EnvArray<double> a;
    ASSERT_EQ(a.reserve(env, 8), 0);
    double *before = a.data();
    EXPECT_EQ(a.reserve(env, INT64_MAX), 10001);
    // With a 64-bit size_t, SIZE_MAX / 8 + 1 is 2^61, and 2^61 * 8 is 2^64, which wraps to 0.
    // Without the check the request would look like one for zero bytes and could appear to
    // succeed.
    EXPECT_EQ(a.reserve(env, static_cast<int64_t>(SIZE_MAX / sizeof(double)) + 1), 10001);
    EXPECT_EQ(a.grow(env, INT64_MAX), 10001);
    EXPECT_EQ(a.resize(env, -1), 10001);
    EXPECT_EQ(a.data(), before);
    EXPECT_EQ(a.capacity(), 8);

    int32_t *plain = nullptr;
    ASSERT_EQ(env_array_resize(env, plain, 4), 0);
    int32_t *kept = plain;
    // (2^62 - 1) * 4 is 2^64 - 4 bytes. That does not wrap a 64-bit size but is still refused, and
    // plain keeps pointing to its old block.
    EXPECT_EQ(env_array_resize(env, plain, INT64_MAX / 2), 10001);
    EXPECT_EQ(env_array_resize(env, plain, -5), 10001);
    EXPECT_EQ(env_array_resize_zeroed(env, plain, 4, INT64_MAX / 2), 10001);
    EXPECT_EQ(plain, kept);
    plain[3] = 9;
    // A plain pointer carries no capacity, so the caller passes the old count, 4, along with the
    // new one, 6. Only elements 4 and 5 are cleared; a wrong old count would clear live data or
    // leave new elements unset.
    ASSERT_EQ(env_array_resize_zeroed(env, plain, 4, 6), 0);
    EXPECT_EQ(plain[3], 9);
    EXPECT_EQ(plain[4], 0);
    EXPECT_EQ(plain[5], 0);
    ASSERT_EQ(env_array_resize(env, plain, 0), 0);  // frees
    EXPECT_EQ(plain, nullptr);
    // A needed capacity whose bytes cannot be expressed is reported as 0.
    EXPECT_EQ(env_array_grown_capacity<double>(0, INT64_MAX), 0);
}

TEST_F(EnvArrayTest, MoveHandsTheBlockOver) {
    EnvArray<int32_t> a;
    ASSERT_EQ(a.reserve(env, 5), 0);
    a[4] = 7;
    int32_t *block = a.data();

    EnvArray<int32_t> b(std::move(a));
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.capacity(), 0);
    EXPECT_EQ(b.data(), block);
    EXPECT_EQ(b[4], 7);

    EnvArray<int32_t> c;
    ASSERT_EQ(c.reserve(env, 3), 0);
    EXPECT_EQ(array_blocks(), 2);
    c = std::move(b);  // c's own block is freed
    EXPECT_EQ(array_blocks(), 1);
    EXPECT_EQ(c.data(), block);

    ASSERT_EQ(a.reserve(env, 2), 0);  // a moved-from array is usable again
    EXPECT_EQ(array_blocks(), 2);
    // release() gives up ownership without freeing, so the count stays at 2 (this block and the
    // one a holds) until the caller passes the pointer to env_free.
    int32_t *taken = c.release();
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(array_blocks(), 2);
    env_free(env, taken);
    EXPECT_EQ(array_blocks(), 1);
    a.reset();
    EXPECT_EQ(array_blocks(), 0);
}

TEST_F(EnvArrayTest, ArrayOutlivesTheCopyItWasAllocatedThrough) {
    EnvArray<double> a;
    Env *copy = nullptr;
    ASSERT_EQ(env_copy(env, &copy, 0), 0);
    ASSERT_EQ(a.reserve(copy, 1000), 0);
    a[999] = 1.5;
    env_release(&copy);  // a record handed on to another copy of the session
    EXPECT_EQ(a[999], 1.5);
    a.reset();  // through the session, not the released copy
    // Zero also shows that the blocks of the copy itself went with env_release.
    EXPECT_EQ(array_blocks(), 0);
}

// count has no initialiser, so the checks for 0 below rest on env_new and EnvRecords::create
// clearing the record. The two arrays free their blocks only if the record's destructor runs.
struct RecordWithArrays {
    int32_t count;
    EnvArray<int32_t> index;
    EnvArray<double> value;
};

TEST_F(EnvArrayTest, RecordFromTheEnvironmentReleasesItsArrays) {
    RecordWithArrays *r = env_new<RecordWithArrays>(env);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->count, 0);
    ASSERT_EQ(r->index.grow(env, 100), 0);
    ASSERT_EQ(r->value.grow(env, 100), 0);
    // Three blocks: the record, its index array and its value array.
    EXPECT_EQ(array_blocks(), 3);
    env_delete(env, r);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(array_blocks(), 0);
}

// Records made in one block end with their owned arrays: when made anew,
// when moved into another owner that ends, and when the owner ends; a
// count whose block is refused leaves no records.
TEST_F(EnvArrayTest, RecordsEndWithTheirOwnedArrays) {
    {
        EnvRecords<RecordWithArrays> records;
        ASSERT_EQ(records.create(env, 4), 0);
        ASSERT_EQ(records.count(), 4);
        for (int64_t i = 0; i < records.count(); i++) {
            EXPECT_EQ(records[i].count, 0);
            EXPECT_TRUE(records[i].index.empty());
            ASSERT_EQ(records[i].index.grow(env, 100), 0);
            ASSERT_EQ(records[i].value.grow(env, 100), 0);
        }
        // One block holds all four records and each record owns two arrays: 1 + 4 * 2 = 9.
        // Creating two records anew must end the old four first, which brings the count down to
        // the single new block.
        EXPECT_EQ(array_blocks(), 9);
        ASSERT_EQ(records.create(env, 2), 0);
        EXPECT_EQ(array_blocks(), 1);
        ASSERT_EQ(records[1].value.grow(env, 100), 0);
        EnvRecords<RecordWithArrays> moved = std::move(records);
        EXPECT_TRUE(records.empty());
        EXPECT_EQ(moved.count(), 2);
        EXPECT_EQ(array_blocks(), 2);
    }
    EXPECT_EQ(array_blocks(), 0);
    EnvRecords<RecordWithArrays> refused;
    EXPECT_EQ(refused.create(env, INT64_MAX), 10001);
    env->pv.MemLimit = 1e-3;  // 1,000,000 bytes
    EXPECT_EQ(refused.create(env, 1000000), 10001);
    env->pv.MemLimit = 1e100;
    EXPECT_TRUE(refused.empty());
    EXPECT_EQ(refused.count(), 0);
    EXPECT_EQ(array_blocks(), 0);
}

}  // namespace
