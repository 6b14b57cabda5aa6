// Newton directions of the barrier iteration.
#pragma once

#include <cstdint>

struct BarrierWork;
struct CholeskyFactor;
struct Env;
struct Model;
struct ModelData;
struct WorkCounter;

int barrier_direction(Model *model, BarrierWork *work, CholeskyFactor *factor, int set, WorkCounter *counter);
int barrier_homog_system(Model *model, BarrierWork *work, CholeskyFactor *factor, WorkCounter *counter);
