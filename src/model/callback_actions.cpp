// The actions of a user callback on the run in progress.  Each exported
// function takes the CallbackContext the host received, answers 10011 for
// a dead context, a context without a model or a where point at which the
// action is not allowed, and otherwise records what the search picks up:
// parameter values on the model's environment, posted solutions on the
// context (handed to the search at the next MIPNODE point), rows and node
// solutions handed to the search at once (through the MIP hook table).
#include "model/callback_actions.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "model/model_hooks.h"
#include "model/multiobj_callback_actions.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/params.h"
#include "runtime/work.h"

namespace {

constexpr double CB_NO_VALUE = 1e101;
// Smallest capacity of the list of posted solutions.
constexpr int32_t POSTED_MIN_CAPACITY = 16;
// The result of a row that the presolved model cannot state.
constexpr int CB_ROW_NOT_STATED = 20000;

CallbackContext *live_context(void *cbdata) { return callback_context_live(cbdata); }

// A live context whose user model is still valid and inside one of its
// callbacks; null otherwise.  A context outlives its runs, and the search
// and where data it names from its last call are gone once the call has
// returned: a host that kept cbdata acts on nothing after that.
CallbackContext *context_with_model(void *cbdata) {
    CallbackContext *ctx = live_context(cbdata);
    if (ctx == nullptr || ctx->model == nullptr || check_model(ctx->model, 0) != 0) return nullptr;
    if (std::atomic_ref<int32_t>(ctx->model->run.in_callback).load(std::memory_order_acquire) ==
        0)
        return nullptr;
    return ctx;
}

// The model an action works on: the model being solved, else the user
// model, then the model it stands for.
Model *resolved_model(const CallbackContext *ctx) {
    Model *m = ctx->current_model != nullptr ? ctx->current_model : ctx->model;
    if (m != nullptr && m->links.source != nullptr) m = m->links.source;
    return m;
}

// Variables of the model being solved (else of the user model): the space
// the host's rows and solutions are given in.
int32_t solved_num_vars(const CallbackContext *ctx) {
    const Model *m = ctx->current_model != nullptr ? ctx->current_model : ctx->model;
    return m != nullptr && m->data != nullptr ? m->data->num_vars : 0;
}

int32_t num_vars_of(const Model *m) {
    return m != nullptr && m->data != nullptr ? m->data->num_vars : 0;
}

bool is_multiobj(const Model *m) {
    return m != nullptr && m->data != nullptr && m->data->multiobj_flag > 0;
}

bool is_remote(const Model *m) { return m != nullptr && m->remote_id > 0; }

// Callback actions on a model held by a remote session go to that
// session, which this build does not reach: refused as the other remote
// paths are.
int remote_refusal(Model *model) {
    set_model_error(model, ERR_NOT_SUPPORTED, 1,
                    "Callback actions on a model held by a remote session are not supported");
    return ERR_NOT_SUPPORTED;
}

// The parameter setters of the three typed actions.
enum class ParamKind { Int, Dbl, Text };

int callback_set_param(void *cbdata, const char *name, ParamKind kind, int ivalue,
                       double dvalue, const char *text) {
    CallbackContext *ctx = context_with_model(cbdata);
    if (ctx == nullptr) return ERR_CALLBACK;
    Model *model = resolved_model(ctx);
    if (model == nullptr || check_model(model, 0) != 0) return ERR_CALLBACK;
    Env *env = model->env;
    KSM_TRY(callback_param_check(ctx, env, name));
    if (is_multiobj(ctx->model)) {
        switch (kind) {
            case ParamKind::Int: return multiobj_cb_set_int_param(ctx, name, ivalue);
            case ParamKind::Dbl: return multiobj_cb_set_dbl_param(ctx, name, dvalue);
            case ParamKind::Text: return multiobj_cb_set_param(ctx, name, text);
        }
    }
    // Quietly and not as a user call: no "Set parameter" line, and every
    // range check and clamp of the setters applies.
    switch (kind) {
        case ParamKind::Int: return set_int_param(env, name, ivalue, 1, 0);
        case ParamKind::Dbl: return set_dbl_param(env, name, dvalue, 1, 0);
        case ParamKind::Text: return set_param_from_text(env, name, text, 1, 0);
    }
    return ERR_CALLBACK;
}

// Where 5: the vector goes to the node through the search, extended with
// "no value" entries when the host's model has fewer variables than the
// resolved model.
int submit_to_node(CallbackContext *ctx, Model *model, const double *solution,
                   double *objective) {
    if (ctx->where_data == nullptr) return ERR_CALLBACK;
    const int32_t a = solved_num_vars(ctx);
    const int32_t n = num_vars_of(model);
    if (solution == nullptr && n > 0) return ERR_NULL_ARGUMENT;
    const MipHooks &mip = model_hooks()->mip;
    if (a >= n)
        return mip.callback_submit_solution(ctx->search, ctx->where_data, model, solution,
                                            objective, ctx->work);
    Env *env = model->env;
    auto *full = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(n)));
    if (full == nullptr) return ERR_OUT_OF_MEMORY;
    if (a > 0) std::memcpy(full, solution, sizeof(double) * size_t(a));
    std::fill(full + a, full + n, CB_NO_VALUE);
    const int rc = mip.callback_submit_solution(ctx->search, ctx->where_data, model, full,
                                                objective, ctx->work);
    env_free(env, full);
    return rc;
}

}  // namespace

