// The barrier's device entry points (none do anything in this build) and
// the decision on the iterative normal-equations solve.
#include "barrier/barrier_device.h"

#include <cstdint>
#include <limits>

#include "barrier/barrier_work.h"
#include "barrier/cholesky_factor.h"
#include "model/model.h"
#include "runtime/env.h"

int barrier_device_symbolic_step1(Env *, BarrierWork *) { return 0; }
int barrier_device_symbolic_step2(Env *, BarrierWork *) { return 0; }
int barrier_device_symbolic(Model *, BarrierWork *) { return 0; }

int barrier_device_numeric(Model *, const NormalMatrix *, CholeskyFactor *, WorkCounter *) { return 0; }

int barrier_device_solve(Model *, BarrierWork *, CholeskyFactor *, double *, double *,
                         const double *, const double *, WorkCounter *) {
    return 0;
}

int barrier_device_iterative_solve(Model *, BarrierWork *, CholeskyFactor *, double *, double *,
                                   const double *, const double *, WorkCounter *) {
    return 0;
}

int barrier_device_release_solver() { return 0; }
int barrier_device_release_solver_entry() { return barrier_device_release_solver(); }
int barrier_device_release_1(Env *, BarrierWork *) { return 0; }
int barrier_device_release_2(Env *, BarrierWork *) { return 0; }

namespace {

// Whether the iterative solve stays on for this iteration; may set
// iter_solve.estimate.
bool iterative_stays_on(const Model *model, BarrierWork *w, const CholeskyFactor *f) {
    const int32_t b = model->env->pv.KEST_PAR_BARITERATIVE;
    if (w->dev.gpu && w->cone_vars > 0) return false;
    if (w->iter_solve.budget == std::numeric_limits<int64_t>::max()) return false;
    if (b == 0) return false;
    if (b > 0) return int64_t(w->iter) + 2 <= int64_t(b);
    if (b != -1) return false;
    // The automatic choice: the iterative solve pays off when one
    // factorization costs many products with the matrix.
    const double ops = f != nullptr ? f->ops + f->formation_ops : 0.0;
    const double nnz = model->data != nullptr ? double(model->data->num_nzs) : 0.0;
    const double e = ops * 0.0005 / (2.0 * nnz + 1.0);
    w->iter_solve.estimate = e < 2e9 ? int32_t(e) : 2000000000;
    return w->iter_solve.budget < 0 ? e > 20.0 : e >= double(w->iter_solve.budget);
}

}  // namespace

int barrier_iterative_mode_update(Model *model, BarrierWork *w, const CholeskyFactor *f) {
    if (model == nullptr || model->env == nullptr || w == nullptr) return 0;
    // Once off, the iterative solve stays off for the rest of the run.
    if (w->iter_solve.use != 0) w->iter_solve.use = iterative_stays_on(model, w, f) ? 1 : 0;
    w->iter_solve.budget = 0;
    if (w->dev.flag && w->iter_solve.use == 0) return barrier_device_release_solver();
    return 0;
}
