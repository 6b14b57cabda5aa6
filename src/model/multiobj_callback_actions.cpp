// The callback actions of a user callback during a multi-objective
// optimize.  The passes run on the working copy: parameter changes go to
// its environment, and solutions, cuts, lazy constraints and "proceed" go
// to the relayed call of the pass in progress, whose model has the user
// model's variables.
#include "model/multiobj_callback_actions.h"

#include "kestrum_c.h"
#include "model/callback_actions.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/multiobj_level.h"
#include "runtime/errors.h"
#include "runtime/params.h"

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
    return KSMcbsolution(pass, solution, objective);
}

int multiobj_cb_add_row(CallbackContext *ctx, int32_t type, int nz, const int *ind,
                        const double *val, char sense, double rhs, WorkCounter *) {
    CallbackContext *pass = pass_call(ctx);
    if (pass == nullptr) return ERR_CALLBACK;
    if (type == CB_ROW_LAZY) return KSMcblazy(pass, nz, ind, val, sense, rhs);
    return KSMcbcut(pass, nz, ind, val, sense, rhs);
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
