// IndexedHeap: long random sequences of pushes, key changes, removals,
// pops and clears against a plain model of the members and their keys;
// the empty heap; bad capacities and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>

#include "presolve/presolve_test_env.h"
#include "runtime/errors.h"
#include "runtime/indexed_heap.h"

namespace {

using presolve_test::BudgetEnv;

// The heap order holds at every slot and the position map matches.
void expect_heap_consistent(const IndexedHeap *h, const std::map<int32_t, int32_t> &model) {
    ASSERT_EQ(static_cast<size_t>(h->size), model.size());
    for (int32_t s = 0; s < h->size; s++) {
        ASSERT_EQ(s, h->positions[h->ids[s]]);
        ASSERT_EQ(model.at(h->ids[s]), h->keys[s]);
        if (s > 0) {
            ASSERT_GE(h->keys[(s - 1) / 2], h->keys[s]) << "slot " << s;
        }
    }
    for (int32_t id = 0; id < h->capacity; id++)
        ASSERT_EQ(model.count(id) == 1, heap_contains(h, id) == 1) << "id " << id;
}

// The largest key of a non-empty model.
int32_t model_max_key(const std::map<int32_t, int32_t> &model) {
    int32_t best = INT32_MIN;
    for (const auto &[id, key] : model) best = std::max(best, key);
    return best;
}

TEST(IndexedHeap, RandomOperationsMatchAModel) {
    BudgetEnv env;
    for (int32_t capacity : {1, 7, 64}) {
        IndexedHeap *h = nullptr;
        ASSERT_EQ(0, heap_create_int(env.get(), capacity, &h));
        std::map<int32_t, int32_t> model;
        std::mt19937 rng(static_cast<unsigned>(capacity));
        std::uniform_int_distribution<int32_t> id_of(0, capacity - 1), key_of(-20, 20), op_of(0, 9);
        for (int step = 0; step < 4000; step++) {
            const int32_t id = id_of(rng), key = key_of(rng);
            switch (op_of(rng)) {
            case 0: case 1: case 2:  // push (a member gets the new key)
                heap_push_int(h, id, key);
                model[id] = key;
                break;
            case 3: case 4:  // update (an absent id is ignored)
                heap_update_int(h, id, key);
                if (model.count(id)) model[id] = key;
                break;
            case 5:
                heap_remove(h, id);
                model.erase(id);
                break;
            case 6: case 7: {  // pop: a member of the largest key
                const int32_t top = heap_top(h);
                const int32_t popped = heap_pop_int(h);
                ASSERT_EQ(top, popped);
                if (model.empty()) {
                    ASSERT_EQ(-1, popped);
                } else {
                    ASSERT_GE(popped, 0);
                    ASSERT_EQ(model_max_key(model), model.at(popped));
                    model.erase(popped);
                }
                break;
            }
            case 8:
                if (model.count(id)) {
                    ASSERT_EQ(model.at(id), heap_key(h, id));
                }
                break;
            default:
                if (step % 5 == 0) {
                    heap_clear(h);
                    model.clear();
                }
                break;
            }
            ASSERT_NO_FATAL_FAILURE(expect_heap_consistent(h, model)) << "step " << step;
        }
        heap_free(env.get(), &h);
        EXPECT_EQ(nullptr, h);
    }
}

TEST(IndexedHeap, EmptyHeapAndBadArguments) {
    BudgetEnv env;
    IndexedHeap *h = nullptr;
    ASSERT_EQ(0, heap_create_int(env.get(), 0, &h));
    EXPECT_EQ(-1, heap_top(h));
    EXPECT_EQ(-1, heap_pop_int(h));
    heap_clear(h);
    heap_free(env.get(), &h);
    heap_free(env.get(), &h);  // a cleared handle is ignored
    heap_free(env.get(), nullptr);
    EXPECT_EQ(ERR_INVALID_ARGUMENT, heap_create_int(env.get(), -1, &h));
    EXPECT_EQ(nullptr, h);
    EXPECT_EQ(ERR_NULL_ARGUMENT, heap_create_int(env.get(), 4, nullptr));
}

TEST(IndexedHeap, AllocationFailuresGiveOutOfMemory) {
    for (long budget : {0L, 1L}) {
        BudgetEnv env;
        env.fail_after(budget);
        IndexedHeap *h = reinterpret_cast<IndexedHeap *>(&budget);
        EXPECT_EQ(ERR_OUT_OF_MEMORY, heap_create_int(env.get(), 10, &h)) << budget;
        EXPECT_EQ(nullptr, h);
    }
}

}  // namespace
