// IndexedHeap: a binary max-heap over identifiers with a position map.
#include "runtime/indexed_heap.h"

#include "runtime/alloc.h"
#include "runtime/errors.h"

namespace {

// The key array of the heap's kind.
template <typename K>
K *key_array(IndexedHeap *h);
// The two specializations tie the key type to its array. create_heap sets only one of the arrays
// and the other stays null, so K must match the kind the heap was made with.
template <>
int32_t *key_array<int32_t>(IndexedHeap *h) {
    return h->keys;
}
template <>
double *key_array<double>(IndexedHeap *h) {
    return h->dbl_keys;
}

// Writes the three arrays together, which keeps positions[ids[s]] == s for the slot. Entries
// change slots through here; writing ids alone would make later updates and removals hit the wrong
// entry.
template <typename K>
void place(IndexedHeap *h, K *keys, int32_t slot, int32_t id, K key) {
    h->ids[slot] = id;
    keys[slot] = key;
    h->positions[id] = slot;
}

// Moves the entry at slot up while its parent has a smaller key.
template <typename K>
void sift_up(IndexedHeap *h, int32_t slot) {
    K *keys = key_array<K>(h);
    // The moving entry is held in locals while parents shift down over its slot, and it is written
    // once at the end.
    const int32_t id = h->ids[slot];
    const K key = keys[slot];
    while (slot > 0) {
        const int32_t parent = (slot - 1) / 2;
        // Stopping on equal keys means an entry does not pass a parent of the same key. With keys
        // 9, 5, 7 and a new 8 in slot 3, the 5 moves down from slot 1, then 9 stops the climb and
        // 8 lands in slot 1.
        if (keys[parent] >= key) break;
        place(h, keys, slot, h->ids[parent], keys[parent]);
        slot = parent;
    }
    place(h, keys, slot, id, key);
}

// Moves the entry at slot down while a child has a larger key (the left
// child first among equal children).
template <typename K>
void sift_down(IndexedHeap *h, int32_t slot) {
    K *keys = key_array<K>(h);
    const int32_t id = h->ids[slot];
    const K key = keys[slot];
    for (;;) {
        int32_t child = 2 * slot + 1;
        if (child >= h->size) break;
        // The last parent may have only a left child, so the right one is checked against size
        // before its key is read.
        if (child + 1 < h->size && keys[child + 1] > keys[child]) child++;
        if (keys[child] <= key) break;
        place(h, keys, slot, h->ids[child], keys[child]);
        slot = child;
    }
    place(h, keys, slot, id, key);
}

// Takes the entry at slot out: the last entry fills the hole and moves to
// where its key belongs.
template <typename K>
void remove_slot_as(IndexedHeap *h, int32_t slot) {
    K *keys = key_array<K>(h);
    // This must come first, because place overwrites ids[slot] and the removed identifier would
    // then be lost.
    h->positions[h->ids[slot]] = -1;
    h->size--;
    // The removed entry was the last one, so there is no hole to fill.
    if (slot == h->size) return;
    place(h, keys, slot, h->ids[h->size], keys[h->size]);
    // The last entry may come from another subtree and be larger than the hole's parent. In 10, 4,
    // 9, 3, 2, 8, 7, removing slot 3 puts 7 below 4, so it has to rise to slot 1. Otherwise it can
    // only need to sink.
    if (slot > 0 && keys[(slot - 1) / 2] < keys[slot])
        sift_up<K>(h, slot);
    else
        sift_down<K>(h, slot);
}

void remove_slot(IndexedHeap *h, int32_t slot) {
    // A removal implies a member and so a nonzero capacity, in which case dbl_keys is set for
    // double heaps and null for integer ones.
    if (h->dbl_keys != nullptr)
        remove_slot_as<double>(h, slot);
    else
        remove_slot_as<int32_t>(h, slot);
}

template <typename K>
void push_as(IndexedHeap *heap, int32_t id, K key) {
    // Capacity is not checked: with identifiers in range and each present at most once, size
    // cannot exceed it.
    const int32_t slot = heap->size++;
    place(heap, key_array<K>(heap), slot, id, key);
    sift_up<K>(heap, slot);
}

template <typename K>
void update_as(IndexedHeap *heap, int32_t id, K key) {
    const int32_t slot = heap->positions[id];
    if (slot < 0) return;
    K *keys = key_array<K>(heap);
    const K old = keys[slot];
    // The key is stored before sifting because both sift routines read it back from the slot. An
    // equal key moves nothing.
    keys[slot] = key;
    if (key > old)
        sift_up<K>(heap, slot);
    else if (key < old)
        sift_down<K>(heap, slot);
}

// The record and its one block of identifiers, position map and keys of
// the kind asked for.
int create_heap(Env *env, int32_t capacity, bool dbl, IndexedHeap **out) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    if (capacity < 0) return ERR_INVALID_ARGUMENT;
    IndexedHeap *h = static_cast<IndexedHeap *>(env_calloc(env, 1, sizeof(IndexedHeap)));
    if (h == nullptr) return ERR_OUT_OF_MEMORY;
    h->capacity = capacity;
    if (capacity > 0) {
        // Double keys first, so that they are aligned; then the heap
        // identifiers, the integer keys (integer heaps) and the position map.
        const size_t cap = static_cast<size_t>(capacity);
        // For capacity 3 a double heap takes 24 + 24 = 48 bytes and an integer heap 36.
        const size_t bytes = dbl ? sizeof(double) * cap + sizeof(int32_t) * 2 * cap
                                 : sizeof(int32_t) * 3 * cap;
        char *block = static_cast<char *>(env_malloc(env, bytes));
        if (block == nullptr) {
            env_free(env, h);
            return ERR_OUT_OF_MEMORY;
        }
        h->block = block;
        int32_t *ints = reinterpret_cast<int32_t *>(block);
        if (dbl) {
            h->dbl_keys = reinterpret_cast<double *>(block);
            ints = reinterpret_cast<int32_t *>(block + sizeof(double) * cap);
            h->ids = ints;
            h->positions = ints + capacity;
        } else {
            h->ids = ints;
            h->keys = ints + capacity;
            // The offset is widened because twice a capacity above 1073741823 does not fit in 32
            // bits.
            h->positions = ints + 2 * static_cast<int64_t>(capacity);
        }
        // Membership tests read the map for identifiers never pushed, so it needs a value from the
        // start. Identifiers and keys are read only below size and can stay unset.
        for (int32_t i = 0; i < capacity; i++) h->positions[i] = -1;
    }
    *out = h;
    return 0;
}

}  // namespace

