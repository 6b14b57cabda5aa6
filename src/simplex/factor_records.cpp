// Readers of the active basis factor (the double build's slot first, then
// the extended one) and the release of vector tables.
#include <cstdint>

#include "model/model.h"
#include "runtime/alloc.h"
#include "simplex/basis_factor.h"
#include "simplex/extended_real.h"
#include "simplex/precision_dispatch.h"
#include "simplex/simplex_load.h"
#include "simplex/simplex_work.h"

// Returns the factor's own head array rather than a copy, so writes through the pointer change the
// factor. Null means no workspace or no factor in either slot.
int32_t *simplex_basis_header(const SimplexWork *work) {
    if (work == nullptr) return nullptr;
    if (work->arrays_d.lu != nullptr) return work->arrays_d.lu->head;
    if (work->arrays_x.lu != nullptr) return work->arrays_x.lu->head;
    return nullptr;
}

// -1 means there is no factor, which keeps that case apart from a factor with 0 updates.
int factor_update_count(const SimplexWork *work) {
    if (work == nullptr) return -1;
    if (work->arrays_d.lu != nullptr) return work->arrays_d.lu->updates;
    if (work->arrays_x.lu != nullptr) return work->arrays_x.lu->updates;
    return -1;
}

// Without a factor the result is 0, the same as for a factor whose mode is 0.
int factor_mode(const SimplexWork *work) {
    if (work == nullptr) return 0;
    if (work->arrays_d.lu != nullptr) return work->arrays_d.lu->mode;
    if (work->arrays_x.lu != nullptr) return work->arrays_x.lu->mode;
    return 0;
}

// -1 for a missing factor is nonzero, so a plain truth test would take it for a set flag.
int factor_is_slack_basis(const SimplexWork *work) {
    if (work == nullptr) return -1;
    if (work->arrays_d.lu != nullptr) return work->arrays_d.lu->fresh;
    if (work->arrays_x.lu != nullptr) return work->arrays_x.lu->fresh;
    return -1;
}

// Unlike the readers, this does not stop at the first slot: both factors are marked if both exist.
void factor_mark_slack_basis(SimplexWork *work) {
    if (work == nullptr) return;
    if (work->arrays_d.lu != nullptr) work->arrays_d.lu->fresh = 1;
    if (work->arrays_x.lu != nullptr) work->arrays_x.lu->fresh = 1;
}

namespace {

template <typename Real>
void table_free(Env *env, SparseVectorT<Real> ***handle) {
    // An already cleared handle returns here, so a repeated call does nothing.
    if (handle == nullptr || *handle == nullptr) return;
    SparseVectorT<Real> **table = *handle;
    *handle = nullptr;
    // Must come before env_free, because the argument points into the table itself.
    sparse_vector_release(env, &table[0]);
    env_free(env, table);
}

}  // namespace

// The template is local to this file; callers elsewhere reach it through these two wrappers.
void vec_table_free(Env *env, SparseVectorT<double> ***handle) { table_free(env, handle); }

void vec_table_free_ext(Env *env, SparseVectorT<long double> ***handle) {
    table_free(env, handle);
}
