// Entries of the services the continuous-model driver calls
// (continuous_services.h): the PDHG ones run the PDHG driver's routines,
// the others are not part of this build.  The QCP duals are
// barrier_qcp_duals.cpp's.
#include "optimize/continuous_services.h"

#include "model/model.h"
#include "optimize/pdhg_driver.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

int service_unavailable(Model *model, const char *what) {
    if (model != nullptr)
        set_model_error(model, ERR_NOT_SUPPORTED, 0, "%s is not available in this build", what);
    return ERR_NOT_SUPPORTED;
}

}  // namespace

int model_qobj_kind(const Model *model) {
    const ModelData *d = model != nullptr ? model->data : nullptr;
    if (d == nullptr || d->num_qnzs <= 0) return 0;
    for (int32_t k = 0; k < d->num_qnzs; k++)
        if (d->quad.q_row[k] != d->quad.q_col[k]) return 2;
    return 1;
}

// The PDHG run of the driver's solve stage: the driver has done its own
// symmetry reduction, presolve and warm start.
int pdhg_solve_continuous(Model *model, WorkCounter *counter) {
    return pdhg_run_without_symmetry(model, counter);
}

// The final PDHG solution becomes the model's start vectors.
int pdhg_install_start(Model *model) { return set_start_vectors_from_solution(model); }

int nl_barrier_solve(Model *model, WorkCounter *) {
    return service_unavailable(model, "NL barrier");
}

int nl_start_crush(Model *model, const double *, double *, WorkCounter *) {
    return service_unavailable(model, "NL barrier");
}

int nl_presolved_prepare(Model *model, double *, double *, WorkCounter *) {
    return service_unavailable(model, "NL barrier");
}

// Without the clean-up stages the solution is kept as the solver left it.
int cleanup_qcp_solution(Model *, double *, WorkCounter *) { return 0; }
