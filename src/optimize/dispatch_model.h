// Facts about a model that the algorithm dispatch reads, and the one
// change it makes to the per-constraint Lazy array.
#pragma once

#include <cstdint>

struct Model;
struct ModelData;
struct WorkCounter;

// Piecewise-linear objective terms in minimization form: variables whose
// term is convex, variables whose term is not, and the total number of
// breakpoints.
struct PwlObjCounts {
    int32_t convex_vars;
    int32_t nonconvex_vars;
    int64_t points;
};

void dispatch_pwl_counts(const ModelData *data, PwlObjCounts *out);

// Frees the model's Lazy array when no constraint carries a non-zero value.
void lazy_array_drop_if_unused(Model *model);

// The parameter adjustments of a run that is solved on this machine: the
// Lazy array dropped when unused, UpdateMode 0, the dual reductions,
// symmetry and objective-scaling settings, and the NumericFocus settings.
// Writes the environment's slots; the caller restores them.
void dispatch_adjust_params(Model *model, int mip, int local);

// The positive-semidefiniteness check of the quadratic objective before a
// solve (optimize_dispatch.cpp).  kind DISPATCH_PSD_CHECK_PLAIN adjusts the
// objective or refuses it with the check's own message;
// DISPATCH_PSD_CHECK_ADJUST only measures the adjustment the objective
// would need and refuses with 10020 and "Objective Q not PSD (diagonal
// adjustment of ... would be required) ..." when it exceeds PSDTol.  0,
// 10020 or the error of the check.
int dispatch_psd_check_now(Model *model, int kind, WorkCounter *counter);
