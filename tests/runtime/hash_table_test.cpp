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
void *failing_realloc(void *p, size_t n, void *data) {
    return failing_take(data) ? realloc(p, n) : nullptr;
}
void failing_free(void *p, void *) { free(p); }

class HookedEnv {
public:
    HookedEnv() {
        env_ = static_cast<Env *>(calloc(1, sizeof(Env)));
        env_->hooks.malloc_hook = failing_malloc;
        env_->hooks.calloc_hook = failing_calloc;
        env_->hooks.realloc_hook = failing_realloc;
        env_->hooks.free_hook = failing_free;
        env_->hooks.hook_data = &alloc_;
    }
    ~HookedEnv() { free(env_); }
    Env *get() { return env_; }
    void fail_after(long allocations) { alloc_.budget = allocations; }
    void never_fail() { alloc_.budget = -1; }

private:
    Env *env_;
    FailingAlloc alloc_;
};

// Owner of the keys a HashTable indexes: an int array.  An index of -1 is
// the outside probe, whose key is the int the probe data points at.
struct IntKeys {
    std::vector<int32_t> keys;
};

int32_t int_key(const IntKeys *owner, int32_t index, const void *probe) {
    return index >= 0 ? owner->keys[index] : *static_cast<const int32_t *>(probe);
}
int32_t int_hash(void *owner, int32_t index, const void *probe) {
    return int_key(static_cast<IntKeys *>(owner), index, probe) * 65535;
}
int32_t int_equal(void *owner, int32_t stored, int32_t probe, const void *data) {
    const IntKeys *keys = static_cast<IntKeys *>(owner);
    return int_key(keys, stored, nullptr) == int_key(keys, probe, data) ? 0 : 1;
}

int32_t find_key(const HashTable *table, int32_t key) { return hash_table_find(table, -1, &key); }

}  // namespace

TEST(HashTable, FindsEntriesByOutsideProbeAndByStoredIndex) {
    IntKeys owner{{10, 20, 30, -7, 0}};
    HashTable *table = nullptr;
    ASSERT_EQ(0, hash_table_create(nullptr, &table, 8, 7, &owner, int_hash, int_equal));
    for (int32_t i = 0; i < 5; i++) ASSERT_EQ(0, hash_table_insert(nullptr, table, i));

    EXPECT_EQ(5, hash_table_count(table));
    EXPECT_EQ(7u, hash_table_bucket_count(table));
    for (int32_t i = 0; i < 5; i++) {
        EXPECT_EQ(i, find_key(table, owner.keys[i]));
        EXPECT_EQ(i, hash_table_find(table, i, nullptr));
    }
    EXPECT_EQ(HASH_NOT_FOUND, find_key(table, 11));
    int32_t key = 11;
    EXPECT_FALSE(hash_table_contains(table, -1, &key));
    key = -7;
    EXPECT_TRUE(hash_table_contains(table, -1, &key));

    // The QuadExpr form: the key is written into the next free slot of the
    // owner's array and that slot is the probe.
    owner.keys.push_back(30);
    EXPECT_EQ(2, hash_table_find(table, 5, nullptr));
    hash_table_free(nullptr, &table);
    EXPECT_EQ(nullptr, table);
}

TEST(HashTable, EqualKeysAreAllStoredAndTheLatestIsFoundFirst) {
    IntKeys owner{{4, 4, 4}};
    HashTable *table = nullptr;
    ASSERT_EQ(0, hash_table_create(nullptr, &table, 16, 3, &owner, int_hash, int_equal));
    ASSERT_EQ(0, hash_table_insert(nullptr, table, 0));
    EXPECT_EQ(0, find_key(table, 4));
    ASSERT_EQ(0, hash_table_insert(nullptr, table, 1));
    ASSERT_EQ(0, hash_table_insert(nullptr, table, 2));
    EXPECT_EQ(3, hash_table_count(table));
    EXPECT_EQ(2, find_key(table, 4));
    hash_table_free(nullptr, &table);
}

