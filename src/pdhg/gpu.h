// Graphics-processor entry points; this build has no GPU support.
#pragma once

#include <cstdint>

struct Env;

void gpu_info_clear(Env *env);
void gpu_work_scale(Env *env, int64_t nonzeros, double *factor);

// Whether this library was built with GPU support: 0 here.  With both an
// environment and a reason given it logs "Not a GPU build - <reason>".
int gpu_build_check(Env *env, const char *reason);
// Whether a usable GPU is present: 0 here.
int gpu_supported_check(Env *env, const char *reason);
