// The model-level solution store is not built yet: it keeps no solution,
// so every query finds none and an add keeps no copy.  The optimize path
// still counts a final solution it holds in the MipResult itself.
#include "mip/solutions/model_solution_store.h"

int32_t model_solution_store_count(const Model *) { return 0; }

const double *model_solution_store_point(const Model *, int32_t) { return nullptr; }

double model_solution_store_objective(const Model *, int32_t) { return 1e100; }

int model_solution_store_add(Model *, const double *, int *added) {
    if (added != nullptr) *added = 0;
    return 0;
}
