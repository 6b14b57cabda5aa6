// IndexSet: membership, exclusion and inclusion, clearing, order of removal,
// work charged, and creation when memory runs out.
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

    // A budget of 0 stays at 0, so after the first refusal further allocations are refused as well
    // until remaining is set again.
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
        // The members are initialized before this body runs, so remaining is -1 and creating the
        // environment cannot run out of budget. The hooks keep the address of this object, which
        // must stay in place as long as env lives. EXPECT is used because the fatal ASSERT macros
        // cannot be used in a constructor.
        EXPECT_EQ(KSMemptyenvadvinternal(&env, API_TYPE_CPP, KSM_VERSION_MAJOR, KSM_VERSION_MINOR,
                                         KSM_VERSION_TECHNICAL, hook_malloc, hook_calloc,
                                         hook_realloc, hook_free, nullptr, nullptr, this),
                  0);
    }
    ~BudgetEnv() { KSMfreeenv(env); }
};

// Charges are multiplied by rate before they reach counter.work, so the tests can compare the
// total with an exact number.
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
    // TearDown runs before the fixture's members are destroyed, so the set is freed while its
    // environment still exists.
    void TearDown() override { index_set_free(e.env, &set); }
};

TEST_F(IndexSetTest, MembersAreAddedOnceAndPoppedLastInFirstOut) {
    ASSERT_EQ(index_set_create(e.env, 0, 10, &set, nullptr), 0);
    index_set_add(set, 5);
    index_set_add(set, 3);
    index_set_add(set, 5);
    ASSERT_EQ(index_set_size(set), 2);
    EXPECT_TRUE(index_set_contains(set, 5));
    EXPECT_FALSE(index_set_contains(set, 4));
    // The second add of 5 did not move it to the end: the order is still 5, 3, and 3 comes off
    // first.
    EXPECT_EQ(index_set_pop(set), 3);
    EXPECT_EQ(index_set_pop(set), 5);
    EXPECT_EQ(index_set_pop(set), INDEX_NONE);
    EXPECT_FALSE(index_set_contains(set, 5));
    index_set_add(set, 5);  // popped indices can come back
    EXPECT_EQ(index_set_size(set), 1);
}

TEST_F(IndexSetTest, ExcludedIndicesAreIgnored) {
    ASSERT_EQ(index_set_create(e.env, 10, 20, &set, nullptr), 0);
    index_set_add(set, 12);
    index_set_exclude(set, 14);
    // Exclusion works only on absent indices. Index 12 was added before and stays a member that is
    // not excluded, while 14 is refused when it is added later.
    index_set_exclude(set, 12);  // members are not affected
    EXPECT_TRUE(index_set_is_excluded(set, 14));
    EXPECT_FALSE(index_set_is_excluded(set, 12));
    index_set_add(set, 14);
    EXPECT_EQ(index_set_size(set), 1);
    EXPECT_FALSE(index_set_contains(set, 14));
    EXPECT_TRUE(index_set_contains(set, 12));
}

TEST_F(IndexSetTest, IncludedIndicesCanBeAddedAgain) {
    // The range may start below zero; indices are taken relative to its lower end.
    ASSERT_EQ(index_set_create(e.env, -5, 5, &set, nullptr), 0);
    index_set_exclude(set, -3);
    index_set_include(set, -3);
    index_set_include(set, 2);  // an absent index stays absent
    EXPECT_FALSE(index_set_is_excluded(set, -3));
    index_set_add(set, -3);
    index_set_add(set, 2);
    EXPECT_TRUE(index_set_contains(set, -3));
    index_set_include(set, 2);  // a member stays a member
    EXPECT_TRUE(index_set_contains(set, 2));
    EXPECT_EQ(index_set_size(set), 2);
}

TEST_F(IndexSetTest, ClearEmptiesTheSetAndKeepsExclusions) {
    WorkCounter counter = make_counter(1.0);
    ASSERT_EQ(index_set_create(e.env, 0, 10, &set, nullptr), 0);
    index_set_add(set, 1);
    index_set_add(set, 7);
    index_set_add(set, 4);
    index_set_exclude(set, 9);
    index_set_clear(set, &counter);
    // Three members cost 6.0, two units each at a scale of 1.0.
    EXPECT_EQ(counter.work, 6.0);
    EXPECT_EQ(index_set_size(set), 0);
    EXPECT_EQ(index_set_pop(set), INDEX_NONE);
    for (int i : {1, 4, 7}) EXPECT_FALSE(index_set_contains(set, i));
    EXPECT_TRUE(index_set_is_excluded(set, 9));
    // Index 9 is still excluded and is ignored, so only 7 enters and the size is 1.
    index_set_add(set, 9);
    index_set_add(set, 7);  // cleared members can come back
    EXPECT_EQ(index_set_size(set), 1);
    EXPECT_EQ(index_set_pop(set), 7);
}

TEST_F(IndexSetTest, CreateChargesWork) {
    WorkCounter counter = make_counter(2.0);
    ASSERT_EQ(index_set_create(e.env, 10, 110, &set, &counter), 0);
    // The upper end is exclusive, so 10 to 110 holds 100 indices; at a scale of 2.0 they cost 200.
    EXPECT_EQ(counter.work, 200.0);
}

TEST_F(IndexSetTest, EmptyRangeHasNoArrays) {
    // An upper end equal to the lower one and one below it both give a valid empty set, not an
    // error.
    for (int hi : {5, 3}) {
        ASSERT_EQ(index_set_create(e.env, 5, hi, &set, nullptr), 0);
        EXPECT_EQ(set->members, nullptr);
        EXPECT_EQ(index_set_pop(set), INDEX_NONE);
        // The set is freed in each round because the next creation overwrites the handle.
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
        // The EXPECT above does not stop the test, so without this reset a handle that was not
        // cleared would reach TearDown, which would free a pointer to the fixture's environment
        // member.
        set = nullptr;
    }
    e.remaining = -1;
    // A null handle address is accepted and ignored.
    index_set_free(e.env, nullptr);
}

}  // namespace
