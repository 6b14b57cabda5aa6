// Making and freeing the symmetry record and the symmetry list nodes of a
// MIP search.
#include "mip/search/symmetry_records.h"

#include "mip/search/mip_symmetry.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"

// Allocates and frees symmetry storage, where each record or list node owns one zero-filled
// integer buffer and its array pointers are offsets into it. Creation hands back either a complete
// object or null, and freeing releases the buffer before the struct that holds its only owning
// pointer.
SymmetryRecord *symmetry_record_create(Env *env, int32_t a, int32_t total, int32_t b, int32_t c,
                                       int32_t d, int32_t e) {
    // total is not tested because it sizes no array.
    if (a < 0 || b < 0 || c < 0 || d < 0 || e < 0) return nullptr;
    SymmetryRecord *record = env_new<SymmetryRecord>(env);
    if (record == nullptr) return nullptr;
    record->a = a;
    record->total = total;
    record->b = b;
    record->c = c;
    record->d = d;
    record->e = e;
    // Counted in 64 bits: the sum of large counts must not wrap.  A record
    // with every count 0 describes nothing and gets no buffer at all, not
    // just the three closing entries of a3, a4 and a5.
    const int64_t counted = 2 * int64_t{a} + b + c + d + 2 * int64_t{e};
    if (counted > 0) {
        const int64_t size = counted + 3;
        record->buffer = static_cast<int32_t *>(
            env_calloc(env, static_cast<size_t>(size), sizeof(int32_t)));
        if (record->buffer == nullptr) {
            env_delete(env, record);
            return nullptr;
        }
        // With a=2, b=1, c=3, d=0, e=4 the size is 19 and the arrays start at 0, 3, 5, 8, 10, 11
        // and 15.
        int32_t *at = record->buffer;
        record->a1 = at;
        at += c;
        record->a2 = at;
        at += a;
        record->a3 = at;
        // Widened first, since a + 1 would overflow at the largest int32_t.
        at += int64_t{a} + 1;
        record->a4 = at;
        at += int64_t{b} + 1;
        record->a5 = at;
        at += int64_t{d} + 1;
        record->orbit_position = at;
        at += e;
        record->orbit_columns = at;
    }
    return record;
}

void mip_symmetry_data_free(Env *env, SymmetryRecord **data) {
    if (data == nullptr || *data == nullptr) return;
    // The carved arrays point into this block, so they are never freed individually.
    env_free_clear(env, (*data)->buffer);
    env_delete(env, *data);
}

SymmetryEntry *symmetry_list_node_create(Env *env, int32_t a, int32_t b) {
    if (a < 0 || b < 0) return nullptr;
    SymmetryEntry *node = env_new<SymmetryEntry>(env);
    if (node == nullptr) return nullptr;
    node->link_a = node;
    node->link_b = node;
    node->a = a;
    node->b = b;
    const int64_t size = 2 * (int64_t{a} + b);
    // The size is even, so this fails only when a and b are both 0.
    if (size >= 2) {
        node->buffer = static_cast<int32_t *>(
            env_calloc(env, static_cast<size_t>(size), sizeof(int32_t)));
        if (node->buffer == nullptr) {
            env_delete(env, node);
            return nullptr;
        }
        node->first_a = node->buffer;
        node->second_a = node->first_a + a;
        node->first_b = node->second_a + a;
        node->second_b = node->first_b + b;
    }
    return node;
}

void symmetry_list_free(Env *env, SymmetryEntry **list) {
    if (list == nullptr) return;
    SymmetryEntry *node = *list;
    while (node != nullptr) {
        // Read before the node is deleted; link_a and link_b are not followed, as they may point
        // back to the node.
        SymmetryEntry *next = node->next;
        env_free_clear(env, node->buffer);
        env_delete(env, node);
        node = next;
    }
    *list = nullptr;
}
