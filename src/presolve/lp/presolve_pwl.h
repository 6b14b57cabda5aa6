// Piecewise-linear objectives in presolve: the reduction of one column's
// pieces to the part of them that its bounds leave.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// Drops the pieces of column j's piecewise-linear objective that lie
// outside its bounds (the column's linear cost is folded into the slopes
// first).  When a single piece remains the column becomes linear: its
// count becomes 0, its objective coefficient (and *slope, when given) the
// piece's slope, its intercept goes to the PresolveModel's objective
// constant and to *obj_constant (when given and not that same constant),
// and its COLFLAG_PWL bit is cleared.  A column without pieces or removed
// is left alone.  Always 0.
int presolve_pwl_reduce_col(PresolveModel *pm, Env *env, int32_t j, double *slope,
                            double *obj_constant);
