// The library's hash index over a caller's arrays: entries are three ints in
// one array, chains are threaded through entry positions, and new entries go
// to the front of their chain.  Entries are never removed.
#include "runtime/hash_table.h"

#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

// Insertion and lookup both take an int hash from the owner's hash_fn, reduce it to a bucket here
// and then work on that bucket's chain. Growth enlarges only the entry array; the bucket count
// stays as created, so the stored links remain valid while chains get longer. The hash is reduced
// as unsigned, so a negative one still gives a bucket in range: -1 with 7 buckets gives 4294967295
// % 7 = 3.
static uint32_t hash_table_bucket_of(const HashTable *table, int32_t hash) {
    return static_cast<uint32_t>(hash) % table->bucket_count;
}

int hash_table_create(Env *env, HashTable **out, int32_t capacity, uint32_t bucket_count,
                      void *owner, HashFn hash_fn, EqualFn equal_fn) {
    *out = nullptr;
    if (capacity < HASH_TABLE_MIN_CAPACITY) capacity = HASH_TABLE_MIN_CAPACITY;
    // A table needs at least one chain; callers size it with next_prime,
    // which gives 0 for 0.
    if (bucket_count == 0) bucket_count = 1;

    HashTable *table = static_cast<HashTable *>(env_calloc(env, 1, sizeof(HashTable)));
    if (!table) return ERR_OUT_OF_MEMORY;
    table->heads = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * bucket_count));
    table->entries =
        static_cast<HashEntry *>(env_malloc(env, sizeof(HashEntry) * static_cast<size_t>(capacity)));
    // *out is set only once the table is complete, so a failure here leaves the caller with null.
    if (!table->heads || !table->entries) {
        hash_table_free(env, &table);
        return ERR_OUT_OF_MEMORY;
    }
    for (uint32_t b = 0; b < bucket_count; b++) table->heads[b] = -1;
    table->capacity = capacity;
    table->count = 0;
    table->bucket_count = bucket_count;
    table->owner = owner;
    table->hash_fn = hash_fn;
    table->equal_fn = equal_fn;
    *out = table;
    return 0;
}

void hash_table_free(Env *env, HashTable **handle) {
    if (!handle || !*handle) return;
    HashTable *table = *handle;
    env_free(env, table->heads);
    env_free(env, table->entries);
    env_free(env, table);
    *handle = nullptr;
}

int hash_table_insert(Env *env, HashTable *table, int32_t index) {
    // No probe data is passed, so index must name an element the owner can already hash from its
    // own arrays.
    int32_t h = table->hash_fn(table->owner, index, nullptr);
    if (table->count >= table->capacity) {
        if (table->capacity == INT32_MAX) return ERR_OUT_OF_MEMORY;
        // Doubling stops short of int overflow: 16 grows to 32, but a capacity above 1073741823
        // goes straight to INT32_MAX.
        int32_t grown = table->capacity > INT32_MAX / 2 ? INT32_MAX : 2 * table->capacity;
        KSM_TRY(env_array_resize(env, table->entries, grown));
        table->capacity = grown;
    }
    uint32_t b = hash_table_bucket_of(table, h);
    HashEntry *entry = &table->entries[table->count];
    entry->hash = h;
    entry->index = index;
    // Equal keys are not looked for, so a second entry with the same key hides the earlier one
    // from hash_table_find.
    entry->next = table->heads[b];
    table->heads[b] = table->count;
    table->count++;
    return 0;
}

int32_t hash_table_find(const HashTable *table, int32_t probe, const void *probe_data) {
    int32_t h = table->hash_fn(table->owner, probe, probe_data);
    for (int32_t e = table->heads[hash_table_bucket_of(table, h)]; e >= 0;
         e = table->entries[e].next) {
        const HashEntry *entry = &table->entries[e];
        // Different hashes can share a bucket; comparing the stored hash first saves a callback
        // for those entries.
        if (entry->hash == h && table->equal_fn(table->owner, entry->index, probe, probe_data) == 0)
            return entry->index;
    }
    return HASH_NOT_FOUND;
}

int hash_table_contains(const HashTable *table, int32_t probe, const void *probe_data) {
    return hash_table_find(table, probe, probe_data) != HASH_NOT_FOUND;
}
