// Readers of the active basis factor (the double build's slot first, then
// the extended one) and the release of vector tables.
#include <cstdint>

#include "model/model.h"
#include "runtime/alloc.h"
#include "simplex/basis_factor.h"
#include "simplex/precision_dispatch.h"
#include "simplex/simplex_load.h"
#include "simplex/simplex_work.h"

int32_t *simplex_basis_header(const SimplexWork *work) {
    if (work == nullptr) return nullptr;
    if (work->lu != nullptr) return work->lu->head;
    if (work->lu_ext != nullptr) return work->lu_ext->head;
    return nullptr;
}

int factor_update_count(const SimplexWork *work) {
    if (work == nullptr) return -1;
    if (work->lu != nullptr) return work->lu->updates;
    if (work->lu_ext != nullptr) return work->lu_ext->updates;
    return -1;
}

int factor_mode(const SimplexWork *work) {
    if (work == nullptr) return 0;
    if (work->lu != nullptr) return work->lu->mode;
    if (work->lu_ext != nullptr) return work->lu_ext->mode;
    return 0;
}

int factor_is_slack_basis(const SimplexWork *work) {
    if (work == nullptr) return -1;
    if (work->lu != nullptr) return work->lu->fresh;
    if (work->lu_ext != nullptr) return work->lu_ext->fresh;
    return -1;
}

void factor_mark_slack_basis(SimplexWork *work) {
    if (work == nullptr) return;
    if (work->lu != nullptr) work->lu->fresh = 1;
    if (work->lu_ext != nullptr) work->lu_ext->fresh = 1;
}

namespace {

template <typename Real>
void table_free(Env *env, SparseVectorT<Real> ***handle) {
    if (handle == nullptr || *handle == nullptr) return;
    SparseVectorT<Real> **table = *handle;
    *handle = nullptr;
    sparse_vector_release(env, &table[0]);
    env_free(env, table);
}

}  // namespace

void vec_table_free(Env *env, SparseVectorT<double> ***handle) { table_free(env, handle); }

void vec_table_free_ext(Env *env, SparseVectorT<long double> ***handle) {
    table_free(env, handle);
}
