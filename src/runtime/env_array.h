// Owned arrays from the environment's allocator.
//
// EnvArray<T> owns one array of T that comes from env_realloc and goes back
// through env_free, so its bytes are counted on the master and MemLimit
// holds for it.  The byte count of every capacity is checked: a capacity
// whose bytes do not fit is refused like an allocation that fails, with
// 10001, and the array is left as it was.  Nothing here throws.  The array
// is movable, not copyable, and frees its block when it goes.  Its elements
// are plain data (realloc moves them), uninitialised unless asked for zero.
// The owner keeps the count of elements in use; the array knows only its
// capacity.  Hot loops take data() into a local pointer.
//
// env_array_resize and env_array_resize_zeroed are the same checked resize
// for an array that a C-layout record holds by a plain pointer (records
// read across many files keep those), and env_new / env_delete make and release a record with owned
// arrays in storage from the environment.  EnvRecords<T> owns a fixed
// number of such records (one per worker, say) in one block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "runtime/alloc.h"
#include "runtime/errors.h"

// Bytes of count elements of T; false when count is negative or the bytes
// do not fit in size_t.
template <typename T>
inline bool env_array_bytes(int64_t count, size_t *bytes) {
    if (count < 0 || static_cast<uint64_t>(count) > SIZE_MAX / sizeof(T)) return false;
    *bytes = static_cast<size_t>(count) * sizeof(T);
    return true;
}

// Resizes the array to new_count elements, keeping the content up to the
// smaller of the old and the new size; a new count of 0 frees the array.
// 0, or 10001 with the array as it was.
template <typename T>
int env_array_resize(Env *env, T *&array, int64_t new_count) {
    static_assert(std::is_trivially_copyable_v<T>, "array elements are moved by realloc");
    size_t bytes = 0;
    if (!env_array_bytes<T>(new_count, &bytes)) return ERR_OUT_OF_MEMORY;
    if (new_count == 0) {
        env_free(env, array);
        array = nullptr;
        return 0;
    }
    T *grown = static_cast<T *>(env_realloc(env, array, bytes));
    if (grown == nullptr) return ERR_OUT_OF_MEMORY;
    array = grown;
    return 0;
}

// The same from old_count elements, with the elements from old_count on
// zero (a null array holds none whatever old_count says).
template <typename T>
int env_array_resize_zeroed(Env *env, T *&array, int64_t old_count, int64_t new_count) {
    if (array == nullptr || old_count < 0) old_count = 0;
    KSM_TRY(env_array_resize(env, array, new_count));
    // Element by element: the bound of each clear is the element's size.
    for (int64_t i = old_count; i < new_count; i++)
        std::memset(static_cast<void *>(array + i), 0, sizeof(T));
    return 0;
}

// The capacity after growing one that is too small for `needed` elements:
// half as large again, at least `needed` and at least 16; 0 when no such
// capacity has a byte count that fits.
template <typename T>
inline int64_t env_array_grown_capacity(int64_t capacity, int64_t needed) {
    const int64_t limit = static_cast<int64_t>(
        SIZE_MAX / sizeof(T) < static_cast<uint64_t>(INT64_MAX) ? SIZE_MAX / sizeof(T) : INT64_MAX);
    if (needed > limit) return 0;
    int64_t grown = capacity <= limit - capacity / 2 ? capacity + capacity / 2 : limit;
    if (grown < needed) grown = needed;
    if (grown < 16) grown = needed > 16 ? needed : 16;
    return grown;
}

template <typename T>
class EnvArray {
    static_assert(std::is_trivially_copyable_v<T>, "array elements are moved by realloc");

  public:
    EnvArray() = default;
    ~EnvArray() { reset(); }

