// The largest violation of a point in a model's rows, bounds and cones,
// for the tests that check a barrier solution.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "model/model.h"

namespace barrier_test {

// The largest violation of the model's rows, bounds and cones at x (in the
// model's stored terms), relative to 1 + the row's right-hand side or bound.
inline double infeasibility(const Model *model, const std::vector<double> &x) {
    const ModelData *d = model->data;
    double worst = 0.0;
    std::vector<double> ax(size_t(d->num_constrs), 0.0);
    for (int32_t j = 0; j < d->num_vars; j++) {
        for (int64_t p = d->matrix.col_beg[j]; p < d->matrix.col_beg[j] + d->matrix.col_len[j]; p++)
            ax[size_t(d->matrix.row_ind[p])] += d->matrix.coef[p] * x[size_t(j)];
        worst = std::max(worst, (d->lin.lb[j] - x[size_t(j)]) / (1.0 + std::fabs(d->lin.lb[j])));
        if (d->lin.ub[j] < 1e30)
            worst = std::max(worst, (x[size_t(j)] - d->lin.ub[j]) / (1.0 + std::fabs(d->lin.ub[j])));
    }
    for (int32_t i = 0; i < d->num_constrs; i++) {
        const double r = d->lin.rhs[i], s = 1.0 + std::fabs(r), v = ax[size_t(i)];
        // A '>' row is held negated (as a '<' row) while rows_negated is set.
        const char sense = d->lin.sense[i] == '>' && d->rows_negated != 0 ? '<' : d->lin.sense[i];
        if (sense != '>') worst = std::max(worst, (v - r) / s);
        if (sense != '<') worst = std::max(worst, (r - v) / s);
    }
    for (int32_t c = 0; c < d->num_cones; c++) {
        const int32_t b = d->quad.cone_beg[c], e = d->quad.cone_beg[c + 1];
        double ss = 0.0;
        for (int32_t p = b + 1; p < e; p++) ss += x[size_t(d->quad.cone_ind[p])] * x[size_t(d->quad.cone_ind[p])];
        worst = std::max(worst, std::sqrt(ss) - x[size_t(d->quad.cone_ind[b])]);
    }
    return worst;
}

}  // namespace barrier_test
