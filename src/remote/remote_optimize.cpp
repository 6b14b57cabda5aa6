// Remote optimize, IIS and the requests a host makes during a run.
#include "remote/remote_optimize.h"

#include "model/model.h"
#include "model/model_checks.h"
#include "runtime/errors.h"

int remote_optimize(Model *model) {
    set_model_error(model, ERR_NOT_SUPPORTED, 1, "Remote models are not supported");
    return ERR_NOT_SUPPORTED;
}

int remote_compute_iis(Model *model) {
    set_model_error(model, ERR_NOT_SUPPORTED, 1, "Remote models are not supported");
    return ERR_NOT_SUPPORTED;
}

int remote_terminate(Model *model) {
    (void)model;
    return 0;
}
