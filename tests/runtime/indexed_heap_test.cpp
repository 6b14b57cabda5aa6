// IndexedHeap: long random sequences of pushes, key changes, removals,
// pops and clears against a plain model of the members and their keys,
// for integer and for double keys;
// the empty heap; bad capacities and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <type_traits>

#include "presolve/presolve_test_env.h"
#include "runtime/errors.h"
#include "runtime/indexed_heap.h"

namespace {

using presolve_test::BudgetEnv;

// The routines of one kind of key: integer keys or double keys.
struct IntKeys {
    using Key = int32_t;
    static int create(Env *env, int32_t capacity, IndexedHeap **h) {
        return heap_create_int(env, capacity, h);
    }
    static void push(IndexedHeap *h, int32_t id, Key key) { heap_push_int(h, id, key); }
    static void update(IndexedHeap *h, int32_t id, Key key) { heap_update_int(h, id, key); }
    // Popping an integer heap returns only the id, so the key argument stays unwritten; the caller
    // compares the popped key for double keys only.
    static int32_t pop(IndexedHeap *h, Key *) { return heap_pop_int(h); }
    static Key slot_key(const IndexedHeap *h, int32_t slot) { return h->keys[slot]; }
    static Key key_of(int32_t draw) { return draw; }
};
struct DblKeys {
    using Key = double;
    static int create(Env *env, int32_t capacity, IndexedHeap **h) {
        return heap_create_dbl(env, capacity, h);
    }
    static void push(IndexedHeap *h, int32_t id, Key key) { heap_push_dbl(h, id, key); }
    static void update(IndexedHeap *h, int32_t id, Key key) { heap_update_dbl(h, id, key); }
    static int32_t pop(IndexedHeap *h, Key *key) { return heap_pop_dbl(h, key); }
    static Key slot_key(const IndexedHeap *h, int32_t slot) { return h->dbl_keys[slot]; }
    // Fractional keys with ties among them.
    static Key key_of(int32_t draw) { return 0.25 * draw - 1e-3; }
};

// The heap order holds at every slot and the position map matches.
template <typename Kind, typename Members>
void expect_heap_consistent(const IndexedHeap *h, const Members &model) {
    // The sizes are compared first. An id in two slots would fail the position check below, as
    // positions holds one slot per id, so equal sizes then mean that the heap holds exactly the
    // model's ids.
    ASSERT_EQ(static_cast<size_t>(h->size), model.size());
    for (int32_t s = 0; s < h->size; s++) {
        ASSERT_EQ(s, h->positions[h->ids[s]]);
        ASSERT_EQ(model.at(h->ids[s]), Kind::slot_key(h, s));
        if (s > 0) {
            // The parent of slot s is (s - 1) / 2: slots 1 and 2 have parent 0, slot 5 has parent
            // 2. The largest key is therefore at slot 0, which has no parent to compare with.
            ASSERT_GE(Kind::slot_key(h, (s - 1) / 2), Kind::slot_key(h, s)) << "slot " << s;
        }
    }
    // All ids are covered, not just the members, so a position left over from a removed, popped or
    // cleared id is noticed.
    for (int32_t id = 0; id < h->capacity; id++)
        ASSERT_EQ(model.count(id) == 1, heap_contains(h, id) == 1) << "id " << id;
}

// The largest key of a non-empty model.
template <typename Key>
Key model_max_key(const std::map<int32_t, Key> &model) {
    Key best = model.begin()->second;
    for (const auto &[id, key] : model) best = std::max(best, key);
    return best;
}

template <typename Kind>
void random_operations_match_a_model() {
    using Key = typename Kind::Key;
    BudgetEnv env;
    for (int32_t capacity : {1, 7, 64}) {
        IndexedHeap *h = nullptr;
        ASSERT_EQ(0, Kind::create(env.get(), capacity, &h));
        std::map<int32_t, Key> model;
        // The seed is the capacity, so each run repeats the same operations and a failing step can
        // be reproduced.
        std::mt19937 rng(static_cast<unsigned>(capacity));
        // Only 41 key values are possible, so with 64 ids ties are common. The ids cover the range
        // from 0 to capacity - 1, so pushes also hit existing members.
        std::uniform_int_distribution<int32_t> id_of(0, capacity - 1), key_of(-20, 20), op_of(0, 9);
        for (int step = 0; step < 4000; step++) {
            const int32_t id = id_of(rng);
            const Key key = Kind::key_of(key_of(rng));
            switch (op_of(rng)) {
            case 0: case 1: case 2:  // push (a member gets the new key)
                Kind::push(h, id, key);
                model[id] = key;
                break;
            case 3: case 4:  // update (an absent id is ignored)
                Kind::update(h, id, key);
                if (model.count(id)) model[id] = key;
                break;
            case 5:
                heap_remove(h, id);
                model.erase(id);
                break;
            case 6: case 7: {  // pop: a member of the largest key
                // The top is read before the pop, which has to return the same id; on an empty
                // heap both are -1.
                const int32_t top = heap_top(h);
                // 12345 lies far outside the drawn keys, so a double pop that failed to write its
                // key would show.
                Key popped_key = Key(12345);
                const int32_t popped = Kind::pop(h, &popped_key);
                ASSERT_EQ(top, popped);
                if (model.empty()) {
                    ASSERT_EQ(-1, popped);
                } else {
                    ASSERT_GE(popped, 0);
                    // Among equal keys the heap may return any id, so the popped id's key is
                    // compared with the maximum, not the id itself. This has to happen before the
                    // id is erased from the model.
                    ASSERT_EQ(model_max_key(model), model.at(popped));
                    if (std::is_same_v<Key, double>) {
                        ASSERT_EQ(model.at(popped), popped_key);
                    }
                    model.erase(popped);
                }
                break;
            }
            case 8:
                // The type test is an ordinary run-time condition, so the heap_key call is
                // compiled for both kinds but runs only for integer keys.
                if (model.count(id) && std::is_same_v<Key, int32_t>) {
                    ASSERT_EQ(model.at(id), heap_key(h, id));
                }
                break;
            default:
                // One step in ten lands here and one in five of those clears, about one in fifty
                // overall. Clearing more often would keep the heap from filling up.
                if (step % 5 == 0) {
                    heap_clear(h);
                    model.clear();
                }
                break;
            }
            // A fatal assertion inside the helper returns only from the helper. This wrapper also
            // ends the run at the first bad step, before later steps work on a broken heap.
            ASSERT_NO_FATAL_FAILURE(expect_heap_consistent<Kind>(h, model)) << "step " << step;
        }
        heap_free(env.get(), &h);
        EXPECT_EQ(nullptr, h);
    }
}

TEST(IndexedHeap, RandomOperationsMatchAModel) { random_operations_match_a_model<IntKeys>(); }

TEST(IndexedHeap, DoubleKeysMatchAModel) { random_operations_match_a_model<DblKeys>(); }

TEST(IndexedHeap, EmptyHeapAndBadArguments) {
    BudgetEnv env;
    IndexedHeap *h = nullptr;
    // A capacity of 0 is valid and gives a heap that stays empty, whereas -1 below is refused.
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
        // The handle starts as a non-null pointer that is no heap, so the null check proves that a
        // failed creation clears it.
        IndexedHeap *h = reinterpret_cast<IndexedHeap *>(&budget);
        EXPECT_EQ(ERR_OUT_OF_MEMORY, heap_create_int(env.get(), 10, &h)) << budget;
        EXPECT_EQ(nullptr, h);
        // A second environment gives the double heap its own budget, since the integer heap has
        // already drawn on the first.
        BudgetEnv dbl_env;
        dbl_env.fail_after(budget);
        h = reinterpret_cast<IndexedHeap *>(&budget);
        EXPECT_EQ(ERR_OUT_OF_MEMORY, heap_create_dbl(dbl_env.get(), 10, &h)) << budget;
        EXPECT_EQ(nullptr, h);
    }
}

}  // namespace
