// Replacing a model's objective in one call: KSMsetobjective (sense,
// constant, linear and quadratic part) and KSMsetobjectiven (one objective
// of a multi-objective model with its settings).
//
// Both only record changes in the pending record, through the same setters
// the objective attributes use, so their effect takes hold at the next
// update; any failure after the model check empties the pending record.
#include <algorithm>

#include "kestrum_c.h"
#include "model/change_attrs.h"
#include "model/change_elements.h"
#include "model/model.h"
#include "model/pending.h"
#include "model/quadratic.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

// Variables an objective may address: those of the model data and, while
// the pending record is valid, the pending additions it makes visible.
int32_t objective_addressable_vars(const Model *model) {
    int32_t n = model->data != nullptr ? model->data->num_vars : 0;
    const PendingUpdate *p = model->pending;
    if (p != nullptr && (p->flags & PENDING_VALID)) n = std::max(n, p->vis_vars);
    return n;
}

int objective_fail(Model *model, int code) {
    pending_update_clear(model->env, model->pending);
    set_default_error_message(model->env, code);
    return code;
}

// The linear terms must be given when counted, address addressable
// variables ("Problem setting objective", 10006) and be finite (10003).
int objective_check_terms(Model *model, int lnz, const int *lind, const double *lval) {
    if (lnz <= 0) return 0;
    if (lind == nullptr || lval == nullptr) return ERR_NULL_ARGUMENT;
    const int32_t n = objective_addressable_vars(model);
    for (int k = 0; k < lnz; k++) {
        if (lind[k] < 0 || lind[k] >= n) {
            set_model_error(model, ERR_INDEX_OUT_OF_RANGE, 0, "Problem setting objective");
            return ERR_INDEX_OUT_OF_RANGE;
        }
    }
    return check_double_array_finite(model->env, lnz, lval);
}

// The multi-objective store (objective count, per-objective coefficients and
// settings) is not part of this build; until it is, setting an objective
// of a multi-objective model is refused.
int objective_multi_unavailable(Model *model) {
    set_model_error(model, ERR_NOT_SUPPORTED, 1, "Multiple objectives are not supported");
    return ERR_NOT_SUPPORTED;
}

}  // namespace

extern "C" KSM_API int KSMsetobjective(KSMmodel *model, int sense, double constant, int lnz,
                                       const int *lind, const double *lval, int qnz,
                                       const int *qrow, const int *qcol, const double *qval) {
    int rc = KSMcheckmodel(model);
    if (rc != 0) return rc;
    if (model->busy) return ERR_IN_PROGRESS;
    rc = objective_check_terms(model, lnz, lind, lval);
    if (rc != 0) return objective_fail(model, rc);
    if (sense == 1 || sense == -1) {
        rc = pending_set_model_sense(model, sense);
        if (rc != 0) return objective_fail(model, rc);
    } else if (sense != 0) {
        set_model_error(model, ERR_INVALID_ARGUMENT, 0, "Invalid objective sense");
        return objective_fail(model, ERR_INVALID_ARGUMENT);
    }

    // The whole coefficient vector is replaced: unlisted variables get 0,
    // repeated ones the sum of their coefficients.
    Env *env = model->env;
    const int32_t n = objective_addressable_vars(model);
    double *dense = static_cast<double *>(env_calloc(env, size_t(std::max(n, 1)), sizeof(double)));
    if (dense == nullptr) return objective_fail(model, ERR_OUT_OF_MEMORY);
    for (int k = 0; k < lnz; k++) dense[lind[k]] += lval[k];
    rc = pending_obj_change(model, 0, n, nullptr, dense);
    env_free(env, dense);
    if (rc == 0) rc = pending_objcon_set(model, constant);
    if (rc == 0) rc = KSMdelq(model);
    if (rc == 0 && qnz > 0) rc = KSMaddqpterms(model, qnz, qrow, qcol, qval);
    if (rc != 0) return objective_fail(model, rc);
    return 0;
}

extern "C" KSM_API int KSMsetobjectiven(KSMmodel *model, int index, int priority, double weight,
                                        double abstol, double reltol, const char *name,
                                        double constant, int lnz, const int *lind,
                                        const double *lval) {
    int rc = KSMcheckmodel(model);
    if (rc != 0) return rc;
    if (model->busy) return ERR_IN_PROGRESS;
    (void)priority;
    (void)weight;
    (void)abstol;
    (void)reltol;
    (void)name;
    (void)constant;
    rc = objective_check_terms(model, lnz, lind, lval);
    if (rc == 0 && index < 0) {
        set_model_error(model, ERR_INVALID_ARGUMENT, 0, "Objective index must be non-negative");
        rc = ERR_INVALID_ARGUMENT;
    }
    if (rc != 0) return objective_fail(model, rc);
    return objective_fail(model, objective_multi_unavailable(model));
}
