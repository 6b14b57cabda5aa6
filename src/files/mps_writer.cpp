// MPS writer entries (being built).
#include "files/file_formats.h"

#include "model/model.h"
#include "runtime/errors.h"

namespace {

int mps_writer_refuse(Model *model, const char *what) {
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    set_model_error(model, ERR_NOT_SUPPORTED, 1, "%s files are not available in this build", what);
    return ERR_NOT_SUPPORTED;
}

}  // namespace

int mps_write_model(Model *model, const char *filename, int *opened) {
    (void)filename;
    (void)opened;
    return mps_writer_refuse(model, "MPS");
}

int mps_write_dual_model(Model *model, const char *filename, int *opened) {
    (void)filename;
    (void)opened;
    return mps_writer_refuse(model, "MPS");
}
