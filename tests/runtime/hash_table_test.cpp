// HashTable over a caller's array and the StringTable built on it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"

namespace {

// An environment whose allocation hooks fail once a budget of successful
// allocations is used up (budget < 0: never fail).
struct FailingAlloc {
    long budget = -1;
};

// The budget stops at 0 and is not taken below it, so once it is used up each later allocation
// fails too, until the budget is set again. A budget of 2 goes 2, 1, 0: two allocations succeed
// and the third and later ones are refused.
bool failing_take(void *data) {
    FailingAlloc *f = static_cast<FailingAlloc *>(data);
    if (f->budget == 0) return false;
    if (f->budget > 0) f->budget--;
    return true;
}
void *failing_malloc(size_t n, void *data) { return failing_take(data) ? malloc(n) : nullptr; }
void *failing_calloc(size_t c, size_t n, void *data) {
    return failing_take(data) ? calloc(c, n) : nullptr;
}
// A refused realloc returns null before p is touched, so the old block stays valid and still
// belongs to the caller, as with a failing realloc of the C library. Tests that expect old
// contents to survive a failed growth depend on this.
void *failing_realloc(void *p, size_t n, void *data) {
    return failing_take(data) ? realloc(p, n) : nullptr;
}
// Freeing takes nothing from the budget, so cleanup after a failed allocation works while the
// budget is 0.
void failing_free(void *p, void *) { free(p); }

class HookedEnv {
public:
    // The Env is zeroed memory with only the allocation hooks filled in, not an environment
    // started through the library, so it suits only code that needs nothing more than those hooks.
    // It comes from plain calloc and leaves the budget untouched. hook_data keeps the address of
    // alloc_, so the object has to stay where it was built.
    HookedEnv() {
        env_ = static_cast<Env *>(calloc(1, sizeof(Env)));
        env_->shared.hooks.malloc_hook = failing_malloc;
        env_->shared.hooks.calloc_hook = failing_calloc;
        env_->shared.hooks.realloc_hook = failing_realloc;
        env_->shared.hooks.free_hook = failing_free;
        env_->shared.hooks.hook_data = &alloc_;
    }
    ~HookedEnv() { free(env_); }
    Env *get() { return env_; }
    // The count starts at this call: 0 makes the very next allocation fail, whatever was allocated
    // before.
    void fail_after(long allocations) { alloc_.budget = allocations; }
    void never_fail() { alloc_.budget = -1; }

private:
    Env *env_;
    FailingAlloc alloc_;
};

// Owner of the keys a HashTable indexes: an int array.  An index of -1 is
// the outside probe, whose key is the int the probe data points at.
struct IntKeys {
    // The callbacks reach the keys through the IntKeys object on each call, so the vector may grow
    // and move its storage while a table refers to it. The object itself must outlive the table.
    std::vector<int32_t> keys;
};

// The probe is read only for a negative index, which is why callers with a stored index may pass
// null.
int32_t int_key(const IntKeys *owner, int32_t index, const void *probe) {
    return index >= 0 ? owner->keys[index] : *static_cast<const int32_t *>(probe);
}
// A negative key gives a negative hash, for example -7 gives -458745, so the table has to cope
// with hashes below zero. The product must fit in int32_t: the largest key used here, 4999, gives
// 327609465.
int32_t int_hash(void *owner, int32_t index, const void *probe) {
    return int_key(static_cast<IntKeys *>(owner), index, probe) * 65535;
}
// The result is 0 for equal keys and 1 otherwise, the sense of strcmp rather than of a bool. The
// stored side is a real index and needs no probe data.
int32_t int_equal(void *owner, int32_t stored, int32_t probe, const void *data) {
    const IntKeys *keys = static_cast<IntKeys *>(owner);
    return int_key(keys, stored, nullptr) == int_key(keys, probe, data) ? 0 : 1;
}

// The probe is the address of the by-value parameter, so it is valid only during the lookup.
int32_t find_key(const HashTable *table, int32_t key) { return hash_table_find(table, -1, &key); }

}  // namespace