    EnvArray(const EnvArray &) = delete;
    EnvArray &operator=(const EnvArray &) = delete;
    EnvArray(EnvArray &&other) noexcept
        : env_(std::exchange(other.env_, nullptr)),
          data_(std::exchange(other.data_, nullptr)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    EnvArray &operator=(EnvArray &&other) noexcept {
        if (this != &other) {
            reset();
            env_ = std::exchange(other.env_, nullptr);
            data_ = std::exchange(other.data_, nullptr);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }

    // Each allocating call names the environment, like every allocation of
    // the library (an environment and its copies share their accounting);
    // the block is freed through the owner of that environment's blocks
    // (env_block_owner), so that the array may outlive the copy it was
    // allocated through.

    // Room for at least `capacity` elements (at least one, so that an empty
    // request still gives a block), the content kept; a capacity the array
    // already has changes nothing.  0 or 10001.
    int reserve(Env *env, int64_t capacity) { return reserve_as(env, capacity, false); }
    // The same with the elements beyond the old capacity zero.
    int reserve_zeroed(Env *env, int64_t capacity) { return reserve_as(env, capacity, true); }
    // Room for `needed` elements, the capacity growing by at least half so
    // that a run of appends stays linear; 0 or 10001.
    int grow(Env *env, int64_t needed) {
        if (needed <= capacity_ && data_ != nullptr) return 0;
        const int64_t capacity = env_array_grown_capacity<T>(capacity_, needed);
        if (capacity == 0) return ERR_OUT_OF_MEMORY;
        return reserve_as(env, capacity, false);
    }
    // Exactly `capacity` elements, larger or smaller, the content up to the
    // smaller kept; 0 frees the block.  0 or 10001 (the array as it was).
    int resize(Env *env, int64_t capacity) {
        KSM_TRY(env_array_resize(env, data_, capacity));
        env_ = data_ != nullptr ? env_block_owner(env) : nullptr;
        capacity_ = capacity;
        return 0;
    }

    // Frees the block; the array is empty.
    void reset() {
        env_free(env_, data_);
        env_ = nullptr;
        data_ = nullptr;
        capacity_ = 0;
    }
    // Hands the block to the caller, who frees it through env_free; the
    // array is left empty.
    T *release() {
        T *block = data_;
        env_ = nullptr;
        data_ = nullptr;
        capacity_ = 0;
        return block;
    }

    T *data() { return data_; }
    const T *data() const { return data_; }
    int64_t capacity() const { return capacity_; }
    bool empty() const { return data_ == nullptr; }
    T &operator[](int64_t i) { return data_[i]; }
    const T &operator[](int64_t i) const { return data_[i]; }

  private:
    int reserve_as(Env *env, int64_t capacity, bool zero_new) {
        if (capacity <= capacity_ && data_ != nullptr) return 0;
        if (capacity < 1) capacity = 1;
        KSM_TRY(zero_new ? env_array_resize_zeroed(env, data_, capacity_, capacity)
                         : env_array_resize(env, data_, capacity));
        env_ = env_block_owner(env);
        capacity_ = capacity;
        return 0;
    }

    Env *env_ = nullptr;  // the owner of the block's environment
    T *data_ = nullptr;
    int64_t capacity_ = 0;
};

// A value-initialised record of type T in storage from the environment;
// null when memory runs out.
template <typename T>
T *env_new(Env *env) {
    void *block = env_malloc(env, sizeof(T));
    if (block == nullptr) return nullptr;
    return new (block) T{};
}

// Ends a record made by env_new (its owned arrays free themselves) and
// clears the owner's pointer; a null record is ignored.
template <typename T>
void env_delete(Env *env, T *&record) {
    if (record == nullptr) return;
    record->~T();
    env_free(env, record);
    record = nullptr;
}

// A fixed number of value-initialised records of type T, which may own
// arrays themselves (EnvArray members), in one block from the environment.
// The records are made in place and never moved, so the count is set once
// by create; reset, or the end of the owner, ends every record (its owned
// arrays free themselves) and frees the block.  Movable, not copyable.
template <typename T>
class EnvRecords {
    static_assert(std::is_nothrow_default_constructible_v<T> && std::is_nothrow_destructible_v<T>,
                  "records are made and ended without exceptions");

  public:
    EnvRecords() = default;
    ~EnvRecords() { reset(); }

    EnvRecords(const EnvRecords &) = delete;
    EnvRecords &operator=(const EnvRecords &) = delete;
    EnvRecords(EnvRecords &&other) noexcept
        : env_(std::exchange(other.env_, nullptr)),
          data_(std::exchange(other.data_, nullptr)),
          count_(std::exchange(other.count_, 0)) {}
    EnvRecords &operator=(EnvRecords &&other) noexcept {
        if (this != &other) {
            reset();
            env_ = std::exchange(other.env_, nullptr);
            data_ = std::exchange(other.data_, nullptr);
            count_ = std::exchange(other.count_, 0);
        }
        return *this;
    }

    // Ends the records held so far and makes `count` fresh ones (a count
    // of 0 leaves none).  0, or 10001 with no records.
    int create(Env *env, int64_t count) {
        reset();
        if (count == 0) return 0;
        size_t bytes = 0;
        if (!env_array_bytes<T>(count, &bytes)) return ERR_OUT_OF_MEMORY;
        void *block = env_malloc(env, bytes);
        if (block == nullptr) return ERR_OUT_OF_MEMORY;
        data_ = static_cast<T *>(block);
        for (int64_t i = 0; i < count; i++) new (data_ + i) T{};
        env_ = env_block_owner(env);
        count_ = count;
        return 0;
    }

    // Ends the records, last first, and frees the block.
    void reset() {
        for (int64_t i = count_; i > 0; i--) data_[i - 1].~T();
        env_free(env_, data_);
        env_ = nullptr;
        data_ = nullptr;
        count_ = 0;
    }

    T *data() { return data_; }
    const T *data() const { return data_; }
    int64_t count() const { return count_; }
    bool empty() const { return data_ == nullptr; }
    T &operator[](int64_t i) { return data_[i]; }
    const T &operator[](int64_t i) const { return data_[i]; }

  private:
    Env *env_ = nullptr;  // the owner of the block's environment
    T *data_ = nullptr;
    int64_t count_ = 0;
};
