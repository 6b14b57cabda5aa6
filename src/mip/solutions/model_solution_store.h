// The model-level solution store: the solutions a model keeps on its
// MipResult when no MIP search with its pool is kept for it (MIP starts,
// callbacks, the final solution of an optimize call).  Objectives are in
// the minimization form of the model data.
#pragma once

#include <cstdint>

struct Model;

// Solutions held.
int32_t model_solution_store_count(const Model *model);
// Solution k (0 the best; NumVars values) and its objective, or null and
// 1e100 when there is no such solution.
const double *model_solution_store_point(const Model *model, int32_t k);
double model_solution_store_objective(const Model *model, int32_t k);
// Adds a copy of x unless an equal solution is held; *added (may be null)
// tells whether it was.  0 or 10001.
int model_solution_store_add(Model *model, const double *x, int *added);
