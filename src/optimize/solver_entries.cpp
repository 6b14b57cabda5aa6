// Entries of the solvers the optimize driver reaches.  lp_optimize runs the
// LP pipeline (lp_driver.h), barrier_optimize is the barrier driver's
// (barrier_driver.h); the other solvers are not part of this build
// yet: each of their entries reports error 10024 through
// solver_unavailable, naming what is missing, so that a run ends cleanly
// with a clear message instead of pretending to solve.
#include "optimize/solver_entries.h"

#include "optimize/lp_driver.h"
#include "optimize/optimize.h"

#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"

int lp_optimize(Model *model, WorkCounter *counter) { return lp_driver_optimize(model, counter); }

// The simplex methods, the barrier and PDHG.
int lp_method_has_solver(int method) {
    return method == METHOD_PRIMAL || method == METHOD_DUAL || method == METHOD_BARRIER ||
           method == METHOD_PDHG;
}

// The PDHG entry, pdhg_optimize, is the PDHG driver's (pdhg_driver.h); the
// barrier's, barrier_optimize, the barrier driver's (barrier_driver.h).

// The distributed optimizers are in distributed_driver.cpp and
// distributed_concurrent.cpp.