int callback_param_check(CallbackContext *ctx, Env *env, const char *name) {
    const int where = ctx->where;
    if (where == CB_WHERE_POLLING || where == CB_WHERE_MESSAGE || where == CB_WHERE_IIS) {
        set_env_error(env, ERR_CALLBACK, 1, "Parameter changes are not allowed if where == %d",
                      where);
        return ERR_CALLBACK;
    }
    const int index = param_index(env, name);
    if (index < 0) {
        set_env_error(env, ERR_UNKNOWN_PARAMETER, 1, "Unknown parameter: %s",
                      name != nullptr ? name : "(null)");
        return ERR_UNKNOWN_PARAMETER;
    }
    const ParamEntry &entry = env->shared.param_table->entries[index];
    if ((env->param_flags[entry.index] & PARAM_FLAG_CALLBACK_SETTABLE) == 0) {
        set_env_error(env, ERR_CALLBACK, 1, "Parameter not settable in callback");
        return ERR_CALLBACK;
    }
    if (is_remote(ctx->model) && is_multiobj(ctx->model)) {
        set_env_error(env, ERR_CALLBACK, 1,
                      "Parameter change in callback not supported for multi-objective model in "
                      "Zazariv Erodaz setup");
        return ERR_CALLBACK;
    }
    return 0;
}

int callback_post_solution(Env *env, CallbackContext *ctx, const double *solution) {
    const int32_t n = num_vars_of(ctx->model);
    if (solution == nullptr && n > 0) return ERR_NULL_ARGUMENT;
    if (ctx->posted_count >= ctx->posted_capacity) {
        const int32_t capacity = std::max(
            {ctx->posted_count + 1, 2 * ctx->posted_capacity, POSTED_MIN_CAPACITY});
        auto *grown = static_cast<double **>(
            env_realloc(env, ctx->posted, sizeof(double *) * size_t(capacity)));
        if (grown == nullptr) return ERR_OUT_OF_MEMORY;
        std::fill(grown + ctx->posted_capacity, grown + capacity, nullptr);
        ctx->posted = grown;
        ctx->posted_capacity = capacity;
    }
    double *copy = nullptr;
    if (n > 0) {
        copy = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(n)));
        if (copy == nullptr) return ERR_OUT_OF_MEMORY;
        std::memcpy(copy, solution, sizeof(double) * size_t(n));
    }
    ctx->posted[ctx->posted_count++] = copy;
    return 0;
}

int callback_add_row(CallbackContext *ctx, int32_t type, int nz, const int *ind,
                     const double *val, char sense, double rhs) {
    WorkCounter work;
    work_counter_init(&work, 0);
    // Counted before any check: a refused row still tells the search that
    // the host answered the call with a row.
    ctx->cuts_added += 1;
    if (nz < 0) return ERR_INVALID_ARGUMENT;
    if (nz > 0 && (ind == nullptr || val == nullptr)) return ERR_NULL_ARGUMENT;
    const int32_t n = solved_num_vars(ctx);
    for (int k = 0; k < nz; k++) {
        if (ind[k] < 0 || ind[k] >= n) {
            set_model_error(ctx->model, ERR_CALLBACK, 1, "Unknown variable");
            return ERR_CALLBACK;
        }
    }
    Model *model = resolved_model(ctx);
    if (is_multiobj(model) && !is_remote(model))
        return multiobj_cb_add_row(ctx, type, nz, ind, val, sense, rhs, &work);
    void *node = ctx->where == CB_WHERE_MIPNODE ? ctx->where_data : nullptr;
    return model_hooks()->mip.callback_add_row(model, ctx->search, node, type, nz, ind, val, sense,
                                               rhs, &work);
}

int callback_set_proceed(Model *model) {
    if (model == nullptr || check_model(model, 0) != 0) return ERR_INVALID_ARGUMENT;
    std::atomic_ref<int32_t>(model->env->callbacks.proceed_flag).store(1,
                                                                       std::memory_order_release);
    return 0;
}

