// The local nonlinear solve needs the NL barrier, which this build does
// not have: the call records that and returns 10024.
#include "nonlinear/nl_local_solve.h"

#include "model/model.h"
#include "model/model_checks.h"
#include "runtime/errors.h"

int nl_local_optimize(Model *model, WorkCounter *) {
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    set_model_error(model, ERR_NOT_SUPPORTED, 0, "NL barrier is not available in this build");
    return ERR_NOT_SUPPORTED;
}
