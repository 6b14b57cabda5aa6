// KSMiismodel: the IIS of an infeasible model as a model of its own.  The
// copy has no objective; every bound outside the IIS is relaxed to
// infinity (to 0 and 1 for a binary), every constraint outside it is
// deleted, and so is every variable left in no constraint and without a
// bound in the IIS.
#include "kestrum_c.h"
#include "model/derived_models.h"
#include "model/genconstr_queries.h"
#include "model/iis_result.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/model_checks.h"
#include "model/model_class.h"
#include "model/nl_store.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

constexpr const char *PENDING_LINE = "Derived IIS does not consider these changes.\n";

int no_iis(Model *model) {
    set_model_error(model, ERR_DATA_NOT_AVAILABLE, 1, "No IIS available for current model");
    return ERR_DATA_NOT_AVAILABLE;
}

int refuse(Model *model, const char *message) {
    set_model_error(model, ERR_NOT_SUPPORTED, 1, "%s", message);
    return ERR_NOT_SUPPORTED;
}

// The membership entry of element position p (0 beyond the stored ones).
int32_t member(const IisResult *iis, int64_t p) {
    return p < iis->num_members ? iis->membership[p] : 0;
}

// Relaxes the bounds outside the IIS.
int relax_bounds(Model *copy, const IisResult *iis) {
    Env *env = copy->env;
    const int32_t n = copy->data->num_vars;
    if (n == 0) return 0;
    EnvArray<double> lb, ub;
    KSM_TRY(lb.reserve(env, n));
    KSM_TRY(ub.reserve(env, n));
    KSM_TRY(KSMgetdblattrarray(copy, "LB", 0, n, lb.data()));
    KSM_TRY(KSMgetdblattrarray(copy, "UB", 0, n, ub.data()));
    const char *vtype = copy->data->lin.vtype;
    for (int32_t j = 0; j < n; j++) {
        const bool binary = vtype != nullptr && vtype[j] == 'B';
        const int32_t bits = member(iis, j);
        if ((bits & 1) == 0) lb[j] = binary ? 0.0 : -1e100;
        if ((bits & 2) == 0) ub[j] = binary ? 1.0 : 1e100;
    }
    KSM_TRY(KSMsetdblattrarray(copy, "LB", 0, n, lb.data()));
    KSM_TRY(KSMsetdblattrarray(copy, "UB", 0, n, ub.data()));
    return KSMupdatemodel(copy);
}

// Deletes the constraints of a block of count at element position first
// that are not in the IIS, through del (one call for the block).
int delete_outside(Model *copy, const IisResult *iis, int64_t first, int64_t count,
                   int (*del)(KSMmodel *, int, const int *)) {
    if (count == 0) return 0;
    EnvArray<int> list;
    KSM_TRY(list.reserve(copy->env, count));
    int len = 0;
    for (int64_t k = 0; k < count; k++)
        if (member(iis, first + k) == 0) list[len++] = int(k);
    return len > 0 ? del(copy, len, list.data()) : 0;
}

int delete_constraints(Model *copy, const IisResult *iis) {
    const IisElementCounts c = iis_element_counts(copy);
    int64_t at = c.n;
    KSM_TRY(delete_outside(copy, iis, at, c.m, KSMdelconstrs));
    at += c.m;
    KSM_TRY(delete_outside(copy, iis, at, c.s, KSMdelsos));
    at += c.s;
    KSM_TRY(delete_outside(copy, iis, at, c.q, KSMdelqconstrs));
    at += c.q;
    KSM_TRY(delete_outside(copy, iis, at, c.g, KSMdelgenconstrs));
    at += c.g;
    KSM_TRY(delete_outside(copy, iis, at, c.l, KSMdelnlconstrs));
    return KSMupdatemodel(copy);
}

// Deletes the variables that occur in no remaining constraint and have no
// bound in the IIS.
int delete_unused_vars(Model *copy, const IisResult *iis) {
    const ModelData *d = copy->data;
    const int32_t n = d->num_vars;
    if (n == 0) return 0;
    EnvArray<int32_t> uses;
    KSM_TRY(uses.reserve_zeroed(copy->env, n));
    for (int32_t j = 0; j < n; j++) uses[j] = d->matrix.col_len[j];
    for (int32_t k = 0; k < d->num_sos; k++)
        for (int32_t p = d->sos.beg[k]; p < d->sos.beg[k + 1]; p++) uses[d->sos.ind[p]]++;
    if (d->num_qconstrs > 0) {
        const QuadraticParts &q = d->quad;
        for (int32_t p = 0; p < q.qc_lbeg[d->num_qconstrs]; p++) uses[q.qc_lind[p]]++;
        for (int32_t p = 0; p < q.qc_qbeg[d->num_qconstrs]; p++) {
            uses[q.qc_qrow[p]]++;
            uses[q.qc_qcol[p]]++;
        }
    }
    if (d->num_gen_constrs > 0) genconstrs_mark_vars(copy, nullptr, uses.data());
    if (d->num_nl_constrs > 0) nlconstrs_mark_vars(copy, nullptr, uses.data());
    // The unused ones are listed in the front of the count array itself.
    int len = 0;
    for (int32_t j = 0; j < n; j++)
        if (uses[j] == 0 && (member(iis, j) & 3) == 0) uses[len++] = j;
    if (len == 0) return 0;
    KSM_TRY(KSMdelvars(copy, len, uses.data()));
    return KSMupdatemodel(copy);
}

// The copy cut down to the IIS: bounds relaxed, constraints outside it
// deleted, then the variables nothing uses.  0 or the first error.
int reduce_to_iis(Model *copy, const IisResult *iis) {
    KSM_TRY(relax_bounds(copy, iis));
    KSM_TRY(delete_constraints(copy, iis));
    // The variable positions of the membership are those of the copy until
    // its variables are deleted, the last step.
    return delete_unused_vars(copy, iis);
}

int iis_model_build(Model *model, Model **slot) {
    // The server holds a remote model's status and IIS.
    if (model->remote_id > 0) {
        derived_frame_warn_pending(model, PENDING_LINE);
        return model_hooks()->remote_ops.derived_model(model, nullptr, slot, 6);
    }
    if (model->status != KSM_INFEASIBLE) return no_iis(model);
    derived_frame_warn_pending(model, PENDING_LINE);
    const IisResult *iis = model->iis_result;
    if (iis == nullptr || iis->membership == nullptr) return no_iis(model);
    if (model->data->num_bilinear > 0)
        return refuse(model, "IIS for model with bilinear constraints not supported");
    if (model_is_multi_scenario(model))
        return refuse(model, "IIS for multi-scenario model not supported");
    Model *copy = nullptr;
    KSM_TRY(copy_model(model, nullptr, &copy, 0, 1, 0, 0, 1));
    const int rc = reduce_to_iis(copy, iis);
    if (rc != 0) {
        model_destroy(&copy);
        return rc;
    }
    *slot = copy;
    return 0;
}

}  // namespace

extern "C" KSM_API int KSMiismodel(KSMmodel *model, KSMmodel **result) {
    DerivedFrame frame{};
    int rc = 0;
    KSM_TRY_GOTO(derived_frame_enter(model, result, 1, &frame));
    rc = iis_model_build(model, result);
cleanup:
    return derived_frame_leave(model, result, DERIVED_KIND_IIS, rc, &frame);
}
