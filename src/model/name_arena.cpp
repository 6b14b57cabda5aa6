// Name arenas: chunks of names with the dead bytes counted.
#include "model/name_arena.h"

#include <cstring>

#include "runtime/alloc.h"

// One allocation: the header, then `capacity` bytes of names.
struct NameChunk {
    NameChunk *next;
    uint64_t capacity;
    uint64_t fill;  // bytes handed out from the front
};

namespace {

// Chunks for small requests start at the first size and double with each
// new chunk up to the largest; a request larger than the next size gets a
// chunk of its own size.
constexpr uint64_t NAME_CHUNK_FIRST = 1024;
constexpr uint64_t NAME_CHUNK_LARGEST = uint64_t(1) << 20;

char *chunk_text(NameChunk *chunk) {
    return reinterpret_cast<char *>(chunk + 1);
}

NameChunk *chunk_new(Env *env, uint64_t capacity) {
    if (capacity > SIZE_MAX - sizeof(NameChunk)) return nullptr;
    auto *chunk = static_cast<NameChunk *>(env_malloc(env, sizeof(NameChunk) + size_t(capacity)));
    if (chunk == nullptr) return nullptr;
    chunk->next = nullptr;
    chunk->capacity = capacity;
    chunk->fill = 0;
    return chunk;
}

}  // namespace

char *name_arena_block(Env *env, NameArena *arena, uint64_t bytes) {
    if (bytes == 0) bytes = 1;
    NameChunk *head = arena->chunks;
    if (head != nullptr && head->capacity - head->fill >= bytes) {
        char *block = chunk_text(head) + head->fill;
        head->fill += bytes;
        arena->used += bytes;
        return block;
    }
    uint64_t size = head == nullptr ? NAME_CHUNK_FIRST : 2 * head->capacity;
    if (size > NAME_CHUNK_LARGEST) size = NAME_CHUNK_LARGEST;
    const bool own = bytes > size;
    NameChunk *chunk = chunk_new(env, own ? bytes : size);
    if (chunk == nullptr) return nullptr;
    chunk->fill = bytes;
    arena->used += bytes;
    if (own && head != nullptr) {
        // The newest chunk keeps its room for the small requests.
        chunk->next = head->next;
        head->next = chunk;
    } else {
        chunk->next = head;
        arena->chunks = chunk;
    }
    return chunk_text(chunk);
}

char *name_arena_copy(Env *env, NameArena *arena, const char *text) {
    const size_t length = std::strlen(text) + 1;
    char *copy = name_arena_block(env, arena, length);
    if (copy != nullptr) std::memcpy(copy, text, length);
    return copy;
}

void name_arena_release(NameArena *arena, const char *name) {
    if (name != nullptr) arena->dead += std::strlen(name) + 1;
}

void name_arena_take(NameArena *to, NameArena *from) {
    if (from->chunks != nullptr) {
        if (to->chunks == nullptr) {
            to->chunks = from->chunks;
        } else {
            // Behind the receiving arena's newest chunk, which keeps serving
            // the small requests.
            NameChunk *last = from->chunks;
            while (last->next != nullptr) last = last->next;
            last->next = to->chunks->next;
            to->chunks->next = from->chunks;
        }
    }
    to->used += from->used;
    to->dead += from->dead;
    *from = NameArena{};
}

void name_arena_free(Env *env, NameArena *arena) {
    NameChunk *chunk = arena->chunks;
    while (chunk != nullptr) {
        NameChunk *next = chunk->next;
        env_free(env, chunk);
        chunk = next;
    }
    *arena = NameArena{};
}

bool name_arena_wants_compaction(const NameArena *arena) {
    // dead > used - dead, without a difference that could wrap.
    return arena->dead > arena->used / 2;
}

void name_arena_compact(Env *env, NameArena *arena, int32_t count,
                        char **(*slot)(void *context, int32_t i), void *context) {
    uint64_t live = 0;
    for (int32_t i = 0; i < count; i++) {
        const char *name = *slot(context, i);
        if (name != nullptr) live += std::strlen(name) + 1;
    }
    NameArena fresh{};
    char *at = live > 0 ? name_arena_block(env, &fresh, live) : nullptr;
    if (live > 0 && at == nullptr) return;
    for (int32_t i = 0; i < count; i++) {
        char **name = slot(context, i);
        if (*name == nullptr) continue;
        const size_t length = std::strlen(*name) + 1;
        std::memcpy(at, *name, length);
        *name = at;
        at += length;
    }
    name_arena_free(env, arena);
    *arena = fresh;
}
