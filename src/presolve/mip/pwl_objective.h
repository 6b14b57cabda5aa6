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