TEST(HashTable, SmallCapacityBecomesSixteenAndDoublesWhenFull) {
    IntKeys owner;
    for (int i = 0; i < 40; i++) owner.keys.push_back(i * 3);
    HashTable *table = nullptr;
    ASSERT_EQ(0, hash_table_create(nullptr, &table, 3, 5, &owner, int_hash, int_equal));
    EXPECT_EQ(16, table->capacity);
    for (int32_t i = 0; i < 16; i++) ASSERT_EQ(0, hash_table_insert(nullptr, table, i));
    EXPECT_EQ(16, table->capacity);
    ASSERT_EQ(0, hash_table_insert(nullptr, table, 16));
    EXPECT_EQ(32, table->capacity);
    for (int32_t i = 17; i < 40; i++) ASSERT_EQ(0, hash_table_insert(nullptr, table, i));
    for (int32_t i = 0; i < 40; i++) EXPECT_EQ(i, find_key(table, i * 3));
    hash_table_free(nullptr, &table);
}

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

TEST(HashTable, RebuildReinsertsEveryIndexWithTheNewBuckets) {
    IntKeys owner;
    for (int i = 0; i < 100; i++) owner.keys.push_back(1000 - i);
    HashTable *table = nullptr;
    ASSERT_EQ(0, hash_table_create(nullptr, &table, 16, 3, &owner, int_hash, int_equal));
    for (int32_t i = 0; i < 100; i++) ASSERT_EQ(0, hash_table_insert(nullptr, table, i));

    ASSERT_EQ(0, hash_table_rebuild(nullptr, &table, 211, &owner, int_hash, int_equal));
    EXPECT_EQ(100, hash_table_count(table));
    EXPECT_EQ(211u, hash_table_bucket_count(table));
    EXPECT_EQ(1024, table->capacity);
    for (int32_t i = 0; i < 100; i++) EXPECT_EQ(i, find_key(table, 1000 - i));
    hash_table_free(nullptr, &table);
}

