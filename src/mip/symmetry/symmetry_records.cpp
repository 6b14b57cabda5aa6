// Making and freeing the symmetry record and the generators of a MIP
// search.
#include "mip/symmetry/symmetry_records.h"

#include "runtime/alloc.h"
#include "runtime/env_array.h"

MipSymmetry *mip_symmetry_alloc(Env *env, int32_t generator_count, int32_t orbit_generator_count,
                                int32_t cycle_generator_count, int32_t member_count,
                                int32_t cycle_capacity, int32_t column_count) {
    // Negative counts are refused before anything is allocated, since they would shift the carved
    // arrays into each other.
    if (generator_count < 0 || orbit_generator_count < 0 || cycle_generator_count < 0 ||
        member_count < 0 || cycle_capacity < 0 || column_count < 0)
        return nullptr;
    MipSymmetry *record = env_new<MipSymmetry>(env);
    if (record == nullptr) return nullptr;
    record->generator_count = generator_count;
    record->orbit_generator_count = orbit_generator_count;
    record->cycle_generator_count = cycle_generator_count;
    // Counted in 64 bits: the sum of large counts must not wrap.  The three
    // closing entries are there even for a record of no generators, so a
    // reader may always take generator_start[generator_count].
    const int64_t size = int64_t{member_count} + 2 * int64_t{generator_count} +
                         cycle_generator_count + cycle_capacity + 2 * int64_t{column_count} + 3;
    record->members = static_cast<int32_t *>(
        env_calloc(env, static_cast<size_t>(size), sizeof(int32_t)));
    if (record->members == nullptr) {
        env_delete(env, record);
        return nullptr;
    }
    // With 6 members, 2 generators, 1 of them kind 2, cycle capacity 2 and 4 columns, the size is
    // 24: kinds start at 6, generator starts at 8, cycle_of_generator at 11, cycle_start at 13,
    // orbit_first at 16 and orbit_order at 20, ending exactly at 24. A change to one step must be
    // matched in the size sum.
    int32_t *at = record->members + member_count;
    record->generator_kind = at;
    at += generator_count;
    record->generator_start = at;
    // Widened before adding 1, so the largest int32_t count cannot overflow.
    at += int64_t{generator_count} + 1;
    record->cycle_of_generator = at;
    at += int64_t{cycle_generator_count} + 1;
    record->cycle_start = at;
    at += int64_t{cycle_capacity} + 1;
    record->orbit_first = at;
    at += column_count;
    record->orbit_order = at;
    return record;
}

void mip_symmetry_data_free(Env *env, MipSymmetry **data) {
    if (data == nullptr || *data == nullptr) return;
    // The other arrays are slices of this one buffer and must not be freed separately. It goes
    // first because its pointer is stored in the record.
    env_free_clear(env, (*data)->members);
    env_delete(env, *data);
}

SymmGenerator *symm_generator_alloc(Env *env, int32_t n, int32_t m) {
    if (n < 0 || m < 0) return nullptr;
    SymmGenerator *generator = env_new<SymmGenerator>(env);
    if (generator == nullptr) return nullptr;
    // A link to itself means that no shortcut is known yet, so code following these links must
    // test for the generator itself, not for null.
    generator->next_kind1 = generator;
    generator->next_smaller = generator;
    generator->n = n;
    generator->m = m;
    const int64_t size = 2 * (int64_t{n} + m);
    // With no entries the four arrays stay null and no buffer is requested. For n = 3 and m = 2
    // the buffer has 10 entries, with col_to at 3, row_from at 6 and row_to at 8.
    if (size > 0) {
        generator->col_from = static_cast<int32_t *>(
            env_calloc(env, static_cast<size_t>(size), sizeof(int32_t)));
        if (generator->col_from == nullptr) {
            env_delete(env, generator);
            return nullptr;
        }
        generator->col_to = generator->col_from + n;
        generator->row_from = generator->col_to + n;
        generator->row_to = generator->row_from + m;
    }
    return generator;
}

void symm_generator_free(Env *env, SymmGenerator *generator) {
    if (generator == nullptr) return;
    env_free_clear(env, generator->col_from);
    env_delete(env, generator);
}

// Only the head is cleared. An owner that also keeps a tail pointer has to reset it before
// appending again.
void symmetry_list_free(Env *env, SymmGenerator **list) {
    if (list == nullptr) return;
    SymmGenerator *generator = *list;
    while (generator != nullptr) {
        // The link is read before the generator holding it is freed.
        SymmGenerator *next = generator->next;
        symm_generator_free(env, generator);
        generator = next;
    }
    *list = nullptr;
}
