// Placeholder: the copy engine and the frame are being written.
#include "model/derived_models.h"

#include "runtime/errors.h"

int copy_model(Model *, Env *, Model **out, int, int, int, int, int) {
    if (out) *out = nullptr;
    return ERR_NOT_SUPPORTED;
}
int copy_model_simple(Model *s, Env *e, Model **o) { return copy_model(s, e, o, 0, 0, 0, 0, 1); }
int copy_model_unnamed(Model *s, Env *e, Model **o) { return copy_model(s, e, o, 0, 0, 0, 0, 0); }
int copy_model_bilinear_as_quadratic(Model *s, Model **o) { return copy_model(s, nullptr, o, 0, 0, 1, 0, 1); }
int copy_model_with_attributes(Model *s, Model **o) { return copy_model(s, nullptr, o, 0, 0, 0, 1, 1); }
int copy_model_relaxed_no_objective(Model *s, Model **o) { return copy_model(s, nullptr, o, 1, 1, 0, 0, 1); }
int copy_model_relaxed(Model *s, Model **o) { return copy_model(s, nullptr, o, 1, 0, 0, 0, 1); }
int copy_model_no_objective(Model *s, Model **o) { return copy_model(s, nullptr, o, 0, 1, 0, 0, 1); }
int copy_model_stage(Model *, Env *, Model **out, int) {
    if (out) *out = nullptr;
    return ERR_NOT_SUPPORTED;
}
int derived_frame_enter(Model *, Model **slot, int, DerivedFrame *frame) {
    if (slot) *slot = nullptr;
    if (frame) *frame = DerivedFrame{};
    return 0;
}
void derived_frame_warn_pending(Model *, const char *) {}
int derived_frame_leave(Model *, Model **, int, int result, DerivedFrame *) { return result; }
