// The convexity test of the nonlinear part of a presolved model
// (nl_convexity.h).
#include "nonlinear/nl_convexity.h"

#include "model/model.h"
#include "model/model_checks.h"
#include "model/nlfunc.h"
#include "model/nlfunc_curvature.h"
#include "model/nlfunc_points.h"
#include "model/nlfunc_poly.h"
#include "model/presolve_link.h"
#include "presolve/quadratic/q_factor_work.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Whether a function constraint with curvature code `code` keeps the
// feasible set convex: y = f only for linear or constant f, y >= f for f
// not concave, y <= f for f not convex.
bool item_acceptable(char sense, int32_t code) {
    if (code != CURV_CONVEX && code != CURV_CONCAVE && code != CURV_LINEAR && code != 11)
        return false;
    switch (sense) {
    case '=': return code == CURV_LINEAR || code == 11;
    case '>': return code != CURV_CONCAVE;
    case '<': return code != CURV_CONVEX;
    default: return false;
    }
}

// The scan over the function constraints of pre; *convex 0 at the first
// unacceptable one.
int scan_functions(Model *pre, const double *lower, const double *upper, int *convex,
                   WorkCounter *work) {
    Env *env = pre->env;
    const NLFuncConstrList *list = pre->data->nl.nlfunc;
    const int32_t count = list != nullptr ? list->len : 0;
    if (count <= 0) return 0;
    int rc = 0;
    NLNodeWork w{};
    KSM_TRY(nlfunc_prepare_polys(pre, work));
    KSM_TRY_GOTO(nl_node_work_reserve(env, &w, nlfuncs_longest_expr(list)));
    for (int32_t i = 0; i < count; i++) {
        const NLFuncConstr *item = list->items[i];
        work_counter_charge(work, 1.0);
        int32_t code = -1;
        KSM_TRY_GOTO(nlfunc_curvature(env, item, lower, upper, &w, &code, work));
        if (!item_acceptable(nlfunc_sense(item), code)) {
            *convex = 0;
            break;
        }
    }
cleanup:
    nl_node_work_free(env, &w);
    return rc;
}

}  // namespace

int nl_model_convexity(Model *model, const double *lower, const double *upper,
                       WorkCounter *work) {
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    Model *pre = model->presolve_link.presolved;
    if (pre == nullptr || pre->data == nullptr) return ERR_INVALID_ARGUMENT;
    ModelData *d = pre->data;
    if (d->nl_convex_flag == 1) return 0;
    d->nl_convex_flag = 1;
    // Product equalities z = x y (what presolve keeps of non-convex
    // quadratic parts) never bound a convex set; nonlinear constraints or
    // an objective term left in the store, or general constraints left
    // untranslated, are not examined here and prove nothing.
    if (d->num_bilinear > 0 || d->num_nl_constrs > 0 || d->nl.obj_size > 0 ||
        d->num_gen_constrs > 0) {
        d->nl_convex_flag = 0;
        return 0;
    }
    // The quadratic constraints and the objective's quadratic part, by the
    // test mode of the quadratic reformulation.
    if (d->num_qconstrs > 0 || d->num_qnzs > 0) {
        const int rc = presolve_q_factor_substitute(model, 0, -1, work);
        if (rc != 0) {
            // The test frees the presolved model on any other failure.
            if (model->presolve_link.presolved != nullptr)
                model->presolve_link.presolved->data->nl_convex_flag = 0;
            // A status of the test (infeasible, a limit) proves nothing.
            if (rc == ERR_Q_NOT_PSD || rc == ERR_QCP_EQUALITY_CONSTRAINT || rc < 10001) return 0;
            return rc;
        }
    }
    int convex = 1;
    const int rc = scan_functions(pre, lower, upper, &convex, work);
    if (rc != 0 || convex == 0) d->nl_convex_flag = 0;
    if (rc == ERR_Q_NOT_PSD || rc == ERR_QCP_EQUALITY_CONSTRAINT) return 0;
    return rc;
}

int nl_presolved_convexity(Model *model, WorkCounter *work) {
    Model *pre = model->presolve_link.presolved;
    if (pre == nullptr || pre->data == nullptr) return ERR_INVALID_ARGUMENT;
    if (model->data->nonconvex_flag != 0 || pre->data->nonconvex_flag != 0) {
        pre->data->nl_convex_flag = 0;
        return 0;
    }
    KSM_TRY(nl_model_convexity(model, pre->data->lin.lb, pre->data->lin.ub, work));
    if (model->presolve_link.presolved == pre) return 0;
    set_model_error(model, ERR_DATA_NOT_AVAILABLE, 0, "No presolved model to solve locally");
    return ERR_DATA_NOT_AVAILABLE;
}
