// Name arenas: the names of the general-constraint and nonlinear-constraint
// records held in chunks from the environment's allocator instead of one
// allocation per name.
//
// A record that holds names (a store, a pending record, an update plan)
// embeds one arena; an empty arena owns nothing.  Every name the record
// points at lies in its arena's chunks.  A setter copies the names of one
// call into one block; the update moves the chunks of the pending record
// into the store (name_arena_take), so that a name keeps its address.
// Releasing a name only counts its bytes as dead: the chunks go back when
// the arena is freed, and the owner copies its live names into a fresh
// arena (its compaction) once the dead bytes pass the live ones.
#pragma once

#include <cstdint>

struct Env;
struct NameChunk;

struct NameArena {
    NameChunk *chunks;  // the newest first; small requests are carved from it
    uint64_t used;      // bytes handed out
    uint64_t dead;      // bytes of the names released
};

// A block of `bytes` bytes (at least 1) for the names of one call: from
// the room left in the newest chunk, else from a new chunk.  Null when out
// of memory, with the arena as it was.
char *name_arena_block(Env *env, NameArena *arena, uint64_t bytes);
// A copy of text; null when out of memory, with the arena as it was.
char *name_arena_copy(Env *env, NameArena *arena, const char *text);
// Counts a name of the arena as dead (nothing for null).
void name_arena_release(NameArena *arena, const char *name);
// Moves every chunk of `from` with its counts into `to`; `from` is left
// empty.  Cannot fail.
void name_arena_take(NameArena *to, NameArena *from);
// Gives back every chunk; the arena is left empty.
void name_arena_free(Env *env, NameArena *arena);
// Whether the dead bytes pass the live ones.
bool name_arena_wants_compaction(const NameArena *arena);
// The owner's compaction: copies the names that the count slots point at
// (slot(context, i) gives the address of the i-th pointer, which may be
// null) into one block of a fresh arena, points the slots at the copies
// and frees the old chunks.  The names must be every live name of the
// arena.  When the block cannot be had, everything stays as it was: the
// names are still complete, and a later update tries again.
void name_arena_compact(Env *env, NameArena *arena, int32_t count,
                        char **(*slot)(void *context, int32_t i), void *context);
