// Cone step limits and the cone part of the complementarity right-hand side.
#pragma once

#include <cstdint>

struct BarrierWork;
struct CholeskyFactor;
struct Env;
struct Model;
struct ModelData;
struct WorkCounter;

void cone_step_limits(BarrierWork *work, double t, double *alpha_p, double *alpha_d);
double cone_max_step(int32_t len, const long double *lambda, const double *d0, double t, const double *d1);
void cone_compl_rhs(BarrierWork *work, int corrector, double target, double *v);
void cone_jordan_div(BarrierWork *work, const long double *lambda, double *v);
