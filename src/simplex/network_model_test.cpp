// The test of a model's data for the network simplex: every column an arc
// (one +1 and one -1 entry), every row a conservation equality.
#include "simplex/network_model_test.h"

#include <cmath>

#include "model/model.h"
#include "runtime/env.h"

// Looks at a model's shape before its numbers and returns at the first test that fails, so that
// later tests can rely on earlier ones. The coefficients at p and p + 1, for one, are read after
// the columns are known to hold two entries each.
int network_model_test(const Model *model) {
    if (model == nullptr || model->data == nullptr) return NETWORK_TEST_SIZE;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    if (n < 1 || m < 1) return NETWORK_TEST_SIZE;
    for (int32_t j = 0; j < n; j++)
        if (d->matrix.col_len[j] != 2) return NETWORK_TEST_NOT_TWO_ENTRIES;
    for (int32_t i = 0; i < m; i++)
        if (d->lin.sense[i] != '=') return NETWORK_TEST_NOT_EQUALITY;
    for (int32_t j = 0; j < n; j++)
        if (d->lin.lb[j] <= -1e30) return NETWORK_TEST_FREE_BELOW;
    for (int32_t j = 0; j < n; j++) {
        const int64_t p = d->matrix.col_beg[j];
        const double a = d->matrix.coef[p], b = d->matrix.coef[p + 1];
        // The comparison is exact, so a column holding 2 and -2 is refused.
        if (!((a == 1.0 && b == -1.0) || (a == -1.0 && b == 1.0))) return NETWORK_TEST_NOT_ARC;
    }
    double total = 0.0;
    bool supply = false;
    for (int32_t i = 0; i < m; i++) {
        total += d->lin.rhs[i];
        if (d->lin.rhs[i] > 1e-10) supply = true;
    }
    if (std::fabs(total) > model->env->pv.FeasibilityTol) return NETWORK_TEST_UNBALANCED;
    if (!supply) return NETWORK_TEST_NO_SUPPLY;
    // This test comes last because such a model is still a network once its bounds are shifted to
    // zero.
    for (int32_t j = 0; j < n; j++)
        if (d->lin.lb[j] != 0.0) return NETWORK_TEST_LOWER_BOUNDS;
    return NETWORK_TEST_ACCEPTED;
}
