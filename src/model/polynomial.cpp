// The polynomial record of POLY function constraints (see polynomial.h).
#include "model/polynomial.h"

#include <cstring>

#include "runtime/alloc.h"
#include "runtime/errors.h"

namespace {

// Marks an absent bitangent touch point. A new record and a cleared one both hold it in the two
// slots, so neither shows a stale point.
constexpr double POLY_NO_POINT = 1e101;

// A copy of count entries of from into *to (null for none); false when
// memory runs out.
template <typename T>
bool copy_array(Env *env, T **to, const T *from, int64_t count) {
    *to = nullptr;
    // An unprepared record has a count of -1, which ends here as success with a null copy, so
    // callers need no separate test for it.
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
    // -1 means not analysed yet, while 0 means analysed with no such point found; the zero fill
    // alone would claim the latter.
    r->stationary_count = -1;
    r->inflection_count = -1;
    r->bitangent_x[0] = r->bitangent_x[1] = POLY_NO_POINT;
    // The coefficients are the only array allocated here, so on failure just the record itself has
    // to be released.
    if (!copy_array(env, &r->coefs, coefs, n)) {
        env_free(env, r);
        return ERR_OUT_OF_MEMORY;
    }
    *out = r;
    return 0;
}

int poly_record_copy(Env *env, PolyRecord **out, const PolyRecord *source) {
    *out = nullptr;
    // A null source counts as success and leaves *out null, so a return of 0 does not promise a
    // record.
    if (source == nullptr) return 0;
    // The zero fill matters for the failure path: arrays not yet reached stay null when
    // poly_record_free takes down a half-made copy.
    PolyRecord *r = static_cast<PolyRecord *>(env_calloc(env, 1, sizeof(PolyRecord)));
    if (r == nullptr) return ERR_OUT_OF_MEMORY;
    r->n = source->n;
    r->stationary_count = source->stationary_count;
    r->inflection_count = source->inflection_count;
    r->bitangent_x[0] = source->bitangent_x[0];
    r->bitangent_x[1] = source->bitangent_x[1];
    const int64_t stationary = source->stationary_count;
    const int64_t inflections = source->inflection_count;
    // The chain stops at the first failed allocation. Pieces outnumber inflection points by one: 2
    // points copy 3 curvatures, 0 points copy 1, and -1 copies none.
    bool ok = copy_array(env, &r->coefs, source->coefs, source->n) &&
              copy_array(env, &r->stationary_x, source->stationary_x, stationary) &&
              copy_array(env, &r->stationary_value, source->stationary_value, stationary) &&
              copy_array(env, &r->stationary_kind, source->stationary_kind, stationary) &&
              copy_array(env, &r->inflection_x, source->inflection_x, inflections) &&
              copy_array(env, &r->piece_curvature, source->piece_curvature,
                         inflections >= 0 ? inflections + 1 : 0);
    if (!ok) {
        poly_record_free(env, &r);
        return ERR_OUT_OF_MEMORY;
    }
    *out = r;
    return 0;
}

// Leaves n and coefs alone, so the analysis can be prepared again from them.
void poly_prepared_clear(Env *env, PolyRecord *record) {
    if (record == nullptr) return;
    env_free_clear(env, record->stationary_x);
    env_free_clear(env, record->stationary_value);
    env_free_clear(env, record->stationary_kind);
    env_free_clear(env, record->inflection_x);
    env_free_clear(env, record->piece_curvature);
    record->stationary_count = -1;
    record->inflection_count = -1;
    record->bitangent_x[0] = record->bitangent_x[1] = POLY_NO_POINT;
}

void poly_record_free(Env *env, PolyRecord **slot) {
    if (slot == nullptr || *slot == nullptr) return;
    poly_prepared_clear(env, *slot);
    env_free(env, (*slot)->coefs);
    env_free(env, *slot);
    *slot = nullptr;
}

// A null record reads as 0 coefficients and a null array. The array handed out survives
// poly_prepared_clear but not poly_record_free.
void poly_record_get(const PolyRecord *record, int32_t *n, const double **coefs) {
    if (n != nullptr) *n = record != nullptr ? record->n : 0;
    if (coefs != nullptr) *coefs = record != nullptr ? record->coefs : nullptr;
}
