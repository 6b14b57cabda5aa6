// The row-shift record of a stored basis.
#include "model/row_shift.h"

#include "runtime/alloc.h"

void sparse_vector_free(Env *env, SparseVector **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    SparseVector *v = *handle;
    env_free(env, v->index);
    env_free(env, v->value);
    env_free(env, v);
    *handle = nullptr;
}
