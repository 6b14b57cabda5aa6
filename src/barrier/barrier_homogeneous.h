// Switching a barrier solve to the homogeneous self-dual form.
#pragma once

#include <cstdint>

struct BarrierWork;
struct CholeskyFactor;
struct Env;
struct Model;
struct ModelData;
struct WorkCounter;

int barrier_homogeneous_start(Model *model, BarrierWork *work, WorkCounter *counter);
