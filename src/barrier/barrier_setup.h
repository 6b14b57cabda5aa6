// Set-up of the barrier work record from a model.
#pragma once

#include <cstdint>

struct BarrierWork;
struct CholeskyFactor;
struct Env;
struct Model;
struct ModelData;
struct WorkCounter;

int barrier_work_create(Model *model, BarrierWork **out);
int barrier_common_coef_cols(const ModelData *data, Env *env, BarrierWork *work);
void barrier_count_bounds(const ModelData *data, BarrierWork *work);
int barrier_cone_setup(Model *model, BarrierWork *work);
