// Node re-solves in the kept simplex workspace: bound changes, node bases
// with their dual weights, the weights a node keeps and the load count.
// The entries answer "not available" until the continued solve is built.
#include "simplex/node_resolve.h"

#include "model/model.h"
#include "runtime/errors.h"

int lp_kept_change_bounds(Model *lp, int32_t, const int32_t *, const char *, const double *,
                          WorkCounter *) {
    if (lp == nullptr) return ERR_NULL_ARGUMENT;
    return ERR_DATA_NOT_AVAILABLE;
}

int lp_kept_install_basis(Model *lp, const int32_t *, const int32_t *, const double *,
                          WorkCounter *) {
    if (lp == nullptr) return ERR_NULL_ARGUMENT;
    return ERR_DATA_NOT_AVAILABLE;
}

int lp_kept_basic_weights(const Model *lp, double *out) {
    if (lp == nullptr || out == nullptr) return ERR_NULL_ARGUMENT;
    return ERR_DATA_NOT_AVAILABLE;
}

int lp_kept_continues(const Model *) { return 0; }

int64_t lp_kept_full_loads(const Model *) { return 0; }
