// Allocation and release of the probing passes' auxiliary record.
#include "presolve/probing/presolve_aux.h"

#include "runtime/alloc.h"
#include "runtime/errors.h"

// Hands a zeroed record of fixed size to an empty slot and later releases it, nulling the slot so
// that either call can be repeated.
int presolve_alloc_aux(Env *env, void **slot) {
    if (*slot != nullptr) return 0;
    void *record = env_calloc(env, 1, PRESOLVE_AUX_BYTES);
    if (record == nullptr) return ERR_OUT_OF_MEMORY;
    *slot = record;
    return 0;
}

void presolve_aux_free(Env *env, void **record) {
    if (record == nullptr || *record == nullptr) return;
    env_free(env, *record);
    *record = nullptr;
}
