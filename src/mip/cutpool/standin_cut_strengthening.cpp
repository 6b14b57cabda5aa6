// The strengthening steps before they exist: every row is kept as it is.
#include "mip/cutpool/cut_strengthening.h"

// Every step here leaves its row arguments untouched and reports no change, with optional outputs
// written only when their pointers are non-null.
int cut_row_redcost_strengthen(Env *, int32_t *, int32_t *, double *, double *, const double *,
                               const double *, const char *, const double *, double,
                               int *changed, WorkCounter *) {
    if (changed != nullptr) *changed = 0;
    return 0;
}

int cut_row_redcost_strengthen_root(Env *, MipSearch *, int32_t *, int32_t *, double *, double *,
                                    int *changed, WorkCounter *) {
    if (changed != nullptr) *changed = 0;
    return 0;
}

void cut_row_scale_by_gcd(int32_t, const int32_t *, double *, double *, const char *,
                          int *changed) {
    if (changed != nullptr) *changed = 0;
}

// A null workspace comes back together with return code 0, so callers must not read null as an
// allocation failure.
int cut_lift_workspace_create(Env *, CutLiftWorkspace **ws) {
    *ws = nullptr;
    return 0;
}

void cut_lift_workspace_free(Env *, CutLiftWorkspace **ws) {
    // Only the caller's pointer is cleared; there is nothing to release because create allocates
    // nothing.
    if (ws != nullptr) *ws = nullptr;
}

int lift_cut_by_conflicts(Env *, MipSearch *, CutLiftWorkspace *, const double *, const double *,
                          int, int, int32_t, int32_t *, EnvArray<int32_t> *, EnvArray<double> *,
                          double *, int32_t *nlifted, WorkCounter *) {
    // A zero count tells the caller that the index and value arrays still hold the same row.
    if (nlifted != nullptr) *nlifted = 0;
    return 0;
}

int cut_sparsify_by_equalities(MipSearch *, char, int32_t *, EnvArray<int32_t> *,
                               EnvArray<double> *, double *, int *changed, WorkCounter *) {
    if (changed != nullptr) *changed = 0;
    return 0;
}
