/*
 * Releases a tuning result from the inside out, log texts before their array and the arrays before
 * the record, then nulls the handle so a repeated call returns at once.
 */
#include "model/tune_result.h"

#include "runtime/alloc.h"

void tune_result_free(Env *env, TuneResult **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    TuneResult *result = *handle;
    if (result->logs != nullptr) {
        for (int i = 0; i < result->count; i++) env_free(env, result->logs[i]);
        env_free(env, result->logs);
    }
    env_free(env, result->base_values);
    env_free(env, result->column_params);
    env_free(env, result->set_rows);
    env_free(env, result->values);
    env_free(env, result);
    *handle = nullptr;
}
