// The cones' scaling: products with the scaling, its update from an iterate and its starting value.
#pragma once

#include <cstdint>

struct BarrierWork;
struct CholeskyFactor;
struct Env;
struct Model;
struct ModelData;
struct WorkCounter;

void cone_scale_apply(BarrierWork *work, int kind, double *v);
void cone_scaling_update(BarrierWork *work);
void cone_start_scaling(BarrierWork *work);
