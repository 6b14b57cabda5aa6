// IndexSet.
#include "runtime/index_set.h"

#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Keeps a stack of indices together with a map from index - lo to stack slot, which answers
// membership without a search. Adding, popping and clearing change both arrays together, and
// exclusion is just another value in the map. The range size is computed in 64 bits because it can
// exceed an int: lo = -2000000000 and hi = 2000000000 give 4000000000. A reversed range counts as
// empty.
int64_t index_range_size(int32_t lo, int32_t hi) {
    int64_t size = static_cast<int64_t>(hi) - lo;
    return size > 0 ? size : 0;
}

// One allocation holds the slot array followed by the position map, every
// position absent.  An empty range has neither.
int index_arrays_create(Env *env, int64_t size, int32_t **slots, int32_t **positions) {
    *slots = nullptr;
    *positions = nullptr;
    if (size == 0) return 0;
    int32_t *block = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * 2 * size));
    if (!block) return ERR_OUT_OF_MEMORY;
    // Only the map half needs values; slots at or beyond count are not read. For lo = 10 and hi =
    // 13 the block has 6 ints and the map starts at block + 3.
    for (int64_t i = 0; i < size; i++) block[size + i] = INDEX_ABSENT;
    *slots = block;
    *positions = block + size;
    return 0;
}

}  // namespace

// ---- IndexSet ----

int index_set_create(Env *env, int32_t lo, int32_t hi, IndexSet **out, WorkCounter *counter) {
    if (!out) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    IndexSet *set = static_cast<IndexSet *>(env_calloc(env, 1, sizeof(IndexSet)));
    if (!set) return ERR_OUT_OF_MEMORY;
    int64_t size = index_range_size(lo, hi);
    if (index_arrays_create(env, size, &set->members, &set->positions)) {
        env_free(env, set);
        return ERR_OUT_OF_MEMORY;
    }
    set->count = 0;
    set->lo = lo;
    set->hi = hi;
    work_counter_charge(counter, static_cast<double>(size));
    *out = set;
    return 0;
}

void index_set_free(Env *env, IndexSet **handle) {
    if (!handle || !*handle) return;
    env_free(env, (*handle)->members);  // the position map shares this block
    env_free(env, *handle);
    *handle = nullptr;
}

void index_set_add(IndexSet *set, int32_t index) {
    int32_t *pos = &set->positions[index - set->lo];
    // Members and excluded indices both stop here, so an index occupies at most one slot and count
    // stays within the range.
    if (*pos != INDEX_ABSENT) return;
    *pos = set->count;
    set->members[set->count++] = index;
}

int32_t index_set_pop(IndexSet *set) {
    if (set->count == 0) return INDEX_NONE;
    int32_t index = set->members[--set->count];
    // The popped index becomes absent, not excluded, so it can be added again.
    set->positions[index - set->lo] = INDEX_ABSENT;
    return index;
}

int32_t index_set_size(const IndexSet *set) { return set->count; }

void index_set_exclude(IndexSet *set, int32_t index) {
    int32_t *pos = &set->positions[index - set->lo];
    // Overwriting a member's slot number would leave it on the stack while index_set_contains
    // denied it.
    if (*pos == INDEX_ABSENT) *pos = INDEX_EXCLUDED;
}

void index_set_include(IndexSet *set, int32_t index) {
    int32_t *pos = &set->positions[index - set->lo];
    if (*pos == INDEX_EXCLUDED) *pos = INDEX_ABSENT;
}

void index_set_clear(IndexSet *set, WorkCounter *counter) {
    // The charge uses count, so it comes before the reset.
    work_counter_charge(counter, 2.0 * set->count);
    // Walking the members instead of the whole map keeps the cost tied to count and leaves
    // exclusion marks untouched.
    for (int32_t k = 0; k < set->count; k++) set->positions[set->members[k] - set->lo] = INDEX_ABSENT;
    set->count = 0;
}

int index_set_is_excluded(const IndexSet *set, int32_t index) {
    return set->positions[index - set->lo] == INDEX_EXCLUDED;
}

int index_set_contains(const IndexSet *set, int32_t index) {
    return set->positions[index - set->lo] >= 0;
}
