// Entries of the solvers the optimize driver reaches.  lp_optimize runs the
// LP pipeline (lp_driver.h), barrier_optimize is the barrier driver's
// (barrier_driver.h); the other solvers are not part of this build
// yet: each of their entries reports error 10024 through
// solver_unavailable, naming what is missing, so that a run ends cleanly
// with a clear message instead of pretending to solve.  The two predicates
// of the local nonlinear solve answer from the model data.
#include "optimize/solver_entries.h"

#include "optimize/lp_driver.h"
#include "optimize/optimize.h"

#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

int solver_unavailable(Model *model, const char *what) {
    set_model_error(model, ERR_NOT_SUPPORTED, 0, "%s is not available in this build", what);
    return ERR_NOT_SUPPORTED;
}

}  // namespace

int lp_optimize(Model *model, WorkCounter *counter) { return lp_driver_optimize(model, counter); }

// The simplex methods, the barrier and PDHG.
int lp_method_has_solver(int method) {
    return method == METHOD_PRIMAL || method == METHOD_DUAL || method == METHOD_BARRIER ||
           method == METHOD_PDHG;
}

// The PDHG entry, pdhg_optimize, is the PDHG driver's (pdhg_driver.h); the
// barrier's, barrier_optimize, the barrier driver's (barrier_driver.h).

int distributed_concurrent_optimize(Model *model, WorkCounter *) {
    return solver_unavailable(model, "Distributed concurrent optimizer");
}

int distributed_concurrent_mip_optimize(Model *model, WorkCounter *) {
    return solver_unavailable(model, "Distributed concurrent MIP optimizer");
}

int distributed_mip_optimize(Model *model, WorkCounter *) {
    return solver_unavailable(model, "Distributed MIP optimizer");
}

int multiobj_optimize(Model *model, WorkCounter *) {
    return solver_unavailable(model, "Multi-objective optimization");
}

int optimize_multiscenario(Model *model, WorkCounter *) {
    return solver_unavailable(model, "Multi-scenario optimization");
}

// Local optimization is asked for with OptimalityTarget 1 and applies to
// models with a nonlinear part: a quadratic objective or quadratic
// constraints, nonlinear constraints or a nonlinear objective.  Whether a
// non-convex QP or QCP under NonConvex 2 goes to the local solve needs a
// PSD verdict on the model, which this routing does not ask for yet; such
// models are not routed to it here.
int use_local_nl_solve(const Model *model) {
    if (model == nullptr || model->env == nullptr || model->data == nullptr) return 0;
    return model->env->pv.OptimalityTarget == 1 && model_is_nonlinear(model);
}

// The local solve accepts smooth constraints: nonlinear expression
// constraints and the function constraints.  Max, min, abs, logical,
// norm, indicator and piecewise-linear constraints need the MIP search.
int local_genconstrs_supported(const Model *model) {
    if (model == nullptr || model->data == nullptr) return 0;
    const ModelData *d = model->data;
    for (int32_t i = 0; i < d->num_gen_constrs; i++) {
        const GenConstr *g = d->nl.gen_constrs != nullptr ? d->nl.gen_constrs[i] : nullptr;
        if (g == nullptr) return 0;
        if (g->type != GENCONSTR_NL && !genconstr_is_function(g->type)) return 0;
    }
    return 1;
}

int iis_driver(Model *model) {
    return solver_unavailable(model, "IIS computation");
}

int batch_submit(Model *model, char *) {
    return solver_unavailable(model, "Batch optimization");
}
