// Iterative refinement of solves of the barrier's augmented system.
#pragma once

#include <cstdint>

struct BarrierWork;
struct CholeskyFactor;
struct Env;
struct Model;
struct ModelData;
struct WorkCounter;

void barrier_aug_residual(Model *model, BarrierWork *work, const double *cand, const double *r_x, const double *r_y, double *out, WorkCounter *counter);
int barrier_refine(Model *model, BarrierWork *work, CholeskyFactor *factor, double *dx, double *dy, const double *r_x, const double *r_y, double *row_norm, double *col_norm, WorkCounter *counter);
int barrier_refine_krylov(Model *model, BarrierWork *work, CholeskyFactor *factor, double *dx, double *dy, const double *r_x, const double *r_y, double *row_norm, double *col_norm, WorkCounter *counter);
