// HashTable: a hash index over a caller's arrays (the caller hashes and
// compares by index).  StringTable: a name-to-value table built on it.
#pragma once

#include <cstdint>

struct Env;
struct MemPool;

typedef int32_t (*HashFn)(void *owner, int32_t index, const void *probe);
typedef int32_t (*EqualFn)(void *owner, int32_t stored, int32_t probe, const void *probe_data);

constexpr int32_t HASH_NOT_FOUND = INT32_MIN;

struct HashEntry {
    int32_t hash;
    int32_t index;
    int32_t next;
};

struct HashTable {
    int32_t capacity;
    int32_t count;
    uint32_t bucket_count;
    void *owner;
    HashFn hash_fn;
    EqualFn equal_fn;
    int32_t *heads;
    HashEntry *entries;
};

struct StringTable {
    MemPool *pool;
    int32_t hash_size;
    HashTable *hash;
    int64_t count;
    int64_t capacity;
    char **names;
    int32_t *values;
    int32_t rehash;
    int32_t refuse_duplicates;
    int32_t duplicate_seen;
};

int hash_table_create(Env *env, HashTable **out, int32_t capacity, uint32_t bucket_count,
                      void *owner, HashFn hash_fn, EqualFn equal_fn);
void hash_table_free(Env *env, HashTable **handle);
int hash_table_insert(Env *env, HashTable *table, int32_t index);
int32_t hash_table_find(const HashTable *table, int32_t probe, const void *probe_data);
int hash_table_contains(const HashTable *table, int32_t probe, const void *probe_data);
int hash_table_rebuild(Env *env, HashTable **handle, uint32_t bucket_count, void *owner,
                       HashFn hash_fn, EqualFn equal_fn);
int32_t hash_table_count(const HashTable *table);
uint32_t hash_table_bucket_count(const HashTable *table);

int string_table_create(Env *env, int32_t hash_size, int rehash, int refuse_duplicates,
                        StringTable **out);
void string_table_free(Env *env, StringTable **handle);
int string_table_add(Env *env, StringTable *table, const char *name, int32_t value);
int32_t string_table_find(const StringTable *table, const char *name);
int string_table_duplicate_seen(const StringTable *table);
