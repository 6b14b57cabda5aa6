// Entries of the services the continuous-model driver calls
// (continuous_services.h): the PDHG ones run the PDHG driver's routines,
// the nonlinear barrier ones the local nonlinear solve's.  The QCP duals
// are barrier_qcp_duals.cpp's, the clean-up of QCP solutions
// solution_cleanup_nl.cpp's.
#include "optimize/continuous_services.h"

#include <cstring>

#include "model/model.h"
#include "nonlinear/nl_local_driver.h"
#include "nonlinear/nl_start.h"
#include "optimize/pdhg_driver.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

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

int nl_barrier_solve(Model *model, WorkCounter *counter) { return nl_root_solve(model, counter); }

// The start is completed and mapped on a copy: the model keeps the user's.
int nl_start_crush(Model *model, const double *start, double *out, WorkCounter *counter) {
    const int64_t n = model->data->num_vars;
    EnvArray<double> copy;
    KSM_TRY(copy.reserve(model->env, n > 0 ? n : 1));
    if (n > 0) std::memcpy(copy.data(), start, sizeof(double) * size_t(n));
    return nl_warm_start_load(model, copy.data(), out, counter);
}

// The local solve builds its evaluator and plan for every solve: the
// presolved model needs no preparation of its own.
int nl_presolved_prepare(Model *, double *, double *, WorkCounter *) { return 0; }
