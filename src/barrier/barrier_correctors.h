// Adapting the number of correctors, and restarts of a stalled solve.
#pragma once

#include <cstdint>

struct BarrierWork;
struct CholeskyFactor;
struct Env;
struct Model;
struct ModelData;
struct WorkCounter;

int barrier_adapt_correctors(BarrierWork *work, WorkCounter *counter);
void barrier_restart_check(Model *model, BarrierWork *work, int *kind);
int barrier_restart(Model *model, BarrierWork *work, CholeskyFactor *factor, int kind, WorkCounter *counter);
