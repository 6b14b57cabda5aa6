// Writing models and results to files.  No file writer exists in this build
// yet: every request is refused with a message that says so.
#include "files/file_dispatch.h"

#include "model/model.h"
#include "runtime/errors.h"

int file_write_dispatch(Model *model, const char *name) {
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    set_model_error(model, ERR_NOT_SUPPORTED, 1, "Writing files is not available in this build (%s)",
                    name != nullptr ? name : "");
    return ERR_NOT_SUPPORTED;
}

int write_model_files(Model *model, const char *base, WorkCounter *counter) {
    (void)counter;
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    set_model_error(model, ERR_NOT_SUPPORTED, 1,
                    "Writing model files is not available in this build (%s)",
                    base != nullptr ? base : "");
    return ERR_NOT_SUPPORTED;
}
