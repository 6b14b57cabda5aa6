// IndexedHeap: a max-heap of the identifiers 0 .. capacity-1 with 32-bit
// integer keys or double keys and a position map, so that a member's key
// can be changed and any member removed in logarithmic time.  A heap is
// made for one kind of key and used through that kind's routines only;
// the routines without a kind in their name serve both.  Identifiers are not checked; callers
// keep them in range.  Among equal keys the order is fixed by the sequence
// of operations alone, so runs are reproducible.
#pragma once

#include <cstdint>

struct Env;

struct IndexedHeap {
    int32_t capacity;
    int32_t size;
    int32_t *ids;        // the members in heap order (size entries)
    int32_t *keys;       // per heap slot: the key of ids[slot] (integer heaps)
    int32_t *positions;  // per identifier: its slot in ids, -1 when absent
    double *dbl_keys;    // per heap slot: the key of ids[slot] (double heaps)
    void *block;         // the one allocation behind the arrays above
};

// An empty heap for the identifiers 0 .. capacity-1: 0, 10002 for a null
// out, 10003 for a negative capacity, 10001 when memory runs out (*out is
// then null).
int heap_create_int(Env *env, int32_t capacity, IndexedHeap **out);
// The same for a heap with double keys.
int heap_create_dbl(Env *env, int32_t capacity, IndexedHeap **out);
// Releases the heap and clears the handle; a null handle or heap is ignored.
void heap_free(Env *env, IndexedHeap **handle);

// Inserts an absent identifier with its key; a member only gets the new key.
void heap_push_int(IndexedHeap *heap, int32_t id, int32_t key);
// The member of the largest key, -1 when the heap is empty.
int32_t heap_top(const IndexedHeap *heap);
// Removes and returns the member of the largest key, -1 when empty.
int32_t heap_pop_int(IndexedHeap *heap);
// Gives a member a new key and restores the heap order; an absent
// identifier is ignored.
void heap_update_int(IndexedHeap *heap, int32_t id, int32_t key);
int heap_contains(const IndexedHeap *heap, int32_t id);

// The double-key forms of push, pop and update.  heap_pop_dbl writes the
// key of the member it returns to *key when key is not null.
void heap_push_dbl(IndexedHeap *heap, int32_t id, double key);
int32_t heap_pop_dbl(IndexedHeap *heap, double *key);
void heap_update_dbl(IndexedHeap *heap, int32_t id, double key);
// The key of a member (the caller makes sure it is one).
int32_t heap_key(const IndexedHeap *heap, int32_t id);
// Removes a member; an absent identifier is ignored.
void heap_remove(IndexedHeap *heap, int32_t id);
// Removes every member (cost proportional to the members, not the capacity).
void heap_clear(IndexedHeap *heap);
