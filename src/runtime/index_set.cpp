// IndexSet, IndexQueue and IndexedHeap.
#include "runtime/index_set.h"

#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Work charged per member removed by a clear.
constexpr double INDEX_CLEAR_WORK = 2.0;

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
    for (int64_t i = 0; i < size; i++) block[size + i] = INDEX_ABSENT;
    *slots = block;
    *positions = block + size;
    return 0;
}

double counter_work(const WorkCounter *counter) { return counter ? counter->work : 0.0; }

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
    if (*pos != INDEX_ABSENT) return;
    *pos = set->count;
    set->members[set->count++] = index;
}

int32_t index_set_pop(IndexSet *set) {
    if (set->count == 0) return INDEX_NONE;
    int32_t index = set->members[--set->count];
    set->positions[index - set->lo] = INDEX_ABSENT;
    return index;
}

int32_t index_set_size(const IndexSet *set) { return set->count; }

int32_t *index_set_members(IndexSet *set) { return set->members; }

void index_set_exclude(IndexSet *set, int32_t index) {
    int32_t *pos = &set->positions[index - set->lo];
    if (*pos == INDEX_ABSENT) *pos = INDEX_EXCLUDED;
}

void index_set_include(IndexSet *set, int32_t index) {
    int32_t *pos = &set->positions[index - set->lo];
    if (*pos == INDEX_EXCLUDED) *pos = INDEX_ABSENT;
}

int index_set_is_excluded(const IndexSet *set, int32_t index) {
    return set->positions[index - set->lo] == INDEX_EXCLUDED;
}

int index_set_contains(const IndexSet *set, int32_t index) {
    return set->positions[index - set->lo] >= 0;
}

double index_set_clear(IndexSet *set, WorkCounter *counter) {
    int32_t removed = set->count;
    while (set->count > 0) index_set_pop(set);
    work_counter_charge(counter, INDEX_CLEAR_WORK * removed);
    return counter_work(counter);
}

// ---- IndexQueue ----

int index_queue_create(Env *env, int32_t lo, int32_t hi, IndexQueue **out, WorkCounter *counter) {
    if (!out) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    IndexQueue *queue = static_cast<IndexQueue *>(env_calloc(env, 1, sizeof(IndexQueue)));
    if (!queue) return ERR_OUT_OF_MEMORY;
    int64_t size = index_range_size(lo, hi);
    if (index_arrays_create(env, size, &queue->ring, &queue->positions)) {
        env_free(env, queue);
        return ERR_OUT_OF_MEMORY;
    }
    queue->head = 0;
    queue->count = 0;
    queue->lo = lo;
    queue->hi = hi;
    work_counter_charge(counter, static_cast<double>(size));
    *out = queue;
    return 0;
}

void index_queue_free(Env *env, IndexQueue **handle) {
    if (!handle || !*handle) return;
    env_free(env, (*handle)->ring);  // the position map shares this block
    env_free(env, *handle);
    *handle = nullptr;
}

void index_queue_push(IndexQueue *queue, int32_t index) {
    int32_t *pos = &queue->positions[index - queue->lo];
    if (*pos != INDEX_ABSENT) return;
    int64_t size = index_range_size(queue->lo, queue->hi);
    int32_t slot = static_cast<int32_t>((static_cast<int64_t>(queue->head) + queue->count) % size);
    queue->ring[slot] = index;
    *pos = slot;
    queue->count++;
}

int32_t index_queue_pop(IndexQueue *queue) {
    if (queue->count == 0) return INDEX_NONE;
    int32_t index = queue->ring[queue->head];
    queue->positions[index - queue->lo] = INDEX_ABSENT;
    queue->head++;
    if (queue->head == index_range_size(queue->lo, queue->hi)) queue->head = 0;
    queue->count--;
    return index;
}

int32_t index_queue_size(const IndexQueue *queue) { return queue->count; }

void index_queue_exclude(IndexQueue *queue, int32_t index) {
    int32_t *pos = &queue->positions[index - queue->lo];
    if (*pos == INDEX_ABSENT) *pos = INDEX_EXCLUDED;
}

void index_queue_include(IndexQueue *queue, int32_t index) {
    int32_t *pos = &queue->positions[index - queue->lo];
    if (*pos == INDEX_EXCLUDED) *pos = INDEX_ABSENT;
}

int index_queue_contains(const IndexQueue *queue, int32_t index) {
    return queue->positions[index - queue->lo] >= 0;
}

double index_queue_clear(IndexQueue *queue, WorkCounter *counter) {
    int32_t removed = queue->count;
    while (queue->count > 0) index_queue_pop(queue);
    work_counter_charge(counter, INDEX_CLEAR_WORK * removed);
    return counter_work(counter);
}

// ---- IndexedHeap ----

namespace {

int heap_create(Env *env, int32_t capacity, int with_dbl_keys, IndexedHeap **out) {
    if (!out) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    IndexedHeap *heap = static_cast<IndexedHeap *>(env_calloc(env, 1, sizeof(IndexedHeap)));
    if (!heap) return ERR_OUT_OF_MEMORY;
    if (capacity > 0) {
        size_t n = static_cast<size_t>(capacity);
        heap->heap = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * n));
        heap->positions = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * n));
        if (with_dbl_keys) {
            heap->dbl_keys = static_cast<double *>(env_malloc(env, sizeof(double) * n));
        } else {
            heap->int_keys = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * n));
        }
        if (!heap->heap || !heap->positions || (!heap->dbl_keys && !heap->int_keys)) {
            heap_free(env, &heap);
            return ERR_OUT_OF_MEMORY;
        }
        for (int32_t i = 0; i < capacity; i++) heap->positions[i] = -1;
        heap->capacity = capacity;
    }
    *out = heap;
    return 0;
}

