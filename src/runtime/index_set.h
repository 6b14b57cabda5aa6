// A work list over a fixed range of integer identifiers, with a position
// map for constant-time membership tests and removals: IndexSet, a stack of
// the indices in [lo, hi), with exclusion marks.  Indices are not checked;
// callers keep them in range.
#pragma once

#include <cstdint>

struct Env;
struct WorkCounter;

// Returned by index_set_pop when there is nothing.
constexpr int32_t INDEX_NONE = -2000000000;

// positions[] values besides a slot number.
constexpr int32_t INDEX_ABSENT = -1;
constexpr int32_t INDEX_EXCLUDED = -2;

struct IndexSet {
    int32_t count;
    int32_t lo;
    int32_t hi;
    int32_t *members;    // hi - lo slots; the first count hold the members in insertion order
    int32_t *positions;  // per index - lo: slot in members, INDEX_ABSENT or INDEX_EXCLUDED
};

int index_set_create(Env *env, int32_t lo, int32_t hi, IndexSet **out, WorkCounter *counter);
void index_set_free(Env *env, IndexSet **handle);
void index_set_add(IndexSet *set, int32_t index);
int32_t index_set_pop(IndexSet *set);
int32_t index_set_size(const IndexSet *set);
// An absent index becomes excluded: index_set_add ignores it until
// index_set_include makes it absent again.  Members are left alone.
void index_set_exclude(IndexSet *set, int32_t index);
void index_set_include(IndexSet *set, int32_t index);
int index_set_is_excluded(const IndexSet *set, int32_t index);
// Removes every member; excluded indices stay excluded.  2 units per member.
void index_set_clear(IndexSet *set, WorkCounter *counter);
int index_set_contains(const IndexSet *set, int32_t index);
