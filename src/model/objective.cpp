// Replacing a model's objective in one call: KSMsetobjective (sense,
// constant, linear and quadratic part) and KSMsetobjectiven (one objective
// of a multi-objective model with its settings).
//
// Both only record changes in the pending record, through the same setters
// the objective attributes use, so their effect takes hold at the next
// update; any failure after the model check empties the pending record.
#include <algorithm>
#include <cstdint>

#include "kestrum_c.h"
#include "model/change_attrs.h"
#include "model/change_elements.h"
#include "model/model.h"
#include "model/multi_model_data.h"
#include "model/pending.h"
#include "model/quadratic.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/params.h"
#include "runtime/sparse_merge.h"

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

// The linear terms: a count of 0 or more (10003 otherwise), arrays given
// when the count is positive, addressable variables ("Problem setting
// objective", 10006) and finite values (10003).
int objective_check_terms(Model *model, int lnz, const int *lind, const double *lval) {
    int rc = check_model_count(model, "lnz", lnz);
    if (rc != 0 || lnz == 0) return rc;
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

// The objective count KSMsetobjectiven compares its index with: the larger
// of the model data's count and the pending one.
int32_t objective_known_count(const Model *model) {
    int32_t count = model->data != nullptr ? model->data->num_obj : 0;
    const PendingUpdate *p = model->pending;
    if (p != nullptr && p->multiobj != nullptr) count = std::max(count, p->multiobj->num_obj);
    return count;
}

// The sense KSMsetobjectiven keeps when it clears objective 0: a pending
// ModelSense, else the model's.
int objective_current_sense(const Model *model) {
    const PendingUpdate *p = model->pending;
    if (p != nullptr && (p->flags & PENDING_VALID) && p->new_model_sense != 0)
        return p->new_model_sense;
    return model->data != nullptr ? model->data->model_sense : 1;
}

// Sets ObjNumber back to the value saved before KSMsetobjectiven changed
// it.  The change would clear the environment's message, which must keep
// the failure of the call, so the message is put back afterwards.
void objective_restore_number(Model *model, int saved, int failure) {
    if (saved < 0) return;
    Env *env = model->env;
    char message[512];
    message[0] = '\0';
    if (failure != 0 && env->shared.error_text != nullptr)
        KSMsnprintf(message, sizeof message, "%s", env->shared.error_text);
    (void)set_int_param(env, "ObjNumber", saved, 1, 0);
    if (message[0] != '\0') set_env_error(env, failure, 0, "%s", message);
}

// Sets every setting of objective ObjNumber, in the order of the
// attributes ObjN, ObjNCon, ObjNPriority, ObjNWeight, ObjNAbsTol, ObjNRelTol
// and ObjNName; the first failure stops.
int objective_set_settings(Model *model, int priority, double weight, double abstol,
                           double reltol, const char *name, double constant, int count,
                           const int32_t *ind, const double *val) {
    KSM_TRY(multiobj_set_objn(model, 0, count, ind, val));
    KSM_TRY(multiobj_set_con(model, constant));
    KSM_TRY(multiobj_set_priority(model, priority));
    KSM_TRY(multiobj_set_weight(model, weight));
    KSM_TRY(multiobj_set_abstol(model, abstol));
    KSM_TRY(multiobj_set_reltol(model, reltol));
    // ObjNName is ignored while IgnoreNames is set.
    if (name != nullptr && !model->env->pv.IgnoreNames) KSM_TRY(multiobj_set_name(model, name));
    return 0;
}

// The arguments of KSMsetobjective: its linear terms and its count of
// quadratic terms.
int objective_check_args(Model *model, int lnz, const int *lind, const double *lval, int qnz) {
    KSM_TRY(objective_check_terms(model, lnz, lind, lval));
    return check_model_count(model, "qnz", qnz);
}

// What KSMsetobjective replaces after the linear coefficients: the
// constant, and the quadratic terms.
int objective_replace_rest(Model *model, double constant, int qnz, const int *qrow,
                           const int *qcol, const double *qval) {
    KSM_TRY(pending_objcon_set(model, constant));
    KSM_TRY(KSMdelq(model));
    if (qnz > 0) KSM_TRY(KSMaddqpterms(model, qnz, qrow, qcol, qval));
    return 0;
}

// Points ObjNumber at objective `index` and sets that objective; the caller
// restores the parameter.
int objective_set_numbered(Model *model, int index, int priority, double weight, double abstol,
                           double reltol, const char *name, double constant, int count,
                           const int32_t *ind, const double *val) {
    KSM_TRY(set_int_param(model->env, "ObjNumber", index, 1, 0));
    // Objective 0 is the model's own objective: its coefficients, constant
    // and quadratic part are cleared first.
    if (index == 0)
        KSM_TRY(KSMsetobjective(model, objective_current_sense(model), 0.0, 0, nullptr, nullptr, 0,
                                nullptr, nullptr, nullptr));
    KSM_TRY(multiobj_pending_clear_objective(model));
    return objective_set_settings(model, priority, weight, abstol, reltol, name, constant, count,
                                  ind, val);
}

}  // namespace

