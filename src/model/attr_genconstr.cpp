// General-constraint attribute handlers (see attr_genconstr.h): thin
// wrappers over the general-constraint store's attribute services.
#include "model/attr_genconstr.h"

#include "model/genconstr_store.h"
#include "model/model.h"
#include "runtime/env.h"

namespace {

// True makes the name setter report success without storing anything. Both model and model->env
// are dereferenced unchecked, so they must be non-null.
bool names_ignored(const Model *model) {
    return model->env->pv.IgnoreNames != 0;
}

}  // namespace

// The unnamed int is the parameter the header calls zero; it is not read. The cast of out is
// unchecked, so the caller must supply an int array with room for the requested elements.
int attr_get_genconstr_type(Model *model, int, int start, int count, const int *ind, void *out) {
    return genconstr_get_types(model, start, count, ind, static_cast<int *>(out));
}

// Here out is an array of char pointers, not a text buffer, and the lookup does not depend on
// IgnoreNames.
int attr_get_genconstr_name(Model *model, int, int start, int count, const int *ind, void *out) {
    return genconstr_get_names(model, start, count, ind, static_cast<char **>(out));
}

int attr_set_genconstr_name(Model *model, int start, int count, const int *ind,
                            const void *values) {
    // This returns before values is looked at, so under IgnoreNames even unusable name pointers
    // give 0 and no pending change is made.
    if (names_ignored(model)) return 0;
    return genconstr_set_names(model, start, count, ind, static_cast<const char *const *>(values));
}

// The five function-option pairs go through one store getter and one store setter, told apart only
// by the FUNC_OPT code. The buffer is passed on untyped, so that code is all the store has to tell
// which option, and which element type, is meant.
int attr_get_func_pieces(Model *model, int, int start, int count, const int *ind, void *out) {
    return genconstr_get_func_option(model, start, count, ind, out, FUNC_OPT_PIECES);
}

// The option code must be the one the matching getter uses. A wrong code would still compile,
// because values stays a void pointer, and would change another option.
int attr_set_func_pieces(Model *model, int start, int count, const int *ind, const void *values) {
    return genconstr_set_func_option(model, start, count, ind, values, FUNC_OPT_PIECES);
}

int attr_get_func_piece_error(Model *model, int, int start, int count, const int *ind,
                              void *out) {
    return genconstr_get_func_option(model, start, count, ind, out, FUNC_OPT_PIECE_ERROR);
}

int attr_set_func_piece_error(Model *model, int start, int count, const int *ind,
                              const void *values) {
    return genconstr_set_func_option(model, start, count, ind, values, FUNC_OPT_PIECE_ERROR);
}

int attr_get_func_piece_length(Model *model, int, int start, int count, const int *ind,
                               void *out) {
    return genconstr_get_func_option(model, start, count, ind, out, FUNC_OPT_PIECE_LENGTH);
}

int attr_set_func_piece_length(Model *model, int start, int count, const int *ind,
                               const void *values) {
    return genconstr_set_func_option(model, start, count, ind, values, FUNC_OPT_PIECE_LENGTH);
}

int attr_get_func_piece_ratio(Model *model, int, int start, int count, const int *ind,
                              void *out) {
    return genconstr_get_func_option(model, start, count, ind, out, FUNC_OPT_PIECE_RATIO);
}

int attr_set_func_piece_ratio(Model *model, int start, int count, const int *ind,
                              const void *values) {
    return genconstr_set_func_option(model, start, count, ind, values, FUNC_OPT_PIECE_RATIO);
}

int attr_get_func_nonlinear(Model *model, int, int start, int count, const int *ind, void *out) {
    return genconstr_get_func_option(model, start, count, ind, out, FUNC_OPT_NONLINEAR);
}

int attr_set_func_nonlinear(Model *model, int start, int count, const int *ind,
                            const void *values) {
    return genconstr_set_func_option(model, start, count, ind, values, FUNC_OPT_NONLINEAR);
}

// The tag goes ahead of the range arguments and must be the same in getter and setter. Unlike the
// function options, the force values are typed as int here.
int attr_get_iis_genconstr_force(Model *model, int, int start, int count, const int *ind,
                                 void *out) {
    return genconstr_get_iis_force(model, GENCONSTR_IIS_FORCE_TAG, start, count, ind,
                                   static_cast<int *>(out));
}

// Only the cast and the tag are added here; the store's return code goes back to the caller
// unchanged.
int attr_set_iis_genconstr_force(Model *model, int start, int count, const int *ind,
                                 const void *values) {
    return genconstr_set_iis_force(model, GENCONSTR_IIS_FORCE_TAG, start, count, ind,
                                   static_cast<const int *>(values));
}
