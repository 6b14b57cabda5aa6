// Column covers of the nonlinear terms of a model: fixing a cover at its
// node LP values leaves a sub-model linear in the free columns.
#pragma once

#include <cstdint>

struct Model;
struct NodeDomain;
struct WorkCounter;

// The cover of the whole model's nonlinear terms: *count columns written
// to out (room for one entry per column), in fixing order.  0 or 10001.
int collect_cover_columns(Model *model, NodeDomain *domain, uint64_t *rng, int32_t *count,
                          int32_t *out, WorkCounter *work);
// Fixes the listed columns at their values in x (rounded for integer
// columns) on domain until its fixed count reaches target, an infeasible
// change or its limit.  Returns the number of columns fixed.
int32_t fix_cover_columns(Model *model, const char *col_types, const double *x,
                          NodeDomain *domain, int32_t count, const int32_t *columns,
                          int32_t target, WorkCounter *work);