extern "C" KSM_API int KSMsetobjective(KSMmodel *model, int sense, double constant, int lnz,
                                       const int *lind, const double *lval, int qnz,
                                       const int *qrow, const int *qcol, const double *qval) {
    KSM_TRY(begin_model_edit(model));
    int rc = objective_check_args(model, lnz, lind, lval, qnz);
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
    if (rc != 0) return objective_fail(model, rc);
    rc = objective_replace_rest(model, constant, qnz, qrow, qcol, qval);
    if (rc != 0) return objective_fail(model, rc);
    return 0;
}

extern "C" KSM_API int KSMsetobjectiven(KSMmodel *model, int index, int priority, double weight,
                                        double abstol, double reltol, const char *name,
                                        double constant, int lnz, const int *lind,
                                        const double *lval) {
    KSM_TRY(begin_model_edit(model));
    int rc = objective_check_terms(model, lnz, lind, lval);
    if (rc == 0 && index < 0) {
        set_model_error(model, ERR_INVALID_ARGUMENT, 0, "Objective index must be non-negative");
        rc = ERR_INVALID_ARGUMENT;
    }
    if (rc != 0) return objective_fail(model, rc);

    // An index beyond the objectives makes room for it.  An index at the
    // top of the int range asks for more objectives than NumObj accepts,
    // which is logged and ignored; setting the objective then fails below.
    if (index >= objective_known_count(model)) {
        int64_t wanted = int64_t(index) + 1;
        rc = multiobj_set_num_obj(model, int(std::min<int64_t>(wanted, INT32_MAX)));
        if (rc != 0) return objective_fail(model, rc);
    }

    // The terms, sorted by variable, repeated variables summed and zero sums
    // dropped.
    Env *env = model->env;
    int count = std::max(lnz, 0);
    size_t slots = size_t(std::max(count, 1));
    int32_t *ind = static_cast<int32_t *>(env_malloc(env, slots * sizeof(int32_t)));
    double *val = static_cast<double *>(env_malloc(env, slots * sizeof(double)));
    if (ind == nullptr || val == nullptr) {
        env_free(env, ind);
        env_free(env, val);
        return objective_fail(model, ERR_OUT_OF_MEMORY);
    }
    for (int k = 0; k < count; k++) {
        ind[k] = lind[k];
        val[k] = lval[k];
    }
    merge_sparse_terms(&count, ind, val, 0.0, nullptr, 0);

    // The settings go to objective ObjNumber, so the parameter points at the
    // objective for the duration of the call.
    const int saved = env->pv.ObjNumber;
    rc = objective_set_numbered(model, index, priority, weight, abstol, reltol, name, constant,
                                count, ind, val);
    env_free(env, ind);
    env_free(env, val);
    objective_restore_number(model, saved, rc);
    if (rc != 0) return objective_fail(model, rc);
    return 0;
}
