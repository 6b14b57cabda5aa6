// Dual fixing of integer columns whose relieved rows another column can
// repair at no greater cost.
#pragma once

#include "presolve/kernel/presolve_model.h"
#include "runtime/env.h"

// Gives each inequality row the smallest objective price at which one
// column of one-signed entries, moved against its cost, makes the row
// unable to exceed its right-hand side; then fixes each integer column at
// the bound its cost prefers when the rows a move away from that bound
// would relieve can be repaired, by columns other than itself, for at most
// the price of one unit of it.  0, or the code of presolve_fix_col_with_q
// (3 or 10001; columns fixed before stay fixed).
int presolve_dual_fix_by_row_costs(PresolveModel *pm, Env *env);
