// MemPool: a chunked bump allocator for many small objects that are freed
// all at once.  Requests are packed byte by byte (no alignment); chunk sizes
// double from the initial size up to 64 KiB, and a request larger than the
// next chunk size gets a chunk of exactly its own size.
#include "runtime/alloc.h"

#include "runtime/env.h"

namespace {

constexpr uint64_t POOL_MAX_GROWTH = 65536;

}  // namespace

MemPool *pool_create(Env *env, uint64_t chunk_size) {
    MemPool *pool = static_cast<MemPool *>(env_calloc(env, 1, sizeof(MemPool)));
    if (pool == nullptr) return nullptr;
    pool->initial_chunk = chunk_size;
    pool->next_chunk = chunk_size;
    MemChunk *chunk = static_cast<MemChunk *>(env_calloc(env, 1, sizeof(MemChunk)));
    if (chunk == nullptr) goto cleanup;
    chunk->capacity = chunk_size;
    pool->first = chunk;
    pool->current = chunk;
    if (chunk_size > 0) {
        chunk->data = static_cast<unsigned char *>(env_malloc(env, chunk_size));
        if (chunk->data == nullptr) goto cleanup;
    }
    return pool;

cleanup:
    env_free(env, chunk);
    env_free(env, pool);
    return nullptr;
}

void *pool_alloc(Env *env, MemPool *pool, uint64_t n) {
    if (pool == nullptr) return nullptr;
    MemChunk *current = pool->current;
    // A chunk without data (the first chunk of a pool of size 0) serves no
    // request, so the first request of such a pool starts a new chunk.
    if (current->data != nullptr && current->capacity - pool->used >= n) {
        void *p = current->data + pool->used;
        pool->used += n;
        return p;
    }
    uint64_t s = pool->next_chunk > n ? pool->next_chunk : n;
    MemChunk *chunk = static_cast<MemChunk *>(env_calloc(env, 1, sizeof(MemChunk)));
    if (chunk == nullptr) return nullptr;
    // Inserted right behind the current chunk, so that a chunk whose data
    // could not be allocated stays in the list (and is freed with the pool)
    // when a later chunk is linked in.
    chunk->next = current->next;
    current->next = chunk;
    chunk->data = static_cast<unsigned char *>(env_malloc(env, s));
    if (chunk->data == nullptr) return nullptr;
    chunk->capacity = s;
    pool->current = chunk;
    pool->used = n;
    uint64_t grown = s < POOL_MAX_GROWTH / 2 ? 2 * s : POOL_MAX_GROWTH;
    pool->next_chunk = pool->initial_chunk > grown ? pool->initial_chunk : grown;
    return chunk->data;
}

void pool_free(Env *env, MemPool **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    MemPool *pool = *handle;
    MemChunk *chunk = pool->first;
    while (chunk != nullptr) {
        MemChunk *next = chunk->next;
        env_free(env, chunk->data);
        env_free(env, chunk);
        chunk = next;
    }
    env_free(env, pool);
    *handle = nullptr;
}
