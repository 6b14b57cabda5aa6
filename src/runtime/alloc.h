// The environment allocator with memory counting and the memory limit, and
// MemPool, a chunked bump allocator for many small objects freed at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/errors.h"

struct Env;
struct PoolWorker;

void *env_malloc(Env *env, size_t size);
void *env_calloc(Env *env, size_t count, size_t size);
void *env_realloc(Env *env, void *ptr, size_t size);
void env_free(Env *env, void *ptr);
// zlib's allocation functions over the environment (opaque is the Env), so
// that a compressor's memory counts against MemLimit.
void *env_zalloc(void *opaque, unsigned items, unsigned size);
void env_zfree(void *opaque, void *address);
// The environment that a block allocated through env can be freed through
// for as long as any environment of its session lives: the master (env
// itself while it has none).  An owner that keeps blocks beyond the copy
// it allocated them through (a record handed from a worker's copy to the
// model of another copy) frees them through this one.
Env *env_block_owner(Env *env);

// Frees an owned array through the Env and clears the owner's pointer.
template <typename T>
inline void env_free_clear(Env *env, T *&array) {
    env_free(env, array);
    array = nullptr;
}

// A zeroed array of count elements (at least one, so that an empty array
// is not mistaken for a failure) from the environment; null on failure.
template <typename T>
inline T *env_calloc_n(Env *env, int64_t count) {
    return static_cast<T *>(env_calloc(env, size_t(count > 0 ? count : 1), sizeof(T)));
}

// A zeroed array of count elements (at least one, so that an empty array
// is not mistaken for a failure) from the environment.  A failed allocation
// sets *rc to 10001 unless an earlier failure is recorded there, so a run of
// allocations can be checked once at its end.
template <typename T>
inline T *env_calloc_array(Env *env, size_t count, int *rc) {
    T *p = env_calloc_n<T>(env, static_cast<int64_t>(count));
    if (p == nullptr && *rc == 0) *rc = ERR_OUT_OF_MEMORY;
    return p;
}

void mem_flush_thread_delta(Env *env, PoolWorker *record);
// 1 when the memory in use plus extra bytes would exceed MemLimit
// (respectively SoftMemLimit) gigabytes; 0 when the parameter is off.
int mem_limit_reached(Env *env, uint64_t extra);
int soft_mem_limit_reached(Env *env, uint64_t extra);
void mem_enable_low_fragmentation_heap();

struct MemChunk {
    unsigned char *data;
    uint64_t capacity;
    MemChunk *next;
};

struct MemPool {
    uint64_t initial_chunk;
    uint64_t next_chunk;
    uint64_t used;
    MemChunk *first;
    MemChunk *current;
};

MemPool *pool_create(Env *env, uint64_t chunk_size);
void *pool_alloc(Env *env, MemPool *pool, uint64_t n);
void pool_free(Env *env, MemPool **handle);
