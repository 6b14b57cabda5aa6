// Handlers of the presolve attributes of variables.
#include "model/attr_presolve.h"

#include "model/model_hooks.h"

// The unnamed int is the signature's zero argument and is ignored; range, list and the hook's
// return code pass through unchanged.
int attr_get_var_pre_stat(Model *model, int, int start, int count, const int *ind, void *out) {
    return model_hooks()->presolve.var_pre_stat(model, start, count, ind, static_cast<int *>(out));
}

int attr_get_pre_fix_val(Model *model, int, int start, int count, const int *ind, void *out) {
    return model_hooks()->presolve.pre_fix_val(model, start, count, ind,
                                               static_cast<double *>(out));
}
