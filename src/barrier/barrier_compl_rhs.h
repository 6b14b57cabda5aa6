// Complementarity right-hand sides of the predictor and the correctors.
#pragma once

#include <cstdint>

struct BarrierWork;
struct CholeskyFactor;
struct Env;
struct Model;
struct ModelData;
struct WorkCounter;

void barrier_compl_rhs(Model *model, BarrierWork *work, int k, double target, WorkCounter *counter);
