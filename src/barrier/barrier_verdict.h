// The barrier's termination tests.
#pragma once

#include <cstdint>

struct BarrierWork;
struct CholeskyFactor;
struct Env;
struct Model;
struct ModelData;
struct WorkCounter;

int barrier_termination_verdict(Model *model, BarrierWork *work, WorkCounter *counter);
double barrier_rel_residual(const BarrierWork *work, int32_t j, int kind);
void barrier_project_work(int bar_iter_limit, BarrierWork *work, CholeskyFactor *factor, WorkCounter *counter);
