// Whether the dual form of an LP is the better one to solve, judged from
// the shapes of the primal data and, when it exists, of the dual data.
#include "optimize/lp_prefer_dual.h"

#include <cmath>
#include <cstdint>

#include "model/model.h"
#include "runtime/env.h"

namespace {

constexpr int DISTINCT_CAP = 8;
constexpr double NONZERO = 1e-10;

// Distinct nonzero values of an array, counted up to DISTINCT_CAP.
int distinct_nonzeros(const double *values, int32_t count) {
    double seen[DISTINCT_CAP];
    int found = 0;
    if (values == nullptr) return 0;
    for (int32_t i = 0; i < count && found < DISTINCT_CAP; i++) {
        const double v = values[i];
        if (v == 0.0) continue;
        bool known = false;
        for (int k = 0; k < found && !known; k++) known = seen[k] == v;
        if (!known) seen[found++] = v;
    }
    return found;
}

// A column whose bound toward its improving direction is infinite.
bool free_toward_improvement(const ModelData *d, int32_t j) {
    const double c = d->lin.obj != nullptr ? d->lin.obj[j] : 0.0;
    if (d->lin.lb[j] <= -MODEL_INF_BOUND && (c > NONZERO || d->lin.ub[j] >= MODEL_INF_BOUND))
        return true;
    return d->lin.ub[j] >= MODEL_INF_BOUND && c < -NONZERO;
}

// Columns with exactly one nonzero that have an infinite bound or whose
// nonzero lies in an equality row.
int32_t singleton_columns(const ModelData *d) {
    int32_t count = 0;
    for (int32_t j = 0; j < d->num_vars; j++) {
        if (d->matrix.col_len == nullptr || d->matrix.col_len[j] != 1) continue;
        const int32_t row = d->matrix.row_ind[d->matrix.col_beg[j]];
        const bool infinite = d->lin.lb[j] <= -MODEL_INF_BOUND || d->lin.ub[j] >= MODEL_INF_BOUND;
        if (infinite || (d->lin.sense != nullptr && d->lin.sense[row] == '=')) count++;
    }
    return count;
}

}  // namespace

int lp_prefer_dual(Env *env, const Model *model, const ModelData *primal, const ModelData *dual,
                   double *bias) {
    if (primal == nullptr || bias == nullptr) return 0;
    const double a = primal->num_constrs;
    double n = primal->num_vars;
    const bool first_call = *bias == 0.0;
    double c = *bias > 1.0 ? *bias : 1.0;
    double d = 5.0;
    if (env == nullptr || env->pv.KEST_PAR_INTBASIS < 1) {
        d = 1.0;
        const ModelData *orig = model != nullptr ? model->data : nullptr;
        if (first_call && orig != nullptr && orig->num_vars > 100000 &&
            orig->num_constrs > 100000 && primal->num_vars > 100000 &&
            primal->num_constrs > 100000 && primal->num_vars < 2.0 * primal->num_constrs &&
            primal->num_constrs < 10.0 * primal->num_vars) {
            const int obj_values = distinct_nonzeros(orig->lin.obj, orig->num_vars);
            const int rhs_values = distinct_nonzeros(orig->lin.rhs, orig->num_constrs);
            if (obj_values >= 1 && obj_values <= 6 && rhs_values > 7) c = 1.5;
        }
    }
    if (dual != nullptr) {
        n = dual->num_constrs;
        for (int32_t j = 0; j < dual->num_vars; j++) {
            if (free_toward_improvement(dual, j)) {
                // An unbounded dual direction: decide at once.
                *bias = 1.0;
                c = 1.0;
                return a > 5000.0 * d + 2.5 * n / c ? 1 : 0;
            }
        }
        const int values = distinct_nonzeros(dual->lin.obj, dual->num_vars);
        c = values >= 1 && values <= 6 ? 1.0 : c * 1.5;
    } else if (n <= 2000.0 * d) {
        n = 0.0;
    } else {
        n -= singleton_columns(primal);
    }
    *bias = c;
    if (a > 5000.0 * d + 2.5 * n / c) return 1;
    if (dual == nullptr && a > 2000.0 * d + 1.5 * n / c) return 2;
    return 0;
}
