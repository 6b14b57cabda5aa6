// Services of neighbouring subsystems that the model update calls, in the
// form this build needs until those subsystems provide them.
#include "model/model.h"
#include "model/update.h"

int nlfunc_apply_pending(Env *, NLFuncConstrList *, ModelData *) { return 0; }
int nlfunc_renumber_check(const Model *, const int32_t *) { return 0; }
int nlfunc_renumber(Model *, const int32_t *) { return 0; }
int nlfunc_build_var_index(Env *, int32_t, int32_t, NLFuncConstrList *, int32_t **res_beg,
                           int32_t **res_list, int32_t **arg_beg, int32_t **arg_list) {
    *res_beg = *res_list = *arg_beg = *arg_list = nullptr;
    return 0;
}
