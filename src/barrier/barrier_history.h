// The barrier's iteration history and best iterate.
#pragma once

#include <cstdint>

struct BarrierWork;
struct CholeskyFactor;
struct Env;
struct Model;
struct ModelData;
struct WorkCounter;

int barrier_record_iteration(Env *env, BarrierWork *work, int force);
int barrier_is_better_iterate(const BarrierWork *work, int kind);
