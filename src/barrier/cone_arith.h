// Extended-precision (80-bit long double) arithmetic on second-order-cone blocks.
#pragma once

#include <cstdint>

struct BarrierWork;
struct CholeskyFactor;
struct Env;
struct Model;
struct ModelData;
struct WorkCounter;

long double cone_half_det(int32_t len, const double *b);
long double cone_dot_ext(int32_t n, const double *a, const double *b);
long double cone_dot_ext2(int32_t n, const long double *a, const long double *b);
double cone_push_inside(int32_t len, double *b);
void cone_block_mul(BarrierWork *work, double *v);
void cone_block_solve(BarrierWork *work, int32_t start, int32_t end, double *v);
void cone_normal_terms(Model *model, BarrierWork *work);