TEST(HashTable, FindsEntriesByOutsideProbeAndByStoredIndex) {
    IntKeys owner{{10, 20, 30, -7, 0}};
    HashTable *table = nullptr;
    ASSERT_EQ(0, hash_table_create(nullptr, &table, 8, 7, &owner, int_hash, int_equal));
    for (int32_t i = 0; i < 5; i++) ASSERT_EQ(0, hash_table_insert(nullptr, table, i));

    EXPECT_EQ(5, table->count);
    for (int32_t i = 0; i < 5; i++) {
        EXPECT_EQ(i, find_key(table, owner.keys[i]));
        // With a stored index as the probe no data is needed: the callbacks read the key from the
        // owner's array.
        EXPECT_EQ(i, hash_table_find(table, i, nullptr));
    }
    EXPECT_EQ(HASH_NOT_FOUND, find_key(table, 11));
    int32_t key = 11;
    EXPECT_FALSE(hash_table_contains(table, -1, &key));
    key = -7;
    EXPECT_TRUE(hash_table_contains(table, -1, &key));

    // A key written into a free slot of the owner's array past the stored
    // ones: that slot is the probe.
    owner.keys.push_back(30);
    // Index 5 was never inserted, but its key 30 equals that of entry 2. The lookup gives the
    // stored index 2, not the probe's own 5.
    EXPECT_EQ(2, hash_table_find(table, 5, nullptr));
    hash_table_free(nullptr, &table);
    EXPECT_EQ(nullptr, table);
}

TEST(HashTable, EqualKeysAreAllStoredAndTheLatestIsFoundFirst) {
    IntKeys owner{{4, 4, 4}};
    HashTable *table = nullptr;
    ASSERT_EQ(0, hash_table_create(nullptr, &table, 16, 3, &owner, int_hash, int_equal));
    ASSERT_EQ(0, hash_table_insert(nullptr, table, 0));
    // The same key is looked up after one insertion and after three, giving 0 and then 2: a newer
    // equal entry hides the older ones without removing them.
    EXPECT_EQ(0, find_key(table, 4));
    ASSERT_EQ(0, hash_table_insert(nullptr, table, 1));
    ASSERT_EQ(0, hash_table_insert(nullptr, table, 2));
    EXPECT_EQ(3, table->count);
    EXPECT_EQ(2, find_key(table, 4));
    hash_table_free(nullptr, &table);
}

// However small the capacity asked for, the table takes every entry and
// finds each of them.
TEST(HashTable, GrowsToHoldEveryEntry) {
    IntKeys owner;
    // The keys are 0, 3, 6 up to 117, so key 1, looked up at the end, is certain to be absent.
    for (int i = 0; i < 40; i++) owner.keys.push_back(i * 3);
    HashTable *table = nullptr;
    ASSERT_EQ(0, hash_table_create(nullptr, &table, 3, 5, &owner, int_hash, int_equal));
    for (int32_t i = 0; i < 40; i++) {
        ASSERT_EQ(0, hash_table_insert(nullptr, table, i));
        // This is checked after each insertion, because the capacity has to grow before the count
        // can pass it; the table starts with a request for 3 and ends with 40 entries.
        EXPECT_GE(table->capacity, table->count);
    }
    EXPECT_EQ(40, table->count);
    for (int32_t i = 0; i < 40; i++) EXPECT_EQ(i, find_key(table, i * 3));
    EXPECT_EQ(HASH_NOT_FOUND, find_key(table, 1));
    hash_table_free(nullptr, &table);
}

// A bucket count of 0 must not reach a division or an empty bucket array; creation accepts it and
// lookups work as usual, for a hit and for a miss.
TEST(HashTable, ZeroBucketsStillGiveAWorkingTable) {
    IntKeys owner{{1, 2}};
    HashTable *table = nullptr;
    ASSERT_EQ(0, hash_table_create(nullptr, &table, 16, 0, &owner, int_hash, int_equal));
    ASSERT_EQ(0, hash_table_insert(nullptr, table, 0));
    ASSERT_EQ(0, hash_table_insert(nullptr, table, 1));
    EXPECT_EQ(1, find_key(table, 2));
    EXPECT_EQ(HASH_NOT_FOUND, find_key(table, 3));
    hash_table_free(nullptr, &table);
}

TEST(HashTable, AllocationFailuresLeaveTheTableAsItWas) {
    HookedEnv env;
    IntKeys owner;
    for (int i = 0; i < 5000; i++) owner.keys.push_back(i);

    // Creation: every allocation in turn fails.
    for (long budget = 0; budget < 3; budget++) {
        env.fail_after(budget);
        // The handle starts as a non-null pointer that is no table, so the null check below shows
        // that a failed creation clears it rather than leaving it alone.
        HashTable *table = reinterpret_cast<HashTable *>(&owner);
        EXPECT_EQ(ERR_OUT_OF_MEMORY,
                  hash_table_create(env.get(), &table, 16, 7, &owner, int_hash, int_equal));
        EXPECT_EQ(nullptr, table);
    }

    // Insertions that cannot allocate: those that need more room fail, and
    // a failed one leaves the table as it was.
    env.never_fail();
    HashTable *table = nullptr;
    // A capacity of 1 makes room run out early. The loop below finds the point where it does, so
    // the test does not depend on how much room creation really sets aside.
    ASSERT_EQ(0, hash_table_create(env.get(), &table, 1, 7, &owner, int_hash, int_equal));
    env.fail_after(0);
    int32_t stored = 0;
    // The bound is tested first so that no index past the owner's keys is inserted. When the loop
    // ends, stored is both the number of entries held and the index whose insertion failed.
    while (stored < int32_t(owner.keys.size()) && hash_table_insert(env.get(), table, stored) == 0)
        stored++;
    // If nothing had failed, stored would be 5000 and the insertion below would make int_hash read
    // past the keys, so the test has to stop here.
    ASSERT_LT(stored, int32_t(owner.keys.size())) << "every insertion found room";
    // The failed insertion is repeated to show that the first failure did not use up or spoil
    // anything. The count still equals stored after both attempts.
    EXPECT_EQ(ERR_OUT_OF_MEMORY, hash_table_insert(env.get(), table, stored));
    EXPECT_EQ(stored, table->count);
    EXPECT_EQ(HASH_NOT_FOUND, find_key(table, stored));
    for (int32_t i = 0; i < stored; i++) EXPECT_EQ(i, find_key(table, i));

    // With memory again the same insertion succeeds.
    env.never_fail();
    ASSERT_EQ(0, hash_table_insert(env.get(), table, stored));
    EXPECT_EQ(stored, find_key(table, stored));
    hash_table_free(env.get(), &table);
}

