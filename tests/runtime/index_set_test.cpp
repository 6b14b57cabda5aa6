// IndexSet, IndexQueue and IndexedHeap: membership, exclusion, order of
// removal, work charged, heap order under pushes, updates and removals, and
// creation when memory runs out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <vector>

#include "kestrum_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/index_set.h"
#include "runtime/work.h"

namespace {

// An environment whose allocation hooks fail once a budget of allocations
// is used up (a negative budget never fails).
struct BudgetEnv {
    int remaining = -1;
    KSMenv *env = nullptr;

    static bool spend(void *data) {
        BudgetEnv *b = static_cast<BudgetEnv *>(data);
        if (b->remaining == 0) return false;
        if (b->remaining > 0) b->remaining--;
        return true;
    }
    static void *hook_malloc(size_t n, void *d) { return spend(d) ? std::malloc(n) : nullptr; }
    static void *hook_calloc(size_t c, size_t n, void *d) { return spend(d) ? std::calloc(c, n) : nullptr; }
    static void *hook_realloc(void *p, size_t n, void *d) { return spend(d) ? std::realloc(p, n) : nullptr; }
    static void hook_free(void *p, void *) { std::free(p); }

    BudgetEnv() {
        EXPECT_EQ(KSMemptyenvadvinternal(&env, API_TYPE_CPP, KSM_VERSION_MAJOR, KSM_VERSION_MINOR,
                                         KSM_VERSION_TECHNICAL, hook_malloc, hook_calloc,
                                         hook_realloc, hook_free, nullptr, nullptr, this),
                  0);
    }
    ~BudgetEnv() { KSMfreeenv(env); }
};

WorkCounter make_counter(double rate) {
    WorkCounter counter;
    work_counter_init(&counter, 0);
    work_counter_push_scale(&counter, rate, nullptr);
    return counter;
}

// ---- IndexSet ----

class IndexSetTest : public ::testing::Test {
  protected:
    BudgetEnv e;
    IndexSet *set = nullptr;
    void TearDown() override { index_set_free(e.env, &set); }
};

TEST_F(IndexSetTest, MembersAreAddedOnceAndPoppedLastInFirstOut) {
    ASSERT_EQ(index_set_create(e.env, 0, 10, &set, nullptr), 0);
    index_set_add(set, 5);
    index_set_add(set, 3);
    index_set_add(set, 5);
    ASSERT_EQ(index_set_size(set), 2);
    EXPECT_EQ(index_set_members(set)[0], 5);
    EXPECT_EQ(index_set_members(set)[1], 3);
    EXPECT_TRUE(index_set_contains(set, 5));
    EXPECT_FALSE(index_set_contains(set, 4));
    EXPECT_EQ(index_set_pop(set), 3);
    EXPECT_EQ(index_set_pop(set), 5);
    EXPECT_EQ(index_set_pop(set), INDEX_NONE);
    EXPECT_FALSE(index_set_contains(set, 5));
    index_set_add(set, 5);  // popped indices can come back
    EXPECT_EQ(index_set_size(set), 1);
}

TEST_F(IndexSetTest, ExcludedIndicesAreIgnoredUntilIncluded) {
    ASSERT_EQ(index_set_create(e.env, 10, 20, &set, nullptr), 0);
    index_set_add(set, 12);
    index_set_exclude(set, 14);
    index_set_exclude(set, 12);  // members are not affected
    EXPECT_TRUE(index_set_is_excluded(set, 14));
    EXPECT_FALSE(index_set_is_excluded(set, 12));
    index_set_add(set, 14);
    EXPECT_EQ(index_set_size(set), 1);
    EXPECT_FALSE(index_set_contains(set, 14));
    index_set_include(set, 14);
    EXPECT_FALSE(index_set_is_excluded(set, 14));
    index_set_add(set, 14);
    EXPECT_EQ(index_set_size(set), 2);
    EXPECT_TRUE(index_set_contains(set, 14));
    index_set_include(set, 12);  // including a member changes nothing
    EXPECT_TRUE(index_set_contains(set, 12));
}

TEST_F(IndexSetTest, CreateAndClearChargeWork) {
    WorkCounter counter = make_counter(2.0);
    ASSERT_EQ(index_set_create(e.env, 10, 110, &set, &counter), 0);
    EXPECT_EQ(counter.work, 200.0);
    for (int i = 10; i < 20; i++) index_set_add(set, i);
    index_set_exclude(set, 50);
    EXPECT_EQ(index_set_clear(set, &counter), 240.0);
    EXPECT_EQ(index_set_size(set), 0);
    for (int i = 10; i < 20; i++) EXPECT_FALSE(index_set_contains(set, i));
    EXPECT_TRUE(index_set_is_excluded(set, 50));  // a clear keeps the exclusions
    EXPECT_EQ(index_set_clear(set, nullptr), 0.0);
}

TEST_F(IndexSetTest, EmptyRangeHasNoArrays) {
    for (int hi : {5, 3}) {
        ASSERT_EQ(index_set_create(e.env, 5, hi, &set, nullptr), 0);
        EXPECT_EQ(index_set_members(set), nullptr);
        EXPECT_EQ(index_set_pop(set), INDEX_NONE);
        index_set_free(e.env, &set);
        EXPECT_EQ(set, nullptr);
    }
}

TEST_F(IndexSetTest, CreationFailsCleanlyWhenMemoryRunsOut) {
    for (int budget : {0, 1}) {
        e.remaining = budget;
        set = reinterpret_cast<IndexSet *>(&e);  // must be cleared
        EXPECT_EQ(index_set_create(e.env, 0, 100, &set, nullptr), ERR_OUT_OF_MEMORY);
        EXPECT_EQ(set, nullptr);
        set = nullptr;
    }
    e.remaining = -1;
    index_set_free(e.env, nullptr);
}

// ---- IndexQueue ----

TEST(IndexQueue, PopsFirstInFirstOutAcrossTheWrap) {
    BudgetEnv e;
    IndexQueue *queue = nullptr;
    ASSERT_EQ(index_queue_create(e.env, 0, 3, &queue, nullptr), 0);
    index_queue_push(queue, 0);
    index_queue_push(queue, 1);
    index_queue_push(queue, 2);
    index_queue_push(queue, 1);  // already a member
    EXPECT_EQ(index_queue_size(queue), 3);
    EXPECT_EQ(index_queue_pop(queue), 0);
    index_queue_push(queue, 0);
    EXPECT_EQ(index_queue_pop(queue), 1);
    EXPECT_EQ(index_queue_pop(queue), 2);
    EXPECT_EQ(index_queue_pop(queue), 0);
    EXPECT_EQ(index_queue_pop(queue), INDEX_NONE);
    index_queue_free(e.env, &queue);
    EXPECT_EQ(queue, nullptr);
}

TEST(IndexQueue, ExclusionAndClear) {
    BudgetEnv e;
    WorkCounter counter = make_counter(1.0);
    IndexQueue *queue = nullptr;
    ASSERT_EQ(index_queue_create(e.env, -5, 5, &queue, &counter), 0);
    EXPECT_EQ(counter.work, 10.0);
    index_queue_exclude(queue, -5);
    index_queue_push(queue, -5);
    EXPECT_FALSE(index_queue_contains(queue, -5));
    index_queue_include(queue, -5);
    index_queue_push(queue, -5);
    index_queue_push(queue, 4);
    EXPECT_TRUE(index_queue_contains(queue, -5));
    EXPECT_EQ(index_queue_clear(queue, &counter), 14.0);
    EXPECT_FALSE(index_queue_contains(queue, 4));
    EXPECT_EQ(index_queue_size(queue), 0);
    index_queue_free(e.env, &queue);

    e.remaining = 0;
    EXPECT_EQ(index_queue_create(e.env, 0, 4, &queue, nullptr), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(queue, nullptr);
    e.remaining = -1;
}

// ---- IndexedHeap ----

class HeapTest : public ::testing::Test {
  protected:
    BudgetEnv e;
    IndexedHeap *heap = nullptr;
    void TearDown() override { heap_free(e.env, &heap); }

    // Every slot's key is at least its children's and positions agree.
    void expect_heap_valid() {
        for (int32_t s = 0; s < heap->count; s++) {
            ASSERT_EQ(heap->positions[heap->heap[s]], s);
            for (int32_t c = 2 * s + 1; c <= 2 * s + 2 && c < heap->count; c++) {
                if (heap->int_keys) {
                    ASSERT_GE(heap->int_keys[s], heap->int_keys[c]);
                } else {
                    ASSERT_GE(heap->dbl_keys[s], heap->dbl_keys[c]);
                }
            }
        }
    }
};

TEST_F(HeapTest, TiesDoNotSwap) {
    ASSERT_EQ(heap_create_int(e.env, 4, &heap), 0);
    heap_push_int(heap, 0, 5);
    heap_push_int(heap, 1, 7);
    heap_push_int(heap, 2, 7);
    EXPECT_EQ(heap_top(heap), 1);
    int32_t key = 0;
    EXPECT_EQ(heap_pop_int(heap, &key), 1);
    EXPECT_EQ(key, 7);
    EXPECT_EQ(heap_top(heap), 2);
    EXPECT_EQ(heap_key_int(heap, 1), INDEX_NONE);
    EXPECT_EQ(heap_key_int(heap, 0), 5);
}

TEST_F(HeapTest, UpdatesMoveMembersBothWays) {
    ASSERT_EQ(heap_create_int(e.env, 8, &heap), 0);
    for (int id = 0; id < 7; id++) heap_push_int(heap, id, id * 10);
    EXPECT_EQ(heap_top(heap), 6);
    heap_update_int(heap, 6, -1);  // lowering the top moves it down
    EXPECT_EQ(heap_top(heap), 5);
    expect_heap_valid();
    EXPECT_NE(heap->positions[6], 0);
    heap_update_int(heap, 0, 100);  // raising a leaf moves it to the top
    EXPECT_EQ(heap_top(heap), 0);
    EXPECT_EQ(heap->positions[0], 0);
    expect_heap_valid();
}

TEST_F(HeapTest, EmptyHeapAndAbsentIds) {
    ASSERT_EQ(heap_create_dbl(e.env, 3, &heap), 0);
    EXPECT_EQ(heap_top(heap), -1);
    double key = 42.0;
    EXPECT_EQ(heap_pop_dbl(heap, &key), -1);
    EXPECT_EQ(key, 42.0);
    EXPECT_EQ(heap_key_dbl(heap, 1), HEAP_NO_DOUBLE_KEY);
    EXPECT_FALSE(heap_contains(heap, 1));
    heap_remove(heap, 1);  // absent: nothing happens
    EXPECT_EQ(heap_size(heap), 0);
    heap_push_dbl(heap, 1, -2.5);
    heap_push_dbl(heap, 2, 0.5);
    EXPECT_EQ(heap_pop_dbl(heap, nullptr), 2);
    heap_clear(heap);
    EXPECT_EQ(heap_size(heap), 0);
    EXPECT_FALSE(heap_contains(heap, 1));
    heap_push_dbl(heap, 1, 3.0);  // ids can come back after a clear
    EXPECT_EQ(heap_key_dbl(heap, 1), 3.0);
}

TEST_F(HeapTest, ZeroCapacityHeapHasNoArrays) {
    ASSERT_EQ(heap_create_int(e.env, 0, &heap), 0);
    EXPECT_EQ(heap->heap, nullptr);
    EXPECT_EQ(heap_top(heap), -1);
    EXPECT_EQ(heap_size(heap), 0);
}

// Random pushes, updates, removals and pops against a reference map.
TEST_F(HeapTest, RandomOperationsKeepTheHeapOrder) {
    for (int with_dbl = 0; with_dbl <= 1; with_dbl++) {
        const int32_t capacity = 200;
        ASSERT_EQ(with_dbl ? heap_create_dbl(e.env, capacity, &heap) : heap_create_int(e.env, capacity, &heap), 0);
        std::map<int32_t, int32_t> reference;  // id -> key
        std::mt19937 rng(17 + with_dbl);
        for (int step = 0; step < 5000; step++) {
            int32_t id = static_cast<int32_t>(rng() % capacity);
            int32_t key = static_cast<int32_t>(rng() % 50) - 25;  // many ties
            int op = static_cast<int>(rng() % 4);
            bool member = reference.count(id) != 0;
            ASSERT_EQ(heap_contains(heap, id) != 0, member);
            if (op == 0 && !member) {
                with_dbl ? heap_push_dbl(heap, id, key) : heap_push_int(heap, id, key);
                reference[id] = key;
            } else if (op == 1 && member) {
                with_dbl ? heap_update_dbl(heap, id, key) : heap_update_int(heap, id, key);
                reference[id] = key;
            } else if (op == 2) {
                heap_remove(heap, id);
                reference.erase(id);
            } else if (op == 3 && !reference.empty()) {
                int32_t best = std::max_element(reference.begin(), reference.end(), [](auto &a, auto &b) {
                                   return a.second < b.second;
                               })->second;
                double dkey = 0;
                int32_t ikey = 0;
                int32_t top = with_dbl ? heap_pop_dbl(heap, &dkey) : heap_pop_int(heap, &ikey);
                ASSERT_TRUE(reference.count(top));
                ASSERT_EQ(reference[top], best);
                ASSERT_EQ(with_dbl ? static_cast<int32_t>(dkey) : ikey, best);
                reference.erase(top);
            }
            ASSERT_EQ(heap_size(heap), static_cast<int32_t>(reference.size()));
            expect_heap_valid();
            if (HasFatalFailure()) return;
        }
        for (auto &[id, key] : reference) {
            if (with_dbl) {
                ASSERT_EQ(heap_key_dbl(heap, id), key);
            } else {
                ASSERT_EQ(heap_key_int(heap, id), key);
            }
        }
        heap_free(e.env, &heap);
    }
}

TEST_F(HeapTest, CreationFailsCleanlyWhenMemoryRunsOut) {
    for (int budget = 0; budget < 4; budget++) {
        e.remaining = budget;
        EXPECT_EQ(heap_create_int(e.env, 16, &heap), ERR_OUT_OF_MEMORY) << budget;
        EXPECT_EQ(heap, nullptr);
        e.remaining = budget;
        EXPECT_EQ(heap_create_dbl(e.env, 16, &heap), ERR_OUT_OF_MEMORY) << budget;
        EXPECT_EQ(heap, nullptr);
    }
    e.remaining = 4;
    EXPECT_EQ(heap_create_dbl(e.env, 16, &heap), 0);
    e.remaining = -1;
}

}  // namespace
