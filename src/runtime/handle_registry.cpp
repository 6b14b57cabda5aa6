// Registries of the live Env, Model and callback-context records of the
// process.
//
// Each registry is an open-addressing set of addresses on the C heap (it
// belongs to no environment, so it uses no environment's allocator).  Envs
// and Models are made and freed on any thread: by the host, and by the
// concurrent optimizer and sub-solves on worker threads.  Every change takes
// the write side of the registry's lock; the checks, made on every interface
// call, take the shared side and never block one another.
#include "runtime/handle_registry.h"

#include <cstdint>
#include <cstdlib>
#include <pthread.h>

#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

constexpr uintptr_t SLOT_EMPTY = 0;
constexpr uintptr_t SLOT_REMOVED = 1;
constexpr size_t FIRST_CAPACITY = 64;

struct LiveSet {
    pthread_rwlock_t lock;
    uintptr_t *slots;
    size_t capacity;  // a power of two, or 0
    size_t used;      // live entries plus removed markers
    size_t live;
};

LiveSet env_registry = {PTHREAD_RWLOCK_INITIALIZER, nullptr, 0, 0, 0};
LiveSet model_registry = {PTHREAD_RWLOCK_INITIALIZER, nullptr, 0, 0, 0};
LiveSet callback_registry = {PTHREAD_RWLOCK_INITIALIZER, nullptr, 0, 0, 0};

size_t live_set_home(uintptr_t key, size_t capacity) {
    uint64_t h = uint64_t(key) * 0x9e3779b97f4a7c15ull;
    return size_t(h >> 17) & (capacity - 1);
}

// Index of the key's slot, or capacity when absent.  The caller holds the
// lock.
size_t live_set_find(const LiveSet *set, uintptr_t key) {
    if (set->capacity == 0) return 0;
    size_t mask = set->capacity - 1;
    for (size_t i = live_set_home(key, set->capacity);; i = (i + 1) & mask) {
        uintptr_t slot = set->slots[i];
        if (slot == key) return i;
        if (slot == SLOT_EMPTY) return set->capacity;
    }
}

// Rehashes into a table at most half full after one more entry, dropping
// the removed markers.
int live_set_grow(LiveSet *set) {
    size_t capacity = set->capacity == 0 ? FIRST_CAPACITY : set->capacity;
    while (set->live * 2 + 2 > capacity) capacity *= 2;
    uintptr_t *slots = static_cast<uintptr_t *>(std::calloc(capacity, sizeof(uintptr_t)));
    if (slots == nullptr) return ERR_OUT_OF_MEMORY;
    for (size_t i = 0; i < set->capacity; i++) {
        uintptr_t key = set->slots[i];
        if (key == SLOT_EMPTY || key == SLOT_REMOVED) continue;
        size_t j = live_set_home(key, capacity);
        while (slots[j] != SLOT_EMPTY) j = (j + 1) & (capacity - 1);
        slots[j] = key;
    }
    std::free(set->slots);
    set->slots = slots;
    set->capacity = capacity;
    set->used = set->live;
    return 0;
}

int live_set_add(LiveSet *set, const void *handle) {
    uintptr_t key = reinterpret_cast<uintptr_t>(handle);
    pthread_rwlock_wrlock(&set->lock);
    int rc = 0;
    if ((set->used + 1) * 2 > set->capacity) rc = live_set_grow(set);
    if (rc == 0) {
        size_t mask = set->capacity - 1;
        size_t i = live_set_home(key, set->capacity);
        while (set->slots[i] != SLOT_EMPTY && set->slots[i] != SLOT_REMOVED) i = (i + 1) & mask;
        if (set->slots[i] == SLOT_EMPTY) set->used++;
        set->slots[i] = key;
        set->live++;
    }
    pthread_rwlock_unlock(&set->lock);
    return rc;
}

// Removing an absent handle does nothing.  The table is released when the
// last entry goes, so that nothing of it outlives the last handle.
void live_set_remove(LiveSet *set, const void *handle) {
    uintptr_t key = reinterpret_cast<uintptr_t>(handle);
    pthread_rwlock_wrlock(&set->lock);
    size_t i = live_set_find(set, key);
    if (i < set->capacity) {
        set->slots[i] = SLOT_REMOVED;
        set->live--;
    }
    if (set->live == 0) {
        std::free(set->slots);
        set->slots = nullptr;
        set->capacity = 0;
        set->used = 0;
    }
    pthread_rwlock_unlock(&set->lock);
}

int live_set_contains(LiveSet *set, const void *handle) {
    if (handle == nullptr) return 0;
    pthread_rwlock_rdlock(&set->lock);
    int live = live_set_find(set, reinterpret_cast<uintptr_t>(handle)) < set->capacity;
    pthread_rwlock_unlock(&set->lock);
    return live;
}

}  // namespace

int env_registry_add(const Env *env) { return live_set_add(&env_registry, env); }

void env_registry_remove(const Env *env) { live_set_remove(&env_registry, env); }

int env_is_live(const Env *env) { return live_set_contains(&env_registry, env); }

int model_registry_add(const Model *model) { return live_set_add(&model_registry, model); }

void model_registry_remove(const Model *model) { live_set_remove(&model_registry, model); }

int model_is_live(const Model *model) { return live_set_contains(&model_registry, model); }

int callback_context_registry_add(const CallbackContext *ctx) {
    return live_set_add(&callback_registry, ctx);
}

void callback_context_registry_remove(const CallbackContext *ctx) {
    live_set_remove(&callback_registry, ctx);
}

int callback_context_is_live(const CallbackContext *ctx) {
    return live_set_contains(&callback_registry, ctx);
}