TEST(StringTable, AddAndFind) {
    StringTable *table = nullptr;
    ASSERT_EQ(0, string_table_create(nullptr, 1031, 0, 0, &table));
    EXPECT_EQ(-1, string_table_find(table, "x"));

    ASSERT_EQ(0, string_table_add(nullptr, table, "Name", 1));
    ASSERT_EQ(0, string_table_add(nullptr, table, "NAME", 2));
    ASSERT_EQ(0, string_table_add(nullptr, table, "", 3));
    EXPECT_EQ(1, string_table_find(table, "Name"));
    EXPECT_EQ(2, string_table_find(table, "NAME"));
    EXPECT_EQ(3, string_table_find(table, ""));
    // Names are compared by exact bytes over their whole length: another case or a mere prefix of
    // a stored name does not match.
    EXPECT_EQ(-1, string_table_find(table, "name"));
    EXPECT_EQ(-1, string_table_find(table, "Nam"));
    EXPECT_EQ(-1, string_table_find(table, nullptr));
    // Looking up null just finds nothing, but adding it is an error and takes no slot, so the
    // count stays at 3.
    EXPECT_EQ(ERR_NULL_ARGUMENT, string_table_add(nullptr, table, nullptr, 4));
    EXPECT_EQ(3, table->count);

    // The table keeps its own copies of the names.
    char buffer[16];
    snprintf(buffer, sizeof buffer, "%s", "temp");
    ASSERT_EQ(0, string_table_add(nullptr, table, buffer, 9));
    buffer[0] = 'X';
    EXPECT_EQ(9, string_table_find(table, "temp"));
    // Names lie in the order of adding. "temp" is the fourth accepted name, hence slot 3.
    EXPECT_STREQ("temp", table->names[3]);

    string_table_free(nullptr, &table);
    EXPECT_EQ(nullptr, table);
    string_table_free(nullptr, &table);  // a cleared handle is ignored
}

TEST(StringTable, DuplicateNames) {
    struct Case {
        int refuse;
        int64_t count;
        int32_t found;
        int duplicate_seen;
    };
    // Without refusal both entries are kept, the later value 2 is found and no duplicate is
    // reported. With refusal the second add still returns 0 but is dropped: the count stays 1,
    // value 1 is found, and only string_table_duplicate_seen tells the caller.
    const Case cases[] = {{0, 2, 2, 0}, {1, 1, 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.refuse);
        StringTable *table = nullptr;
        ASSERT_EQ(0, string_table_create(nullptr, 1031, 0, c.refuse, &table));
        ASSERT_EQ(0, string_table_add(nullptr, table, "a", 1));
        EXPECT_EQ(0, string_table_duplicate_seen(table));
        ASSERT_EQ(0, string_table_add(nullptr, table, "a", 2));
        EXPECT_EQ(c.count, table->count);
        EXPECT_EQ(c.found, string_table_find(table, "a"));
        EXPECT_EQ(c.duplicate_seen, string_table_duplicate_seen(table));
        string_table_free(nullptr, &table);
    }
}

// With rehash the hash grows past the size asked for as names are added;
// without, it keeps that size.  Every name is found either way.
TEST(StringTable, HashGrowsOnlyWithRehash) {
    for (int rehash : {1, 0}) {
        SCOPED_TRACE(rehash);
        StringTable *table = nullptr;
        ASSERT_EQ(0, string_table_create(nullptr, 7, rehash, 0, &table));
        for (int i = 0; i < 30; i++)
            ASSERT_EQ(0, string_table_add(nullptr, table, std::to_string(i).c_str(), i));
        if (rehash)
            EXPECT_GT(table->hash_size, 7);
        else
            EXPECT_EQ(7, table->hash_size);
        for (int i = 0; i < 30; i++)
            EXPECT_EQ(i, string_table_find(table, std::to_string(i).c_str()));
        string_table_free(nullptr, &table);
    }
}

