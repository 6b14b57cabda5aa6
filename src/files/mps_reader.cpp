// MPS reader entry (being built).
#include "files/file_formats.h"

#include "model/model.h"
#include "runtime/errors.h"

int mps_read_model(Env *env, const char *filename, Model **out) {
    (void)filename;
    if (out != nullptr) *out = nullptr;
    set_env_error(env, ERR_NOT_SUPPORTED, 1, "MPS files are not available in this build");
    return ERR_NOT_SUPPORTED;
}
