// Moving a barrier iterate along a direction.
#pragma once

#include <cstdint>

struct BarrierWork;
struct CholeskyFactor;
struct Env;
struct Model;
struct ModelData;
struct WorkCounter;

void barrier_take_step(BarrierWork *work, const double *dx, const double *dy, const double *dz, const double *dw, const double *dv, const double *dg, const double *dh, const double *dx_cone, const double *dz_cone, double dtau_p, double dtau_d, double dkappa_p, double alpha_p, double alpha_d);
