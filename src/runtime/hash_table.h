// HashTable: a hash index over a caller's arrays.  It stores no keys: each
// entry is the caller's index of an element, and the caller hashes and
// compares elements by index through two callbacks.  StringTable: a
// name-to-int table built on it, with the names copied into a MemPool.
//
// Neither structure locks; lookups may run concurrently while nobody inserts.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct MemPool;

// hash_fn (owner, index, probe): the hash of the owner's element at index,
// or, for an index the owner reserves for outside keys, of the probe data.
typedef int32_t (*HashFn)(void *owner, int32_t index, const void *probe);
// equal_fn (owner, stored, probe, probe data): 0 when the stored element's
// key equals the probe's key.
typedef int32_t (*EqualFn)(void *owner, int32_t stored, int32_t probe, const void *probe_data);

// hash_table_find's answer when no entry matches.
constexpr int32_t HASH_NOT_FOUND = INT32_MIN;
constexpr int32_t HASH_TABLE_MIN_CAPACITY = 16;

struct HashEntry {
    int32_t hash;   // the hash value as hash_fn returned it
    int32_t index;  // the owner's index
    int32_t next;   // entry position of the next entry of the chain, -1 at the end
};

struct HashTable {
    int32_t capacity;  // entry slots (at least 16)
    int32_t count;
    uint32_t bucket_count;  // callers pass a prime from next_prime
    void *owner;
    HashFn hash_fn;
    EqualFn equal_fn;
    int32_t *heads;  // bucket_count chain heads, -1 for an empty chain
    HashEntry *entries;
};

// Hash size and capacity limits of a StringTable.
constexpr int32_t STRING_TABLE_FIRST_CAPACITY = 1024;
constexpr uint64_t STRING_TABLE_POOL_CHUNK = 8192;
constexpr int64_t STRING_TABLE_MAX_HASHED = 1999999999;

struct StringTable {
    MemPool *pool;  // copies of the names
    int32_t hash_size;
    HashTable *hash;
    int64_t count;
    EnvArray<char *> names;  // in insertion order
    EnvArray<int32_t> values;
    int32_t rehash;             // 1: the hash grows as the table fills
    int32_t refuse_duplicates;  // 1: adding a present name is refused
    int32_t duplicate_seen;     // set once such an addition was refused
};

int hash_table_create(Env *env, HashTable **out, int32_t capacity, uint32_t bucket_count,
                      void *owner, HashFn hash_fn, EqualFn equal_fn);
void hash_table_free(Env *env, HashTable **handle);
int hash_table_insert(Env *env, HashTable *table, int32_t index);
int32_t hash_table_find(const HashTable *table, int32_t probe, const void *probe_data);
int hash_table_contains(const HashTable *table, int32_t probe, const void *probe_data);

int string_table_create(Env *env, int32_t hash_size, int rehash, int refuse_duplicates,
                        StringTable **out);
void string_table_free(Env *env, StringTable **handle);
int string_table_add(Env *env, StringTable *table, const char *name, int32_t value);
int32_t string_table_find(const StringTable *table, const char *name);
int string_table_duplicate_seen(const StringTable *table);
