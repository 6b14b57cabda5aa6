// The polynomial record of POLY function constraints (see polynomial.h).
#include "model/polynomial.h"

#include <cstring>

#include "runtime/alloc.h"
#include "runtime/errors.h"

namespace {

// A copy of count entries of from into *to (null for none); false when
// memory runs out.
template <typename T>
bool copy_array(Env *env, T **to, const T *from, int64_t count) {
    *to = nullptr;
    if (from == nullptr || count <= 0) return true;
    *to = static_cast<T *>(env_malloc(env, sizeof(T) * size_t(count)));
    if (*to == nullptr) return false;
    std::memcpy(*to, from, sizeof(T) * size_t(count));
    return true;
}

}  // namespace

int poly_record_new(Env *env, PolyRecord **out, int32_t n, const double *coefs) {
    *out = nullptr;
    if (n <= 0 || coefs == nullptr) {
        set_env_error(env, ERR_INVALID_ARGUMENT, 1, "empty polynomial function");
        return ERR_INVALID_ARGUMENT;
    }
    PolyRecord *r = static_cast<PolyRecord *>(env_calloc(env, 1, sizeof(PolyRecord)));
    if (r == nullptr) return ERR_OUT_OF_MEMORY;
    r->n = n;
    r->piece_count = -1;
    r->point_count = -1;
    if (!copy_array(env, &r->coefs, coefs, n)) {
        env_free(env, r);
        return ERR_OUT_OF_MEMORY;
    }
    *out = r;
    return 0;
}

int poly_record_copy(Env *env, PolyRecord **out, const PolyRecord *source) {
    *out = nullptr;
    if (source == nullptr) return 0;
    PolyRecord *r = static_cast<PolyRecord *>(env_calloc(env, 1, sizeof(PolyRecord)));
    if (r == nullptr) return ERR_OUT_OF_MEMORY;
    r->n = source->n;
    r->piece_count = source->piece_count;
    r->point_count = source->point_count;
    r->extra[0] = source->extra[0];
    r->extra[1] = source->extra[1];
    const int64_t pieces = source->piece_count;
    const int64_t points = source->point_count;
    bool ok = copy_array(env, &r->coefs, source->coefs, source->n) &&
              copy_array(env, &r->piece_a, source->piece_a, pieces) &&
              copy_array(env, &r->piece_b, source->piece_b, pieces) &&
              copy_array(env, &r->piece_kind, source->piece_kind, pieces) &&
              copy_array(env, &r->point_x, source->point_x, points) &&
              copy_array(env, &r->point_index, source->point_index, points >= 0 ? points + 1 : 0);
    if (!ok) {
        poly_record_free(env, &r);
        return ERR_OUT_OF_MEMORY;
    }
    *out = r;
    return 0;
}

void poly_prepared_clear(Env *env, PolyRecord *record) {
    if (record == nullptr) return;
    env_free_clear(env, record->piece_a);
    env_free_clear(env, record->piece_b);
    env_free_clear(env, record->piece_kind);
    env_free_clear(env, record->point_x);
    env_free_clear(env, record->point_index);
    record->piece_count = -1;
    record->point_count = -1;
    record->extra[0] = record->extra[1] = 0.0;
}

void poly_record_free(Env *env, PolyRecord **slot) {
    if (slot == nullptr || *slot == nullptr) return;
    poly_prepared_clear(env, *slot);
    env_free(env, (*slot)->coefs);
    env_free(env, *slot);
    *slot = nullptr;
}

void poly_record_get(const PolyRecord *record, int32_t *n, const double **coefs) {
    if (n != nullptr) *n = record != nullptr ? record->n : 0;
    if (coefs != nullptr) *coefs = record != nullptr ? record->coefs : nullptr;
}
