// The statistics block the barrier logs before its iterations.
#pragma once

#include <cstdint>

struct BarrierWork;
struct CholeskyFactor;
struct Env;
struct Model;
struct ModelData;
struct WorkCounter;

int barrier_statistics_log(Model *model, BarrierWork *work, CholeskyFactor *factor);