TEST(StringTable, ManyNamesGrowArraysAndHash) {
    StringTable *table = nullptr;
    ASSERT_EQ(0, string_table_create(nullptr, 101, 1, 1, &table));
    const int n = 5000;
    for (int i = 0; i < n; i++) {
        // The suffix varies the length by up to 36 characters; i = 40 gives "var_40zzz" with the
        // value 120. Names stay distinct because the number ends where the first z begins. Values
        // of 3 * i differ from the slot numbers, except at 0, so a lookup that returned the slot
        // would be noticed.
        std::string name = "var_" + std::to_string(i) + std::string(i % 37, 'z');
        ASSERT_EQ(0, string_table_add(nullptr, table, name.c_str(), 3 * i));
    }
    EXPECT_EQ(n, table->count);
    EXPECT_GE(table->names.capacity(), n);
    EXPECT_GT(table->hash_size, 101);
    // The table was created to refuse duplicates, so a 0 here shows that no two of the 5000 names
    // were taken for the same one.
    EXPECT_EQ(0, string_table_duplicate_seen(table));
    for (int i = 0; i < n; i++) {
        std::string name = "var_" + std::to_string(i) + std::string(i % 37, 'z');
        ASSERT_EQ(3 * i, string_table_find(table, name.c_str())) << name;
    }
    EXPECT_EQ(-1, string_table_find(table, "var_"));
    string_table_free(nullptr, &table);
}

TEST(StringTable, CreateFailsCleanlyAtEveryAllocation) {
    HookedEnv env;
    int failures = 0;
    // The budget rises by one until creation succeeds, so each allocation that creation makes is
    // the failing one once. The limit of 20 only keeps the loop finite.
    for (long budget = 0; budget < 20; budget++) {
        env.fail_after(budget);
        StringTable *table = nullptr;
        int status = string_table_create(env.get(), 1031, 1, 0, &table);
        env.never_fail();
        if (status == 0) {
            string_table_free(env.get(), &table);
            break;
        }
        failures++;
        EXPECT_EQ(ERR_OUT_OF_MEMORY, status);
        EXPECT_EQ(nullptr, table);
    }
    // At least one failure is required; otherwise the loop could end at budget 0 with nothing
    // tested, as it would if creation did not use the hooks.
    EXPECT_GT(failures, 0);
}

// Each name is added first with no memory to spare, then with one more
// allocation at a time until it goes in: the additions that must grow the
// arrays, the hash entries or the hash fail at every allocation, and each
// failure leaves the table as it was.
TEST(StringTable, FailedAddLeavesTheTableAsItWas) {
    HookedEnv env;
    for (int rehash : {1, 0}) {
        SCOPED_TRACE(rehash);
        StringTable *table = nullptr;
        ASSERT_EQ(0, string_table_create(env.get(), 5, rehash, 0, &table));
        int failures = 0;
        const int32_t n = 3000;
        for (int32_t added = 0; added < n; added++) {
            const std::string name = std::to_string(added);
            for (long budget = 0;; budget++) {
                // The inner loop has no end of its own, so this stops the test if one addition
                // still fails with 19 allocations granted.
                ASSERT_LT(budget, 20) << name;
                // The size is read before each attempt because an addition may enlarge the hash. A
                // failure after that step must still leave the old size in place.
                const int32_t hash_size = table->hash_size;
                env.fail_after(budget);
                int status = string_table_add(env.get(), table, name.c_str(), added);
                env.never_fail();
                if (status == 0) break;
                failures++;
                ASSERT_EQ(ERR_OUT_OF_MEMORY, status);
                ASSERT_EQ(added, table->count);
                // The names and the hash entries are counted separately and must agree: a hash
                // entry left behind by a failed add would refer to a name that was not stored.
                ASSERT_EQ(added, table->hash->count);
                ASSERT_EQ(hash_size, table->hash_size);
                ASSERT_EQ(-1, string_table_find(table, name.c_str()));
                // While the first name is being added, "0" is itself the missing name, so the
                // check for an older entry starts with the second.
                if (added > 0) {
                    ASSERT_EQ(0, string_table_find(table, "0"));
                }
            }
        }
        EXPECT_GT(failures, 0);
        EXPECT_EQ(n, table->count);
        for (int32_t i = 0; i < n; i++)
            EXPECT_EQ(i, string_table_find(table, std::to_string(i).c_str()));
        string_table_free(env.get(), &table);
    }
}
