// The object checks and error messages of model-level calls (the message
// of a model is its environment's, runtime/errors.h, and a model is checked
// before its environment), and the calls that reach a model's environment:
// KSMgetenv and KSMterminate.
#include "model/model_checks.h"

#include <atomic>
#include <cmath>
#include <cstdarg>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/handle_registry.h"
#include "runtime/limits.h"

namespace {

const char EMPTY_TEXT[] = "";

}  // namespace

void set_model_error(Model *model, int code, int force, const char *format, ...) {
    if (model == nullptr || model->env == nullptr) return;
    va_list args;
    va_start(args, format);
    set_env_error_v(model->env, code, force, format, args);
    va_end(args);
}

void set_model_default_error_message(Model *model, int code) {
    if (check_model(model, 0) != 0) return;
    set_default_error_message(model->env, code);
}

int freeze_error_message(Model *model) {
    int rc = check_model(model, 0);
    if (rc == 0) model->env->context.error_frozen = 1;
    return rc;
}

int unfreeze_error_message(Model *model) {
    int rc = check_model(model, 0);
    if (rc == 0) model->env->context.error_frozen = 0;
    return rc;
}

// A freed Model, like a released Env, is recognised through its registry.
int check_model(Model *model, int need_started) {
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    if (!model_is_live(model) || model->magic != MODEL_MAGIC) return ERR_INVALID_ARGUMENT;
    Env *env = model->env;
    if (need_started) {
        // An asynchronous run clears the busy mark from its own thread.
        if (std::atomic_ref<int32_t>(model->run.busy).load(std::memory_order_acquire) != 0 &&
            !model->run.in_callback)
            return ERR_IN_PROGRESS;
        return check_started_env(env);
    }
    if (env == nullptr) return ERR_NULL_ARGUMENT;
    return check_env(env);
}

int begin_model_call(Model *model, int need_started) {
    int rc = check_model(model, need_started);
    if (rc == 0) {
        clear_error(model->env);
    } else if ((rc == ERR_IN_PROGRESS || rc == ERR_NOT_STARTED) && check_model(model, 0) == 0) {
        force_default_error_message(model->env, rc);
    }
    return rc;
}

int begin_model_edit(Model *model) {
    int rc = begin_model_call(model, 1);
    if (rc == 0 && model->run.busy) {
        rc = ERR_IN_PROGRESS;
        force_default_error_message(model->env, rc);
    }
    return rc;
}

int model_check_objective_magnitude(Model *model) {
    const ModelData *d = model->data;
    if (d == nullptr || d->lin.obj == nullptr) return 0;
    const double *scale = d->scaling.col_scale;
    const double w = d->scaling.obj_scale > 0.0 ? d->scaling.obj_scale : 1.0;
    for (int32_t j = 0; j < d->num_vars; j++) {
        double c = d->lin.obj[j] * d->model_sense;
        if (scale != nullptr) c /= scale[j] * w;
        if (!(std::fabs(c) >= OBJECTIVE_COEF_LIMIT)) continue;
        // A reflected column holds the negated variable.
        if (d->cols_flipped != 0 && d->lin.inf_flags != nullptr &&
            d->lin.inf_flags[j] == INF_FLAG_LOWER)
            c = -c;
        const char *name = d->names.var_name != nullptr ? d->names.var_name[j] : nullptr;
        set_model_error(model, ERR_INVALID_ARGUMENT, 1,
                        "Objective coefficient %g of variable %d%s%s%s is too large to optimize "
                        "(%g or more in magnitude)",
                        c, int(j), name != nullptr ? " (" : "",
                        name != nullptr ? name : "", name != nullptr ? ")" : "",
                        OBJECTIVE_COEF_LIMIT);
        return ERR_INVALID_ARGUMENT;
    }
    return 0;
}

int check_model_count_code(Model *model, const char *name, int64_t value, int code) {
    if (value >= 0) return 0;
    set_model_error(model, code, 1, "Invalid argument: %s is negative (%lld)", name,
                    static_cast<long long>(value));
    return code;
}

int check_model_count(Model *model, const char *name, int64_t value) {
    return check_model_count_code(model, name, value, ERR_INVALID_ARGUMENT);
}

extern "C" KSM_API const char *KSMgetmerrormsg(KSMmodel *model) {
    if (check_model(model, 0) != 0 || model->env->shared.error_text == nullptr) return EMPTY_TEXT;
    return model->env->shared.error_text;
}

extern "C" KSM_API int KSMcheckmodel(KSMmodel *model) { return begin_model_call(model, 1); }

// The check of KSMcheckmodel without its clearing or setting of the
// message: hosts read the message of a failed call on the model through
// the environment this returns.
extern "C" KSM_API KSMenv *KSMgetenv(KSMmodel *model) {
    if (check_model(model, 1) != 0) return nullptr;
    return model->env;
}

extern "C" KSM_API void KSMterminate(KSMmodel *model) {
    if (check_model(model, 0) != 0) return;
    if (model->remote_id > 0) {
        model_hooks()->remote_callbacks.terminate(model);
        return;
    }
    terminate_flag_write(env_terminate_target(model->env), 1);
}
