// The callback actions of a user callback during a multi-objective
// optimize.  Parameter changes go to the environment of the pass model;
// solutions, cuts, lazy constraints and "proceed" go to the relayed call
// of the pass in progress.  A pass on the presolved model gets solutions
// and rows mapped from the user's variables into its own.
#include "model/multiobj_callback_actions.h"

#include "kestrum_c.h"
#include <algorithm>

#include "model/callback_actions.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/multiobj_level.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/params.h"
#include "runtime/work.h"

namespace {

MultiObjLevel *level_of(const CallbackContext *ctx) {
    return ctx != nullptr ? static_cast<MultiObjLevel *>(ctx->multiobj) : nullptr;
}

// The environment a parameter change made in the user's callback acts on.
Env *param_target(const CallbackContext *ctx) {
    const MultiObjLevel *lv = level_of(ctx);
    if (lv == nullptr || lv->working_copy == nullptr) return nullptr;
    if (ctx->where != CB_WHERE_MULTIOBJ && lv->pass_model != nullptr) return lv->pass_model->env;
    return lv->working_copy->env;
}

// The relayed call of the pass, while the user's call is not a where code 8
// call of its own.
CallbackContext *pass_call(const CallbackContext *ctx) {
    const MultiObjLevel *lv = level_of(ctx);
    if (lv == nullptr || ctx->where == CB_WHERE_MULTIOBJ) return nullptr;
    return callback_context_in_call(lv->pass_callback);
}

// The maps of a pass on the presolved model, or null while the pass runs in
// the user's variables.
void *presolved_map(const MultiObjLevel *lv) {
    return lv != nullptr && lv->pass_model != nullptr ? lv->presolve_map : nullptr;
}

int add_row_to(CallbackContext *pass, int32_t type, int nz, const int *ind, const double *val,
               char sense, double rhs) {
    if (type == CB_ROW_LAZY) return KSMcblazy(pass, nz, ind, val, sense, rhs);
    return KSMcbcut(pass, nz, ind, val, sense, rhs);
}

}  // namespace

int multiobj_cb_set_int_param(CallbackContext *ctx, const char *name, int value) {
    Env *env = param_target(ctx);
    return env != nullptr ? set_int_param(env, name, value, 1, 0) : ERR_CALLBACK;
}

int multiobj_cb_set_dbl_param(CallbackContext *ctx, const char *name, double value) {
    Env *env = param_target(ctx);
    return env != nullptr ? set_dbl_param(env, name, value, 1, 0) : ERR_CALLBACK;
}

int multiobj_cb_set_param(CallbackContext *ctx, const char *name, const char *text) {
    Env *env = param_target(ctx);
    return env != nullptr ? set_param_from_text(env, name, text, 1, 0) : ERR_CALLBACK;
}

int multiobj_cb_solution(CallbackContext *ctx, const double *solution, double *objective) {
    if (objective != nullptr) *objective = 1e101;
    CallbackContext *pass = pass_call(ctx);
    if (pass == nullptr) return ERR_CALLBACK;
    const MultiObjLevel *lv = level_of(ctx);
    void *map = presolved_map(lv);
    if (map == nullptr) return KSMcbsolution(pass, solution, objective);
    if (solution == nullptr && lv->user_model->data->num_vars > 0) return ERR_NULL_ARGUMENT;
    EnvArray<double> crushed;
    KSM_TRY(crushed.reserve(lv->user_model->env, std::max(lv->pass_model->data->num_vars, 1)));
    WorkCounter work;
    work_counter_init(&work, 0);
    KSM_TRY(model_hooks()->driver.multiobj_point_in(map, solution, crushed.data(), &work));
    return KSMcbsolution(pass, crushed.data(), objective);
}

int multiobj_cb_add_row(CallbackContext *ctx, int32_t type, int nz, const int *ind,
                        const double *val, char sense, double rhs, WorkCounter *) {
    CallbackContext *pass = pass_call(ctx);
    if (pass == nullptr) return ERR_CALLBACK;
    const MultiObjLevel *lv = level_of(ctx);
    void *map = presolved_map(lv);
    if (map == nullptr) return add_row_to(pass, type, nz, ind, val, sense, rhs);
    if (nz > 0 && (ind == nullptr || val == nullptr)) return ERR_NULL_ARGUMENT;
    // The row in the pass model's variables; one the presolved model
    // cannot state comes back as the row callers leave out.
    Env *env = lv->user_model->env;
    const int32_t pn = std::max(lv->pass_model->data->num_vars, 1);
    EnvArray<int> out_ind;
    EnvArray<double> out_val;
    KSM_TRY(out_ind.reserve(env, pn));
    KSM_TRY(out_val.reserve(env, pn));
    int out_nz = 0;
    KSM_TRY(model_hooks()->driver.multiobj_row_in(map, nz, ind, val, sense, &rhs, &out_nz,
                                                  out_ind.data(), out_val.data()));
    return add_row_to(pass, type, out_nz, out_ind.data(), out_val.data(), sense, rhs);
}

int multiobj_cb_proceed(CallbackContext *ctx) {
    const MultiObjLevel *lv = level_of(ctx);
    if (lv == nullptr) return ERR_CALLBACK;
    Model *target = lv->pass_model != nullptr ? lv->pass_model : lv->working_copy;
    if (target == nullptr || target->magic != MODEL_MAGIC) return ERR_INVALID_ARGUMENT;
    CallbackContext *pass = pass_call(ctx);
    if (pass != nullptr) return KSMcbproceed(pass);
    return callback_set_proceed(target);
}
