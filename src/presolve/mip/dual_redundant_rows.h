// Inequality rows that the objective direction of one of their columns
// makes redundant.
#pragma once

#include "presolve/kernel/presolve_model.h"
#include "runtime/env.h"

// Removes an inequality row r of a column x when x's cost pushes it to the
// bound at which r cannot be violated and every row holding x away from
// that bound implies r once x is eliminated between the two rows.  Each
// removal writes a record that restores x from its opposing rows.  0, or
// 10001 when memory runs out (rows removed before stay removed with their
// records).
int presolve_dual_redundant_rows(PresolveModel *pm, Env *env);
