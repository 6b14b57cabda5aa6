// Fixing a column of the presolve working model at a value, with its
// quadratic objective terms.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// Fixes column j at value: writes its records (the quadratic terms first,
// then the fixing), moves its entries into the right-hand sides of its
// rows, its cost and quadratic terms into the objective (the constant and
// the costs of its quadratic partners), removes it (col_len -1) and marks
// its rows changed with fresh activity data.  0 or 10001 (nothing changed
// when the records cannot be written).
int presolve_fix_col_with_q(Env *env, PresolveModel *pm, int32_t j, double value);
