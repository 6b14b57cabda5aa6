// The change tracker's record, its growth and its release.
#include "presolve/presolve_worklist.h"

#include "presolve/presolve_model.h"
#include "runtime/env_array.h"

namespace {

// Grows one mark array to hold count + n entries, zeroing the new ones.
int grow_marks(Env *env, uint8_t *&marks, int32_t &count, int32_t &capacity, int32_t n) {
    if (n <= 0) return 0;
    const int64_t need = static_cast<int64_t>(count) + n;
    if (need > INT32_MAX) return ERR_OUT_OF_MEMORY;
    if (need > capacity) {
        int64_t grown = 2 * static_cast<int64_t>(capacity);
        if (grown < need) grown = need;
        if (grown > INT32_MAX) grown = INT32_MAX;
        KSM_TRY(env_array_resize(env, marks, grown));
        capacity = static_cast<int32_t>(grown);
    }
    for (int64_t i = count; i < need; i++) marks[i] = 0;
    count = static_cast<int32_t>(need);
    return 0;
}

}  // namespace

int presolve_worklist_create(Env *env, PresolveModel *pm) {
    PresolveWorklist *wl =
        static_cast<PresolveWorklist *>(env_calloc(env, 1, sizeof(PresolveWorklist)));
    if (wl == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    KSM_TRY_GOTO(grow_marks(env, wl->row_changed, wl->num_rows, wl->row_capacity, pm->num_rows));
    KSM_TRY_GOTO(grow_marks(env, wl->col_changed, wl->num_cols, wl->col_capacity, pm->num_cols));
    pm->worklist = wl;
    return 0;

cleanup:
    presolve_worklist_free(&wl, env);
    return rc;
}

void presolve_worklist_free(PresolveWorklist **handle, Env *env) {
    if (handle == nullptr || *handle == nullptr) return;
    PresolveWorklist *wl = *handle;
    env_free(env, wl->row_changed);
    env_free(env, wl->col_changed);
    env_free(env, wl);
    *handle = nullptr;
}

int presolve_worklist_add_rows(PresolveWorklist *wl, Env *env, int32_t n) {
    return grow_marks(env, wl->row_changed, wl->num_rows, wl->row_capacity, n);
}

int presolve_worklist_add_cols(PresolveWorklist *wl, Env *env, int32_t n) {
    return grow_marks(env, wl->col_changed, wl->num_cols, wl->col_capacity, n);
}