template <typename K>
void heap_swap(IndexedHeap *heap, K *keys, int32_t a, int32_t b) {
    int32_t id = heap->heap[a];
    heap->heap[a] = heap->heap[b];
    heap->heap[b] = id;
    K key = keys[a];
    keys[a] = keys[b];
    keys[b] = key;
    heap->positions[heap->heap[a]] = a;
    heap->positions[heap->heap[b]] = b;
}

template <typename K>
void heap_sift_up(IndexedHeap *heap, K *keys, int32_t s) {
    while (s > 0) {
        int32_t p = (s - 1) / 2;
        if (keys[p] >= keys[s]) return;
        heap_swap(heap, keys, s, p);
        s = p;
    }
}

template <typename K>
void heap_sift_down(IndexedHeap *heap, K *keys, int32_t s) {
    int32_t c = 2 * s + 1;
    while (c < heap->count) {
        if (c + 1 < heap->count && keys[c] < keys[c + 1]) c++;
        if (keys[s] >= keys[c]) return;
        heap_swap(heap, keys, s, c);
        s = c;
        c = 2 * s + 1;
    }
}

// Restores the heap order around slot s after its key changed.
template <typename K>
void heap_restore(IndexedHeap *heap, K *keys, int32_t s) {
    if (s == 0 || keys[(s - 1) / 2] >= keys[s]) {
        heap_sift_down(heap, keys, s);
    } else {
        heap_sift_up(heap, keys, s);
    }
}

template <typename K>
void heap_push(IndexedHeap *heap, K *keys, int32_t id, K key) {
    int32_t s = heap->count++;
    heap->heap[s] = id;
    keys[s] = key;
    heap->positions[id] = s;
    heap_sift_up(heap, keys, s);
}

template <typename K>
void heap_update(IndexedHeap *heap, K *keys, int32_t id, K key) {
    int32_t s = heap->positions[id];
    keys[s] = key;
    heap_restore(heap, keys, s);
}

template <typename K>
void heap_remove_slot(IndexedHeap *heap, K *keys, int32_t s) {
    heap->positions[heap->heap[s]] = -1;
    int32_t last = heap->count - 1;
    heap->count = last;
    if (s == last) return;
    heap->heap[s] = heap->heap[last];
    keys[s] = keys[last];
    heap->positions[heap->heap[s]] = s;
    heap_restore(heap, keys, s);
}

}  // namespace

int heap_create_int(Env *env, int32_t capacity, IndexedHeap **out) {
    return heap_create(env, capacity, 0, out);
}

int heap_create_dbl(Env *env, int32_t capacity, IndexedHeap **out) {
    return heap_create(env, capacity, 1, out);
}

void heap_free(Env *env, IndexedHeap **handle) {
    if (!handle || !*handle) return;
    IndexedHeap *heap = *handle;
    env_free(env, heap->heap);
    env_free(env, heap->int_keys);
    env_free(env, heap->dbl_keys);
    env_free(env, heap->positions);
    env_free(env, heap);
    *handle = nullptr;
}

void heap_push_int(IndexedHeap *heap, int32_t id, int32_t key) {
    heap_push(heap, heap->int_keys, id, key);
}

void heap_push_dbl(IndexedHeap *heap, int32_t id, double key) {
    heap_push(heap, heap->dbl_keys, id, key);
}

int32_t heap_top(const IndexedHeap *heap) { return heap->count > 0 ? heap->heap[0] : -1; }

int32_t heap_pop_int(IndexedHeap *heap, int32_t *key_out) {
    if (heap->count == 0) return -1;
    int32_t id = heap->heap[0];
    if (key_out) *key_out = heap->int_keys[0];
    heap_remove_slot(heap, heap->int_keys, 0);
    return id;
}

int32_t heap_pop_dbl(IndexedHeap *heap, double *key_out) {
    if (heap->count == 0) return -1;
    int32_t id = heap->heap[0];
    if (key_out) *key_out = heap->dbl_keys[0];
    heap_remove_slot(heap, heap->dbl_keys, 0);
    return id;
}

int32_t heap_key_int(const IndexedHeap *heap, int32_t id) {
    int32_t s = heap->positions[id];
    return s < 0 ? INDEX_NONE : heap->int_keys[s];
}

double heap_key_dbl(const IndexedHeap *heap, int32_t id) {
    int32_t s = heap->positions[id];
    return s < 0 ? HEAP_NO_DOUBLE_KEY : heap->dbl_keys[s];
}

void heap_update_int(IndexedHeap *heap, int32_t id, int32_t key) {
    heap_update(heap, heap->int_keys, id, key);
}

void heap_update_dbl(IndexedHeap *heap, int32_t id, double key) {
    heap_update(heap, heap->dbl_keys, id, key);
}

void heap_remove(IndexedHeap *heap, int32_t id) {
    int32_t s = heap->positions[id];
    if (s < 0) return;
    if (heap->dbl_keys) {
        heap_remove_slot(heap, heap->dbl_keys, s);
    } else {
        heap_remove_slot(heap, heap->int_keys, s);
    }
}

int heap_contains(const IndexedHeap *heap, int32_t id) { return heap->positions[id] >= 0; }

int32_t heap_size(const IndexedHeap *heap) { return heap->count; }

void heap_clear(IndexedHeap *heap) {
    for (int32_t s = 0; s < heap->count; s++) heap->positions[heap->heap[s]] = -1;
    heap->count = 0;
}
