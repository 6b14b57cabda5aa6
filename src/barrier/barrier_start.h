// The barrier's starting iterate.
#pragma once

#include <cstdint>

struct BarrierWork;
struct CholeskyFactor;
struct Env;
struct Model;
struct ModelData;
struct WorkCounter;

int barrier_start_point(Model *model, BarrierWork *work, CholeskyFactor *factor, WorkCounter *counter);
void barrier_start_duals(BarrierWork *work);
void barrier_start_shifts(int32_t rows, int32_t cols, int32_t cones, BarrierWork *work, double *shift_p, double *shift_d);
void barrier_cone_shift(int32_t len, double *block, double shift);