int heap_create_int(Env *env, int32_t capacity, IndexedHeap **out) {
    return create_heap(env, capacity, false, out);
}

int heap_create_dbl(Env *env, int32_t capacity, IndexedHeap **out) {
    return create_heap(env, capacity, true, out);
}

void heap_free(Env *env, IndexedHeap **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    env_free(env, (*handle)->block);  // identifiers, keys and position map
    env_free(env, *handle);
    *handle = nullptr;
}

void heap_push_int(IndexedHeap *heap, int32_t id, int32_t key) {
    // Pushing a member again as new would give it two slots, with the map knowing only one of
    // them.
    if (heap->positions[id] >= 0) {
        heap_update_int(heap, id, key);
        return;
    }
    push_as<int32_t>(heap, id, key);
}

void heap_push_dbl(IndexedHeap *heap, int32_t id, double key) {
    if (heap->positions[id] >= 0) {
        heap_update_dbl(heap, id, key);
        return;
    }
    push_as<double>(heap, id, key);
}

int32_t heap_top(const IndexedHeap *heap) { return heap->size > 0 ? heap->ids[0] : -1; }

int32_t heap_pop_int(IndexedHeap *heap) {
    if (heap->size == 0) return -1;
    const int32_t id = heap->ids[0];
    remove_slot(heap, 0);
    return id;
}

int32_t heap_pop_dbl(IndexedHeap *heap, double *key) {
    if (heap->size == 0) return -1;
    const int32_t id = heap->ids[0];
    // The key is read before the removal, which refills slot 0 with another entry. On an empty
    // heap *key is left unwritten.
    if (key != nullptr) *key = heap->dbl_keys[0];
    remove_slot(heap, 0);
    return id;
}

void heap_update_int(IndexedHeap *heap, int32_t id, int32_t key) { update_as<int32_t>(heap, id, key); }

void heap_update_dbl(IndexedHeap *heap, int32_t id, double key) { update_as<double>(heap, id, key); }

int heap_contains(const IndexedHeap *heap, int32_t id) { return heap->positions[id] >= 0 ? 1 : 0; }

// Serves integer heaps only, since it reads keys. For an absent identifier the slot would be -1,
// outside the array.
int32_t heap_key(const IndexedHeap *heap, int32_t id) { return heap->keys[heap->positions[id]]; }

void heap_remove(IndexedHeap *heap, int32_t id) {
    const int32_t slot = heap->positions[id];
    if (slot >= 0) remove_slot(heap, slot);
}

void heap_clear(IndexedHeap *heap) {
    // Only members have a map entry other than -1, so resetting these is enough. It has to run
    // before size is zeroed, and the arrays stay allocated for reuse.
    for (int32_t s = 0; s < heap->size; s++) heap->positions[heap->ids[s]] = -1;
    heap->size = 0;
}
