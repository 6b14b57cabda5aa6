// Basis, scaling and norm files (being built).
#include "files/file_formats.h"

#include "model/model.h"
#include "runtime/errors.h"

namespace {

int basis_files_refuse(Model *model, const char *what) {
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    set_model_error(model, ERR_NOT_SUPPORTED, 1, "%s files are not available in this build", what);
    return ERR_NOT_SUPPORTED;
}

}  // namespace

int read_basis_file(Model *model, const char *filename) {
    (void)filename;
    return basis_files_refuse(model, "Basis");
}

int write_basis_file(Model *model, const char *filename, int *opened) {
    (void)filename;
    (void)opened;
    return basis_files_refuse(model, "Basis");
}

int read_scaling_file(Model *model, const char *filename) {
    (void)filename;
    return basis_files_refuse(model, "Scaling");
}

int write_scaling_file(Model *model, const char *filename, int *opened) {
    (void)filename;
    (void)opened;
    return basis_files_refuse(model, "Scaling");
}

int read_norms_file(Model *model, const char *filename) {
    (void)filename;
    return basis_files_refuse(model, "Norm");
}

int write_norms_file(Model *model, const char *filename, int *opened) {
    (void)filename;
    (void)opened;
    return basis_files_refuse(model, "Norm");
}
