// Sub-MIP environments and the model copy under column bounds.
#include "heuristics/submip.h"

void setup_submip_env(Env *, const Env *, int32_t, double, double, double, WorkCounter *) {}

int reset_limit_params(Env *) { return 0; }

int copy_model_to_submip(Env *, const Model *, const char *, const double *, const CutManager *,
                         const char *, Model **out, int32_t *, const double *, const double *,
                         WorkCounter *) {
    if (out != nullptr) *out = nullptr;
    return 0;
}
