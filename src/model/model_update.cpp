// Applying the pending changes of a model to its model data.
#include "model/model.h"
#include "model/pending.h"
#include "runtime/env.h"
#include "kestrum_c.h"
#include "replay/record_model.h"
#include "runtime/errors.h"

// Until the model update is linked in, there is nothing it could apply: a
// model without pending changes passes, any pending change is refused.
int model_update_apply(Model *model) {
    if (!pending_update_needs_update(model)) {
        pending_update_clear(model->env, model->pending);
        return 0;
    }
    set_model_error(model, ERR_NOT_SUPPORTED, 1, "Applying pending changes is not supported");
    return ERR_NOT_SUPPORTED;
}

extern "C" KSM_API int KSMupdatemodel(KSMmodel *model) {
    int rc = KSMcheckmodel(model);
    if (rc != 0) return rc;
    // A recorded model records its pending changes first; if that fails
    // nothing is applied and the pending record stays as it is.
    if (model->recording) {
        rc = record_update_model(model);
        if (rc != 0) {
            set_default_error_message(model->env, rc);
            return rc;
        }
    }
    rc = model_update_apply(model);
    if (rc == 0 && model->recording) rc = record_model_counts(model);
    set_default_error_message(model->env, rc);
    return rc;
}
