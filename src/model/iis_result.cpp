#include "model/iis_result.h"

#include "runtime/alloc.h"

void iis_result_free(Env *env, IisResult **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    IisResult *result = *handle;
    env_free(env, result->membership);
    for (void *&array : result->arrays) {
        env_free(env, array);
        array = nullptr;
    }
    env_free(env, result);
    *handle = nullptr;
}
