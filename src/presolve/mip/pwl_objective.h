// Reductions of the piecewise-linear objectives of the main presolve's
// working model: the pieces a column's bounds cannot reach are dropped, a
// bound within FeasibilityTol of a breakpoint moves onto it when that
// reaches a clearly better piece, a function left with one piece becomes a
// linear cost, and with DualReductions a function that is least at a bound
// lets the dual fixing settle the column.
#pragma once

#include <cstdint>

#include "presolve/kernel/presolve_model.h"
#include "runtime/env.h"

// Every column with pieces and consistent bounds, in index order.  0, or
// the code of the dual fixing (3, 5, 10001) with the current column's
// function restored or its value at the fixed point in the objective
// constant.
int presolve_pwl_obj_reduce(PresolveModel *pm, Env *env);

// The trimming alone, for column col while the presolved model is built:
// the pieces the bounds cannot reach are dropped (the column's linear cost
// folded into the slopes first) and a bound within 1e-10 of a breakpoint
// takes the clearly better piece on its side, without moving a bound.
// When one piece is left the column becomes linear: its slope goes to
// *slope_out and to the column's cost, its intercept to *constant_acc (when
// given) and to the objective constant.  Otherwise the kept pieces move to
// the front and the last breakpoint is clipped to the upper bound.
void presolve_pwl_obj_trim(PresolveModel *pm, Env *env, int32_t col, double *slope_out,
                           double *constant_acc);
