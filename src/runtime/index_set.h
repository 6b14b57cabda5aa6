// Work-list containers over a fixed range of integer identifiers, each with
// a position map for constant-time membership tests and removals:
//   IndexSet     a stack of the indices in [lo, hi), with exclusion marks;
//   IndexQueue   its first-in-first-out twin;
//   IndexedHeap  a max-heap of ids 0 .. capacity-1 with int or double keys.
// Indices and ids are not checked; callers keep them in range.
#pragma once

#include <cstdint>

struct Env;
struct WorkCounter;

// Returned by the int-valued pops and key lookups when there is nothing.
constexpr int32_t INDEX_NONE = -2000000000;
// Returned by heap_key_dbl for an absent id.
constexpr double HEAP_NO_DOUBLE_KEY = 1e101;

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

struct IndexQueue {
    int32_t head;  // slot of the oldest member
    int32_t count;
    int32_t lo;
    int32_t hi;
    int32_t *ring;       // hi - lo slots; members in count slots from head on, wrapping
    int32_t *positions;  // per index - lo: ring slot, INDEX_ABSENT or INDEX_EXCLUDED
};

struct IndexedHeap {
    int32_t count;
    int32_t capacity;   // ids run from 0 to capacity - 1
    int32_t *heap;      // member ids in heap order, slot 0 on top
    int32_t *int_keys;  // key per heap slot (int heaps), else null
    double *dbl_keys;   // key per heap slot (double heaps), else null
    int32_t *positions; // per id: heap slot, -1 when absent
};

int index_set_create(Env *env, int32_t lo, int32_t hi, IndexSet **out, WorkCounter *counter);
void index_set_free(Env *env, IndexSet **handle);
void index_set_add(IndexSet *set, int32_t index);
int32_t index_set_pop(IndexSet *set);
int32_t index_set_size(const IndexSet *set);
int32_t *index_set_members(IndexSet *set);
void index_set_exclude(IndexSet *set, int32_t index);
void index_set_include(IndexSet *set, int32_t index);
int index_set_is_excluded(const IndexSet *set, int32_t index);
int index_set_contains(const IndexSet *set, int32_t index);
double index_set_clear(IndexSet *set, WorkCounter *counter);

int index_queue_create(Env *env, int32_t lo, int32_t hi, IndexQueue **out, WorkCounter *counter);
void index_queue_free(Env *env, IndexQueue **handle);
void index_queue_push(IndexQueue *queue, int32_t index);
int32_t index_queue_pop(IndexQueue *queue);
int32_t index_queue_size(const IndexQueue *queue);
void index_queue_exclude(IndexQueue *queue, int32_t index);
void index_queue_include(IndexQueue *queue, int32_t index);
int index_queue_contains(const IndexQueue *queue, int32_t index);
double index_queue_clear(IndexQueue *queue, WorkCounter *counter);

int heap_create_int(Env *env, int32_t capacity, IndexedHeap **out);
int heap_create_dbl(Env *env, int32_t capacity, IndexedHeap **out);
void heap_free(Env *env, IndexedHeap **handle);
void heap_push_int(IndexedHeap *heap, int32_t id, int32_t key);
void heap_push_dbl(IndexedHeap *heap, int32_t id, double key);
int32_t heap_top(const IndexedHeap *heap);
int32_t heap_pop_int(IndexedHeap *heap, int32_t *key_out);
int32_t heap_pop_dbl(IndexedHeap *heap, double *key_out);
int32_t heap_key_int(const IndexedHeap *heap, int32_t id);
double heap_key_dbl(const IndexedHeap *heap, int32_t id);
void heap_update_int(IndexedHeap *heap, int32_t id, int32_t key);
void heap_update_dbl(IndexedHeap *heap, int32_t id, double key);
void heap_remove(IndexedHeap *heap, int32_t id);
int heap_contains(const IndexedHeap *heap, int32_t id);
int32_t heap_size(const IndexedHeap *heap);
void heap_clear(IndexedHeap *heap);
