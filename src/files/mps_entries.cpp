// Entry points of the MPS format and of the basis, scaling and norm files.
// Their readers and writers are not part of this build: each entry refuses
// with 10024 and a message that names the missing format.
#include "files/file_formats.h"

#include "model/model.h"
#include "runtime/errors.h"

namespace {

// A read has no model to carry the error yet, so the message is recorded on the environment.
int mps_entries_refuse_read(Env *env, const char *what, Model **out) {
    // Cleared before the error is set, so a caller that passed a pointer finds null there, not an
    // old value; out itself may be null.
    if (out != nullptr) *out = nullptr;
    set_env_error(env, ERR_NOT_SUPPORTED, 1, "%s files are not available in this build", what);
    return ERR_NOT_SUPPORTED;
}

int mps_entries_refuse(Model *model, const char *what) {
    // Without a model there is nowhere to record a message, so this code, not ERR_NOT_SUPPORTED,
    // is the only sign of the failure.
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    set_model_error(model, ERR_NOT_SUPPORTED, 1, "%s files are not available in this build", what);
    return ERR_NOT_SUPPORTED;
}

}  // namespace

int mps_read_model(Env *env, const char *filename, Model **out) {
    (void)filename;
    return mps_entries_refuse_read(env, "MPS", out);
}

// No file is created and *opened is not written: it keeps the value the caller gave it.
int mps_write_model(Model *model, const char *filename, int *opened) {
    (void)filename;
    (void)opened;
    return mps_entries_refuse(model, "MPS");
}

int mps_write_dual_model(Model *model, const char *filename, int *opened) {
    (void)filename;
    (void)opened;
    return mps_entries_refuse(model, "MPS");
}

int read_basis_file(Model *model, const char *filename) {
    (void)filename;
    return mps_entries_refuse(model, "Basis");
}

int write_basis_file(Model *model, const char *filename, int *opened) {
    (void)filename;
    (void)opened;
    return mps_entries_refuse(model, "Basis");
}

int read_scaling_file(Model *model, const char *filename) {
    (void)filename;
    return mps_entries_refuse(model, "Scaling");
}

int write_scaling_file(Model *model, const char *filename, int *opened) {
    (void)filename;
    (void)opened;
    return mps_entries_refuse(model, "Scaling");
}

int read_norms_file(Model *model, const char *filename) {
    (void)filename;
    // The word is put before "files", so the message reads "Norm files are not available in this
    // build".
    return mps_entries_refuse(model, "Norm");
}

int write_norms_file(Model *model, const char *filename, int *opened) {
    (void)filename;
    (void)opened;
    return mps_entries_refuse(model, "Norm");
}
