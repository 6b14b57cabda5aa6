// This build runs on processors only: the GPU description stays empty and
// the GPU work factor is left as given.
#include "pdhg/gpu.h"

#include "runtime/env.h"
#include "runtime/logging.h"

void gpu_info_clear(Env *env) {
    env->machine.gpu_name[0] = '\0';
    env->machine.gpu_cuda_version = 0;
    env->machine.gpu_driver_version = 0;
}

void gpu_work_scale(Env *env, int64_t nonzeros, double *factor) {
    (void)env;
    (void)nonzeros;
    (void)factor;
}

int gpu_build_check(Env *env, const char *reason) {
    if (env != nullptr && reason != nullptr) log_printf(env, "Not a GPU build - %s\n", reason);
    return 0;
}

int gpu_supported_check(Env *env, const char *reason) {
    (void)env;
    (void)reason;
    return 0;
}
