// The tuning driver does not store results on models yet; a result record
// is a single block.
#include "model/tune_result.h"

#include "runtime/alloc.h"

void tune_result_free(Env *env, TuneResult **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    env_free(env, *handle);
    *handle = nullptr;
}
