// Registration of user and log callbacks.  A model's callback is
// registered and left unarmed: the optimize entries arm it for one run.
// An environment's callback is armed at once and stays armed.
#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

// Stores user and log callbacks on an environment; a model's callbacks live on the environment of
// that model. User callbacks go through install_callback with a where mask, and the model route
// then clears active_callback while the environment route sets env_armed. Log callbacks are two
// plain fields, function and data, without mask or arming. Each entry checks its handle first, and
// most failures also leave a message on the environment.
constexpr const char *BAD_WHERE_FLAGS = "Invalid callback 'where' flags";
constexpr const char *LOG_CALLBACK_FAILED = "Unable to set log callback";
constexpr const char *QUERY_FAILED = "Unable to query callback function";

// A null callback passes with any mask, so removing a callback is not refused for its flags. A
// real callback needs at least one known where bit, or it could never be called.
bool where_mask_empty(KSMcallbackfn cb, int wheremask) {
    return cb != nullptr && (wheremask & CB_WHERE_MASK_ALL) == 0;
}

// Records a failed check on the model's environment when that one can
// hold a message.
void record_model_failure(Model *model, int code, const char *message) {
    // The failure being recorded may be the handle check itself, so the model is tested again
    // before its environment is touched. A bad handle leaves just the return code.
    if (check_model(model, 0) != 0) return;
    set_model_error(model, code, 0, "%s", message);
}

void record_env_failure(Env *env, int code, const char *message) {
    if (check_env(env) != 0) return;
    set_env_error(env, code, 0, "%s", message);
}

int set_model_callback(Model *model, KSMcallbackfn cb, void *usrdata, int wheremask) {
    KSM_TRY(KSMcheckmodel(model));
    if (where_mask_empty(cb, wheremask)) {
        set_model_error(model, ERR_INVALID_ARGUMENT, 0, "%s", BAD_WHERE_FLAGS);
        return ERR_INVALID_ARGUMENT;
    }
    Env *env = model->env;
    // On failure the function returns before active_callback is cleared.
    int rc = install_callback(env, model, cb, nullptr, usrdata, 0, wheremask);
    if (rc != 0) {
        set_default_error_message(env, rc);
        return rc;
    }
    // Registered; the optimize functions arm it.
    env->active_callback = nullptr;
    return 0;
}

}  // namespace

extern "C" {

KSM_API int KSMsetcallbackfunc(KSMmodel *model, KSMcallbackfn cb, void *usrdata) {
    return set_model_callback(model, cb, usrdata, CB_WHERE_MASK_ALL);
}

KSM_API int KSMsetcallbackfuncadv(KSMmodel *model, KSMcallbackfn cb, void *usrdata,
                                  int wheremask) {
    return set_model_callback(model, cb, usrdata, wheremask);
}

KSM_API int KSMsetcallbackfuncenv(KSMenv *env, KSMcallbackfn cb, void *usrdata) {
    return KSMsetcallbackfuncenvadv(env, cb, usrdata, CB_WHERE_MASK_ALL);
}

KSM_API int KSMsetcallbackfuncenvadv(KSMenv *env, KSMcallbackfn cb, void *usrdata,
                                     int wheremask) {
    KSM_TRY(begin_env_call(env));
    if (where_mask_empty(cb, wheremask)) {
        set_env_error(env, ERR_INVALID_ARGUMENT, 0, "%s", BAD_WHERE_FLAGS);
        return ERR_INVALID_ARGUMENT;
    }
    // Installed without a model: the context keeps the model it has.
    int rc = install_callback(env, nullptr, cb, nullptr, usrdata, 0, wheremask);
    if (rc != 0) {
        set_default_error_message(env, rc);
        return rc;
    }
    // Relies on the successful install above having provided the context. A null callback arms
    // nothing.
    if (cb != nullptr) env->callback_context->env_armed = 1;
    return 0;
}

KSM_API int KSMgetcallbackfunc(KSMmodel *model, KSMcallbackfn *cbP) {
    int rc = KSMcheckmodel(model);
    // The output pointer is tested after the handle, so the first failure is the one returned and
    // recorded.
    if (rc == 0 && cbP == nullptr) rc = ERR_NULL_ARGUMENT;
    if (rc != 0) {
        record_model_failure(model, rc, QUERY_FAILED);
        return rc;
    }
    *cbP = model->env->callback;
    return 0;
}

KSM_API int KSMgetcallbackfuncenv(KSMenv *env, KSMcallbackfn *cbP) {
    int rc = begin_env_call(env);
    if (rc == 0 && cbP == nullptr) rc = ERR_NULL_ARGUMENT;
    if (rc != 0) {
        record_env_failure(env, rc, QUERY_FAILED);
        return rc;
    }
    *cbP = env->callback;
    return 0;
}

KSM_API int KSMsetlogcallbackfunc(KSMmodel *model, KSMlogcallbackfn cb, void *logdata) {
    const int rc = KSMcheckmodel(model);
    if (rc != 0) {
        record_model_failure(model, rc, LOG_CALLBACK_FAILED);
        return rc;
    }
    // Function and data are replaced together, since the data belongs to this callback. A null
    // function is stored like any other.
    model->env->log_callback = cb;
    model->env->log_callback_data = logdata;
    return 0;
}

KSM_API int KSMsetlogcallbackfuncenv(KSMenv *env, KSMlogcallbackfn cb, void *logdata) {
    const int rc = begin_env_call(env);
    if (rc != 0) {
        record_env_failure(env, rc, LOG_CALLBACK_FAILED);
        return rc;
    }
    env->log_callback = cb;
    env->log_callback_data = logdata;
    return 0;
}

KSM_API int KSMgetlogcallbackfuncenv(KSMenv *env, KSMlogcallbackfn *cbP, void **logdataP) {
    KSM_TRY(check_env(env));
    // Either output may be null, so a caller can ask for the function or its data alone.
    if (cbP != nullptr) *cbP = env->log_callback;
    if (logdataP != nullptr) *logdataP = env->log_callback_data;
    return 0;
}

}  // extern "C"
