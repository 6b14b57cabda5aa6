// Marking quadratic constraints for deletion and dropping the quadratic
// objective.  Like every edit they only record into the pending record; the
// model update carries them out.
#include <cstring>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/pending.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

// A failing deleter reports what it was doing (unless the failing step said
// more) and, like every failing edit, empties the whole pending record.
int delete_fail(Model *model, int code, const char *what) {
    set_model_error(model, code, 0, "%s", what);
    pending_update_clear(model->env, model->pending);
    return code;
}

}  // namespace

extern "C" KSM_API int KSMdelqconstrs(KSMmodel *model, int numdel, const int *ind) {
    int rc = 0;
    KSM_TRY(begin_model_edit(model));
    const char *what = "Problem deleting quadratic constraint";
    if ((rc = check_model_count(model, "numdel", numdel)) != 0) return delete_fail(model, rc, what);
    if (numdel >= 1 && ind == nullptr) return delete_fail(model, ERR_NULL_ARGUMENT, what);
    rc = pending_update_ensure(model);
    if (rc != 0) return delete_fail(model, rc, what);
    Env *env = model->env;
    PendingUpdate *pending = model->pending;
    const int32_t existing = model->data->num_qconstrs;
    if (pending->qconstrs == nullptr) {
        pending->qconstrs = pending_qconstrs_new(env, 0, 0, 0);
        if (pending->qconstrs == nullptr) return delete_fail(model, ERR_OUT_OF_MEMORY, what);
    }
    PendingQConstrs *q = pending->qconstrs;
    if (q->flags.empty() && existing > 0) {
        if (q->flags.reserve_zeroed(env, existing) != 0)
            return delete_fail(model, ERR_OUT_OF_MEMORY, what);
        q->num_flags = existing;
    }
    if (numdel < 1) return 0;
    // Only constraints that exist in the model data can be deleted; those
    // still pending are not addressable before the update.
    const int32_t limit = q->num_flags < existing ? q->num_flags : existing;
    for (int i = 0; i < numdel; i++) {
        int j = ind[i];
        if (j < 0 || j >= limit) return delete_fail(model, ERR_INDEX_OUT_OF_RANGE, what);
        q->flags[j] |= QC_MARK_DELETE;
    }
    return 0;
}

extern "C" KSM_API int KSMdelq(KSMmodel *model) {
    KSM_TRY(begin_model_edit(model));
    int rc = pending_update_ensure(model);
    if (rc != 0) return delete_fail(model, rc, "Problem deleting Q matrix");
    PendingUpdate *pending = model->pending;
    pending->delete_q = 1;
    // Terms added before this call are dropped; later ones remain.
    if (pending->q_terms != nullptr) pending->q_terms->count = 0;
    return 0;
}
