// The cone row structure: the rows each second-order cone touches and the cones touching each row.
#pragma once

#include <cstdint>

struct BarrierWork;
struct CholeskyFactor;
struct Env;
struct Model;
struct ModelData;
struct WorkCounter;

int barrier_cone_rows(Model *model, BarrierWork *work);
