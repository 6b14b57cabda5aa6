// Residuals, objectives, complementarity and scaling of a barrier iterate.
#pragma once

#include <cstdint>

struct BarrierWork;
struct CholeskyFactor;
struct Env;
struct Model;
struct ModelData;
struct WorkCounter;

void barrier_residuals(Model *model, BarrierWork *work, int update_cones, WorkCounter *counter);
void barrier_recenter_duals(BarrierWork *work);
