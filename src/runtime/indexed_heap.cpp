// IndexedHeap: a binary max-heap over identifiers with a position map.
#include "runtime/indexed_heap.h"

#include "runtime/alloc.h"
#include "runtime/errors.h"

namespace {

void place(IndexedHeap *h, int32_t slot, int32_t id, int32_t key) {
    h->ids[slot] = id;
    h->keys[slot] = key;
    h->positions[id] = slot;
}

// Moves the entry at slot up while its parent has a smaller key.
void sift_up(IndexedHeap *h, int32_t slot) {
    const int32_t id = h->ids[slot], key = h->keys[slot];
    while (slot > 0) {
        const int32_t parent = (slot - 1) / 2;
        if (h->keys[parent] >= key) break;
        place(h, slot, h->ids[parent], h->keys[parent]);
        slot = parent;
    }
    place(h, slot, id, key);
}

// Moves the entry at slot down while a child has a larger key (the left
// child first among equal children).
void sift_down(IndexedHeap *h, int32_t slot) {
    const int32_t id = h->ids[slot], key = h->keys[slot];
    for (;;) {
        int32_t child = 2 * slot + 1;
        if (child >= h->size) break;
        if (child + 1 < h->size && h->keys[child + 1] > h->keys[child]) child++;
        if (h->keys[child] <= key) break;
        place(h, slot, h->ids[child], h->keys[child]);
        slot = child;
    }
    place(h, slot, id, key);
}

// Takes the entry at slot out: the last entry fills the hole and moves to
// where its key belongs.
void remove_slot(IndexedHeap *h, int32_t slot) {
    h->positions[h->ids[slot]] = -1;
    h->size--;
    if (slot == h->size) return;
    place(h, slot, h->ids[h->size], h->keys[h->size]);
    if (slot > 0 && h->keys[(slot - 1) / 2] < h->keys[slot])
        sift_up(h, slot);
    else
        sift_down(h, slot);
}

}  // namespace

int heap_create_int(Env *env, int32_t capacity, IndexedHeap **out) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    if (capacity < 0) return ERR_INVALID_ARGUMENT;
    IndexedHeap *h = static_cast<IndexedHeap *>(env_calloc(env, 1, sizeof(IndexedHeap)));
    if (h == nullptr) return ERR_OUT_OF_MEMORY;
    h->capacity = capacity;
    if (capacity > 0) {
        // One block: heap identifiers, heap keys, position map.
        int32_t *block = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * 3 * static_cast<size_t>(capacity)));
        if (block == nullptr) {
            env_free(env, h);
            return ERR_OUT_OF_MEMORY;
        }
        h->ids = block;
        h->keys = block + capacity;
        h->positions = block + 2 * static_cast<int64_t>(capacity);
        for (int32_t i = 0; i < capacity; i++) h->positions[i] = -1;
    }
    *out = h;
    return 0;
}

void heap_free(Env *env, IndexedHeap **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    env_free(env, (*handle)->ids);  // the keys and the position map share this block
    env_free(env, *handle);
    *handle = nullptr;
}

void heap_push_int(IndexedHeap *heap, int32_t id, int32_t key) {
    if (heap->positions[id] >= 0) {
        heap_update_int(heap, id, key);
        return;
    }
    const int32_t slot = heap->size++;
    place(heap, slot, id, key);
    sift_up(heap, slot);
}

int32_t heap_top(const IndexedHeap *heap) { return heap->size > 0 ? heap->ids[0] : -1; }

int32_t heap_pop_int(IndexedHeap *heap) {
    if (heap->size == 0) return -1;
    const int32_t id = heap->ids[0];
    remove_slot(heap, 0);
    return id;
}

void heap_update_int(IndexedHeap *heap, int32_t id, int32_t key) {
    const int32_t slot = heap->positions[id];
    if (slot < 0) return;
    const int32_t old = heap->keys[slot];
    heap->keys[slot] = key;
    if (key > old)
        sift_up(heap, slot);
    else if (key < old)
        sift_down(heap, slot);
}

int heap_contains(const IndexedHeap *heap, int32_t id) { return heap->positions[id] >= 0 ? 1 : 0; }

int32_t heap_key(const IndexedHeap *heap, int32_t id) { return heap->keys[heap->positions[id]]; }

void heap_remove(IndexedHeap *heap, int32_t id) {
    const int32_t slot = heap->positions[id];
    if (slot >= 0) remove_slot(heap, slot);
}

void heap_clear(IndexedHeap *heap) {
    for (int32_t s = 0; s < heap->size; s++) heap->positions[heap->ids[s]] = -1;
    heap->size = 0;
}
