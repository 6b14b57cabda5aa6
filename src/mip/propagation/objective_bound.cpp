// The bound on a linear objective that the column bounds alone give.
#include "mip/propagation/objective_bound.h"

#include <algorithm>
#include <cmath>

#include "model/model.h"

double objective_bound_from_bounds(const Model *model, const double *lb, const double *ub,
                                   const char *types, double scale) {
    const ModelData *d = model != nullptr ? model->data : nullptr;
    if (d == nullptr || lb == nullptr || ub == nullptr) return -1e100;
    double bound = d->lin.obj_con;
    for (int32_t j = 0; j < d->num_vars; j++) {
        const double c = scale * d->lin.obj[j];
        if (c == 0.0) continue;
        double b = c > 0.0 ? lb[j] : ub[j];
        if (std::fabs(b) >= 1e30) {
            // A semi-column whose far bound is infinite improves without
            // limit as well; only a column that may stop at 0 on the
            // improving side escapes this.
            const bool semi = types != nullptr && (types[j] == 'S' || types[j] == 'N');
            if (!(semi && ((c > 0.0 && b >= 1e30) || (c < 0.0 && b <= -1e30)))) return -1e100;
            b = 0.0;
        } else if (types != nullptr && (types[j] == 'S' || types[j] == 'N')) {
            b = c > 0.0 ? std::min(b, 0.0) : std::max(b, 0.0);
        }
        bound += c * b;
    }
    return bound;
}
