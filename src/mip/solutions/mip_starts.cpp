// The processing of MIP starts is not built yet: the starts of a model are
// not read, so a run begins without a known solution.  The normalisation of
// one start vector serves the heuristics that fix a start's values.
#include "mip/solutions/mip_starts.h"

#include <algorithm>
#include <cmath>

#include "model/model.h"

int process_mip_starts(Model *, int) { return 0; }

void mip_start_normalize(double *point, const double *lb, const double *ub, const char *types,
                         int32_t count, int drop_continuous, int *has_undefined) {
    int undefined = 0;
    for (int32_t j = 0; j < count; j++) {
        double v = point[j];
        const char t = types[j];
        if (v == MODEL_UNDEFINED || (drop_continuous && t == 'C')) {
            point[j] = MODEL_UNDEFINED;
            undefined = 1;
            continue;
        }
        if (t == 'B' || t == 'I' || t == 'N') v = std::floor(v + 0.5);
        if (t == 'S' || t == 'N') {
            if (ub[j] - lb[j] < -1e-10)
                v = 0.0;
            else if (lb[j] > 1e-10)
                v = v < lb[j] / 2.0 ? 0.0 : std::max(v, lb[j]);
            else if (ub[j] < -1e-10)
                v = v > ub[j] / 2.0 ? 0.0 : std::min(v, ub[j]);
        }
        point[j] = v;
    }
    if (has_undefined != nullptr) *has_undefined = undefined;
}
