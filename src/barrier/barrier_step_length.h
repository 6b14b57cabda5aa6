// Step lengths, the corrector weight search and the complementarity after a trial step.
#pragma once

#include <cstdint>

struct BarrierWork;
struct CholeskyFactor;
struct Env;
struct Model;
struct ModelData;
struct WorkCounter;

void barrier_step_lengths(Model *model, BarrierWork *work, double t, double *alpha_p, double *alpha_d, WorkCounter *counter);
int barrier_corrector_weight(Model *model, BarrierWork *work, int pass, int trials, WorkCounter *counter);
double barrier_trial_mu(const BarrierWork *work, const double *dx, const double *dz, const double *dw, const double *dv, const double *dg, const double *dh, const double *dx_cone, const double *dz_cone, double dtau, double dkappa, double alpha_p, double alpha_d);
