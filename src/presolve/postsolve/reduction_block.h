// The block of one reduction record: sizing, taking it from a record pool,
// carving its payload and arrays, and linking it in front of a list.
//
// A block is the head, the payload's fixed fields, then the arrays: every
// int32 (and char) array padded to a multiple of 8 bytes, then the double
// arrays.  Every part and the whole block are multiples of 8 bytes, so the
// records of a pool stay aligned for their pointers and doubles although
// the pool itself packs its requests without alignment.
#pragma once

#include <cstdint>

#include "presolve/postsolve/reduction_records.h"

struct Env;
struct MemPool;

inline uint64_t redrec_pad8(uint64_t bytes) { return (bytes + 7) & ~uint64_t{7}; }

// The bytes of a record: accumulate the payload and every array.
struct RecordSize {
    uint64_t bytes;

    template <typename Payload>
    static RecordSize of() {
        return RecordSize{redrec_pad8(sizeof(ReductionRecord)) + redrec_pad8(sizeof(Payload))};
    }
    template <typename T>
    RecordSize &array(int64_t count) {
        if (count > 0) bytes += redrec_pad8(static_cast<uint64_t>(count) * sizeof(T));
        return *this;
    }
};

// A record's block being filled: the head is set, the payload is zeroed,
// and carve() hands out the arrays in order.
struct RecordBlock {
    ReductionRecord *rec;
    unsigned char *cursor;

    template <typename Payload>
    Payload *payload() {
        return static_cast<Payload *>(rec->payload);
    }
    // The next array of count elements; null for a count of 0 or less.
    template <typename T>
    T *carve(int64_t count) {
        if (count <= 0) return nullptr;
        T *array = reinterpret_cast<T *>(cursor);
        cursor += redrec_pad8(static_cast<uint64_t>(count) * sizeof(T));
        return array;
    }
};

// Takes a block of size.bytes from *arena (created with first_chunk bytes
// when null), sets its type and form, points the payload behind the head
// and zeroes it.  The record is not linked yet.  0 or 10001.
int redrec_take_block(Env *env, MemPool **arena, uint64_t first_chunk, int32_t type,
                      int32_t form, RecordSize size, uint64_t payload_bytes, RecordBlock *out);

template <typename Payload>
int redrec_take(Env *env, MemPool **arena, uint64_t first_chunk, int32_t type, int32_t form,
                RecordSize size, RecordBlock *out) {
    return redrec_take_block(env, arena, first_chunk, type, form, size, sizeof(Payload), out);
}

// Links a record in front of a list.
inline void redrec_push(ReductionRecord **list, ReductionRecord *rec) {
    rec->next = *list;
    *list = rec;
}

// First chunk of a record pool whose size was not estimated.
constexpr uint64_t REDREC_DEFAULT_CHUNK = 65536;

struct PresolveModel;

// The substitution factor bounds of column `to` after a substitution with
// multiplier `factor` reached it from column `from`.
void redrec_tighten_factor(PresolveModel *pm, int32_t from, int32_t to, double factor);