TEST(HashTable, AllocationFailuresLeaveTheTableAsItWas) {
    HookedEnv env;
    IntKeys owner;
    for (int i = 0; i < 17; i++) owner.keys.push_back(i);

    // Creation: every allocation in turn fails.
    for (long budget = 0; budget < 3; budget++) {
        env.fail_after(budget);
        HashTable *table = reinterpret_cast<HashTable *>(&owner);
        EXPECT_EQ(ERR_OUT_OF_MEMORY,
                  hash_table_create(env.get(), &table, 16, 7, &owner, int_hash, int_equal));
        EXPECT_EQ(nullptr, table);
    }

    env.never_fail();
    HashTable *table = nullptr;
    ASSERT_EQ(0, hash_table_create(env.get(), &table, 16, 7, &owner, int_hash, int_equal));
    for (int32_t i = 0; i < 16; i++) ASSERT_EQ(0, hash_table_insert(env.get(), table, i));

    // The 17th insertion must grow the entry array.
    env.fail_after(0);
    EXPECT_EQ(ERR_OUT_OF_MEMORY, hash_table_insert(env.get(), table, 16));
    EXPECT_EQ(16, hash_table_count(table));
    EXPECT_EQ(16, table->capacity);
    EXPECT_EQ(HASH_NOT_FOUND, find_key(table, 16));
    for (int32_t i = 0; i < 16; i++) EXPECT_EQ(i, find_key(table, i));

    // A failed rebuild keeps the old table.
    HashTable *before = table;
    EXPECT_EQ(ERR_OUT_OF_MEMORY,
              hash_table_rebuild(env.get(), &table, 31, &owner, int_hash, int_equal));
    EXPECT_EQ(before, table);
    EXPECT_EQ(7u, hash_table_bucket_count(table));

    env.never_fail();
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
    EXPECT_EQ(-1, string_table_find(table, "name"));
    EXPECT_EQ(-1, string_table_find(table, "Nam"));
    EXPECT_EQ(-1, string_table_find(table, nullptr));
    EXPECT_EQ(ERR_NULL_ARGUMENT, string_table_add(nullptr, table, nullptr, 4));
    EXPECT_EQ(3, table->count);

    // The table keeps its own copies of the names.
    char buffer[16];
    snprintf(buffer, sizeof buffer, "%s", "temp");
    ASSERT_EQ(0, string_table_add(nullptr, table, buffer, 9));
    buffer[0] = 'X';
    EXPECT_EQ(9, string_table_find(table, "temp"));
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

TEST(StringTable, HashGrowsByHalfToTheNextPrime) {
    StringTable *table = nullptr;
    ASSERT_EQ(0, string_table_create(nullptr, 7, 1, 0, &table));
    ASSERT_EQ(0, string_table_add(nullptr, table, "a", 0));
    ASSERT_EQ(0, string_table_add(nullptr, table, "b", 1));
    EXPECT_EQ(7, table->hash_size);
    ASSERT_EQ(0, string_table_add(nullptr, table, "c", 2));
    EXPECT_EQ(11, table->hash_size);
    EXPECT_EQ(11u, hash_table_bucket_count(table->hash));
    EXPECT_EQ(2, string_table_find(table, "c"));
    string_table_free(nullptr, &table);

    // Without rehash the size stays.
    ASSERT_EQ(0, string_table_create(nullptr, 7, 0, 0, &table));
    for (int i = 0; i < 30; i++)
        ASSERT_EQ(0, string_table_add(nullptr, table, std::to_string(i).c_str(), i));
    EXPECT_EQ(7, table->hash_size);
    EXPECT_EQ(17, string_table_find(table, "17"));
    string_table_free(nullptr, &table);
}

TEST(StringTable, ManyNamesGrowArraysAndHash) {
    StringTable *table = nullptr;
    ASSERT_EQ(0, string_table_create(nullptr, 101, 1, 1, &table));
    const int n = 5000;
    for (int i = 0; i < n; i++) {
        std::string name = "var_" + std::to_string(i) + std::string(i % 37, 'z');
        ASSERT_EQ(0, string_table_add(nullptr, table, name.c_str(), 3 * i));
    }
    EXPECT_EQ(n, table->count);
    EXPECT_GE(table->capacity, n);
    EXPECT_GE(table->hash_size, 3 * n);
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
    EXPECT_GT(failures, 3);
}

TEST(StringTable, FailedAddLeavesTheTableAsItWas) {
    HookedEnv env;
    StringTable *table = nullptr;
    ASSERT_EQ(0, string_table_create(env.get(), 5, 1, 0, &table));
    // Fill exactly to the first capacity, so that the next addition must
    // grow the arrays, the hash entries and the hash itself.
    int32_t added = 0;
    for (; added < STRING_TABLE_FIRST_CAPACITY; added++)
        ASSERT_EQ(0, string_table_add(env.get(), table, std::to_string(added).c_str(), added));

    int failures = 0;
    for (long budget = 0; budget < 20; budget++) {
        int32_t hash_size = table->hash_size;
        env.fail_after(budget);
        int status = string_table_add(env.get(), table, "extra", 7);
        env.never_fail();
        if (status == 0) break;
        failures++;
        EXPECT_EQ(ERR_OUT_OF_MEMORY, status);
        EXPECT_EQ(added, table->count);
        EXPECT_EQ(added, hash_table_count(table->hash));
        EXPECT_EQ(hash_size, table->hash_size);
        EXPECT_EQ(-1, string_table_find(table, "extra"));
        EXPECT_EQ(5, string_table_find(table, "5"));
    }
    EXPECT_GT(failures, 0);
    EXPECT_EQ(7, string_table_find(table, "extra"));
    EXPECT_EQ(added + 1, table->count);
    string_table_free(env.get(), &table);

    // Only the growth of the hash fails (the third name of a hash of 7).
    ASSERT_EQ(0, string_table_create(env.get(), 7, 1, 1, &table));
    ASSERT_EQ(0, string_table_add(env.get(), table, "a", 1));
    ASSERT_EQ(0, string_table_add(env.get(), table, "b", 2));
    env.fail_after(0);
    EXPECT_EQ(ERR_OUT_OF_MEMORY, string_table_add(env.get(), table, "c", 3));
    env.never_fail();
    EXPECT_EQ(2, table->count);
    EXPECT_EQ(2, hash_table_count(table->hash));
    EXPECT_EQ(7, table->hash_size);
    EXPECT_EQ(-1, string_table_find(table, "c"));
    EXPECT_EQ(2, string_table_find(table, "b"));
    ASSERT_EQ(0, string_table_add(env.get(), table, "c", 3));
    EXPECT_EQ(3, string_table_find(table, "c"));
    EXPECT_EQ(11, table->hash_size);
    string_table_free(env.get(), &table);
}
