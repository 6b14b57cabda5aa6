// The multi-objective callback actions before the optimize of several
// objectives exists: there is never a pass to act on.
#include "model/multiobj_callback_actions.h"

#include "runtime/errors.h"

int multiobj_cb_set_int_param(CallbackContext *, const char *, int) { return ERR_CALLBACK; }

int multiobj_cb_set_dbl_param(CallbackContext *, const char *, double) { return ERR_CALLBACK; }

int multiobj_cb_set_param(CallbackContext *, const char *, const char *) { return ERR_CALLBACK; }

int multiobj_cb_solution(CallbackContext *, const double *, double *objective) {
    if (objective != nullptr) *objective = 1e101;
    return ERR_CALLBACK;
}

int multiobj_cb_add_row(CallbackContext *, int32_t, int, const int *, const double *, char, double,
                        WorkCounter *) {
    return ERR_CALLBACK;
}

int multiobj_cb_proceed(CallbackContext *) { return ERR_CALLBACK; }