extern "C" {

KSM_API int KSMcbsetintparam(void *cbdata, const char *paramname, int newvalue) {
    return callback_set_param(cbdata, paramname, ParamKind::Int, newvalue, 0.0, nullptr);
}

KSM_API int KSMcbsetdblparam(void *cbdata, const char *paramname, double newvalue) {
    return callback_set_param(cbdata, paramname, ParamKind::Dbl, 0, newvalue, nullptr);
}

KSM_API int KSMcbsetparam(void *cbdata, const char *paramname, const char *newvalue) {
    return callback_set_param(cbdata, paramname, ParamKind::Text, 0, 0.0, newvalue);
}

KSM_API int KSMcbsetstrparam(void *cbdata, const char *paramname, const char *newvalue) {
    (void)newvalue;
    CallbackContext *ctx = context_with_model(cbdata);
    if (ctx == nullptr) return ERR_CALLBACK;
    Model *model = resolved_model(ctx);
    if (model == nullptr || check_model(model, 0) != 0) return ERR_CALLBACK;
    KSM_TRY(callback_param_check(ctx, model->env, paramname));
    // String parameters never change from a callback.
    return ERR_CALLBACK;
}

KSM_API int KSMcbsolution(void *cbdata, const double *solution, double *objP) {
    if (objP != nullptr) *objP = CB_NO_VALUE;
    CallbackContext *ctx = context_with_model(cbdata);
    if (ctx == nullptr) return ERR_CALLBACK;
    const int where = ctx->where;
    if (where != CB_WHERE_MIP && where != CB_WHERE_MIPSOL && where != CB_WHERE_MIPNODE)
        return ERR_CALLBACK;
    Model *model = resolved_model(ctx);
    if (model == nullptr || check_model(model, 0) != 0) return ERR_CALLBACK;
    if (is_remote(model)) return model_hooks()->remote_callbacks.cb_solution(model, solution);
    if (where != CB_WHERE_MIPNODE) return callback_post_solution(ctx->model->env, ctx, solution);
    if (is_multiobj(model)) return multiobj_cb_solution(ctx, solution, objP);
    double objective = CB_NO_VALUE;
    const int rc = submit_to_node(ctx, model, solution, &objective);
    if (objP != nullptr) *objP = objective;
    return rc;
}

KSM_API int KSMcbcut(void *cbdata, int cutlen, const int *cutind, const double *cutval,
                     char cutsense, double cutrhs) {
    CallbackContext *ctx = context_with_model(cbdata);
    if (ctx == nullptr) return ERR_CALLBACK;
    if (ctx->where != CB_WHERE_MIPNODE) {
        set_model_error(ctx->model, ERR_CALLBACK, 1,
                        "User cuts only allowed from MIPNODE callback");
        return ERR_CALLBACK;
    }
    const int rc =
        callback_add_row(ctx, CB_ROW_USER_CUT, cutlen, cutind, cutval, cutsense, cutrhs);
    // A user cut only strengthens the relaxation: one the presolved model
    // cannot state is left out (the search warns once).
    return rc == CB_ROW_NOT_STATED ? 0 : rc;
}

KSM_API int KSMcblazy(void *cbdata, int lazylen, const int *lazyind, const double *lazyval,
                      char lazysense, double lazyrhs) {
    CallbackContext *ctx = context_with_model(cbdata);
    if (ctx == nullptr) return ERR_CALLBACK;
    Model *user = ctx->model;
    if (user->env->pv.LazyConstraints == 0) {
        if (is_multiobj(user))
            set_model_error(user, ERR_CALLBACK, 1,
                            "Must set LazyConstraints parameter to use lazy constraints in the "
                            "corresponding multi-objective environment");
        else
            set_model_error(user, ERR_CALLBACK, 1,
                            "Must set LazyConstraints parameter to use lazy constraints");
        return ERR_CALLBACK;
    }
    if (ctx->where != CB_WHERE_MIPSOL && ctx->where != CB_WHERE_MIPNODE) {
        set_model_error(user, ERR_CALLBACK, 1,
                        "Lazy constraints only allowed from MIPNODE or MIPSOL callback");
        return ERR_CALLBACK;
    }
    const Model *current = ctx->current_model;
    if (current != nullptr && current != user && current != user->presolve_link.presolved &&
        current != user->links.working_copy) {
        set_model_error(user, ERR_CALLBACK, 1, "Lazy constraints not supported in concurrent MIP");
        return ERR_CALLBACK;
    }
    if (is_remote(resolved_model(ctx))) {
        if (ctx->where != CB_WHERE_MIPSOL) return remote_refusal(resolved_model(ctx));
        return model_hooks()->remote_callbacks.cb_lazy(resolved_model(ctx), lazylen, lazyind,
                                                       lazyval, lazysense, lazyrhs);
    }
    return callback_add_row(ctx, CB_ROW_LAZY, lazylen, lazyind, lazyval, lazysense, lazyrhs);
}

KSM_API int KSMcbproceed(void *cbdata) {
    CallbackContext *ctx = live_context(cbdata);
    if (ctx == nullptr) return ERR_CALLBACK;
    if (ctx->multiobj != nullptr) return multiobj_cb_proceed(ctx);
    Model *model = resolved_model(ctx);
    if (model == nullptr || check_model(model, 0) != 0) return ERR_CALLBACK;
    if (is_remote(model)) return model_hooks()->remote_callbacks.cb_proceed(model);
    // The phase that runs reads the request on the environment that called
    // the user: set it there too.
    if (ctx->env != nullptr && ctx->env != model->env)
        std::atomic_ref<int32_t>(ctx->env->callbacks.proceed_flag)
            .store(1, std::memory_order_release);
    return callback_set_proceed(model);
}

}  // extern "C"
