// Callback installation and dispatch.  The registered callback of an
// environment is called only while it is active: the optimize entries arm
// it for the duration of a run, and the library installs callbacks of its
// own (marked internal) that are never counted in the statistics.
#include "model/callbacks.h"

#include <cstdio>

#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

int install_callback(Env *env, Model *model, UserCallbackFn callback, UserCallbackFn second,
                     void *usrdata, int internal, int where_mask) {
    env->active_callback = callback;
    if (!internal) env->callback = callback;
    env->captured_callback = second;
    if (callback == nullptr) return 0;
    if (env->callback_context == nullptr) {
        env->callback_context =
            static_cast<CallbackContext *>(env_calloc(env, 1, sizeof(CallbackContext)));
        if (env->callback_context == nullptr) {
            env->active_callback = nullptr;
            if (!internal) env->callback = nullptr;
            return ERR_OUT_OF_MEMORY;
        }
    }
    CallbackContext *ctx = env->callback_context;
    ctx->magic = CALLBACK_MAGIC;
    ctx->where = -1;
    ctx->model = model;
    ctx->usrdata = usrdata;
    ctx->internal = internal;
    ctx->where_mask = where_mask & 0xfff;
    ctx->in_progress = 0;
    ctx->start_time = wall_clock();
    ctx->work_seen = 0.0;
    ctx->calls = 0.0;
    ctx->callback_time = 0.0;
    if (!internal) env->callback_data = usrdata;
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
    if (env == nullptr || env->active_callback == nullptr || env->callback_context == nullptr)
        return 0;
    CallbackContext *ctx = env->callback_context;
    if (where < 0 || where > 11) return 0;
    if (((ctx->where_mask >> where) & 1) == 0 || ctx->in_progress) return 0;
    ctx->where = where;
    if (where == CB_WHERE_MESSAGE && where_data != nullptr)
        std::snprintf(ctx->message, sizeof ctx->message, "%s", static_cast<const char *>(where_data));
    ctx->in_progress = 1;
    double started = wall_clock();
    int rc = env->active_callback(model ? model : ctx->model, ctx, where, ctx->usrdata);
    if (!ctx->internal) {
        ctx->calls += 1.0;
        ctx->callback_time += wall_clock() - started;
    }
    ctx->in_progress = 0;
    return rc;
}

int callback_is_set(Env *env) {
    return env != nullptr && env->callback_context != nullptr &&
           env->callback_context->in_progress;
}

// No solution can be posted from a callback yet, so there is nothing to
// discard.
void callback_clear_posted(Env *env, CallbackContext *context) {
    (void)env;
    (void)context;
}

void callback_context_forget_model(Env *env, Model *model) {
    if (env == nullptr || env->callback_context == nullptr) return;
    if (env->callback_context->model == model) env->callback_context->model = nullptr;
}

int callback_copy_settings(Env *dst, Env *src) {
    (void)dst;
    (void)src;
    return 0;
}

void callback_chain_raise_work(CallbackContext *ctx, double work) {
    if (ctx != nullptr && work > ctx->work_seen) ctx->work_seen = work;
}

int callback_to_worker(Env *env, Model *worker) {
    (void)env;
    (void)worker;
    return 0;
}
