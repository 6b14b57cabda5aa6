// The LP driver's path for a quadratic program (lp_qp_path.h).
#include "optimize/lp_qp_path.h"

#include "model/model.h"
#include "model/solution.h"
#include "optimize/dispatch_choice.h"
#include "optimize/dispatch_model.h"
#include "kestrum_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/method_values.h"
#include "simplex/simplex_resolve.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"

bool lp_qp_simplex_method(int method) {
    return method == METHOD_AUTO || method == METHOD_PRIMAL || method == METHOD_DUAL ||
           method == METHOD_CONCURRENT || method == METHOD_DET_CONCURRENT ||
           method == METHOD_DET_CONCURRENT_SIMPLEX;
}

int lp_qp_solve(Model *model, int method, WorkCounter *counter) {
    if (model == nullptr || model->data == nullptr) return ERR_NULL_ARGUMENT;
    // The complementary pivots find a KKT point, which is the optimum only
    // of a convex program.
    KSM_TRY(dispatch_psd_check_now(model, DISPATCH_PSD_CHECK_ADJUST, counter));
    KSM_TRY(simplex_resolve(model, method == METHOD_PRIMAL ? METHOD_PRIMAL : METHOD_DUAL, counter));
    // The closing progress line of an optimal run, as the driver writes it
    // after the simplex of an LP; a root relaxation's final lines stay
    // silent.
    SimplexWork *w = model->simplex;
    if (model->status == KSM_OPTIMAL && w != nullptr && model->solution_info != nullptr &&
        model->env->context.root_relaxation_sense == 0)
        simplex_log(w, w->stats.prior_iterations + w->stats.iterations,
                    model->solution_info->obj_val, 0.0, 0.0, 0, 1, counter);
    return 0;
}
