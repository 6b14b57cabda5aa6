// Callback registration and dispatch.  Until models exist an environment
// can hold a callback but nothing raises it, so no callback is ever in
// progress.
#include "model/callbacks.h"

#include <cstdio>

#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"

struct CallbackContext {
    uint32_t magic;
    int where;
    Model *model;
    void *usrdata;
    int flag;
    int where_mask;
    int in_progress;
    char message[LOG_LINE_BUFFER + 1];
};

int install_callback(Env *env, Model *model, UserCallbackFn callback, UserCallbackFn second,
                     void *usrdata, int flag, int where_mask) {
    env->callback = callback;
    env->captured_callback = second;
    if (callback == nullptr) return 0;
    if (env->callback_context == nullptr) {
        env->callback_context =
            static_cast<CallbackContext *>(env_calloc(env, 1, sizeof(CallbackContext)));
        if (env->callback_context == nullptr) return ERR_OUT_OF_MEMORY;
    }
    CallbackContext *ctx = env->callback_context;
    ctx->magic = CALLBACK_MAGIC;
    ctx->where = -1;
    ctx->model = model;
    ctx->usrdata = usrdata;
    ctx->flag = flag;
    ctx->where_mask = where_mask & 0xfff;
    ctx->in_progress = 0;
    env->callback_data = usrdata;
    return 0;
}

void callback_context_free(Env *env, CallbackContext **slot) {
    if (slot == nullptr || *slot == nullptr) return;
    (*slot)->magic = 0;
    env_free(env, *slot);
    *slot = nullptr;
}

int invoke_user_callback(Env *env, Model *model, int where, void *where_data, int arg, int *out) {
    (void)arg;
    if (out) *out = 0;
    if (env == nullptr || env->callback == nullptr || env->callback_context == nullptr) return 0;
    CallbackContext *ctx = env->callback_context;
    if (((ctx->where_mask >> where) & 1) == 0 || ctx->in_progress) return 0;
    ctx->where = where;
    if (where == CB_WHERE_MESSAGE && where_data != nullptr)
        std::snprintf(ctx->message, sizeof ctx->message, "%s", static_cast<const char *>(where_data));
    ctx->in_progress = 1;
    int rc = env->callback(model ? model : ctx->model, ctx, where, ctx->usrdata);
    ctx->in_progress = 0;
    return rc;
}

int callback_is_set(Env *env) {
    return env != nullptr && env->callback_context != nullptr &&
           env->callback_context->in_progress;
}

void callback_context_forget_model(Env *env, Model *model) {
    if (env == nullptr || env->callback_context == nullptr) return;
    if (env->callback_context->model == model) env->callback_context->model = nullptr;
}
