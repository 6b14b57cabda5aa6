// The work rate of the PDHG work kind.
#pragma once

#include <cstdint>

struct Env;

// Writes the rate of work kind 6 for a model with the given non-zero count:
// KEST_PAR_PDHGWORKSCALE when positive, otherwise a model of size and threads.
void pdhg_work_scale(Env *env, int64_t nonzeros, double *factor);
