// Fitting a point of the search's model into column bounds.
#include "mip/solutions/point_clip.h"

#include <cmath>

#include "mip/search/mip_search.h"
#include "model/model.h"

// Repairs the point in place, column by column, in an order that matters: fill undefined values,
// clip to the bounds, then round integer columns. A value within tolerance of its bound or integer
// stays untouched and uncounted.
void mip_clip_round_point(const MipSearch *search, double *point, const double *lower,
                          const double *upper, int32_t *changed) {
    int32_t count = 0;
    const Model *model = search != nullptr ? search->header.model : nullptr;
    if (model == nullptr || point == nullptr || lower == nullptr || upper == nullptr) {
        if (changed != nullptr) *changed = 0;
        return;
    }
    const int32_t n = model->data->num_vars;
    const char *types = mip_column_types(search);
    for (int32_t j = 0; j < n; j++) {
        // Without a type array each column is treated as continuous, so nothing is rounded.
        const bool integer = types != nullptr && types[j] != 'C';
        const double lb = lower[j], ub = upper[j];
        const double old = point[j];
        double v = old;
        // Tested before the clip, which would take the marker for a huge value and move it to ub.
        if (v == MODEL_UNDEFINED) {
            if (lb <= 0.0 && ub >= 0.0)
                v = 0.0;
            else
                v = lb >= 0.0 ? lb : ub;
        } else {
            const double tol = integer ? 1e-5 : 1e-6;
            if (v < lb - tol) v = lb;
            if (v > ub + tol) v = ub;
            // Runs after the clip because a bound may itself be fractional: with lb 1.2, 0.5 clips
            // to 1.2, rounds to 1, then moves up to 2.
            if (integer && std::fabs(v - std::floor(v + 0.5)) > 1e-5) {
                v = std::floor(v + 0.5);
                // Rounding may step past a fractional bound: the nearest
                // integer inside instead.
                if (v < lb) v = std::ceil(lb - 1e-9);
                // The 1e-9 slack lets an upper bound of 2.9999999999 still admit 3.
                if (v > ub) v = std::floor(ub + 1e-9);
            }
        }
        if (v != old) {
            point[j] = v;
            count++;
        }
    }
    if (changed != nullptr) *changed = count;
}
