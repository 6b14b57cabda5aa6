// Graphics-processor entry points; this build has no GPU support.
#pragma once

#include <cstdint>

struct Env;

void gpu_info_clear(Env *env);
void gpu_work_scale(Env *env, int64_t nonzeros, double *factor);
