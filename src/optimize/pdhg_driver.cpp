// The PDHG entry and its start-vector routines (pdhg_driver.h).
#include "optimize/pdhg_driver.h"

#include "optimize/solver_entries.h"
#include "pdhg/pdhg_run.h"
#include "runtime/method_values.h"

// The entry hands the model to the continuous-model driver; the rest of
// its body follows.
int pdhg_optimize(Model *model, WorkCounter *counter) {
    return continuous_optimize(model, METHOD_PDHG, counter);
}

// Body follows.
int set_start_vectors(Model *, const double *, const double *) { return 0; }

// Body follows.
int set_start_vectors_from_solution(Model *) { return 0; }

// Body follows.
int pdhg_run_without_symmetry(Model *model, WorkCounter *counter) {
    return pdhg_run(model, counter);
}

// Body follows.
int pdhg_warmstart_basis_presolved(Model *, Model *, WorkCounter *) { return 0; }

// Body follows.
int pdhg_start_vectors_from_basis(Model *, WorkCounter *) { return 0; }

// Body follows.
int lp_warmstart_crush_start_vectors(Model *, Model *) { return 0; }
