// The LP driver's path for a quadratic program (lp_qp_path.h).
#include "optimize/lp_qp_path.h"

#include "model/model.h"
#include "optimize/dispatch_choice.h"
#include "optimize/dispatch_model.h"
#include "runtime/errors.h"
#include "runtime/method_values.h"
#include "simplex/simplex_resolve.h"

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
    return simplex_resolve(model, method == METHOD_PRIMAL ? METHOD_PRIMAL : METHOD_DUAL, counter);
}
