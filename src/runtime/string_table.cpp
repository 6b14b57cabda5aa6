// Name-to-int table: the names are copied into a memory pool, kept in
// insertion order, and indexed by a HashTable whose entries are positions in
// the name array.  Names compare exactly (callers normalize them first when
// they want case-insensitive names).
#include <cstring>

#include "kestrum_c.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/numeric.h"
#include "runtime/text.h"

// Modulus of the string hash: the largest 32-bit prime below 2^31, so that
// every hash value is a non-negative int.
constexpr unsigned STRING_HASH_MODULUS = 2147483647u;
constexpr int64_t STRING_TABLE_MAX_HASH_SIZE = 2000000000;

// A negative index stands for the probe name handed in as data.
static const char *string_table_key(const StringTable *table, int32_t index, const void *probe) {
    return index >= 0 ? table->names[index] : static_cast<const char *>(probe);
}

static int32_t string_table_hash(void *owner, int32_t index, const void *probe) {
    const char *name = string_table_key(static_cast<StringTable *>(owner), index, probe);
    return static_cast<int32_t>(name_hash(name, STRING_HASH_MODULUS));
}

static int32_t string_table_equal(void *owner, int32_t stored, int32_t probe,
                                  const void *probe_data) {
    const StringTable *table = static_cast<StringTable *>(owner);
    return strcmp(table->names[stored], string_table_key(table, probe, probe_data));
}

int string_table_create(Env *env, int32_t hash_size, int rehash, int refuse_duplicates,
                        StringTable **out) {
    *out = nullptr;
    StringTable *table = env_new<StringTable>(env);
    if (!table) return ERR_OUT_OF_MEMORY;
    table->hash_size = hash_size;
    table->rehash = rehash;
    table->refuse_duplicates = refuse_duplicates;

    int rc = ERR_OUT_OF_MEMORY;
    table->pool = pool_create(env, STRING_TABLE_POOL_CHUNK);
    if (!table->pool) goto cleanup;
    KSM_TRY_GOTO(hash_table_create(env, &table->hash, STRING_TABLE_FIRST_CAPACITY,
                                   static_cast<uint32_t>(hash_size > 0 ? hash_size : 0), table,
                                   string_table_hash, string_table_equal));
    KSM_TRY_GOTO(table->names.reserve(env, STRING_TABLE_FIRST_CAPACITY));
    KSM_TRY_GOTO(table->values.reserve(env, STRING_TABLE_FIRST_CAPACITY));
    *out = table;
    return 0;

cleanup:
    string_table_free(env, &table);
    return rc;
}

void string_table_free(Env *env, StringTable **handle) {
    if (!handle || !*handle) return;
    StringTable *table = *handle;
    pool_free(env, &table->pool);
    hash_table_free(env, &table->hash);
    env_delete(env, *handle);
}

// Grows the hash by half (to the next prime) so that it keeps at most about
// three names per bucket.  Skipped when no larger size is available; on
// failure the old hash stays.
static int string_table_grow_hash(Env *env, StringTable *table) {
    double wanted = 1.5 * table->hash_size;
    if (wanted > STRING_TABLE_MAX_HASH_SIZE) wanted = STRING_TABLE_MAX_HASH_SIZE;
    int32_t size = next_prime(static_cast<int32_t>(wanted));
    if (size <= table->hash_size) return 0;
    if (table->count > STRING_TABLE_MAX_HASH_SIZE) return ERR_EXCEED_2B_NONZEROS;

    int32_t count = static_cast<int32_t>(table->count);
    int32_t capacity = count > STRING_TABLE_FIRST_CAPACITY ? count : STRING_TABLE_FIRST_CAPACITY;
    HashTable *fresh = nullptr;
    int status = hash_table_create(env, &fresh, capacity, static_cast<uint32_t>(size), table,
                                   string_table_hash, string_table_equal);
    if (status) return status;
    for (int32_t i = 0; i < count; i++) {
        status = hash_table_insert(env, fresh, i);
        if (status) {
            hash_table_free(env, &fresh);
            return status;
        }
    }
    hash_table_free(env, &table->hash);
    table->hash = fresh;
    table->hash_size = size;
    return 0;
}

// Unlinks the most recent entry of the hash, which heads its chain.
static void string_table_unhash_last(StringTable *table) {
    HashTable *hash = table->hash;
    const HashEntry *last = &hash->entries[hash->count - 1];
    hash->heads[static_cast<uint32_t>(last->hash) % hash->bucket_count] = last->next;
    hash->count--;
}

int string_table_add(Env *env, StringTable *table, const char *name, int32_t value) {
    if (!name) return ERR_NULL_ARGUMENT;
    if (table->refuse_duplicates && hash_table_contains(table->hash, -1, name)) {
        table->duplicate_seen = 1;
        return 0;
    }

    size_t length = strlen(name) + 1;
    char *copy = static_cast<char *>(pool_alloc(env, table->pool, length));
    if (!copy) return ERR_OUT_OF_MEMORY;
    memcpy(copy, name, length);

    // The arrays double when full.  A growth that failed half way leaves
    // the names the longer, so the room is the smaller of the two.
    const int64_t names_room = table->names.capacity(), values_room = table->values.capacity();
    const int64_t room = names_room < values_room ? names_room : values_room;
    if (table->count >= room) {
        int64_t grown = 2 * room;
        if (grown < table->count + 1) grown = table->count + 1;
        KSM_TRY(table->names.reserve(env, grown));
        KSM_TRY(table->values.reserve(env, grown));
    }

    int64_t index = table->count;
    table->names[index] = copy;
    table->values[index] = value;
    table->count++;
    if (index > STRING_TABLE_MAX_HASHED) return ERR_EXCEED_2B_NONZEROS;

    // A failure below takes the new name out again (its copy stays in the
    // pool), so the table is as it was before the call.
    int status = hash_table_insert(env, table->hash, static_cast<int32_t>(index));
    if (status) {
        table->count--;
        return status;
    }
    if (table->rehash && table->hash_size < 3 * table->count) {
        status = string_table_grow_hash(env, table);
        if (status) {
            string_table_unhash_last(table);
            table->count--;
        }
    }
    return status;
}

int32_t string_table_find(const StringTable *table, const char *name) {
    if (!name) return -1;
    int32_t index = hash_table_find(table->hash, -1, name);
    return index == HASH_NOT_FOUND ? -1 : table->values[index];
}

int string_table_duplicate_seen(const StringTable *table) { return table->duplicate_seen; }
